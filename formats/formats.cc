// The patch formats: the writers' pieces, and one walk over a patch's records that checks them
// and, given a target, applies them.
#include "formats/formats.h"

#include <cstring>

#include "common/errors.h"
#include "common/printable.h"
#include "sums/sums.h"

namespace {

// Bytes held at once while a copy or an XOR run goes through: the records are walked in pieces
// of this size.
constexpr size_t kPiece = 1 << 16;

// The largest file position a record may reach: that of a 63-bit file offset.
constexpr uint64_t kMostPosition = INT64_MAX;

// A patch being read: its bytes, the part the records lie in, where the next byte is, and what
// the records are applied to (nullptr while it is only checked).
struct Walk {
  const uint8_t* patch;
  size_t end;  // where the records end: the footer's start
  size_t at;   // the next byte
  const char* name;
  PatchFormat format;
  const PatchTarget* target;
  uint8_t piece[kPiece];  // bytes on their way from a read to a write
  uint8_t more[kPiece];   // the source's bytes that an XOR run meets
};

// Ends the program for a patch that does not hold to its format, naming the fault and where in
// the patch it lies.
[[noreturn]] void malformed(const Walk& walk, size_t at, const char* fault) {
  fail(ExitCode::bad_patch, "%s is no valid %s patch: %s at byte %llu of it",
       printable(walk.name).text, format_name(walk.format), fault,
       static_cast<unsigned long long>(at));
}

// Takes count bytes, which must lie before the records' end, and returns where they start.
const uint8_t* take(Walk& walk, size_t count, const char* what) {
  if (count > walk.end - walk.at) malformed(walk, walk.at, what);
  const uint8_t* bytes = walk.patch + walk.at;
  walk.at += count;
  return bytes;
}

// A big-endian number of count bytes.
uint64_t take_big_endian(Walk& walk, int count, const char* what) {
  const uint8_t* bytes = take(walk, static_cast<size_t>(count), what);
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// A varint, which must end before the records' end and fit 64 bits.
uint64_t take_varint(Walk& walk, const char* what) {
  const size_t start = walk.at;
  unsigned __int128 value = 0;
  unsigned __int128 shift = 1;
  for (int i = 0; i < kVarintMost; ++i) {
    if (walk.at == walk.end) malformed(walk, start, what);
    const uint8_t byte = walk.patch[walk.at++];
    value += (byte & 0x7F) * shift;
    if ((byte & 0x80) != 0) {
      if (value > UINT64_MAX) break;
      return static_cast<uint64_t>(value);
    }
    shift <<= 7;
    value += shift;
  }
  malformed(walk, start, "a number larger than 64 bits");
}

// A little-endian CRC-32 at the byte.
uint32_t crc_le_at(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Whether a range of count bytes from position on stays within the largest file position.
bool reachable(uint64_t position, uint64_t count) {
  return position <= kMostPosition && count <= kMostPosition - position;
}

// Gives the target count bytes from the patch for the result at position.
void write_from_patch(const Walk& walk, uint64_t position, const uint8_t* bytes, size_t count) {
  if (walk.target != nullptr) walk.target->write(walk.target->context, position, bytes, count);
}

// The records of an IPS or IPS32 patch, up to and with its footer and size record.
void walk_ips(Walk& walk, PatchFacts& facts) {
  const bool wide = walk.format == PatchFormat::ips32;
  const int offset_size = wide ? 4 : 3;
  const char* footer = wide ? kIps32Footer : kIpsFooter;
  const size_t footer_size = strlen(footer);
  walk.at = strlen(kIpsHeader);
  for (;;) {
    // The footer, and the size record after it, end the patch. A footer with more bytes behind
    // it than a size record takes is a record at the offset that reads as the footer, which a
    // writer should have avoided but the record means no less.
    const size_t left = walk.end - walk.at;
    if (left >= footer_size && memcmp(walk.patch + walk.at, footer, footer_size) == 0 &&
        left <= footer_size + static_cast<size_t>(offset_size)) {
      const size_t tail = left - footer_size;
      if (tail != 0 && tail != static_cast<size_t>(offset_size)) {
        malformed(walk, walk.at + footer_size, "a size record of the wrong length");
      }
      walk.at += footer_size;
      if (tail != 0) {
        facts.truncates = true;
        facts.truncated_size = take_big_endian(walk, offset_size, "a cut-off size record");
      }
      return;
    }
    if (left == 0) malformed(walk, walk.at, "no end mark");
    const size_t record = walk.at;
    const uint64_t offset = take_big_endian(walk, offset_size, "a cut-off record offset");
    uint32_t size = static_cast<uint32_t>(take_big_endian(walk, 2, "a cut-off record size"));
    ++facts.records;
    if (size != 0) {
      const uint8_t* bytes = take(walk, size, "a record cut off");
      write_from_patch(walk, offset, bytes, size);
    } else {
      size = static_cast<uint32_t>(take_big_endian(walk, 2, "a cut-off RLE record"));
      const uint8_t value = *take(walk, 1, "a cut-off RLE record");
      if (size == 0) malformed(walk, record, "an RLE record of no bytes");
      if (walk.target != nullptr) {
        memset(walk.piece, value, size);
        write_from_patch(walk, offset, walk.piece, size);
      }
    }
    if (offset + size > facts.result_size) facts.result_size = offset + size;
  }
}

// Reads the size fields of UPS and BPS after the magic bytes.
void take_sizes(Walk& walk, PatchFacts& facts) {
  walk.at = strlen(kUpsMagic);
  facts.source_size = take_varint(walk, "a cut-off source size");
  facts.result_size = take_varint(walk, "a cut-off result size");
  if (!reachable(0, facts.source_size) || !reachable(0, facts.result_size)) {
    malformed(walk, walk.at, "a size past the largest file position");
  }
}

// XORs the bytes of one UPS run into the result from position on, up to its 0 byte; returns
// the position after that byte.
uint64_t walk_xor_run(Walk& walk, const PatchFacts& facts, uint64_t position) {
  const size_t start = walk.at;
  const uint8_t* end = static_cast<const uint8_t*>(memchr(walk.patch + start, 0, walk.end - start));
  if (end == nullptr) malformed(walk, start, "a run of changes without its end");
  const size_t count = static_cast<size_t>(end - walk.patch) - start;
  walk.at = start + count + 1;
  if (count > facts.result_size || position > facts.result_size - count) {
    malformed(walk, start, "a change past the result's end");
  }
  for (size_t done = 0; walk.target != nullptr && done < count;) {
    const size_t piece = count - done < kPiece ? count - done : kPiece;
    walk.target->read_source(walk.target->context, position + done, walk.more, piece);
    for (size_t i = 0; i < piece; ++i) walk.piece[i] = walk.more[i] ^ walk.patch[start + done + i];
    write_from_patch(walk, position + done, walk.piece, piece);
    done += piece;
  }
  return position + count + 1;
}

// The hunks of a UPS patch.
void walk_ups(Walk& walk, PatchFacts& facts) {
  take_sizes(walk, facts);
  uint64_t position = 0;
  while (walk.at < walk.end) {
    const size_t hunk = walk.at;
    const uint64_t skip = take_varint(walk, "a cut-off skip");
    if (skip > facts.result_size || position > facts.result_size - skip) {
      malformed(walk, hunk, "a skip past the result's end");
    }
    position = walk_xor_run(walk, facts, position + skip);
    ++facts.records;
  }
}

// Copies count bytes from the source or the result, from a cursor on, to the result at position.
// A TargetCopy whose cursor lies less than count bytes back overlaps its own output and repeats
// the bytes between, as a copy one byte at a time would; each piece then reads from a whole
// number of those periods back, all of it before the piece.
void copy_bytes(Walk& walk, bool from_result, uint64_t from, uint64_t position, uint64_t count) {
  const PatchTarget& target = *walk.target;
  const uint64_t period = position - from;
  for (uint64_t done = 0; done < count;) {
    uint64_t piece = count - done < kPiece ? count - done : kPiece;
    uint64_t source = from + done;
    if (from_result) {
      const uint64_t back = (position + done - from) / period * period;
      if (back < piece) piece = back;
      source = position + done - back;
    }
    const size_t size = static_cast<size_t>(piece);
    (from_result ? target.read_result : target.read_source)(target.context, source, walk.piece,
                                                            size);
    target.write(target.context, position + done, walk.piece, size);
    done += piece;
  }
}

// Moves a copy cursor by a signed offset, a varint of its size shifted left once with the sign
// in the low bit; the cursor must stay at or after the start and, with length bytes, within
// limit.
uint64_t move_cursor(Walk& walk, uint64_t cursor, uint64_t length, uint64_t limit,
                     const char* fault) {
  const size_t start = walk.at;
  const uint64_t offset = take_varint(walk, "a cut-off copy offset");
  const uint64_t size = offset >> 1;
  if ((offset & 1) != 0 ? size > cursor : size > kMostPosition - cursor) {
    malformed(walk, start, fault);
  }
  cursor = (offset & 1) != 0 ? cursor - size : cursor + size;
  if (cursor > limit || length > limit - cursor) malformed(walk, start, fault);
  return cursor;
}

// The actions of a BPS patch, after its sizes and metadata.
void walk_bps(Walk& walk, PatchFacts& facts) {
  take_sizes(walk, facts);
  const uint64_t metadata = take_varint(walk, "a cut-off metadata size");
  if (metadata > walk.end - walk.at) malformed(walk, walk.at, "metadata cut off");
  facts.metadata = walk.at;
  facts.metadata_length = static_cast<size_t>(metadata);
  walk.at += facts.metadata_length;
  uint64_t position = 0;
  uint64_t source_cursor = 0;
  uint64_t result_cursor = 0;
  while (walk.at < walk.end) {
    const size_t action = walk.at;
    const uint64_t word = take_varint(walk, "a cut-off action");
    const uint64_t length = (word >> 2) + 1;
    if (length > facts.result_size - position) {
      malformed(walk, action, "an action past the result's end");
    }
    switch (static_cast<BpsAction>(word & 3)) {
      case BpsAction::source_read:
        if (position + length > facts.source_size) {
          malformed(walk, action, "a read past the source's end");
        }
        break;
      case BpsAction::target_read: {
        const uint8_t* bytes = take(walk, static_cast<size_t>(length), "literal bytes cut off");
        write_from_patch(walk, position, bytes, static_cast<size_t>(length));
        break;
      }
      case BpsAction::source_copy:
        source_cursor = move_cursor(walk, source_cursor, length, facts.source_size,
                                    "a copy from outside the source");
        if (walk.target != nullptr) copy_bytes(walk, false, source_cursor, position, length);
        source_cursor += length;
        break;
      case BpsAction::target_copy:
        // Only bytes the result already has may be copied; the copy may run on into its own.
        if (position == 0) malformed(walk, action, "a copy from a part of the result not yet made");
        result_cursor = move_cursor(walk, result_cursor, 0, position - 1,
                                    "a copy from a part of the result not yet made");
        if (walk.target != nullptr) copy_bytes(walk, true, result_cursor, position, length);
        result_cursor += length;
        break;
    }
    position += length;
    ++facts.records;
  }
  if (position != facts.result_size) {
    malformed(walk, walk.at, "actions that make fewer bytes than the result's size");
  }
}

// Reads the three CRC-32s at the end of a UPS or BPS patch and checks the patch's own.
void take_sums(Walk& walk, PatchFacts& facts, size_t length) {
  const uint8_t* sums = walk.patch + length - kSumsSize;
  facts.checked_sums = true;
  facts.source_crc = crc_le_at(sums);
  facts.result_crc = crc_le_at(sums + 4);
  const uint32_t own = crc_le_at(sums + 8);
  const uint32_t actual = crc32_of(walk.patch, length - 4);
  if (own != actual) {
    fail(ExitCode::bad_patch,
         "%s is damaged: the CRC-32 of its bytes is %08x, the %s patch says %08x",
         printable(walk.name).text, actual, format_name(walk.format), own);
  }
}

// The walk over the records of a patch, as check_patch and apply_patch both make it.
void walk_patch(Walk& walk, size_t length, PatchFacts& facts) {
  switch (walk.format) {
    case PatchFormat::ips:
    case PatchFormat::ips32:
      walk.end = length;
      walk_ips(walk, facts);
      break;
    case PatchFormat::ups:
    case PatchFormat::bps:
      if (length < strlen(kUpsMagic) + kSumsSize) malformed(walk, length, "no checksums");
      walk.end = length - kSumsSize;
      take_sums(walk, facts, length);
      (walk.format == PatchFormat::ups ? walk_ups : walk_bps)(walk, facts);
      break;
    case PatchFormat::unknown:
      fail(ExitCode::bad_patch,
           "%s is no IPS, IPS32, UPS or BPS patch: it starts with none of "
           "their marks",
           printable(walk.name).text);
  }
  if (!reachable(0, facts.result_size) ||
      (facts.truncates && !reachable(0, facts.truncated_size))) {
    malformed(walk, walk.at, "a record past the largest file position");
  }
}

// The walk's state: large, so kept out of the stack, and used by one walk at a time.
Walk the_walk;

// Starts the walk over a patch.
Walk& start_walk(const uint8_t* patch, size_t length, const char* name, const PatchTarget* target) {
  Walk& walk = the_walk;
  walk.patch = patch;
  walk.end = length;
  walk.at = 0;
  walk.name = name;
  walk.format = patch_format(patch, length);
  walk.target = target;
  return walk;
}

}  // namespace

PatchFormat patch_format(const uint8_t* patch, size_t length) {
  const auto starts = [&](const char* magic) {
    return length >= strlen(magic) && memcmp(patch, magic, strlen(magic)) == 0;
  };
  if (starts(kIpsHeader)) return PatchFormat::ips;
  if (starts(kIps32Header)) return PatchFormat::ips32;
  if (starts(kUpsMagic)) return PatchFormat::ups;
  if (starts(kBpsMagic)) return PatchFormat::bps;
  return PatchFormat::unknown;
}

const char* format_name(PatchFormat format) {
  switch (format) {
    case PatchFormat::ips: return "IPS";
    case PatchFormat::ips32: return "IPS32";
    case PatchFormat::ups: return "UPS";
    case PatchFormat::bps: return "BPS";
    case PatchFormat::unknown: break;
  }
  return "unknown";
}

uint64_t ips_footer_offset(bool wide) {
  return wide ? 0x45454F46 : 0x454F46;
}

int put_varint(uint8_t* out, uint64_t value) {
  int length = 0;
  for (;;) {
    const uint8_t group = value & 0x7F;
    value >>= 7;
    if (value == 0) {
      out[length++] = 0x80 | group;
      return length;
    }
    out[length++] = group;
    --value;
  }
}

int put_ips_record_head(uint8_t* out, bool wide, uint64_t offset, uint32_t size) {
  const int offset_size = wide ? 4 : 3;
  for (int i = 0; i < offset_size; ++i) {
    out[i] = static_cast<uint8_t>(offset >> (8 * (offset_size - 1 - i)));
  }
  out[offset_size] = static_cast<uint8_t>(size >> 8);
  out[offset_size + 1] = static_cast<uint8_t>(size);
  return offset_size + 2;
}

int put_bps_action(uint8_t* out, BpsAction action, uint64_t length) {
  return put_varint(out, (length - 1) << 2 | static_cast<uint64_t>(action));
}

void put_crc_le(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

PatchFacts check_patch(const uint8_t* patch, size_t length, const char* name) {
  PatchFacts facts = {};
  Walk& walk = start_walk(patch, length, name, nullptr);
  facts.format = walk.format;
  walk_patch(walk, length, facts);
  return facts;
}

void apply_patch(const uint8_t* patch, size_t length, const char* name, const PatchTarget& target) {
  PatchFacts facts = {};
  walk_patch(start_walk(patch, length, name, &target), length, facts);
}
