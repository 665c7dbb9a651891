// Identity lines: their items, and the sums of a file as the run reads it.
#include "command/identity.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/printable.h"
#include "modes/context.h"
#include "target/target.h"

namespace {

// The value of a hexadecimal digit, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly count hexadecimal digits, the whole of an item's value, into bytes.
void read_hex(const char* value, size_t length, uint8_t* bytes, size_t count, const char* item) {
  bool good = length == 2 * count;
  for (size_t i = 0; good && i < count; ++i) {
    const int high = hex_value(value[2 * i]);
    const int low = hex_value(value[2 * i + 1]);
    good = high >= 0 && low >= 0;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  if (!good) {
    fail(ExitCode::syntax_error, "%s= in an identity line takes %d hexadecimal digits", item,
         static_cast<int>(2 * count));
  }
}

// Reads one item, name=value, of length characters.
void read_item(Identity& identity, const char* item, size_t length) {
  const char* equals = static_cast<const char*>(memchr(item, '=', length));
  const size_t name_length = equals == nullptr ? length : static_cast<size_t>(equals - item);
  const char* value = item + name_length + 1;
  const size_t value_length = equals == nullptr ? 0 : length - name_length - 1;
  const auto is = [&](const char* name) {
    return equals != nullptr && name_length == strlen(name) && memcmp(item, name, name_length) == 0;
  };
  bool* given = nullptr;
  if (is("size")) {
    given = &identity.sized;
    char* end = nullptr;
    errno = 0;
    const long long size =
        value_length > 0 && is_ascii_digit(value[0]) ? strtoll(value, &end, 10) : -1;
    if (size < 0 || errno != 0 || end != value + value_length) {
      fail(ExitCode::syntax_error, "size= in an identity line takes a number of bytes");
    }
    identity.size = static_cast<off_t>(size);
  } else if (is("crc32")) {
    given = &identity.summed;
    uint8_t crc[4];
    read_hex(value, value_length, crc, sizeof crc, "crc32");
    identity.crc = static_cast<uint32_t>(crc[0]) << 24 | static_cast<uint32_t>(crc[1]) << 16 |
                   static_cast<uint32_t>(crc[2]) << 8 | crc[3];
  } else if (is("sha256")) {
    given = &identity.digested;
    read_hex(value, value_length, identity.sha, kSha256Size, "sha256");
  } else {
    fail(ExitCode::syntax_error,
         "%s is no item of an identity line, which takes size=, crc32= and sha256=",
         printable_bytes(item, length).text);
  }
  if (*given) {
    fail(ExitCode::syntax_error, "%s given twice in an identity line",
         printable_bytes(item, name_length).text);
  }
  *given = true;
}

// Ends the program for an item that does not match.
[[noreturn]] void mismatch(const Identity& identity, const char* name, const char* item,
                           const char* found, const char* wanted) {
  if (identity.result) {
    fail(ExitCode::not_that_file,
         "the %s of %s would be %s after the entries before the line, which wants %s", item,
         printable(name).text, found, wanted);
  }
  fail(ExitCode::not_that_file, "the %s of %s is %s, the line wants %s", item, printable(name).text,
       found, wanted);
}

}  // namespace

TargetSums sum_target(Target& target, bool digest) {
  TargetSums found = {0, kCrc32Start, {}};
  Sha256 sha;
  sha256_start(sha);
  while (fill_view(target, found.size)) {
    found.crc = crc32_update(found.crc, target.view, target.view_length);
    if (digest) sha256_add(sha, target.view, target.view_length);
    found.size = view_end(target);
  }
  sha256_finish(sha, found.sha);
  // The view holds the overlay's bytes as they were; later writes to the overlay must not meet
  // them.
  drop_view(target);
  if (target.read_error != 0) {
    fail(ExitCode::not_that_file, "cannot read file %s to take its sums: %s",
         printable(target.name).text, system_reason(target.read_error));
  }
  return found;
}

bool is_identity(const char* command) {
  return command[0] == '!';
}

Identity parse_identity(const char* command) {
  Identity identity = {};
  const char* at = command + 1;
  bool first = true;
  for (;;) {
    while (*at == ' ' || *at == '\t') ++at;
    if (*at == '\0') break;
    const size_t length = strcspn(at, " \t");
    if (first && length == 6 && memcmp(at, "result", 6) == 0) {
      identity.result = true;
    } else {
      read_item(identity, at, length);
    }
    first = false;
    at += length;
  }
  if (!identity.sized && !identity.summed && !identity.digested) {
    fail(ExitCode::syntax_error, "an identity line without size=, crc32= or sha256=");
  }
  return identity;
}

bool check_identity(Run& run, const char* name, const Identity& identity) {
  if (!open_target(run, name, TargetAccess::read)) return false;
  const TargetSums found = sum_target(run.target, identity.digested);
  char shown[2][kSha256TextSize];
  if (identity.sized && found.size != identity.size) {
    snprintf(shown[0], sizeof shown[0], "%" PRId64 " bytes", static_cast<int64_t>(found.size));
    snprintf(shown[1], sizeof shown[1], "%" PRId64, static_cast<int64_t>(identity.size));
    mismatch(identity, name, "size", shown[0], shown[1]);
  }
  if (identity.summed && found.crc != identity.crc) {
    snprintf(shown[0], sizeof shown[0], "%08" PRIx32, found.crc);
    snprintf(shown[1], sizeof shown[1], "%08" PRIx32, identity.crc);
    mismatch(identity, name, "CRC-32", shown[0], shown[1]);
  }
  if (identity.digested && memcmp(found.sha, identity.sha, kSha256Size) != 0) {
    sha256_text(found.sha, shown[0]);
    sha256_text(identity.sha, shown[1]);
    mismatch(identity, name, "SHA-256", shown[0], shown[1]);
  }
  close_target(run.target, run.scan, run.flushes);
  return true;
}
