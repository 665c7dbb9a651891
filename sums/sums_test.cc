// The sums against their published check values and test vectors, and the update forms against
// the one-shot ones over every way of cutting a range in pieces.
#include "sums/sums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

std::string sha256_text_of(const std::string& text) {
  uint8_t digest[kSha256Size];
  sha256_of(bytes_of(text), text.size(), digest);
  char shown[kSha256TextSize];
  sha256_text(digest, shown);
  return shown;
}

TEST(Sums, CheckValues) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32_of(bytes_of(check), check.size()), 0xCBF43926u);
  EXPECT_EQ(crc32c_of(bytes_of(check), check.size()), 0xE3069283u);
  const std::string wikipedia = "Wikipedia";
  EXPECT_EQ(adler32_of(bytes_of(wikipedia), wikipedia.size()), 0x11E60398u);
  // No bytes at all give each sum's start value, and the update forms keep it.
  EXPECT_EQ(crc32_of(nullptr, 0), 0u);
  EXPECT_EQ(crc32c_of(nullptr, 0), 0u);
  EXPECT_EQ(adler32_of(nullptr, 0), 1u);
  EXPECT_EQ(crc32_update(0xCBF43926u, nullptr, 0), 0xCBF43926u);
  // 32 bytes of 0xFF, a CRC-32C vector of iSCSI (RFC 3720, B.4).
  const std::string ones(32, '\xFF');
  EXPECT_EQ(crc32c_of(bytes_of(ones), ones.size()), 0x62A8AB43u);
  const std::string zeros(32, '\0');
  EXPECT_EQ(crc32c_of(bytes_of(zeros), zeros.size()), 0x8A9136AAu);
}

// The FIPS 180-2 vectors, and the digest of no bytes.
TEST(Sums, Sha256Vectors) {
  EXPECT_EQ(sha256_text_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_text_of("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_text_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_text_of(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Reference CRCs for the test only, bit by bit from the polynomials, to check the libraries'
// fast code over lengths and alignments that the short vectors do not reach.
uint32_t reference_crc(uint32_t polynomial, const uint8_t* bytes, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ polynomial : crc >> 1;
  }
  return ~crc;
}

uint32_t reference_adler(const uint8_t* bytes, size_t length) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < length; ++i) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

std::vector<uint8_t> random_bytes(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Lengths around the libraries' block sizes, from odd offsets, against the references.
TEST(Sums, LongAndUnalignedRanges) {
  const std::vector<uint8_t> data = random_bytes(70000, 1);
  for (size_t offset : {0, 1, 3, 7}) {
    for (size_t length : {1, 15, 16, 63, 64, 65, 255, 256, 1023, 4096, 5553, 65537, 69000}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << length);
      const uint8_t* bytes = data.data() + offset;
      EXPECT_EQ(crc32_of(bytes, length), reference_crc(0xEDB88320u, bytes, length));
      EXPECT_EQ(crc32c_of(bytes, length), reference_crc(0x82F63B78u, bytes, length));
      EXPECT_EQ(adler32_of(bytes, length), reference_adler(bytes, length));
    }
  }
}

// Any cut into pieces gives the sum of the whole, whatever the sizes of the pieces.
TEST(Sums, PiecesGiveTheWhole) {
  const std::vector<uint8_t> data = random_bytes(300000, 2);
  uint8_t whole_digest[kSha256Size];
  sha256_of(data.data(), data.size(), whole_digest);
  std::mt19937 random(3);
  for (int round = 0; round < 20; ++round) {
    uint32_t crc = kCrc32Start, crc_c = kCrc32cStart, adler = kAdler32Start;
    Sha256 sha;
    sha256_start(sha);
    for (size_t at = 0; at < data.size();) {
      const size_t piece = std::min<size_t>(data.size() - at, random() % (round < 10 ? 97 : 70000));
      crc = crc32_update(crc, data.data() + at, piece);
      crc_c = crc32c_update(crc_c, data.data() + at, piece);
      adler = adler32_update(adler, data.data() + at, piece);
      sha256_add(sha, data.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(crc, crc32_of(data.data(), data.size()));
    EXPECT_EQ(crc_c, crc32c_of(data.data(), data.size()));
    EXPECT_EQ(adler, adler32_of(data.data(), data.size()));
    uint8_t digest[kSha256Size];
    sha256_finish(sha, digest);
    EXPECT_EQ(memcmp(digest, whole_digest, kSha256Size), 0);
  }
}

// Sums of two ranges taken apart and combined are the sum of both, whatever the lengths, none
// included; the plain sums against the plain definitions.
TEST(Sums, CombinedRangesAndPlainSums) {
  const std::vector<uint8_t> data = random_bytes(140000, 4);
  const uint8_t* bytes = data.data();
  CrcShift shift32, shift32c;
  for (size_t first : {0, 1, 4096, 70001}) {
    for (size_t second : {0, 1, 3, 64, 65536, 69999}) {
      SCOPED_TRACE(testing::Message() << first << " then " << second);
      crc_shift_of(shift32, CrcKind::crc32, second);
      crc_shift_of(shift32c, CrcKind::crc32c, second);
      const uint8_t* later = bytes + first;
      EXPECT_EQ(crc_combine(shift32, crc32_of(bytes, first), crc32_of(later, second)),
                crc32_of(bytes, first + second));
      EXPECT_EQ(crc_combine(shift32c, crc32c_of(bytes, first), crc32c_of(later, second)),
                crc32c_of(bytes, first + second));
      EXPECT_EQ(adler32_combine(adler32_of(bytes, first), adler32_of(later, second), second),
                adler32_of(bytes, first + second));
    }
  }
  // Bytes of 0xFF make the 16-bit totals as large as they get.
  const std::vector<uint8_t> ones(300000, 0xFF);
  EXPECT_EQ(byte_sum_update(5, ones.data(), ones.size()), 5 + 255ull * ones.size());
  EXPECT_EQ(word_sum_update(5, ones.data(), ones.size()), 5 + 65535ull * ones.size() / 2);
  for (size_t length : {0, 1, 7, 8, 9, 131073, 140000}) {
    SCOPED_TRACE(length);
    uint64_t expected_sum = 0, expected_words = 0;
    uint8_t expected_xor = 0;
    for (size_t i = 0; i < length; ++i) {
      expected_sum += data[i];
      expected_xor ^= data[i];
      if (i % 2 == 1) expected_words += data[i - 1] | data[i] << 8;
    }
    EXPECT_EQ(byte_sum_update(3, bytes, length), 3 + expected_sum);
    EXPECT_EQ(byte_xor_update(0x5A, bytes, length), expected_xor ^ 0x5A);
    EXPECT_EQ(word_sum_update(3, bytes, length & ~size_t{1}), 3 + expected_words);
  }
}

}  // namespace
