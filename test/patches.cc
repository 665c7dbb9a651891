// Test support: patches written from the formats' rules.
#include "test/patches.h"

#include <cstdio>

#include "sums/sums.h"

std::string varint(uint64_t value) {
  std::string out;
  for (;;) {
    const char group = static_cast<char>(value & 0x7F);
    value >>= 7;
    if (value == 0) return out + static_cast<char>(0x80 | group);
    out += group;
    --value;
  }
}

std::string le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

uint32_t crc_of(const std::string& bytes) {
  return crc32_of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string crc_text(const std::string& bytes) {
  char text[9];
  snprintf(text, sizeof text, "%08x", crc_of(bytes));
  return text;
}

std::string sha_text(const std::string& bytes) {
  uint8_t digest[kSha256Size];
  sha256_of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  char text[kSha256TextSize];
  sha256_text(digest, text);
  return text;
}

std::string with_sums(const std::string& body, const std::string& source,
                      const std::string& result) {
  const std::string patch = body + le32(crc_of(source)) + le32(crc_of(result));
  return patch + le32(crc_of(patch));
}

std::string bps_action(int kind, uint64_t length) {
  return varint((length - 1) << 2 | static_cast<uint64_t>(kind));
}
