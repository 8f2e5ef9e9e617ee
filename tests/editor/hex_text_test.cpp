// Hex text of bytes and the decimal figures the screens show.
#include <gtest/gtest.h>

#include "editor.h"

namespace {

// The C library's own formatting serves as the reference, so every one of the 256 byte values is
// compared, with leading zeros such as 0A included.
TEST(HexText, ByteToHexAlwaysGivesTwoUpperCaseDigits) {
  for (int b = 0; b < 256; ++b) {
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", b);
    EXPECT_EQ(editor::BYTETOHEX(static_cast<uint8_t>(b)).view(), expected) << b;
  }
}

// Only the first two characters count: "1AZ" reads as 0x1A, while a lone "A" is refused. The
// characters @ and G lie just outside A to F, so they catch a range check that is off by one.
TEST(HexText, HexToByteReadsTwoDigitsAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    bool valid;
    uint8_t value;
  };
  const Case kCases[] = {
      {"7f", true, 0x7F},
      {"3C", true, 0x3C},
      {"00", true, 0},
      {"FF", true, 255},
      {"aB", true, 0xAB},
      {"1AZ", true, 0x1A},
      {"GC", false, 0},
      {"3 ", false, 0},
      {" 3", false, 0},
      {"A", false, 0},
      {"", false, 0},
      {"g0", false, 0},
      {"@0", false, 0},
      {"0G", false, 0},
      {"Z9", false, 0},
      {std::string_view("\0"
                        "1",
                        2),
       false, 0},
  };
  for (const Case& c : kCases) {
    // Starting from the opposite of the expected flag proves that the call sets it on success and
    // on refusal alike.
    bool inorder = !c.valid;
    const uint8_t v = editor::HEXTOBYTE(c.text, inorder);
    EXPECT_EQ(inorder, c.valid) << '"' << c.text << '"';
    if (c.valid) {
      EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
  }
}

}  // namespace
