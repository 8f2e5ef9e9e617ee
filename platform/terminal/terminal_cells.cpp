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

// The PC's text colours, in CGA order: each component is 00, 55, AA or FF, and brown is
// dark yellow with its green halved.
constexpr uint32_t kPcRgb[16] = {
  0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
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

// xterm's 256 colours past the 16 of its palette: a 6x6x6 cube from 16, with these levels
// of each component, then 24 greys from 232, 8 to 238 in steps of 10.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};
constexpr int kCubeFirst = 16;
constexpr int kGreyFirst = 232;
constexpr int kGreys = 24;

int component(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

int distance(uint32_t rgb, int red, int green, int blue) {
  const int r = component(rgb, 16) - red;
  const int g = component(rgb, 8) - green;
  const int b = component(rgb, 0) - blue;
  return r * r + g * g + b * b;
}

// A direct-colour description keeps its lowest colour numbers (its "CO", 8, 16 or 256 of
// them) for the terminal's own palette; a PC colour that would fall among them, black and
// blue, takes one step of green more, which no one can see.
constexpr uint32_t kIndexedColours = 256;
constexpr uint32_t kGreenStep = 0x000100;

int direct_colour(uint32_t rgb) {
  return static_cast<int>(rgb < kIndexedColours ? rgb + kGreenStep : rgb);
}

// The curses colour number of PC colour 0..15 in a scheme that draws the PC's own colours.
int pc_colour(ColourScheme scheme, int colour) {
  const uint32_t rgb = pc_rgb(colour);
  return scheme == ColourScheme::kDirect ? direct_colour(rgb) : nearest_cube_colour(rgb);
}

}  // namespace

int curses_colour(int cga) { return kCursesColour[cga & 7]; }

uint32_t pc_rgb(int colour) { return kPcRgb[colour & 15]; }

int nearest_cube_colour(uint32_t rgb) {
  int best = kCubeFirst;
  int best_distance = distance(rgb, 0, 0, 0);
  const auto consider = [&](int index, int red, int green, int blue) {
    // The first of equally near colours is kept.
    const int d = distance(rgb, red, green, blue);
    if (d < best_distance) {
      best = index;
      best_distance = d;
    }
  };
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        consider(kCubeFirst + (r * 36) + (g * 6) + b, kCubeLevels[r], kCubeLevels[g],
                 kCubeLevels[b]);
      }
    }
  }
  for (int i = 0; i < kGreys; ++i) {
    const int level = 8 + (10 * i);
    consider(kGreyFirst + i, level, level, level);
  }
  return best;
}

CellStyle cell_style(ColourScheme scheme, uint8_t attr) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  CellStyle s;
  s.blink = (attr & 0x80) != 0;
  switch (scheme) {
    case ColourScheme::kCube:
    case ColourScheme::kDirect:
      s.fg = pc_colour(scheme, fg);
      s.bg = pc_colour(scheme, bg);
      return s;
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
