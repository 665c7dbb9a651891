// The formats against patches made by hand from their published rules: every kind of record,
// the edge cases each format names, and a fault of each kind that a patch can hold.
#include "formats/formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sums/sums.h"
#include "test/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes le32(uint32_t value) {
  Bytes out(4);
  put_crc_le(out.data(), value);
  return out;
}

// A UPS or BPS patch's body with the three CRC-32s behind it, the patch's own over the rest.
Bytes with_sums(const Bytes& body, const Bytes& source, const Bytes& result) {
  Bytes patch = body + le32(crc32_of(source.data(), source.size())) +
                le32(crc32_of(result.data(), result.size()));
  return patch + le32(crc32_of(patch.data(), patch.size()));
}

// A file in memory that a patch is applied to, as the engine's in-place target is: the source
// stays as it was, the result starts as the source and takes the writes.
struct MemoryTarget {
  Bytes source;
  Bytes result;
  int writes = 0;
};

void read_source(void* context, uint64_t position, uint8_t* bytes, size_t length) {
  const Bytes& source = static_cast<MemoryTarget*>(context)->source;
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = position + i < source.size() ? source[position + i] : 0;
  }
}

void read_result(void* context, uint64_t position, uint8_t* bytes, size_t length) {
  const Bytes& result = static_cast<MemoryTarget*>(context)->result;
  ASSERT_LE(position + length, result.size());
  memcpy(bytes, result.data() + position, length);
}

void write(void* context, uint64_t position, const uint8_t* bytes, size_t length) {
  MemoryTarget* target = static_cast<MemoryTarget*>(context);
  if (target->result.size() < position + length) target->result.resize(position + length);
  memcpy(target->result.data() + position, bytes, length);
  ++target->writes;
}

// The result of the patch on the source, as its records write it.
Bytes applied(const Bytes& patch, const Bytes& source) {
  MemoryTarget target{source, source};
  const PatchTarget calls = {&target, read_source, read_result, write};
  const PatchFacts facts = check_patch(patch.data(), patch.size(), "p");
  apply_patch(patch.data(), patch.size(), "p", calls);
  if (facts.checked_sums) target.result.resize(facts.result_size);
  return target.result;
}

// The message a patch that check_patch refuses ends the program with, or "" when it passes.
std::string refusal(const Bytes& patch) {
  const Ending ending = observe_end([&] { (void)check_patch(patch.data(), patch.size(), "p"); });
  if (!ending.ended) return "";
  EXPECT_TRUE(ended_with(ProgramEnd{ending.code}, ExitCode::bad_patch)) << ending.err;
  return ending.err;
}

Bytes varint(uint64_t value) {
  Bytes out(kVarintMost);
  out.resize(static_cast<size_t>(put_varint(out.data(), value)));
  return out;
}

TEST(Formats, VarintsAsTheRulesWriteThem) {
  EXPECT_EQ(varint(0), (Bytes{0x80}));
  EXPECT_EQ(varint(127), (Bytes{0xFF}));
  EXPECT_EQ(varint(128), (Bytes{0x00, 0x80}));
  EXPECT_EQ(varint(255), (Bytes{0x7F, 0x80}));
  EXPECT_EQ(varint(16511), (Bytes{0x7F, 0xFF}));
  EXPECT_EQ(varint(16512), (Bytes{0x00, 0x00, 0x80}));
  EXPECT_EQ(varint(UINT64_MAX).size(), 10u);
  // Each reads back as the size of a UPS result, the largest included.
  for (uint64_t value : {0ull, 127ull, 128ull, 16511ull, 16512ull, 1ull << 40}) {
    const Bytes result(static_cast<size_t>(value % 7), 0);
    const Bytes patch =
        with_sums(text_bytes("UPS1") + varint(0) + varint(result.size()), Bytes{}, result);
    EXPECT_EQ(check_patch(patch.data(), patch.size(), "p").result_size, result.size());
    Bytes sized = text_bytes("UPS1") + varint(0) + varint(value);
    sized = with_sums(sized, Bytes{}, Bytes{});
    EXPECT_EQ(check_patch(sized.data(), sized.size(), "p").result_size, value);
  }
  // One more than 64 bits hold, and a number that never ends.
  Bytes too_large = text_bytes("UPS1") + Bytes(10, 0x7F) + Bytes{0x80} + varint(0);
  EXPECT_NE(refusal(with_sums(too_large, {}, {})).find("a number larger than 64 bits"),
            std::string::npos);
  Bytes unended = text_bytes("UPS1") + Bytes{0x00, 0x00};
  EXPECT_NE(refusal(with_sums(unended, {}, {})).find("cut-off"), std::string::npos);
}

TEST(Formats, IpsRecords) {
  const Bytes source(16, 0x11);
  // A plain record, an RLE record, one past the source's end, and a later one over an earlier:
  // the later wins.
  const Bytes patch = text_bytes("PATCH") + Bytes{0x00, 0x00, 0x02, 0x00, 0x02, 0xAA, 0xBB} +
                      Bytes{0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x03, 0xCC} +
                      Bytes{0x00, 0x00, 0x12, 0x00, 0x01, 0xDD} +
                      Bytes{0x00, 0x00, 0x03, 0x00, 0x01, 0xEE} + text_bytes("EOF");
  Bytes expected = source;
  expected[2] = 0xAA;
  expected[3] = 0xEE;
  expected[8] = expected[9] = expected[10] = 0xCC;
  expected.resize(19, 0);
  expected[18] = 0xDD;
  EXPECT_EQ(applied(patch, source), expected);
  const PatchFacts facts = check_patch(patch.data(), patch.size(), "p");
  EXPECT_EQ(facts.format, PatchFormat::ips);
  EXPECT_FALSE(facts.checked_sums);
  EXPECT_EQ(facts.result_size, 19u);
  EXPECT_EQ(facts.records, 4u);
  EXPECT_FALSE(facts.truncates);
}

TEST(Formats, IpsEndMarkAndSizeRecord) {
  // "EOF" and a size record: the result's size.
  Bytes sized = text_bytes("PATCH") + Bytes{0x00, 0x00, 0x01, 0x00, 0x01, 0x41} +
                text_bytes("EOF") + Bytes{0x00, 0x01, 0x00};
  PatchFacts facts = check_patch(sized.data(), sized.size(), "p");
  EXPECT_TRUE(facts.truncates);
  EXPECT_EQ(facts.truncated_size, 0x100u);
  // A record at 0x454F46, which a writer should avoid, is still a record when more follows its
  // offset than a size record takes.
  Bytes at_mark =
      text_bytes("PATCH") + Bytes{0x45, 0x4F, 0x46, 0x00, 0x02, 0x01, 0x02} + text_bytes("EOF");
  facts = check_patch(at_mark.data(), at_mark.size(), "p");
  EXPECT_EQ(facts.records, 1u);
  EXPECT_EQ(facts.result_size, 0x454F48u);
  // An empty patch: no record at all.
  Bytes empty = text_bytes("PATCHEOF");
  EXPECT_EQ(check_patch(empty.data(), empty.size(), "p").records, 0u);
  // The offset the writer must avoid.
  EXPECT_EQ(ips_footer_offset(false), 0x454F46u);
  uint8_t head[6];
  EXPECT_EQ(put_ips_record_head(head, false, 0x454F45, 0x102), 5);
  EXPECT_EQ(Bytes(head, head + 5), (Bytes{0x45, 0x4F, 0x45, 0x01, 0x02}));
}

TEST(Formats, Ips32) {
  const Bytes patch =
      text_bytes("IPS32") + Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7A} + text_bytes("EEOF");
  const PatchFacts facts = check_patch(patch.data(), patch.size(), "p");
  EXPECT_EQ(facts.format, PatchFormat::ips32);
  EXPECT_EQ(facts.result_size, 0x1000001u);
  const Bytes small = text_bytes("IPS32") + Bytes{0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x7A} +
                      text_bytes("EEOF") + Bytes{0x00, 0x00, 0x00, 0x04};
  EXPECT_EQ(applied(small, Bytes{1, 2, 3}), (Bytes{1, 0x7A, 3}));
  EXPECT_EQ(check_patch(small.data(), small.size(), "p").truncated_size, 4u);
  uint8_t head[6];
  EXPECT_EQ(put_ips_record_head(head, true, 0x01020304, 5), 6);
  EXPECT_EQ(Bytes(head, head + 6), (Bytes{1, 2, 3, 4, 0, 5}));
}

TEST(Formats, IpsFaults) {
  const struct {
    Bytes patch;
    const char* fault;
  } rows[] = {
      {text_bytes("PATCH"), "no end mark"},
      {text_bytes("PATCH") + Bytes{0x00, 0x00, 0x01, 0x00, 0x03, 0x41}, "a record cut off"},
      {text_bytes("PATCH") + Bytes{0x00, 0x00}, "a cut-off record offset"},
      {text_bytes("PATCH") + Bytes{0x00, 0x00, 0x01, 0x00}, "a cut-off record size"},
      {text_bytes("PATCH") + Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x41} +
           text_bytes("EOF"),
       "an RLE record of no bytes"},
      {text_bytes("PATCH") + Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, "a cut-off RLE record"},
      {text_bytes("PATCHEOF") + Bytes{0x00}, "a size record of the wrong length"},
      {text_bytes("IPS32") + Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x41} + text_bytes("EOF"),
       "a cut-off record offset"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    const std::string message = refusal(row.patch);
    EXPECT_NE(message.find(row.fault), std::string::npos) << message;
    EXPECT_NE(message.find("p is no valid IPS"), std::string::npos) << message;
  }
  EXPECT_NE(refusal(text_bytes("PATCX")).find("starts with none of their marks"),
            std::string::npos);
}

TEST(Formats, Ups) {
  const Bytes source = {1, 2, 3, 4, 5, 6};
  const Bytes result = {1, 7, 3, 4, 5, 6, 0, 9};
  // Skip 1, XOR 2^7 = 5, the 0 that ends the run; skip 4 (positions 3 to 6, the last past the
  // source's end reading 0), XOR 9 at 7.
  const Bytes body = text_bytes("UPS1") + varint(6) + varint(8) + varint(1) + Bytes{0x05, 0x00} +
                     varint(4) + Bytes{0x09, 0x00};
  const Bytes patch = with_sums(body, source, result);
  EXPECT_EQ(applied(patch, source), result);
  const PatchFacts facts = check_patch(patch.data(), patch.size(), "p");
  EXPECT_TRUE(facts.checked_sums);
  EXPECT_EQ(facts.source_size, 6u);
  EXPECT_EQ(facts.result_size, 8u);
  EXPECT_EQ(facts.source_crc, crc32_of(source.data(), source.size()));
  EXPECT_EQ(facts.result_crc, crc32_of(result.data(), result.size()));
}

TEST(Formats, UpsFaults) {
  const Bytes sized = text_bytes("UPS1") + varint(4) + varint(4);
  const struct {
    Bytes body;
    const char* fault;
  } rows[] = {
      {sized + varint(1) + Bytes{0x05}, "a run of changes without its end"},
      {sized + varint(2) + Bytes{0x05, 0x05, 0x05, 0x00}, "a change past the result's end"},
      {sized + varint(5), "a skip past the result's end"},
      {text_bytes("UPS1") + varint(4), "a cut-off result size"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    const std::string message = refusal(with_sums(row.body, {}, {}));
    EXPECT_NE(message.find(row.fault), std::string::npos) << message;
  }
  // A flipped byte anywhere: the patch's own CRC-32 no longer holds.
  Bytes patch = with_sums(sized + varint(1) + Bytes{0x05, 0x00}, {}, {});
  patch[7] ^= 0x40;
  EXPECT_NE(refusal(patch).find("p is damaged: the CRC-32 of its bytes is"), std::string::npos);
  EXPECT_NE(refusal(text_bytes("UPS1") + Bytes(4, 0)).find("no checksums"), std::string::npos);
}

Bytes action(BpsAction kind, uint64_t length) {
  Bytes out(kVarintMost);
  out.resize(static_cast<size_t>(put_bps_action(out.data(), kind, length)));
  return out;
}

TEST(Formats, BpsActions) {
  const Bytes source = text_bytes("abcdefgh");
  // SourceRead "ab", TargetRead "XY", SourceCopy "gh" (cursor +6), SourceCopy "cd" (cursor -6,
  // from 8 to 2), TargetCopy 5 from 6, two bytes back, which repeats "cd" into bytes it makes
  // itself, and TargetCopy 3 from the start (cursor -11).
  const Bytes result = text_bytes("abXYghcdcdcdcabX");
  const Bytes body =
      text_bytes("BPS1") + varint(8) + varint(result.size()) + varint(3) + text_bytes("<m>") +
      action(BpsAction::source_read, 2) + action(BpsAction::target_read, 2) + text_bytes("XY") +
      action(BpsAction::source_copy, 2) + varint(6 << 1) + action(BpsAction::source_copy, 2) +
      varint(6 << 1 | 1) + action(BpsAction::target_copy, 5) + varint(6 << 1) +
      action(BpsAction::target_copy, 3) + varint(11 << 1 | 1);
  const Bytes patch = with_sums(body, source, result);
  EXPECT_EQ(applied(patch, source), result);
  const PatchFacts facts = check_patch(patch.data(), patch.size(), "p");
  EXPECT_EQ(facts.format, PatchFormat::bps);
  EXPECT_EQ(facts.metadata_length, 3u);
  EXPECT_EQ(std::string(patch.begin() + static_cast<long>(facts.metadata),
                        patch.begin() + static_cast<long>(facts.metadata + 3)),
            "<m>");
  EXPECT_EQ(facts.records, 6u);
}

// A TargetCopy one byte back repeats that byte, as long as it runs: the long run crosses the
// pieces the walk copies in.
TEST(Formats, BpsTargetCopyRepeats) {
  const size_t length = 300000;
  Bytes result(length, 0x5A);
  result[0] = 0x5A;
  const Bytes body = text_bytes("BPS1") + varint(0) + varint(length) + varint(0) +
                     action(BpsAction::target_read, 1) + Bytes{0x5A} +
                     action(BpsAction::target_copy, length - 1) + varint(0);
  EXPECT_EQ(applied(with_sums(body, {}, result), {}), result);
  // A period of three bytes.
  Bytes three;
  for (size_t i = 0; i < 100000; ++i) three.push_back(static_cast<uint8_t>("xyz"[i % 3]));
  const Bytes body3 = text_bytes("BPS1") + varint(0) + varint(three.size()) + varint(0) +
                      action(BpsAction::target_read, 3) + text_bytes("xyz") +
                      action(BpsAction::target_copy, three.size() - 3) + varint(0);
  EXPECT_EQ(applied(with_sums(body3, {}, three), {}), three);
}

TEST(Formats, BpsFaults) {
  const Bytes head = text_bytes("BPS1") + varint(4) + varint(4) + varint(0);
  const struct {
    Bytes body;
    const char* fault;
  } rows[] = {
      {head + action(BpsAction::source_read, 5), "an action past the result's end"},
      {text_bytes("BPS1") + varint(2) + varint(4) + varint(0) + action(BpsAction::source_read, 4),
       "a read past the source's end"},
      {head + action(BpsAction::target_read, 4) + Bytes{1, 2}, "literal bytes cut off"},
      {head + action(BpsAction::source_copy, 2) + varint(1 << 1 | 1),
       "a copy from outside the source"},
      {head + action(BpsAction::source_copy, 2) + varint(3 << 1), "a copy from outside the source"},
      {head + action(BpsAction::target_copy, 1) + varint(0),
       "a copy from a part of the result not yet made"},
      {head + action(BpsAction::target_read, 1) + Bytes{1} + action(BpsAction::target_copy, 1) +
           varint(1 << 1),
       "a copy from a part of the result not yet made"},
      {head + action(BpsAction::source_read, 2), "actions that make fewer bytes"},
      {text_bytes("BPS1") + varint(0) + varint(0) + varint(9) + Bytes{1}, "metadata cut off"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    const std::string message = refusal(with_sums(row.body, {}, {}));
    EXPECT_NE(message.find(row.fault), std::string::npos) << message;
    EXPECT_NE(message.find("p is no valid BPS patch"), std::string::npos) << message;
  }
}

}  // namespace
