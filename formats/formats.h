// The patch formats that patches are shared in: IPS, IPS32, UPS and BPS. The writers build their
// pieces into a caller's buffer, so that a patch can be written as it is made; the reader checks
// a patch held whole in memory, every record of it, before it walks the records to apply them.
//
// IPS: "PATCH", records of a 3-byte offset, a 2-byte size and that many bytes, or a size of 0
// and an RLE record (a 2-byte count and one byte written that many times), then "EOF" and an
// optional 3-byte size of the result. All numbers are big-endian. A record cannot start at
// 0x454F46, whose offset reads as "EOF". IPS32 is the same with "IPS32", 4-byte offsets and
// "EEOF".
// UPS: "UPS1", the source and result sizes, then hunks: a skip of unchanged bytes, then bytes
// XORed into the file up to a 0 byte, which advances one place too. The source reads as 0 past
// its end. Three little-endian CRC-32s end it: of the source, of the result, of the patch before.
// BPS: "BPS1", the source, result and metadata sizes, the metadata, then actions: SourceRead
// (the source's bytes at the result's place), TargetRead (bytes that follow), SourceCopy and
// TargetCopy (from a cursor in the source, or in the result made so far, moved by a signed
// offset), and the same three CRC-32s. The numbers of UPS and BPS are bijective base-128
// varints, low group first, the last byte marked by its top bit.
#pragma once

#include <cstddef>
#include <cstdint>

// The formats, as a patch's first bytes tell them.
enum class PatchFormat { unknown, ips, ips32, ups, bps };

// The format whose magic bytes the patch starts with.
[[nodiscard]] PatchFormat patch_format(const uint8_t* patch, size_t length);

// The format's name in messages: "IPS", "IPS32", "UPS" or "BPS".
[[nodiscard]] const char* format_name(PatchFormat format);

// The magic texts, without their NUL.
constexpr char kIpsHeader[] = "PATCH";
constexpr char kIps32Header[] = "IPS32";
constexpr char kIpsFooter[] = "EOF";
constexpr char kIps32Footer[] = "EEOF";
constexpr char kUpsMagic[] = "UPS1";
constexpr char kBpsMagic[] = "BPS1";
// The three CRC-32s that end a UPS or BPS patch.
constexpr int kSumsSize = 12;

// The largest IPS record and RLE count.
constexpr uint32_t kIpsMostRecord = 0xFFFF;
// The largest record offset of IPS and of IPS32.
constexpr uint64_t kIpsMostOffset = 0xFFFFFF;
constexpr uint64_t kIps32MostOffset = 0xFFFFFFFF;

// The offset that no record may start at, as it reads as the footer: "EOF" or "EEOF".
[[nodiscard]] uint64_t ips_footer_offset(bool wide);

// Bytes a varint takes at most: 64 bits in groups of 7.
constexpr int kVarintMost = 10;

// Writes the varint of value at out; returns its length.
int put_varint(uint8_t* out, uint64_t value);

// Writes the head of an IPS record, its offset and size, at out, with 4-byte offsets when wide;
// returns its length. The offset is at most the format's largest and not the footer's.
int put_ips_record_head(uint8_t* out, bool wide, uint64_t offset, uint32_t size);

// The kinds of BPS action.
enum class BpsAction : uint8_t {
  source_read = 0,
  target_read = 1,
  source_copy = 2,
  target_copy = 3
};

// Writes a BPS action of length bytes, from 1 on, at out; returns its length.
int put_bps_action(uint8_t* out, BpsAction action, uint64_t length);

// Writes the value as a little-endian CRC-32 at out, as UPS and BPS end with three.
void put_crc_le(uint8_t* out, uint32_t value);

// What a patch says of the files it takes and makes, as check_patch reads it.
struct PatchFacts {
  PatchFormat format;
  bool checked_sums;     // UPS and BPS: the sizes and CRC-32s below are the patch's own
  uint64_t source_size;  // the source the patch is made for
  uint32_t source_crc;
  uint64_t result_size;  // the result it makes; for IPS the end of its furthest record
  uint32_t result_crc;
  bool truncates;           // IPS: a size record after the footer gives the result's size
  uint64_t truncated_size;  // that size
  size_t metadata;          // BPS: where its metadata starts in the patch, and its length
  size_t metadata_length;
  uint64_t records;  // records or actions that write, to apply
};

// Checks the whole patch, every record, before anything is applied: its magic bytes, that no
// record is cut off or reaches past the largest file position, that every varint ends and fits
// 64 bits, that UPS and BPS records stay within their sizes and its own CRC-32. A fault ends the
// program with a syntax error that names the patch, the fault and where it lies in the patch.
// name is the patch's name as the user gave it.
[[nodiscard]] PatchFacts check_patch(const uint8_t* patch, size_t length, const char* name);

// The file a checked patch is applied to, as the records read and write it; the positions are
// the result's. Every call succeeds or ends the program itself.
struct PatchTarget {
  void* context;
  // Reads length bytes of the source, the file as it was before the patch, from position on;
  // past its end they read as 0.
  void (*read_source)(void* context, uint64_t position, uint8_t* bytes, size_t length);
  // Reads length bytes of the result as the records before have made it, from position on, all
  // of it before the place being written.
  void (*read_result)(void* context, uint64_t position, uint8_t* bytes, size_t length);
  // Gives the result length bytes from position on.
  void (*write)(void* context, uint64_t position, const uint8_t* bytes, size_t length);
};

// Walks the records of a patch that check_patch passed, in order, and gives each to the target:
// the bytes they write, and for UPS and BPS the bytes they read from the source and the result.
// SourceRead writes nothing, as its bytes stand in place already.
void apply_patch(const uint8_t* patch, size_t length, const char* name, const PatchTarget& target);
