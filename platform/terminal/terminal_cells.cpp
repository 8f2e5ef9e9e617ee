// How a cell of the page looks on the terminal: colours or monochrome looks, the ASCII
// stand-ins for terminals without UTF-8, and where the page goes on the screen.
#include "terminal.h"

namespace platform::terminal {
namespace {

// The CGA colours 0..7 as curses numbers them (ANSI order: red is 1, blue is 4).
// clang-format off
constexpr int kCursesColour[8] = {
  // black blue  green cyan  red   magenta brown light grey
     0,    4,    2,    6,    1,    5,      3,    7,
};

// Code page 437 drawn with printable ASCII: letters lose their accents, lines become
// - | + =, shades and blocks . : # and so on. Character 0 and FFh are blanks.
constexpr char kAscii[256] = {
  //        x0   x1   x2   x3   x4   x5   x6   x7   x8   x9   xA   xB   xC   xD   xE   xF
  /* 00 */ ' ', 'o', 'o', 'v', '*', '*', '*', '*', '#', 'o', '#', 'm', 'f', 'd', 'd', '*',
  /* 10 */ '>', '<', '|', '!', 'P', 'S', '_', '|', '^', 'v', '>', '<', 'L', '-', '^', 'v',
  /* 20 */ ' ', '!', '"', '#', '$', '%', '&', '\'','(', ')', '*', '+', ',', '-', '.', '/',
  /* 30 */ '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?',
  /* 40 */ '@', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
  /* 50 */ 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '[', '\\',']', '^', '_',
  /* 60 */ '`', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
  /* 70 */ 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '{', '|', '}', '~', '^',
  /* 80 */ 'C', 'u', 'e', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'i', 'i', 'i', 'A', 'A',
  /* 90 */ 'E', 'a', 'A', 'o', 'o', 'o', 'u', 'u', 'y', 'O', 'U', 'c', 'L', 'Y', 'P', 'f',
  /* A0 */ 'a', 'i', 'o', 'u', 'n', 'N', 'a', 'o', '?', '-', '-', '%', '%', '!', '<', '>',
  /* B0 */ '.', ':', '#', '|', '+', '+', '+', '+', '+', '+', '|', '+', '+', '+', '+', '+',
  /* C0 */ '+', '+', '+', '+', '-', '+', '+', '+', '+', '+', '+', '+', '+', '=', '+', '+',
  /* D0 */ '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '+', '#', '_', '|', '|', '~',
  /* E0 */ 'a', 'B', 'G', 'p', 'S', 's', 'u', 't', 'F', 'O', 'W', 'd', '8', 'f', 'e', 'n',
  /* F0 */ '=', '+', '>', '<', '|', '|', '/', '~', 'o', '.', '.', 'v', 'n', '2', '#', ' ',
};
// clang-format on

// A monochrome screen shows black and blue grounds dark; every other ground is drawn
// light, in reverse, so that the windows and the cursor cells stand out as they do in
// colour.
bool light_ground(int bg) { return bg != 0 && bg != 1; }

constexpr int kRed = 4;  // CGA colour number

}  // namespace

int curses_colour(int cga) { return kCursesColour[cga & 7]; }

CellStyle cell_style(ColourScheme scheme, uint8_t attr) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  CellStyle s;
  s.blink = (attr & 0x80) != 0;
  switch (scheme) {
    case ColourScheme::kSixteen:
      s.fg = curses_colour(fg) + ((fg & 8) != 0 ? 8 : 0);
      s.bg = curses_colour(bg);
      return s;
    case ColourScheme::kEightBold:
      s.fg = curses_colour(fg);
      s.bg = curses_colour(bg);
      s.bold = (fg & 8) != 0;
      return s;
    case ColourScheme::kNone:
      break;
  }
  // The monochrome adapter's rules: ink of the ground's own colour is not drawn (dark
  // grey on black is how shadows look), blue ink on black is underlined, intensity is
  // bright; grounds other than black and blue are shown light, and bright ink on them
  // stays visible. A red ground is underlined as well: the cursor on differing bytes
  // (yellow on red) must not look like the one on agreeing bytes (yellow on cyan), and
  // bold, underline and reverse are what every terminal without colour has.
  s.reverse = light_ground(bg);
  if ((fg & 7) == bg && (!s.reverse || (fg & 8) == 0)) {
    s.hidden = true;
    s.blink = false;
    return s;
  }
  s.bold = (fg & 8) != 0;
  s.underline = ((fg & 7) == 1 && bg == 0) || bg == kRed;
  return s;
}

int colour_pair(ColourScheme scheme, uint8_t attr) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  switch (scheme) {
    case ColourScheme::kSixteen:
      return 1 + bg * 16 + fg;
    case ColourScheme::kEightBold:
      // Light grey on black, the most common cell, lands on pair 0.
      return bg * 8 + ((fg & 7) ^ 7);
    case ColourScheme::kNone:
      break;
  }
  return 0;
}

char ascii_look_alike(uint8_t code) { return kAscii[code]; }

bool is_blank_page(std::span<const uint8_t> page) {
  for (std::size_t i = 0; i + 1 < page.size(); i += 2) {
    if (page[i] != ' ' || page[i + 1] != 0x07) {
      return false;
    }
  }
  return true;
}

Layout page_layout(int rows, int cols) {
  if (rows < kPageRows - 1 || cols < kPageColumns) {
    return {};
  }
  const int left = (cols - kPageColumns) / 2;
  if (rows == kPageRows - 1) {
    // 24 rows is the size most terminals open at. Of the page's rows the title says the
    // least, so it is the one left out.
    return {true, 0, left, 1};
  }
  return {true, (rows - kPageRows) / 2, left, 0};
}

std::string size_notice(int rows, int cols) {
  if (cols <= 0) {
    return {};
  }
  // The way out comes last and stays when the sizes do not fit: while the notice shows,
  // no key but Ctrl+C does anything.
  const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
  const std::string needed = std::to_string(kPageColumns) + "x" + std::to_string(kPageRows - 1);
  const std::string quits = "Ctrl+C quits";
  const std::string texts[] = {
      "quelby needs a terminal of " + needed + " or larger, this one is " + size + "; " + quits,
      "needs " + needed + ", has " + size + "; " + quits,
      quits,
  };
  for (const std::string& text : texts) {
    if (text.size() <= static_cast<std::size_t>(cols)) {
      return text;
    }
  }
  return quits.substr(0, static_cast<std::size_t>(cols));
}

}  // namespace platform::terminal
