// Checksums and digests of byte ranges, taken from well-kept libraries: CRC-32 (ISO-HDLC, as in
// zip, PNG and the patch formats) and CRC-32C (Castagnoli) and Adler-32 from ISA-L, SHA-256 from
// Nettle, each of which picks the fastest code the processor runs (carry-less multiply, the
// CRC-32C instruction, the SHA extensions). Beside them the plain sums that firmware and headers
// carry, the sum and the exclusive or of the bytes and the sum of 16-bit words, loops simple
// enough for the compiler to vectorise. Every function here is pure and safe to call from
// several threads at once on different states.
//
// Each sum has a one-shot form over one range and an update form that carries the sum of what
// came before: for ranges a and b, crc32_update(crc32_of(a), b) is crc32_of(a then b), and a sum
// over no bytes at all is the sum's start value (kCrc32Start, kCrc32cStart, kAdler32Start). The
// values are the standard ones, as the check values of each algorithm give them.
#pragma once

#include <cstddef>
#include <cstdint>

// The sums of no bytes, from which the update forms start.
constexpr uint32_t kCrc32Start = 0;
constexpr uint32_t kCrc32cStart = 0;
constexpr uint32_t kAdler32Start = 1;

// The CRC-32/ISO-HDLC of the length bytes after the sum crc of the bytes before them.
[[nodiscard]] uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t length);
// The CRC-32/ISO-HDLC of the length bytes.
[[nodiscard]] uint32_t crc32_of(const uint8_t* bytes, size_t length);

// The CRC-32C of the length bytes after the sum crc of the bytes before them.
[[nodiscard]] uint32_t crc32c_update(uint32_t crc, const uint8_t* bytes, size_t length);
// The CRC-32C of the length bytes.
[[nodiscard]] uint32_t crc32c_of(const uint8_t* bytes, size_t length);

// The Adler-32 of the length bytes after the sum adler of the bytes before them.
[[nodiscard]] uint32_t adler32_update(uint32_t adler, const uint8_t* bytes, size_t length);
// The Adler-32 of the length bytes.
[[nodiscard]] uint32_t adler32_of(const uint8_t* bytes, size_t length);

// The change that a run of bytes makes to a CRC, seen as a map of its 32 bits: what the CRC's
// register turns into over that many zero bytes, for each single bit it held. It is taken from
// the library's own CRC, of one zero byte at a time, and raised to the length by composing.
struct CrcShift {
  uint32_t columns[32];  // the register after the bytes, for a register of bit i alone
};

// The CRCs a shift is taken for.
enum class CrcKind {
  crc32,   // CRC-32/ISO-HDLC, as crc32_update
  crc32c,  // CRC-32C, as crc32c_update
};

// Sets the shift of length bytes of the CRC.
void crc_shift_of(CrcShift& shift, CrcKind crc, uint64_t length);

// The CRC of a range a then a range b, from the CRC of each alone and the shift of b's length:
// for CRC-32, crc_combine(shift, crc32_of(a), crc32_of(b)) is crc32_of(a then b).
[[nodiscard]] uint32_t crc_combine(const CrcShift& shift, uint32_t first, uint32_t second);

// The Adler-32 of a range a then a range b, from the Adler-32 of each alone and b's length.
[[nodiscard]] uint32_t adler32_combine(uint32_t first, uint32_t second, uint64_t second_length);

// Bytes of a SHA-256 digest, and characters of its hexadecimal form with the NUL.
constexpr int kSha256Size = 32;
constexpr int kSha256TextSize = 2 * kSha256Size + 1;

// A SHA-256 being taken over bytes given in pieces: the library's state, kept here without its
// header, whose names are macros.
struct Sha256 {
  alignas(8) uint8_t state[128];
};

// Starts a digest over no bytes.
void sha256_start(Sha256& sha);
// Adds the length bytes to the digest.
void sha256_add(Sha256& sha, const uint8_t* bytes, size_t length);
// Writes the digest of every byte added into digest, and starts the state anew.
void sha256_finish(Sha256& sha, uint8_t digest[kSha256Size]);
// Writes the SHA-256 of the length bytes into digest.
void sha256_of(const uint8_t* bytes, size_t length, uint8_t digest[kSha256Size]);

// Writes the digest as 64 lower-case hexadecimal digits and a NUL into text.
void sha256_text(const uint8_t digest[kSha256Size], char text[kSha256TextSize]);

// The sum of the length bytes, each a number from 0 to 255, added to sum; the 8- and 16-bit sums
// of the bytes are its low bits.
[[nodiscard]] uint64_t byte_sum_update(uint64_t sum, const uint8_t* bytes, size_t length);

// The exclusive or of the length bytes and of the bytes before them, whose exclusive or is
// before.
[[nodiscard]] uint8_t byte_xor_update(uint8_t before, const uint8_t* bytes, size_t length);

// The sum of the 16-bit words of the length bytes, an even count, each taken low byte first,
// added to sum.
[[nodiscard]] uint64_t word_sum_update(uint64_t sum, const uint8_t* bytes, size_t length);
