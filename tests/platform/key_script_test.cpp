// Key-script tokens, code page 437 glyphs and the headless snapshot text.
#include <gtest/gtest.h>

#include "bios_keys.h"
#include "headless_machine.h"
#include "memory_machine.h"

namespace {

// A key word holds the scan code in its high byte and the character in its low byte: Return is 1Ch
// with 0Dh. Keys without a character, such as F1 or Alt+X, have 00h there.
TEST(KeyScript, TokensBecomeBiosKeyWords) {
  struct Case {
    const char* token;
    uint16_t word;
  };
  // Names and modifiers match in either case, but a single letter keeps its own: n and N share
  // scan code 31h and differ in the character, 6Eh and 4Eh. F11 does not follow on from F10, 44h
  // jumping to 85h. A token of 0x and four hex digits is the word itself.
  const Case kCases[] = {
      {"F1", 0x3B00},       {"f10", 0x4400},       {"F11", 0x8500},     {"F12", 0x8600},
      {"Shift+F1", 0x5400}, {"shift+f10", 0x5D00}, {"Ctrl+F1", 0x5E00}, {"Alt+F7", 0x6E00},
      {"Alt+F12", 0x8C00},  {"Up", 0x4800},        {"DOWN", 0x5000},    {"Left", 0x4B00},
      {"Right", 0x4D00},    {"Home", 0x4700},      {"End", 0x4F00},     {"PgUp", 0x4900},
      {"PgDn", 0x5100},     {"Ins", 0x5200},       {"Del", 0x5300},     {"Tab", 0x0F09},
      {"Return", 0x1C0D},   {"Enter", 0x1C0D},     {"Esc", 0x011B},     {"Backspace", 0x0E08},
      {"Space", 0x3920},    {"Ctrl+A", 0x1E01},    {"ctrl+z", 0x2C1A},  {"Alt+X", 0x2D00},
      {"alt+n", 0x3100},    {"n", 0x316E},         {"N", 0x314E},       {"4", 0x0534},
      {"0", 0x0B30},        {"/", 0x002F},         {"0x1C0D", 0x1C0D},  {"0X2d00", 0x2D00},
      {"\xC3\xA9", 0x0082},  // é is code page 437 character 82h
  };
  for (const Case& c : kCases) {
    const std::optional<uint16_t> w = platform::key_from_token(c.token);
    // Must stop the test here, because the next line dereferences the optional.
    ASSERT_TRUE(w.has_value()) << c.token;
    EXPECT_EQ(*w, c.word) << c.token;
  }
}

TEST(KeyScript, UnknownTokensAreRefused) {
  // The hex forms have too few digits, too many, or ones that are not hex. E2h 82h is a UTF-8
  // sequence cut short; with ACh it is complete, but code page 437 has no such character.
  const char* kTokens[] = {"F0",      "F13",    "Shift+F13", "Ctrl+1", "Alt+",     "0x12",
                           "0x12345", "0xGG00", "Escape!",   "ab",     "\xE2\x82", "\xE2\x82\xAC"};
  for (const char* t : kTokens) {
    EXPECT_FALSE(platform::key_from_token(t).has_value()) << t;
  }
}

TEST(CodePage437, GlyphsOfControlAndHighCharacters) {
  struct Case {
    uint8_t code;
    const char* glyph;
  };
  const Case kCases[] = {
      {0, " "},   {1, "☺"},   {7, "•"},   {10, "◙"},  {13, "♪"},
      {24, "↑"},  {25, "↓"},  {26, "→"},  {27, "←"},  {65, "A"},
      {127, "⌂"}, {177, "▒"}, {196, "─"}, {219, "█"}, {255, "\u00A0"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::cp437_glyph(c.code), c.glyph) << int(c.code);
  }
  for (int code = 1; code < 256; ++code) {
    const std::string_view g = platform::cp437_glyph(static_cast<uint8_t>(code));
    ASSERT_FALSE(g.empty()) << code;
    // The cast matters where char is signed: a UTF-8 lead byte such as E2h would otherwise compare
    // as negative and fail.
    EXPECT_GE(static_cast<uint8_t>(g[0]), 0x20) << code << ": a raw control byte";
  }
}

TEST(Snapshot, TextRowsAttributesAndCursor) {
  std::vector<uint8_t> page(platform::kPageBytes);
  for (std::size_t i = 0; i < page.size(); i += 2) {
    page[i] = ' ';
    page[i + 1] = 0x07;
  }
  page[0] = 0;  // shows as a blank
  page[1] = 0x1F;
  page[2] = 0xB1;  // ▒
  page[3] = 0x4E;
  // The last cell of the page, row 24 and column 79 from 0, at byte 3998. Each cell is a character
  // followed by its attribute.
  page[(24 * 80 + 79) * 2] = 'Z';
  platform::Display d;
  d.page = page;
  d.mode = 3;
  d.cursor_row = 4;
  d.cursor_col = 9;
  d.cursor_start = 1;
  d.cursor_end = 7;
  const std::string text = platform::snapshot_text(2, true, d);
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Expects every line, the last included, to end in a line feed, so that at lands on text.size()
  // and the loop ends.
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  // One heading, 25 text rows, the word attributes, 25 attribute rows and the cursor line make 53.
  ASSERT_EQ(lines.size(), 53U);
  EXPECT_EQ(lines[0], "screen 2 end");
  EXPECT_EQ(lines[1], " ▒" + std::string(78, ' '));
  EXPECT_EQ(lines[25], std::string(79, ' ') + "Z");
  EXPECT_EQ(lines[26], "attributes");
  std::string rest;
  for (int i = 0; i < 78; ++i) {
    rest += "07";
  }
  EXPECT_EQ(lines[27], "1F4E" + rest);
  // Row 4 and column 9 count from 0 in the display and from 1 in the text.
  EXPECT_EQ(lines[52], "cursor 5 10 block");
}

TEST(Snapshot, CursorLookByShapeAndMode) {
  struct Case {
    uint8_t mode, start, end;
    platform::CursorLook look;
  };
  const Case kCases[] = {
      {3, 6, 7, platform::CursorLook::kUnderline},  {3, 4, 7, platform::CursorLook::kUnderline},
      {3, 3, 7, platform::CursorLook::kBlock},      {3, 1, 7, platform::CursorLook::kBlock},
      {3, 1, 0, platform::CursorLook::kHidden},     {7, 11, 12, platform::CursorLook::kUnderline},
      {7, 6, 12, platform::CursorLook::kUnderline}, {7, 5, 12, platform::CursorLook::kBlock},
      {2, 32, 7, platform::CursorLook::kHidden},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::cursor_look(c.mode, c.start, c.end), c.look)
        << "mode=" << int(c.mode) << " " << int(c.start) << ".." << int(c.end);
  }
}

}  // namespace
