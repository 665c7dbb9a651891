// The sums of fix entries over the library's CRCs and Adler-32 and the plain sums of sums/, and
// the layouts of the named structures.
#include "fix/fix.h"

#include "common/ascii.h"
#include "sums/sums.h"

namespace {

// The names in the order of FixKind.
constexpr const char* kNames[] = {"crc32le", "crc32be", "crc32c", "adler32", "sum8",  "sum8neg",
                                  "sum16le", "sum16be", "xor8",   "pe",      "gbhdr", "ext4sb"};
constexpr int kKinds = sizeof kNames / sizeof kNames[0];
static_assert(kKinds == static_cast<int>(FixKind::ext4sb) + 1);

// Whether two names are the same, letters in either case.
bool same_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_lower(static_cast<uint8_t>(*a)) != ascii_lower(static_cast<uint8_t>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

// A number read from bytes, low byte first.
uint32_t low_first(const uint8_t* bytes, int length) {
  uint32_t value = 0;
  for (int i = length - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// Writes the low length bytes of a value, low byte first or high byte first.
void put_value(uint32_t value, int length, bool low_byte_first, uint8_t* stored) {
  for (int i = 0; i < length; ++i) {
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    stored[low_byte_first ? i : length - 1 - i] = byte;
  }
}

// The PE CheckSum of a sum of 16-bit words: the sum folded to 16 bits with its carries added
// back in, as a ones' complement sum is, plus the file's length.
uint32_t pe_checksum(uint64_t words, off_t file_size) {
  while (words >> 16 != 0) words = (words & 0xFFFF) + (words >> 16);
  return static_cast<uint32_t>(words + static_cast<uint64_t>(file_size));
}

}  // namespace

const char* fix_kind_name(FixKind kind) {
  return kNames[static_cast<int>(kind)];
}

bool fix_kind_of(const char* name, FixKind* kind) {
  for (int i = 0; i < kKinds; ++i) {
    if (same_name(name, kNames[i])) {
      *kind = static_cast<FixKind>(i);
      return true;
    }
  }
  return false;
}

bool fix_kind_is_structure(FixKind kind) {
  return kind == FixKind::pe || kind == FixKind::gbhdr || kind == FixKind::ext4sb;
}

int fix_width(FixKind kind) {
  switch (kind) {
    case FixKind::sum8:
    case FixKind::sum8neg:
    case FixKind::xor8:
    case FixKind::gbhdr: return 1;
    case FixKind::sum16le:
    case FixKind::sum16be: return 2;
    default: return 4;
  }
}

void fix_sum_start(FixSum& sum, FixKind kind) {
  sum.kind = kind;
  sum.count = 0;
  sum.pending = -1;
  switch (kind) {
    case FixKind::crc32le:
    case FixKind::crc32be: sum.total = kCrc32Start; break;
    case FixKind::crc32c:
    case FixKind::ext4sb: sum.total = kCrc32cStart; break;
    case FixKind::adler32: sum.total = kAdler32Start; break;
    default: sum.total = 0;
  }
}

void fix_sum_add(FixSum& sum, const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  sum.count += length;
  const uint32_t crc = static_cast<uint32_t>(sum.total);
  switch (sum.kind) {
    case FixKind::crc32le:
    case FixKind::crc32be: sum.total = crc32_update(crc, bytes, length); return;
    case FixKind::crc32c:
    case FixKind::ext4sb: sum.total = crc32c_update(crc, bytes, length); return;
    case FixKind::adler32: sum.total = adler32_update(crc, bytes, length); return;
    case FixKind::xor8:
      sum.total = byte_xor_update(static_cast<uint8_t>(sum.total), bytes, length);
      return;
    case FixKind::pe:
      // Words start at even file positions: a byte left over from the piece before is the low
      // byte of the first, and a last odd byte waits for the next piece.
      if (sum.pending >= 0) {
        sum.total += static_cast<uint64_t>(sum.pending) | uint64_t{bytes[0]} << 8;
        sum.pending = -1;
        ++bytes;
        --length;
      }
      sum.total = word_sum_update(sum.total, bytes, length & ~size_t{1});
      if (length % 2 != 0) sum.pending = bytes[length - 1];
      return;
    default: sum.total = byte_sum_update(sum.total, bytes, length);
  }
}

void fix_sum_value(const FixSum& sum, off_t file_size, uint8_t stored[kFixWidest]) {
  const uint32_t total = static_cast<uint32_t>(sum.total);
  const int width = fix_width(sum.kind);
  switch (sum.kind) {
    case FixKind::crc32be:
    case FixKind::adler32:
    case FixKind::sum16be: put_value(total, width, false, stored); return;
    case FixKind::crc32c:
    case FixKind::ext4sb:
      // The library's CRC-32C is inverted at the end, as the standard has it; ext4 keeps the
      // value before that.
      put_value(~total, width, true, stored);
      return;
    case FixKind::sum8neg: put_value(0 - total, width, true, stored); return;
    case FixKind::gbhdr:
      // Each byte is subtracted from the value together with one more.
      put_value(0 - total - static_cast<uint32_t>(sum.count), width, true, stored);
      return;
    case FixKind::pe: {
      // A file of odd length ends in a word whose high byte is 0.
      const uint64_t words = sum.total + static_cast<uint64_t>(sum.pending >= 0 ? sum.pending : 0);
      put_value(pe_checksum(words, file_size), width, true, stored);
      return;
    }
    default: put_value(total, width, true, stored);
  }
}

FixChunkSum fix_chunk_sum(FixKind kind) {
  switch (kind) {
    case FixKind::crc32le:
    case FixKind::crc32be:
      return
          [](const uint8_t* bytes, size_t length) -> uint64_t { return crc32_of(bytes, length); };
    case FixKind::crc32c:
    case FixKind::ext4sb:
      return
          [](const uint8_t* bytes, size_t length) -> uint64_t { return crc32c_of(bytes, length); };
    case FixKind::adler32:
      return
          [](const uint8_t* bytes, size_t length) -> uint64_t { return adler32_of(bytes, length); };
    case FixKind::xor8:
      return [](const uint8_t* bytes, size_t length) -> uint64_t {
        return byte_xor_update(0, bytes, length);
      };
    case FixKind::pe:
      return [](const uint8_t* bytes, size_t length) { return word_sum_update(0, bytes, length); };
    default:
      return [](const uint8_t* bytes, size_t length) { return byte_sum_update(0, bytes, length); };
  }
}

void fix_join_start(FixJoin& join, FixKind kind, uint64_t length) {
  join.length = length;
  const bool crc32c = kind == FixKind::crc32c || kind == FixKind::ext4sb;
  if (crc32c || kind == FixKind::crc32le || kind == FixKind::crc32be) {
    crc_shift_of(join.shift, crc32c ? CrcKind::crc32c : CrcKind::crc32, length);
  }
}

void fix_sum_join(FixSum& sum, const FixJoin& join, uint64_t chunk_sum) {
  sum.count += join.length;
  const uint32_t total = static_cast<uint32_t>(sum.total);
  const uint32_t chunk = static_cast<uint32_t>(chunk_sum);
  switch (sum.kind) {
    case FixKind::crc32le:
    case FixKind::crc32be:
    case FixKind::crc32c:
    case FixKind::ext4sb: sum.total = crc_combine(join.shift, total, chunk); return;
    case FixKind::adler32: sum.total = adler32_combine(total, chunk, join.length); return;
    case FixKind::xor8: sum.total ^= chunk_sum; return;
    default: sum.total += chunk_sum;
  }
}

bool fix_value_inside_range(FixKind kind) {
  return kind == FixKind::pe;
}

bool fix_value_unset(FixKind kind, const uint8_t stored[kFixWidest]) {
  return kind == FixKind::pe && low_first(stored, 4) == 0;
}

Ext4Superblock ext4_superblock(const uint8_t superblock[kExt4SuperblockSize]) {
  // s_magic, s_feature_ro_compat with its metadata-checksum bit, and s_checksum_type.
  constexpr int kMagicAt = 0x38;
  constexpr uint32_t kMagic = 0xEF53;
  constexpr int kReadOnlyFeaturesAt = 0x64;
  constexpr uint32_t kMetadataChecksums = 0x400;
  constexpr int kChecksumTypeAt = 0x175;
  constexpr uint8_t kCrc32cType = 1;
  if (low_first(superblock + kMagicAt, 2) != kMagic) return Ext4Superblock::no_magic;
  if ((low_first(superblock + kReadOnlyFeaturesAt, 4) & kMetadataChecksums) == 0) {
    return Ext4Superblock::no_checksums;
  }
  if (superblock[kChecksumTypeAt] != kCrc32cType) return Ext4Superblock::other_checksum;
  return Ext4Superblock::checksummed;
}

off_t pe_header_position(const uint8_t dos_header[kDosHeaderSize]) {
  // "MZ", and e_lfanew, the PE header's position, at 0x3c.
  constexpr int kNewHeaderAt = 0x3C;
  if (dos_header[0] != 'M' || dos_header[1] != 'Z') return -1;
  return static_cast<off_t>(low_first(dos_header + kNewHeaderAt, 4));
}

int pe_checksum_offset(const uint8_t header[kPeHeaderSize]) {
  // The signature "PE\0\0"; the file header's SizeOfOptionalHeader at 16 in it; the optional
  // header after the file header, its Magic first (PE32 or PE32+), its CheckSum at 64 in both.
  constexpr int kFileHeaderAt = 4;
  constexpr int kOptionalSizeAt = kFileHeaderAt + 16;
  constexpr int kOptionalAt = kFileHeaderAt + 20;
  constexpr int kChecksumInOptional = 64;
  constexpr uint32_t kPe32 = 0x10B;
  constexpr uint32_t kPe32Plus = 0x20B;
  if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) return -1;
  if (low_first(header + kOptionalSizeAt, 2) < kChecksumInOptional + 4) return -1;
  const uint32_t magic = low_first(header + kOptionalAt, 2);
  if (magic != kPe32 && magic != kPe32Plus) return -1;
  return kOptionalAt + kChecksumInOptional;
}
