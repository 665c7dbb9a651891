// Test support: patches in the shared formats, written byte by byte from the formats' rules, and
// the sums their headers give, so that tests need not trust the program's own writers.
#pragma once

#include <cstdint>
#include <string>

// The bijective base-128 varint of UPS and BPS, low group first, the last byte marked.
std::string varint(uint64_t value);

// A little-endian 32-bit number, as UPS and BPS end with three CRC-32s.
std::string le32(uint32_t value);

// The CRC-32 of the bytes.
uint32_t crc_of(const std::string& bytes);

// The CRC-32 and SHA-256 of the bytes in lower-case hexadecimal, as the program shows them.
std::string crc_text(const std::string& bytes);
std::string sha_text(const std::string& bytes);

// A UPS or BPS body with its three CRC-32s behind it: of the source, of the result, and of the
// patch before the last.
std::string with_sums(const std::string& body, const std::string& source,
                      const std::string& result);

// A BPS action word: ((length - 1) << 2) | kind, as a varint.
std::string bps_action(int kind, uint64_t length);
