// The terminal machine's choices from the terminal's description and the environment,
// and how each cell of the page is drawn.
#include <gtest/gtest.h>

#include "terminal.h"

namespace {

namespace term = platform::terminal;
using term::ColourScheme;

// The rows fix the order of the decision. A missing description or missing cursor addressing gives
// mode 0 even when NO_COLOR is set; NO_COLOR then gives 2 with or without colours; only after that
// do colours and pairs choose between 3 and 7. Eight colours with 64 pairs give 3, while the same
// eight with 8 pairs give 7.
TEST(TerminalChoice, VideoModeFromTheDescription) {
  struct Case {
    const char* name;
    // In order: description found, cursor addressing, colours, pairs, NO_COLOR. The rows without
    // colour carry -1 for both numbers.
    term::TerminalFacts facts;
    uint8_t mode;
  };
  const Case kCases[] = {
      {"no description (TERM unset or unknown)", {false, false, -1, -1, false}, 0},
      {"no cursor addressing (TERM=dumb)", {true, false, -1, -1, false}, 0},
      {"no cursor addressing, NO_COLOR set", {true, false, 8, 64, true}, 0},
      {"8 colours", {true, true, 8, 64, false}, 3},
      {"256 colours", {true, true, 256, 65536, false}, 3},
      {"no colours", {true, true, -1, -1, false}, 7},
      {"colours but too few pairs", {true, true, 8, 8, false}, 7},
      {"NO_COLOR on a colour terminal", {true, true, 256, 65536, true}, 2},
      {"NO_COLOR on a terminal without colour", {true, true, -1, -1, true}, 2},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(term::video_mode_for(c.facts), c.mode) << c.name;
  }
}

// Both numbers have to suffice, and the rows sit on either side of each limit. 16 inks on 8
// grounds make 128 combinations, yet 128 pairs still fall back to the eight colours with bold and
// 129 are the first to do. Below 64 pairs no colour is used at all.
TEST(TerminalChoice, ColourSchemeFromColoursAndPairs) {
  struct Case {
    uint8_t mode;
    int colours;
    int pairs;
    bool rgb;
    ColourScheme scheme;
  };
  // 256 colours are needed for the cube, so 255 gives the sixteen. Modes 7 and 2 give kNone
  // however many colours and pairs there are, even with the RGB flag set.
  const Case kCases[] = {
      {3, 256, 65536, false, ColourScheme::kCube},
      {3, 256, 129, false, ColourScheme::kCube},
      {3, 256, 128, false, ColourScheme::kEightBold},
      {3, 255, 256, false, ColourScheme::kSixteen},
      {3, 88, 7744, false, ColourScheme::kSixteen},
      {3, 16, 256, false, ColourScheme::kSixteen},
      {3, 16, 128, false, ColourScheme::kEightBold},
      {3, 8, 64, false, ColourScheme::kEightBold},
      {3, 8, 63, false, ColourScheme::kNone},
      {3, -1, -1, false, ColourScheme::kNone},
      {3, 0x1000000, 0x10000, true, ColourScheme::kDirect},
      // "RGB" on fewer colours than 24 bits packs them otherwise: the cube then.
      {3, 0x40000, 0x10000, true, ColourScheme::kCube},
      {3, 0x1000000, 0x10000, false, ColourScheme::kCube},
      {3, 0x1000000, 64, true, ColourScheme::kEightBold},
      {7, 256, 65536, false, ColourScheme::kNone},
      {2, 256, 65536, false, ColourScheme::kNone},
      {2, 0x1000000, 0x10000, true, ColourScheme::kNone},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(term::colour_scheme_for(c.mode, c.colours, c.pairs, c.rgb), c.scheme)
        << "mode=" << int{c.mode} << " colours=" << c.colours << " pairs=" << c.pairs
        << " rgb=" << c.rgb;
  }
}

// The match is exact and case-sensitive, so a near spelling counts as no. A null pointer stands
// for an unset variable, as getenv returns it, and must be accepted.
TEST(TerminalChoice, TrueColourFromColorterm) {
  struct Case {
    const char* colorterm;
    bool asks;
  };
  const Case kCases[] = {
      {"truecolor", true}, {"24bit", true}, {nullptr, false},     {"", false},
      {"yes", false},      {"256", false},  {"TRUECOLOR", false}, {"truecolour", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(term::asks_for_true_colour(c.colorterm), c.asks)
        << (c.colorterm == nullptr ? "(unset)" : c.colorterm);
  }
}

// What follows the dash is replaced by "direct", and a name without a dash has "-direct" added.
// The empty result means there is nothing further to look up: the name is empty or is already a
// direct-colour one, with or without a number after it.
TEST(TerminalChoice, DirectColourDescriptionOfATerminal) {
  struct Case {
    const char* term;
    const char* direct;
  };
  const Case kCases[] = {
      {"xterm-256color", "xterm-direct"},
      {"tmux-256color", "tmux-direct"},
      {"xterm", "xterm-direct"},
      {"alacritty", "alacritty-direct"},
      {"xterm-direct", ""},
      {"xterm-direct256", ""},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(term::direct_colour_description(c.term), c.direct) << c.term;
  }
}

// Only a whole string of digits counts. A sign, a leading space or trailing letters give the
// default of 25 instead of a partly read number. Zero is a valid choice and not a missing one, and
// large values are cut to 10000.
TEST(TerminalChoice, EscDelayFromTheEnvironment) {
  struct Case {
    const char* value;
    int ms;
  };
  const Case kCases[] = {
      {nullptr, 25}, {"", 25},    {"100", 100}, {"0", 0},         {"abc", 25},
      {"-5", 25},    {"12x", 25}, {" 5", 25},   {"99999", 10000},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(term::esc_delay_ms(c.value), c.ms) << (c.value == nullptr ? "(unset)" : c.value);
  }
}

// A padding mark is "$<", a number that may have a decimal point and end in "*" or "/", and ">".
// Each one is cut out wherever it stands, so "$<1.5>a$<3>b" leaves "ab". Anything that does not
// complete this form has to pass through unchanged, since it would be ordinary output.
TEST(TerminalChoice, PaddingIsTakenOutOfCapabilities) {
  struct Case {
    const char* capability;
    const char* bytes;
  };
  const Case kCases[] = {
      {"\x1b[m\x0f$<2>", "\x1b[m\x0f"},                    // vt100 sgr0
      {"\x1b[%i%p1%d;%p2%dH$<5>", "\x1b[%i%p1%d;%p2%dH"},  // vt100 cup
      {"$<20*/>\x1b[2J", "\x1b[2J"},
      {"$<1.5>a$<3>b", "ab"},
      {"\x1b[?1049l", "\x1b[?1049l"},
      // Not padding: left as it is.
      {"$<x>", "$<x>"},
      {"a$<", "a$<"},
      {"$5>", "$5>"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    // PrintToString escapes control bytes, so a failure message shows the sequence as text and
    // does not act on the terminal the test runs in.
    EXPECT_EQ(term::without_padding(c.capability), c.bytes)
        << testing::PrintToString(std::string(c.capability));
  }
}

// Case and the hyphen do not matter, but the number does: UTF-16 has to be refused although it
// begins alike.
TEST(TerminalChoice, Utf8Codesets) {
  struct Case {
    const char* codeset;
    bool utf8;
  };
  const Case kCases[] = {
      {"UTF-8", true},           {"utf8", true},        {"UTF8", true}, {"utf-8", true},
      {"ANSI_X3.4-1968", false}, {"ISO-8859-1", false}, {"", false},    {"UTF-16", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(term::is_utf8_codeset(c.codeset), c.utf8) << c.codeset;
  }
}

// An attribute byte holds the ink in its low four bits, the ground in the next three and blink in
// the top one. With kSixteen, 0x8C is ink 12 on ground 0, blinking; ink 12 is red plus the bright
// bit, which curses numbers 1 + 8 = 9, hence {9, 0, false, true}.
TEST(TerminalCells, StyleOfEachAttribute) {
  struct Case {
    ColourScheme scheme;
    uint8_t attr;
    // Members left out of a row's braces take the defaults of CellStyle, so the rows spell out
    // flags only as far as the last one that matters.
    term::CellStyle style;  // fg, bg, bold, blink, underline, reverse, hidden
  };
  // With kEightBold the bright bit becomes bold, because only colours 0 to 7 exist. 0x4E is ink 14
  // on ground 4: 14 is 8 + 6, brown 6 is curses 3, red 4 is curses 1, so the row expects {3, 1,
  // true}.
  const Case kCases[] = {
      // CGA order: 1 blue, 4 red, 6 brown; curses has red at 1, blue at 4, yellow at 3.
      {ColourScheme::kSixteen, 0x07, {7, 0}},
      {ColourScheme::kSixteen, 0x1F, {15, 4}},
      {ColourScheme::kSixteen, 0x4E, {11, 1}},
      {ColourScheme::kSixteen, 0x61, {4, 3}},
      {ColourScheme::kSixteen, 0x3E, {11, 6}},
      {ColourScheme::kSixteen, 0x08, {8, 0}},
      {ColourScheme::kSixteen, 0x8C, {9, 0, false, true}},
      {ColourScheme::kSixteen, 0x52, {2, 5}},
      // The PC's own colours: the cube's nearest, or 24-bit RGB, where black and blue take a
      // step of green so as to stay above the 256 numbers of the palette.
      {ColourScheme::kCube, 0x07, {248, 16}},
      {ColourScheme::kCube, 0x1F, {231, 19}},
      {ColourScheme::kCube, 0x3E, {227, 37}},
      {ColourScheme::kCube, 0x4E, {227, 124}},
      {ColourScheme::kCube, 0x7F, {231, 248}},
      {ColourScheme::kCube, 0x70, {16, 248}},
      {ColourScheme::kCube, 0xE8, {240, 130, false, true}},
      {ColourScheme::kDirect, 0x07, {0xAAAAAA, 0x000100}},
      {ColourScheme::kDirect, 0x1F, {0xFFFFFF, 0x0001AA}},
      {ColourScheme::kDirect, 0x39, {0x5555FF, 0x00AAAA}},
      {ColourScheme::kDirect, 0x4E, {0xFFFF55, 0xAA0000}},
      {ColourScheme::kDirect, 0x69, {0x5555FF, 0xAA5500}},
      {ColourScheme::kDirect, 0xF8, {0x555555, 0xAAAAAA, false, true}},
      {ColourScheme::kEightBold, 0x1F, {7, 4, true}},
      {ColourScheme::kEightBold, 0x08, {0, 0, true}},
      {ColourScheme::kEightBold, 0x4E, {3, 1, true}},
      {ColourScheme::kEightBold, 0x70, {0, 7}},
      {ColourScheme::kEightBold, 0xF1, {4, 7, false, true}},
      // Monochrome: normal, bright, underline, reverse, blink; ink of the ground's colour
      // is not drawn.
      {ColourScheme::kNone, 0x07, {}},
      {ColourScheme::kNone, 0x0F, {-1, -1, true}},
      {ColourScheme::kNone, 0x01, {-1, -1, false, false, true}},
      {ColourScheme::kNone, 0x09, {-1, -1, true, false, true}},
      {ColourScheme::kNone, 0x70, {-1, -1, false, false, false, true}},
      {ColourScheme::kNone, 0x87, {-1, -1, false, true}},
      {ColourScheme::kNone, 0x00, {-1, -1, false, false, false, false, true}},
      {ColourScheme::kNone, 0x08, {-1, -1, false, false, false, false, true}},
      {ColourScheme::kNone, 0x88, {-1, -1, false, false, false, false, true}},
      {ColourScheme::kNone, 0x77, {-1, -1, false, false, false, true, true}},
      {ColourScheme::kNone, 0x1F, {-1, -1, true}},
      {ColourScheme::kNone, 0x3F, {-1, -1, true, false, false, true}},
      {ColourScheme::kNone, 0x3E, {-1, -1, true, false, false, true}},
      // A red ground is underlined as well.
      {ColourScheme::kNone, 0x4E, {-1, -1, true, false, true, true}},
      {ColourScheme::kNone, 0x47, {-1, -1, false, false, true, true}},
      {ColourScheme::kNone, 0xCF, {-1, -1, true, true, true, true}},
      {ColourScheme::kNone, 0x44, {-1, -1, false, false, false, true, true}},
      {ColourScheme::kNone, 0x7F, {-1, -1, true, false, false, true}},
  };
  for (const Case& c : kCases) {
    const term::CellStyle s = term::cell_style(c.scheme, c.attr);
    // int{} keeps the attribute from being printed as a character, and std::dec ends the
    // hexadecimal output before the colour numbers follow.
    EXPECT_EQ(s, c.style) << "scheme=" << static_cast<int>(c.scheme) << " attr=0x" << std::hex
                          << int{c.attr} << std::dec << " got fg=" << s.fg << " bg=" << s.bg
                          << " bold=" << s.bold << " blink=" << s.blink
                          << " underline=" << s.underline << " reverse=" << s.reverse
                          << " hidden=" << s.hidden;
  }
}

// This compares attributes with each other and not with fixed styles, so it still holds its point
// if the monochrome styles are changed. The closest pair is 0x3E and 0x4E: both are bold and
// reverse, and the underline of the red ground alone tells them apart.
TEST(TerminalCells, AttributesWithADifferentMeaningLookDifferentWithoutColour) {
  struct Case {
    const char* name;
    uint8_t attr;
    uint8_t other;
  };
  const Case kCases[] = {
      {"cursor on agreeing bytes, cursor on differing bytes", 0x3E, 0x4E},
      {"a byte of a pane, the cursor on agreeing bytes", 0x1F, 0x3E},
      {"a byte of a pane, the cursor on differing bytes", 0x1F, 0x4E},
      {"status rows, the status word", 0x70, 0x7F},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(term::cell_style(ColourScheme::kNone, c.attr) ==
                 term::cell_style(ColourScheme::kNone, c.other))
        << c.name;
  }
}

TEST(TerminalCells, CursesColourNumbers) {
  // The mapping exchanges bits 0 and 2, so 1 and 4 change places, as do 3 and 6, while 0, 2, 5 and
  // 7 stay. It is its own inverse: applying it twice gives the first number again.
  const int kExpected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int cga = 0; cga < 8; ++cga) {
    EXPECT_EQ(term::curses_colour(cga), kExpected[cga]) << "cga=" << cga;
  }
}

// Cube levels are 0, 95, 135, 175, 215 and 255, numbered from 16; the ramp starts at 232 with
// level 8 and rises by 10. Brown AA5500 is nearest to 175, 95, 0, so 16 + 36 * 3 + 6 * 1 = 130.
// Light grey, level 170, is 5 from the cube's 175 but 2 from the ramp's 168, which is 232 + 16 =
// 248.
TEST(TerminalCells, ThePcColoursAndTheirNearestInTheCube) {
  struct Case {
    const char* name;
    uint32_t rgb;
    int cube;
  };
  // In CGA order; the greys are nearer on xterm's grey ramp than in the cube.
  const Case kCases[] = {
      {"black", 0x000000, 16},      {"blue", 0x0000AA, 19},           {"green", 0x00AA00, 34},
      {"cyan", 0x00AAAA, 37},       {"red", 0xAA0000, 124},           {"magenta", 0xAA00AA, 127},
      {"brown", 0xAA5500, 130},     {"light grey", 0xAAAAAA, 248},    {"dark grey", 0x555555, 240},
      {"light blue", 0x5555FF, 63}, {"light green", 0x55FF55, 83},    {"light cyan", 0x55FFFF, 87},
      {"light red", 0xFF5555, 203}, {"light magenta", 0xFF55FF, 207}, {"yellow", 0xFFFF55, 227},
      {"white", 0xFFFFFF, 231},
  };
  for (int colour = 0; colour < 16; ++colour) {
    const Case& c = kCases[colour];
    EXPECT_EQ(term::pc_rgb(colour), c.rgb) << c.name;
    EXPECT_EQ(term::nearest_cube_colour(c.rgb), c.cube) << c.name;
  }
  // Colours of the cube and the ramp are their own nearest; a tie keeps the cube's.
  struct Other {
    uint32_t rgb;
    int cube;
  };
  // 0x040404 is the tie: level 4 is as far from the cube's 0 as from the ramp's 8, and 16 is
  // expected, not 232.
  const Other kOthers[] = {
      {0x5F5F5F, 59}, {0x080808, 232}, {0xEEEEEE, 255}, {0xD7875F, 173},
      {0x040404, 16}, {0x767676, 243}, {0xFFFFFE, 231}, {0x00005F, 17},
  };
  for (const Other& c : kOthers) {
    EXPECT_EQ(term::nearest_cube_colour(c.rgb), c.cube) << std::hex << c.rgb;
  }
}

TEST(TerminalCells, AsciiLookAlikes) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int code = 0; code < 256; ++code) {
    const char c = term::ascii_look_alike(static_cast<uint8_t>(code));
    // Testing both ends catches bytes from 0x80 up whether char is signed, where they are
    // negative, or unsigned, where they exceed 0x7E.
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "code=" << code;
    if (code >= 0x20 && code <= 0x7E) {
      EXPECT_EQ(c, static_cast<char>(code)) << "code=" << code;
    }
  }
  struct Case {
    uint8_t code;
    char ascii;
  };
  const Case kCases[] = {
      {0x00, ' '}, {0xFF, ' '}, {0xB3, '|'}, {0xC4, '-'}, {0xDA, '+'}, {0xCD, '='},
      {0xBA, '|'}, {0xB1, ':'}, {0xDB, '#'}, {0x82, 'e'}, {0x1A, '>'}, {0x7F, '^'},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(term::ascii_look_alike(c.code), c.ascii) << "code=" << int{c.code};
  }
}

// A page is blank only if every cell is a space with attribute 0x07. Cells are two bytes,
// character first, so offset 2 * 1000 is a character and 2 * 1999 + 1 an attribute. Character 0
// and attribute 0 may look empty on a screen, but they count as changes.
TEST(TerminalCells, OnlyTheStartingPageIsBlank) {
  struct Case {
    const char* name;
    std::size_t offset;  // a byte changed, or the page size for none
    uint8_t value;
    bool blank;
  };
  const Case kCases[] = {
      {"untouched", platform::kPageBytes, 0, true},
      {"a character in the first cell", 0, 'A', false},
      {"an attribute in the last cell", platform::kPageBytes - 1, 0x1F, false},
      {"character 0 is not a blank", 2 * 1000, 0, false},
      {"attribute 0", 2 * 1999 + 1, 0x00, false},
  };
  for (const Case& c : kCases) {
    // The page is built anew for each row, so one row's changed byte cannot make the next row fail
    // or pass.
    std::vector<uint8_t> page(platform::kPageBytes);
    for (std::size_t i = 0; i < page.size(); i += 2) {
      page[i] = ' ';
      page[i + 1] = 0x07;
    }
    // The untouched row has the page size as its offset, which is one past the last byte and must
    // not be written.
    if (c.offset < page.size()) {
      page[c.offset] = c.value;
    }
    EXPECT_EQ(platform::terminal::is_blank_page(page), c.blank) << c.name;
  }
}

TEST(TerminalCells, NoGlyphIsAControlCharacter) {
  for (int code = 0; code < 256; ++code) {
    const std::string_view glyph = platform::cp437_glyph(static_cast<uint8_t>(code));
    // This has to be an ASSERT: the lines below read the first byte, which an empty glyph does not
    // have.
    ASSERT_FALSE(glyph.empty()) << "code=" << code;
    // Without the cast a lead byte such as 0xE2 would be negative where char is signed, and would
    // be taken for a control character.
    const auto lead = static_cast<unsigned char>(glyph[0]);
    // C0 controls and DEL in one byte; C1 controls (U+0080..U+009F) are C2 80..C2 9F.
    EXPECT_TRUE(lead >= 0x20 && lead != 0x7F) << "code=" << code;
    if (lead == 0xC2) {
      EXPECT_GE(static_cast<unsigned char>(glyph[1]), 0xA0) << "code=" << code;
    }
  }
}

// Spare rows and columns are halved, rounding down: 30 rows leave 5, so top is 2, and 81 columns
// leave 1, so left is 0. With exactly 24 rows the page starts at its row 1. A size that does not
// fit must leave all three positions at 0.
TEST(TerminalCells, PageLayout) {
  struct Case {
    int rows;
    int cols;
    bool fits;
    int top;
    int left;
    int first_row;  // page row (from 0) on the terminal's top row
  };
  const Case kCases[] = {
      {25, 80, true, 0, 0, 0},
      {26, 81, true, 0, 0, 0},
      {30, 100, true, 2, 10, 0},
      {50, 200, true, 12, 60, 0},
      // 24 rows: the page without its title row.
      {24, 80, true, 0, 0, 1},
      {24, 100, true, 0, 10, 1},
      {24, 81, true, 0, 0, 1},
      // Too small.
      {23, 80, false, 0, 0, 0},
      {25, 79, false, 0, 0, 0},
      {24, 79, false, 0, 0, 0},
      {0, 0, false, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    const term::Layout l = term::page_layout(c.rows, c.cols);
    EXPECT_EQ(l.fits, c.fits) << c.rows << "x" << c.cols;
    EXPECT_EQ(l.top, c.top) << c.rows << "x" << c.cols;
    EXPECT_EQ(l.left, c.left) << c.rows << "x" << c.cols;
    EXPECT_EQ(l.first_row, c.first_row) << c.rows << "x" << c.cols;
  }
}

// The longest text that fits is taken, at 75, 36 and 12 characters. The rows lie on the limits: 74
// columns is one too few for the first text, 36 just holds the second and 35 does not. Below 12
// the last text is cut to the width, and no columns give an empty string.
TEST(TerminalCells, SizeNoticeFitsOnOneLine) {
  struct Case {
    int rows;
    int cols;
    const char* text;
  };
  const Case kCases[] = {
      {24, 79, "quelby needs a terminal of 80x24 or larger, this one is 79x24; Ctrl+C quits"},
      {23, 80, "quelby needs a terminal of 80x24 or larger, this one is 80x23; Ctrl+C quits"},
      {20, 74, "needs 80x24, has 74x20; Ctrl+C quits"},
      {20, 36, "needs 80x24, has 36x20; Ctrl+C quits"},
      {20, 35, "Ctrl+C quits"},
      {5, 12, "Ctrl+C quits"},
      {5, 10, "Ctrl+C qui"},
      {3, 0, ""},
  };
  // The failure label gives rows before columns, while the notice itself names columns first, as
  // in 79x24 for 24 rows of 79.
  for (const Case& c : kCases) {
    EXPECT_EQ(term::size_notice(c.rows, c.cols), c.text) << c.rows << "x" << c.cols;
  }
}

}  // namespace
