// Decimal text of integers, and the 255-character limit of short strings.
#include "vzstring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using vzstring::ShortString;

// The table takes in zero, both signs and both ends of the 32-bit range. The lowest value matters
// most, because its magnitude 2147483648 does not fit in an int32_t and cannot be had by plain
// negation.
TEST(StrlTest, DecimalText) {
  struct {
    int32_t value;
    const char* text;
  } kCases[] = {
      {0, "0"},
      {-1, "-1"},
      {7, "7"},
      {10, "10"},
      {4608, "4608"},
      {65535, "65535"},
      {-65536, "-65536"},
      {1000000000, "1000000000"},
      {2147483647, "2147483647"},
      {std::numeric_limits<int32_t>::min(), "-2147483648"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(vzstring::STRL(c.value).str(), c.text) << "value " << c.value;
  }
}

// The field is a minimum width: blanks go in front of the sign, and a longer text stays whole. A
// field of 255 equals the capacity of a short string, so "-1" gets 253 blanks and still fits.
TEST(StrlTest, RightAlignedText) {
  struct {
    // The lowest value appears in the table as -2147483647 - 1 because the literal 2147483648 is
    // too large for a 32-bit int.
    int32_t value;
    uint8_t field;
    std::string text;
  } kCases[] = {
      {7, 4, "   7"},
      {4608, 4, "4608"},
      {65535, 4, "65535"},  // never cut to its field
      {-12, 4, " -12"},
      {7, 3, "  7"},
      {0, 1, "0"},
      {0, 2, " 0"},
      {-2147483647 - 1, 12, " -2147483648"},
      {-2147483647 - 1, 5, "-2147483648"},
      {123, 0, "123"},
      {-5, 0, "-5"},
      {1, 255, std::string(254, ' ') + "1"},
      {-1, 255, std::string(253, ' ') + "-1"},
      {2147483647, 255, std::string(245, ' ') + "2147483647"},
  };
  for (const auto& c : kCases) {
    const ShortString text = vzstring::STRLF(c.value, c.field);
    EXPECT_EQ(text.str(), c.text) << "value " << c.value << " field " << int{c.field};
    // The length is compared too, so size() must agree with the text that str() returns.
    EXPECT_EQ(text.size(), c.text.size()) << "value " << c.value << " field " << int{c.field};
  }
}

// A field of 0 asks for no padding, so STRLF must then agree with STRL for both signs and at both
// ends of the range.
TEST(StrlTest, ZeroFieldGivesThePlainText) {
  struct Case {
    int32_t value;
    const char* text;
  };
  const Case kCases[] = {
      {0, "0"},
      {9, "9"},
      {-9, "-9"},
      {12345, "12345"},
      {-2147483647 - 1, "-2147483648"},
      {2147483647, "2147483647"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(vzstring::STRLF(c.value, 0).str(), c.text) << "value " << c.value;
    EXPECT_EQ(vzstring::STRL(c.value).str(), c.text) << "value " << c.value;
  }
}

// Each entry takes a different way past the limit and must end at exactly 255, neither longer nor
// cut back further. Which characters survive is the subject of the next test.
TEST(ShortStringTest, NeverHoldsMoreThan255Characters) {
  const std::string long_text(300, 'x');
  struct {
    const char* name;
    // The strings are made while the table is built. Resizing and inserting work in place, so
    // those entries use lambdas that are called at once and hand back the changed string.
    ShortString made;
  } kCases[] = {
      {"from a long text", ShortString(long_text)},
      {"from a long C string", ShortString(long_text.c_str())},
      {"appending text", ShortString(std::string(250, 'a')) += std::string(10, 'b')},
      {"appending a character", ShortString(std::string(255, 'a')) += 'b'},
      {"joining two", ShortString(std::string(200, 'a')) + ShortString(std::string(200, 'b'))},
      {"resizing",
       [] {
         ShortString s("abc");
         s.resize(400, '-');
         return s;
       }()},
      {"inserting into a full one",
       [] {
         ShortString s(std::string(255, 'a'));
         s.insert(0, 'z');
         return s;
       }()},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.made.size(), ShortString::kCapacity) << c.name;
  }
}

TEST(ShortStringTest, KeepsWhatFitsAndDropsTheRest) {
  // 250 characters leave room for five of the seven, so "gh" is lost.
  ShortString joined = ShortString(std::string(250, 'a')) + ShortString("bcdefgh");
  EXPECT_EQ(joined.str(), std::string(250, 'a') + "bcdef");
  ShortString full(std::string(255, 'a'));
  full.insert(1, 'z');
  EXPECT_EQ(full.str(), "az" + std::string(253, 'a')) << "the last character drops off";
  ShortString s("abc");
  // A zero character counts as text, so the length cannot come from a terminator. The size is
  // checked first because reading past the end also gives '\0'.
  s.resize(5, '\0');
  EXPECT_EQ(s.size(), 5U);
  EXPECT_EQ(s[4], '\0');
  s.resize(2, ' ');
  EXPECT_EQ(s.str(), "ab");
}

// Setting and erasing need an existing character, so position 3 of "abc" is already too far.
// Inserting also accepts the position just behind the last one.
TEST(ShortStringTest, PositionsPastTheEndChangeNothing) {
  ShortString s("abc");
  s.set(3, 'x');
  s.set(1000, 'x');
  s.erase(3);
  s.insert(4, 'x');
  EXPECT_EQ(s.str(), "abc");
  EXPECT_EQ(s[3], '\0');
  EXPECT_EQ(s[999], '\0');
  // Inserting at 3 appends and gives "abcd", setting 0 gives "Abcd", and erasing 1 leaves "Acd".
  s.insert(3, 'd');
  s.set(0, 'A');
  s.erase(1);
  EXPECT_EQ(s.str(), "Acd");
  // A null C string counts as an empty text.
  const char* none = nullptr;
  EXPECT_TRUE(ShortString(none).empty());
}

}  // namespace
