// The number readers, as tables of text, value and characters used.
#include "command/numbers.h"

#include "test/support.h"

namespace {

struct Base0Case {
  const char* text;
  int used;  // 0 for no number, -1 for one too wide
  int64_t value;
};

// The last four rows sit at the edges of the range: 9223372036854775808 fits only behind a minus
// sign, and 0x1 followed by sixteen zeros is 2 to the power 64, too wide for either sign.
const Base0Case kBase0[] = {
    {"12?", 2, 12},
    {"+12", 3, 12},
    {"-12", 3, -12},
    {"0x1F", 4, 31},
    {"0X1f", 4, 31},
    {"017", 3, 15},
    {"08", 1, 0},
    {"0", 1, 0},
    {"0x", 0, 0},
    {"0xg", 0, 0},
    {"-0x", 0, 0},
    {"+", 0, 0},
    {"", 0, 0},
    {"+-1", 0, 0},
    {" 5", 2, 5},
    {"\t-0x10", 6, -16},
    {"9223372036854775807", 19, INT64_MAX},
    {"-9223372036854775808", 20, INT64_MIN},
    {"9223372036854775808", -1, 0},
    {"0x10000000000000000", -1, 0},
};

TEST(ReadBase0Number, FollowsStrtolBase0WithA64BitRange) {
  for (const Base0Case& c : kBase0) {
    SCOPED_TRACE(c.text);
    int64_t value = 0;
    int used = read_base0_number(c.text, &value);
    EXPECT_EQ(used, c.used);
    // The reader leaves its output alone when it returns 0 or -1, so those rows carry a 0 that is
    // not compared.
    if (used > 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

struct ScanfCase {
  const char* text;
  int base;
  int width;
  int used;
  long value;
};

// In "-0x41" with width 2 the sign takes one place and the prefix none, which leaves one digit: -4
// with four characters used. Base 8 knows no prefix, so "0x1" stops at the x after one digit.
const ScanfCase kScanf[] = {
    {"41", 16, 2, 2, 0x41},   {"412", 16, 2, 2, 0x41},     {"fF", 16, 2, 2, 0xff},
    {"-1", 16, 2, 2, -1},     {"-12", 16, 2, 2, -1},       {"+4", 16, 2, 2, 4},
    {"0x41", 16, 2, 4, 0x41}, {"-0x41", 16, 2, 4, -4},     {" 4", 16, 2, 2, 4},
    {"  41", 16, 2, 4, 0x41}, {"g", 16, 2, 0, 0},          {"-", 16, 2, 0, 0},
    {"0x", 16, 2, 0, 0},      {"12345", 16, 4, 4, 0x1234}, {"777", 8, 3, 3, 0777},
    {"1012", 8, 3, 3, 0101},  {"8", 8, 3, 0, 0},           {"-1", 8, 3, 2, -1},
    {"0x1", 8, 3, 1, 0},
};

TEST(ReadScanfNumber, FollowsTheWidthSignAndPrefixRules) {
  for (const ScanfCase& c : kScanf) {
    SCOPED_TRACE(testing::Message() << c.text << " in base " << c.base << ", width " << c.width);
    long value = 0;
    int used = read_scanf_number(c.text, c.base, c.width, &value);
    EXPECT_EQ(used, c.used);
    if (used > 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
