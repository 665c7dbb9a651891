// The sums, each a thin layer over its library.
#include "sums/sums.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <nettle/sha2.h>

#include <climits>
#include <cstring>

#include "common/text_out.h"

namespace {

static_assert(sizeof(sha256_ctx) <= sizeof(Sha256::state));
static_assert(alignof(sha256_ctx) <= alignof(Sha256));

// Bytes, or 16-bit words, that one 32-bit total takes before it goes into the 64-bit sum: 65,536
// of them add up to less than 2^32, and a total this wide lets the compiler add many at once.
constexpr size_t kNarrowRun = 1 << 16;

// The library's state inside the digest.
sha256_ctx* context(Sha256& sha) {
  return reinterpret_cast<sha256_ctx*>(sha.state);
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t length) {
  return crc32_gzip_refl(crc, bytes, length);
}

uint32_t crc32_of(const uint8_t* bytes, size_t length) {
  return crc32_update(kCrc32Start, bytes, length);
}

uint32_t crc32c_update(uint32_t crc, const uint8_t* bytes, size_t length) {
  // ISA-L's iSCSI CRC neither inverts the value it starts from nor the one it returns, and
  // takes an int's worth of bytes at a time.
  constexpr size_t kMostAtOnce = INT_MAX & ~size_t{4095};
  uint32_t state = ~crc;
  while (length > 0) {
    const size_t piece = length < kMostAtOnce ? length : kMostAtOnce;
    state = crc32_iscsi(const_cast<uint8_t*>(bytes), static_cast<int>(piece), state);
    bytes += piece;
    length -= piece;
  }
  return ~state;
}

uint32_t crc32c_of(const uint8_t* bytes, size_t length) {
  return crc32c_update(kCrc32cStart, bytes, length);
}

uint32_t adler32_update(uint32_t adler, const uint8_t* bytes, size_t length) {
  return isal_adler32(adler, bytes, length);
}

uint32_t adler32_of(const uint8_t* bytes, size_t length) {
  return adler32_update(kAdler32Start, bytes, length);
}

namespace {

// The shift's map applied to a register.
uint32_t shifted(const CrcShift& shift, uint32_t value) {
  uint32_t result = 0;
  for (int bit = 0; value != 0; ++bit, value >>= 1) {
    if ((value & 1) != 0) result ^= shift.columns[bit];
  }
  return result;
}

// The shift of b's bytes then a's: a's map after b's.
CrcShift composed(const CrcShift& a, const CrcShift& b) {
  CrcShift result;
  for (int bit = 0; bit < 32; ++bit) result.columns[bit] = shifted(a, b.columns[bit]);
  return result;
}

}  // namespace

void crc_shift_of(CrcShift& shift, CrcKind crc, uint64_t length) {
  // The update forms invert the register as they take it and as they give it back, so the
  // register after a zero byte is the inverted update of the inverted register.
  constexpr uint8_t kZero = 0;
  CrcShift power;
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t inverted = ~(uint32_t{1} << bit);
    power.columns[bit] = ~(crc == CrcKind::crc32 ? crc32_update(inverted, &kZero, 1)
                                                 : crc32c_update(inverted, &kZero, 1));
    shift.columns[bit] = uint32_t{1} << bit;
  }
  for (; length != 0; length >>= 1) {
    if ((length & 1) != 0) shift = composed(power, shift);
    power = composed(power, power);
  }
}

uint32_t crc_combine(const CrcShift& shift, uint32_t first, uint32_t second) {
  // Both CRCs start from an inverted register and invert their result, so the first's inversions
  // cancel against the start of the second's.
  return shifted(shift, first) ^ second;
}

uint32_t adler32_combine(uint32_t first, uint32_t second, uint64_t second_length) {
  // Adler-32 is two sums modulo 65,521: a, 1 plus the bytes, and b, the sum of every a after a
  // byte. Behind the first range, b's bytes add to a what they add alone less the 1 they start
  // from, and every a after them is larger by the first's a less 1.
  constexpr uint64_t kModulus = 65521;
  const uint64_t length = second_length % kModulus;
  const uint64_t a1 = first & 0xFFFF, b1 = first >> 16, a2 = second & 0xFFFF, b2 = second >> 16;
  const uint64_t a = (a1 + a2 + kModulus - 1) % kModulus;
  const uint64_t b = (b1 + b2 + length * a1 + kModulus - length) % kModulus;
  return static_cast<uint32_t>(b << 16 | a);
}

void sha256_start(Sha256& sha) {
  sha256_init(context(sha));
}

void sha256_add(Sha256& sha, const uint8_t* bytes, size_t length) {
  sha256_update(context(sha), length, bytes);
}

void sha256_finish(Sha256& sha, uint8_t digest[kSha256Size]) {
  sha256_digest(context(sha), kSha256Size, digest);
}

void sha256_of(const uint8_t* bytes, size_t length, uint8_t digest[kSha256Size]) {
  Sha256 sha;
  sha256_start(sha);
  sha256_add(sha, bytes, length);
  sha256_finish(sha, digest);
}

void sha256_text(const uint8_t digest[kSha256Size], char text[kSha256TextSize]) {
  for (int i = 0; i < kSha256Size; ++i) put_hex_pair(text + 2 * i, digest[i]);
  text[2 * kSha256Size] = '\0';
}

uint64_t byte_sum_update(uint64_t sum, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const size_t run = length < kNarrowRun ? length : kNarrowRun;
    uint32_t total = 0;
    for (size_t i = 0; i < run; ++i) total += bytes[i];
    sum += total;
    bytes += run;
    length -= run;
  }
  return sum;
}

uint8_t byte_xor_update(uint8_t before, const uint8_t* bytes, size_t length) {
  // Eight bytes at a time, folded into one at the end; the order of the bytes does not matter.
  uint64_t wide = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t eight;
    memcpy(&eight, bytes + i, sizeof eight);
    wide ^= eight;
  }
  uint8_t result = before;
  for (; i < length; ++i) result ^= bytes[i];
  for (int shift = 0; shift < 64; shift += 8) result ^= static_cast<uint8_t>(wide >> shift);
  return result;
}

uint64_t word_sum_update(uint64_t sum, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const size_t run = length < 2 * kNarrowRun ? length : 2 * kNarrowRun;
    uint32_t total = 0;
    for (size_t i = 0; i + 1 < run; i += 2) total += bytes[i] | uint32_t{bytes[i + 1]} << 8;
    sum += total;
    bytes += run;
    length -= run;
  }
  return sum;
}
