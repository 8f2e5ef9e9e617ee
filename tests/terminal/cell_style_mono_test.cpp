// How the monochrome looks (mode 7, and mode 2 for NO_COLOR) draw blue: underlined only on
// black; on any other ground blue is ink like any other, and a blue ground stays dark.
#include <gtest/gtest.h>

#include <string>

#include "terminal.h"

namespace {

namespace term = platform::terminal;
using term::CellStyle;
using term::ColourScheme;

std::string describe(const CellStyle& s) {
  std::string text = "fg=" + std::to_string(s.fg) + " bg=" + std::to_string(s.bg);
  text += s.bold ? " bold" : "";
  text += s.blink ? " blink" : "";
  text += s.underline ? " underline" : "";
  text += s.reverse ? " reverse" : "";
  text += s.hidden ? " hidden" : "";
  return text;
}

TEST(CellStyleMono, BothMonochromeModesDrawWithoutColour) {
  for (const uint8_t mode : {2, 7}) {
    EXPECT_EQ(term::colour_scheme_for(mode, 256, 65536), ColourScheme::kNone)
        << "mode " << int{mode};
  }
}

TEST(CellStyleMono, BlueOnEveryGround) {
  struct Case {
    uint8_t attr;
    CellStyle style;
  };
  // clang-format off
  const Case kCases[] = {
    // Blue ink: underlined on black; light grounds are drawn in reverse, and red ones
    // also underlined, so that the cursor on a difference never looks like the other.
    {0x01, {.underline = true}},
    {0x09, {.bold = true, .underline = true}},
    {0x81, {.blink = true, .underline = true}},
    {0x21, {.reverse = true}},
    {0x31, {.reverse = true}},
    {0x41, {.underline = true, .reverse = true}},  // a red ground is underlined too
    {0x61, {.reverse = true}},
    {0x71, {.reverse = true}},
    {0x79, {.bold = true, .reverse = true}},
    {0xF1, {.blink = true, .reverse = true}},
    // A blue ground is dark, like black, and blue on it is not drawn.
    {0x10, {}},
    {0x17, {}},
    {0x1E, {.bold = true}},
    {0x1F, {.bold = true}},
    {0x97, {.blink = true}},
    {0x11, {.hidden = true}},
    {0x19, {.hidden = true}},
    {0x91, {.hidden = true}},
  };
  // clang-format on
  for (const Case& c : kCases) {
    const CellStyle s = term::cell_style(ColourScheme::kNone, c.attr);
    EXPECT_EQ(s, c.style) << "attr=0x" << std::hex << int{c.attr} << std::dec << ": got "
                          << describe(s) << ", expected " << describe(c.style);
  }
}

}  // namespace
