// Outside text on its way to a terminal, and UTF-8 text on its way to the page.
#include <gtest/gtest.h>

#include "memory_machine.h"

namespace {

TEST(Printable, ControlsAndInvalidUtf8BecomeEscapes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case kCases[] = {
      {"disk.img", "disk.img"},
      {"/x\x1b]2;pwned\x07", "/x\\x1B]2;pwned\\x07"},
      {"a\x9b"
       "1m",
       "a\\x9B1m"},  // a lone 9Bh: CSI on an 8-bit terminal
      {"\xc2\x9b"
       "1m",
       "\\xC2\\x9B1m"},  // U+009B, the same in UTF-8
      {"tab\there\x7f", "tab\\x09here\\x7F"},
      {"caf\xc3\xa9 \xe2\x94\x80", "caf\xc3\xa9 \xe2\x94\x80"},  // é and ─ stay
      {"\xc0\xaf", "\\xC0\\xAF"},                                // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                       // a surrogate
      {"\xe2\x94", "\\xE2\\x94"},                                // cut short
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::printable(c.in), c.out) << testing::PrintToString(std::string(c.in));
  }
}

TEST(Printable, Utf8ReachesThePageInCodePage437) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case kCases[] = {
      {"A:", "A:"},
      {"caf\xc3\xa9.img", "caf\x82.img"},  // é is 82h
      {"\xe2\x94\x80x", "\xc4x"},          // ─ is C4h
      {"\xe6\x97\xa5.img", "?.img"},       // no such character in the code page
      {"a\x1b[2Jb", "a?[2Jb"},             // a control character is never raw
      {"\xff\xfe", "??"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::cp437_from_utf8(c.in), c.out) << testing::PrintToString(std::string(c.in));
  }
}

}  // namespace
