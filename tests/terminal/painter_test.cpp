// The painter, against a small terminal that runs what it writes: every page it paints is
// the page the terminal then shows, whatever the terminal lacks; and it sends each look
// once, no move it can draw across for less, and an erase for the blanks ending a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "terminal.h"

namespace platform::terminal {
namespace {

// The terminal's abilities a case takes away.
struct Abilities {
  // The cases fill these fields by position, as in {true, true, false, true, true}, so moving or
  // inserting a field changes which ability a case takes away. Fields left out of a case stay
  // true.
  bool column = true;        // CSI n G
  bool erase = true;         // CSI K keeps the look's ground
  bool waits_at_end = true;  // the cursor waits after the last column (else moves on)
  bool margins = true;       // CSI ?7l / ?7h stop and start the move on
  bool moves_in_looks = true;
  bool scrolls = true;  // CSI t;b r, LF and ESC M
};

// Attribute byte: ink in the low nibble, ground in bits 4-6, bold in bit 7, each colour a
// 256-colour number so that every look takes a long sequence.
Look look_of(int attr, const Abilities& abilities) {
  Look look;
  look.attributes = (attr & 0x80) != 0 ? 1 : 0;
  // The bold string begins with a reset, which also drops both colours, so the colours have to be
  // sent after it. A look without bold has nothing to set here.
  look.set = look.attributes != 0 ? "\x1b[0;1m" : "";
  // Attribute 0x1F gives ink 16 + 15 = 31 and ground 16 + 1 = 17. compare() does the same sums for
  // the cell it wants, so the two must change together.
  look.fg = "\x1b[38;5;" + std::to_string(16 + (attr & 0x0F)) + "m";
  look.bg = "\x1b[48;5;" + std::to_string(16 + ((attr >> 4) & 0x07)) + "m";
  look.erases = abilities.erase;
  return look;
}

PaintStrings strings_for(const Abilities& abilities) {
  PaintStrings s;
  // The painter counts rows and columns from 0 and the sequence from 1: row 2, column 4 becomes
  // 3;5.
  s.move = [](int row, int col) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  };
  // Without the ability the member keeps its default. Terminal reports a column move it lacks as a
  // problem, so a painter that sends one anyway fails its case.
  if (abilities.column) {
    s.column = [](int col) { return "\x1b[" + std::to_string(col + 1) + "G"; };
  }
  s.reset = "\x1b[m";
  s.clear = "\x1b[H\x1b[2J";
  s.erase_rest = abilities.erase ? "\x1b[K" : "";
  s.moves_in_looks = abilities.moves_in_looks;
  s.last_column_moves_on = !abilities.waits_at_end;
  if (abilities.margins) {
    s.margins_off = "\x1b[?7l";
    s.margins_on = "\x1b[?7h";
  }
  if (abilities.scrolls) {
    s.scroll_region = [](int top, int bottom) {
      return "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
    };
    s.scroll_up = "\n";
    s.scroll_down = "\x1bM";
  }
  for (int attr = 0; attr < 256; ++attr) {
    s.looks[attr] = look_of(attr, abilities);
  }
  for (int code = 0; code < 256; ++code) {
    // Codes outside 21h to 7Eh are drawn as a blank, so no control byte reaches the terminal as a
    // glyph. compare() looks up the same table.
    s.glyphs[code] = code > ' ' && code < 0x7F ? std::string(1, static_cast<char>(code)) : " ";
  }
  s.glyphs[0xB0] = "\xe2\x96\x91";  // a glyph of three bytes
  return s;
}

// A terminal that runs the painter's bytes: cursor moves, SGR, erase, clear, the margins.
class Terminal {
 public:
  struct Cell {
    std::string glyph = "?";  // never drawn
    // -1 is the colour before any is set and after a reset. A wanted colour is 16 or more, so a
    // cell drawn or erased without its colours does not match.
    int fg = -1;
    int bg = -1;
    bool bold = false;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  Terminal(int rows, int cols, const Abilities& abilities)
      : rows_(rows), cols_(cols), abilities_(abilities), cells_(rows * cols), bottom_(rows - 1) {}

  // Runs `bytes`; an empty result, or what went wrong.
  std::string run(const std::string& bytes) {
    // Each branch moves i past what it has run. Cursor, colours, region and cells stay in the
    // object, so the next call carries on from the screen this one left.
    for (std::size_t i = 0; i < bytes.size();) {
      // This comes before the ESC test below, because ESC M has no '[' and would be refused there
      // as unknown.
      if (bytes[i] == '\n' || bytes.compare(i, 2, "\x1bM") == 0) {
        if (!abilities_.scrolls) {
          return "a scroll the terminal lacks";
        }
        scroll(bytes[i] == '\n' ? 1 : -1);
        i += bytes[i] == '\n' ? 1 : 2;
        continue;
      }
      if (bytes[i] == '\x1b') {
        const std::size_t end = bytes.find_first_of("HGmKJlhr", i + 2);
        // For an ESC that ends the string, bytes[i + 1] is the closing null character, so a
        // cut-off sequence is reported too.
        if (bytes[i + 1] != '[' || end == std::string::npos) {
          return "a sequence the terminal does not know at " + std::to_string(i);
        }
        // The parameters go without the leading ESC [ and without the final byte: ESC [ 3 ; 5 H is
        // passed as "3;5" and 'H'.
        std::string problem = sequence(bytes.substr(i + 2, end - i - 2), bytes[end]);
        if (!problem.empty()) {
          return problem;
        }
        i = end + 1;
        continue;
      }
      std::size_t length = 1;
      const auto lead = static_cast<uint8_t>(bytes[i]);
      // The lead byte of a UTF-8 character tells its length. The glyph for B0h starts with E2h, so
      // its three bytes are printed together and take one column.
      if (lead >= 0xE0) {
        length = 3;
      } else if (lead >= 0xC0) {
        length = 2;
      }
      std::string problem = print(bytes.substr(i, length));
      if (!problem.empty()) {
        return problem;
      }
      i += length;
    }
    return {};
  }

  const Cell& at(int row, int col) const { return cells_[(row * cols_) + col]; }
  // A region left set would scroll the next program's lines within it.
  bool whole_screen_scrolls() const { return top_ == 0 && bottom_ == rows_ - 1; }

 private:
  std::string sequence(const std::string& parameters, char final_byte) {
    std::vector<int> numbers;
    std::size_t start = 0;
    // The '?' is cut off before the numbers are read, since std::stoi would throw on it.
    const bool private_mode = !parameters.empty() && parameters[0] == '?';
    const std::string list = private_mode ? parameters.substr(1) : parameters;
    // With <= an empty list still yields one 0, so numbers[0] exists for each sequence and ESC [ m
    // reads as a reset. "3;5" gives 3, then start is 2 and gives 5, then start is 4, past the size
    // of 3, and the loop ends.
    while (start <= list.size()) {
      const std::size_t end = std::min(list.find(';', start), list.size());
      numbers.push_back(end == start ? 0 : std::stoi(list.substr(start, end - start)));
      start = end + 1;
    }
    switch (final_byte) {
      case 'H':
        // Bold is the one attribute this terminal has; colours alone do not forbid a move.
        if (!abilities_.moves_in_looks && bold_) {
          return "a move with an attribute on";
        }
        // With fewer than two numbers the cursor goes home, which is how the ESC [ H in the clear
        // string works.
        row_ = (numbers.size() > 1 ? numbers[0] : 1) - 1;
        col_ = (numbers.size() > 1 ? numbers[1] : 1) - 1;
        pending_ = false;
        return {};
      case 'G':
        if (!abilities_.column) {
          return "a column move the terminal lacks";
        }
        if (!abilities_.moves_in_looks && bold_) {
          return "a move with an attribute on";
        }
        // Only the column changes. A cursor waiting after the last column is still on that row,
        // and the move ends the wait, so the next glyph does not wrap.
        col_ = numbers[0] - 1;
        pending_ = false;
        return {};
      case 'm':
        // Numbers take effect from left to right, so in a merged 0;1;38;5;31 the reset clears the
        // old look before the new one is built. A 0 placed later would wipe out what came before
        // it.
        for (std::size_t i = 0; i < numbers.size(); ++i) {
          if (numbers[i] == 0) {
            fg_ = bg_ = -1;
            bold_ = false;
          } else if (numbers[i] == 1) {
            bold_ = true;
          } else if ((numbers[i] == 38 || numbers[i] == 48) && i + 2 < numbers.size()) {
            (numbers[i] == 38 ? fg_ : bg_) = numbers[i + 2];
            // A colour takes three numbers, as 38;5;31. Without the skip, the 5 would be read as a
            // code of its own and refused.
            i += 2;
          } else {
            return "an SGR the terminal does not know";
          }
        }
        return {};
      case 'K':
        // The erase runs to the terminal's edge, not the page's, which matters when the page is
        // centred on a wider screen. It takes the current colours, drops bold and leaves the
        // cursor where it was.
        for (int c = col_; c < cols_; ++c) {
          cells_[(row_ * cols_) + c] = {" ", fg_, bg_, false};
        }
        return {};
      case 'J':
        for (Cell& cell : cells_) {
          cell = {" ", fg_, bg_, false};
        }
        return {};
      case 'r':
        // The region is kept as rows from 0, both ends included. Setting it sends the cursor home,
        // so the painter has to move again before it scrolls or draws.
        top_ = numbers[0] - 1;
        bottom_ = numbers[1] - 1;
        row_ = 0;
        col_ = 0;
        pending_ = false;
        return {};
      case 'l':
      case 'h':
        margins_ = final_byte == 'h';
        return {};
      default:
        return "an unknown sequence";
    }
  }

  // A line feed at the region's bottom moves its rows up; a reverse one at its top, down.
  void scroll(int direction) {
    pending_ = false;
    // Away from the region's edge only the cursor moves and no cell changes. The painter must
    // therefore stand on the bottom row to scroll up and on the top row to scroll down.
    if (direction > 0 && row_ != bottom_) {
      row_ = std::min(row_ + 1, rows_ - 1);
      return;
    }
    if (direction < 0 && row_ != top_) {
      row_ = std::max(row_ - 1, 0);
      return;
    }
    // Asked for the row after the last, this gives the end of the cells, which the copies below
    // use as their limit.
    const auto line = [&](int row) {
      return cells_.begin() + (static_cast<std::ptrdiff_t>(row) * cols_);
    };
    if (direction > 0) {
      std::copy(line(top_ + 1), line(bottom_ + 1), line(top_));
    } else {
      // The rows overlap and move towards the end, so they are copied last first. Copied forwards,
      // the top row would overwrite the next one before that had been moved.
      std::copy_backward(line(top_), line(bottom_), line(bottom_ + 1));
    }
    // The row that comes in is blank in the colours set at that moment, so the look active during
    // a scroll shows on the screen.
    std::fill(line(direction > 0 ? bottom_ : top_), line(direction > 0 ? bottom_ : top_) + cols_,
              Cell{" ", fg_, bg_, false});
  }

  std::string print(const std::string& glyph) {
    // The delayed wrap happens only when another glyph comes. Filling the screen's last cell does
    // no harm by itself; printing once more after it would scroll.
    if (pending_) {
      pending_ = false;
      col_ = 0;
      if (++row_ == rows_) {
        return "the screen scrolled";
      }
    }
    if (row_ < 0 || col_ < 0 || row_ >= rows_ || col_ >= cols_) {
      return "a character off the screen";
    }
    cells_[(row_ * cols_) + col_] = {glyph, fg_, bg_, bold_};
    if (++col_ == cols_) {
      // With the margins off the cursor stays on the last column, and the next glyph would
      // overwrite that cell. This lets the last cell be drawn on a terminal that moves on at once.
      if (!margins_) {
        col_ = cols_ - 1;
      } else if (abilities_.waits_at_end) {
        pending_ = true;
      } else {
        // The cursor moves on as soon as the last column is filled, so on the bottom row the glyph
        // itself causes the scroll.
        col_ = 0;
        if (++row_ == rows_) {
          return "the screen scrolled";
        }
      }
    }
    return {};
  }

  int rows_;
  int cols_;
  Abilities abilities_;
  std::vector<Cell> cells_;
  int row_ = 0;
  int col_ = 0;
  int top_ = 0;
  int bottom_;
  bool pending_ = false;
  bool margins_ = true;
  int fg_ = -1;
  int bg_ = -1;
  bool bold_ = false;
};

using Page = std::array<uint8_t, kPageBytes>;

void put(Page& page, int row, int col, uint8_t character, uint8_t attr) {
  // cell_offset() counts from 1, hence the + 1 on both. The character comes first and its
  // attribute in the byte after it.
  page[cell_offset(row + 1, col + 1)] = character;
  page[cell_offset(row + 1, col + 1) + 1] = attr;
}

Page filled(uint8_t character, uint8_t attr) {
  Page page{};
  for (int row = 0; row < kPageRows; ++row) {
    for (int col = 0; col < kPageColumns; ++col) {
      put(page, row, col, character, attr);
    }
  }
  return page;
}

// What `terminal` should show of `page` at the cell; "" when it shows it.
std::string compare(const Terminal& terminal, const Page& page, const Layout& layout,
                    const PaintStrings& strings, int row, int col) {
  const std::size_t at = cell_offset(row + 1, col + 1);
  const int attr = page[at + 1];
  const Terminal::Cell wanted{strings.glyphs[page[at]], 16 + (attr & 0x0F),
                              16 + ((attr >> 4) & 0x07), (attr & 0x80) != 0};
  // Page row first_row lies on terminal row layout.top. Earlier page rows are not on the screen,
  // so callers must start at first_row.
  const Terminal::Cell& seen = terminal.at(layout.top + row - layout.first_row, layout.left + col);
  // A blank drawn by an erase has no bold, which a blank does not show.
  if (seen == wanted ||
      (wanted.glyph == " " && seen.glyph == " " && seen.fg == wanted.fg && seen.bg == wanted.bg)) {
    return {};
  }
  return "row " + std::to_string(row) + " column " + std::to_string(col) + " shows '" + seen.glyph +
         "' " + std::to_string(seen.fg) + "/" + std::to_string(seen.bg) + ", not '" + wanted.glyph +
         "' " + std::to_string(wanted.fg) + "/" + std::to_string(wanted.bg);
}

TEST(Painter, EveryPageItPaintsIsThePageTheTerminalShows) {
  struct Case {
    const char* name;
    Abilities abilities;
    int rows;
    int cols;
  };
  const Case kCases[] = {
      {"every ability, 80x25", {}, 25, 80},
      {"centred on 100x30", {}, 30, 100},
      {"80x24, the title left out", {}, 24, 80},
      {"no column move, no erase", {false, false, true, true, true}, 25, 80},
      {"the cursor moves on after the last column", {true, true, false, true, true}, 25, 80},
      {"moves only without attributes", {true, true, true, true, false}, 25, 80},
      {"no scrolling", {true, true, true, true, true, false}, 25, 80},
      {"scrolling on 80x24", {}, 24, 80},
  };
  for (const Case& c : kCases) {
    const PaintStrings strings = strings_for(c.abilities);
    Painter painter(strings);
    Terminal terminal(c.rows, c.cols, c.abilities);
    const Layout layout = page_layout(c.rows, c.cols);
    // The fixed seed, and draws that do not depend on the case, give every case the same pages on
    // every run, so a failing step can be reached again.
    std::mt19937 random(7);
    // Blanks and 0x1F are listed twice to come up more often, which makes neighbouring cells that
    // share a look, and blanks in a row, more likely.
    const uint8_t characters[] = {' ', ' ', 'a', 'b', 0xB0, '7'};
    const uint8_t attrs[] = {0x1F, 0x1F, 0x3E, 0x4E, 0x9F, 0x07, 0x70};
    Page page = filled(' ', 0x07);
    Page shown{};
    bool drawn = false;
    for (int step = 0; step < 60; ++step) {
      // Rows that move up or down together, as a dump scrolls, with new rows brought in.
      if (random() % 3 == 0) {
        // first is 1 to 10 and last is at most 10 + 3 + 9 = 22, so the moved rows stay inside the
        // page.
        const int first = 1 + static_cast<int>(random() % 10);
        const int last = first + 3 + static_cast<int>(random() % 10);
        const int shift = static_cast<int>(random() % 3) + 1;
        const bool up = random() % 2 == 0;
        // Rows are read from a copy, since a row moved down would otherwise be read after it had
        // been overwritten.
        const Page before = page;
        for (int row = first; row <= last; ++row) {
          // Sources past the edge are clamped to it, so the edge row repeats. Moving rows 4 to 10
          // up by 2 leaves rows 8, 9 and 10 all showing the old row 10.
          const int from = up ? std::min(row + shift, last) : std::max(row - shift, first);
          std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(cell_offset(from + 1, 1)),
                      kPageColumns * 2,
                      page.begin() + static_cast<std::ptrdiff_t>(cell_offset(row + 1, 1)));
        }
      }
      // A cell, a stretch of a row, or a whole page of changes.
      const int kind = static_cast<int>(random() % 4);
      // Kind 3 changes no cells, so that step paints either an unchanged page or one where rows
      // have only moved.
      const int count = kind == 0 ? 1 : kind == 1 ? 40 : kind == 2 ? 2000 : 0;
      for (int i = 0; i < count; ++i) {
        const int row = static_cast<int>(random() % kPageRows);
        const int col = static_cast<int>(random() % kPageColumns);
        const int run = kind == 1 ? static_cast<int>(random() % 12) : 1;
        const uint8_t character = characters[random() % std::size(characters)];
        const uint8_t attr = attrs[random() % std::size(attrs)];
        for (int k = 0; k < run && col + k < kPageColumns; ++k) {
          put(page, row, col + k, character, attr);
        }
      }
      std::string bytes;
      // Steps 0, 17, 34 and 51 start from a cleared screen. The paint call below tests the same
      // condition and passes an empty span then; given the old page, the painter would take erased
      // cells as still shown.
      if (!drawn || step % 17 == 0) {
        bytes = painter.clear();
      }
      bytes += painter.paint(
          page,
          drawn && step % 17 != 0 ? std::span<const uint8_t>(shown) : std::span<const uint8_t>(),
          layout, c.rows, c.cols);
      // The cursor ends on the page, as the machine puts it after each paint.
      bytes += painter.move_cursor(layout.top + static_cast<int>(random() % 20), layout.left + 3);
      shown = page;
      drawn = true;
      const std::string problem = terminal.run(bytes);
      ASSERT_EQ(problem, "") << c.name << ", step " << step;
      ASSERT_TRUE(terminal.whole_screen_scrolls()) << c.name << ", step " << step;
      for (int row = layout.first_row; row < kPageRows; ++row) {
        for (int col = 0; col < kPageColumns; ++col) {
          // Filling the last cell always scrolls a terminal that neither waits there nor can
          // switch its margins off, so that cell is not compared. The next test covers it.
          const bool unreachable = !c.abilities.waits_at_end && !c.abilities.margins &&
                                   row == kPageRows - 1 && col == kPageColumns - 1;
          if (!unreachable) {
            ASSERT_EQ(compare(terminal, page, layout, strings, row, col), "")
                << c.name << ", step " << step;
          }
        }
      }
    }
  }
}

TEST(Painter, WithoutMarginsToStopItTheScreensLastCellIsLeftAlone) {
  Abilities abilities;
  abilities.waits_at_end = false;
  abilities.margins = false;
  Painter painter(strings_for(abilities));
  Terminal terminal(25, 80, abilities);
  std::string bytes = painter.clear();
  // The empty span says nothing is known of the screen, so the whole page has to be sent.
  bytes += painter.paint(filled('x', 0x1F), {}, page_layout(25, 80), 25, 80);
  EXPECT_EQ(terminal.run(bytes), "");
  EXPECT_EQ(terminal.at(24, 78).glyph, "x");
  // The cell still holds the blank that the clear put there.
  EXPECT_EQ(terminal.at(24, 79).glyph, " ");
}

// What a change costs, byte for byte, after a page of 'x' in white on blue is shown.
TEST(Painter, SendsEachLookOnceAndNoMoveItCanDrawAcrossForLess) {
  // Both colours travel in one merged sequence: 0x1F gives 31 and 17, and 0x3E gives 16 + 14 = 30
  // and 16 + 3 = 19.
  const std::string kWhiteOnBlue = "\x1b[38;5;31;48;5;17m";
  const std::string kYellowOnCyan = "\x1b[38;5;30;48;5;19m";
  struct Change {
    int row;
    int col;
    uint8_t character;
    uint8_t attr;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    int cols;
    std::string bytes;
  };
  // The bytes follow from the cheapest route. Between columns 10 and 12 the unchanged 'x' costs
  // one byte, where a move to column 13 costs five. Changes in 0x1F need no colours, as the setup
  // left that look on. On 100 columns the page starts at column 10, so page column 76 is sent as
  // 76 + 10 + 1 = 87, and the blanks are drawn because an erase would run past the page.
  const Case kCases[] = {
      {"nothing changed", {}, 80, ""},
      {"two looks in two panes: each set once, the terminal's own first and for nothing",
       {{2, 4, 'y', 0x1F}, {2, 7, 'x', 0x3E}, {12, 4, 'y', 0x1F}, {12, 7, 'x', 0x3E}},
       80,
       "\x1b[3;5Hy\x1b[13;5Hy\x1b[3;8H" + kYellowOnCyan + "x\x1b[13;8Hx"},
      {"two cells with one unchanged between: drawn across",
       {{5, 10, 'a', 0x1F}, {5, 12, 'b', 0x1F}},
       80,
       "\x1b[6;11Haxb"},
      {"two cells far apart on a row: a column move",
       {{5, 10, 'a', 0x1F}, {5, 40, 'b', 0x1F}},
       80,
       "\x1b[6;11Ha\x1b[41Gb"},
      {"after the last column the row is not taken for known",
       {{3, 79, 'a', 0x1F}, {3, 10, 'b', 0x3E}},
       80,
       "\x1b[4;80Ha\x1b[4;11H" + kYellowOnCyan + "b"},
      {"blanks to the end of a row: an erase",
       {{3, 60, 'a', 0x1F}, {3, 61, ' ', 0x1F}, {3, 62, ' ', 0x1F}, {3, 63, ' ', 0x1F},
        {3, 64, ' ', 0x1F}, {3, 65, ' ', 0x1F}, {3, 66, ' ', 0x1F}, {3, 67, ' ', 0x1F},
        {3, 68, ' ', 0x1F}, {3, 69, ' ', 0x1F}, {3, 70, ' ', 0x1F}, {3, 71, ' ', 0x1F},
        {3, 72, ' ', 0x1F}, {3, 73, ' ', 0x1F}, {3, 74, ' ', 0x1F}, {3, 75, ' ', 0x1F},
        {3, 76, ' ', 0x1F}, {3, 77, ' ', 0x1F}, {3, 78, ' ', 0x1F}, {3, 79, ' ', 0x1F}},
       80,
       "\x1b[4;61Ha\x1b[K"},
      {"the same blanks centred on a wider terminal: no erase past the page",
       {{3, 76, 'a', 0x1F}, {3, 77, ' ', 0x1F}, {3, 78, ' ', 0x1F}, {3, 79, ' ', 0x1F}},
       100,
       "\x1b[4;87Ha   "},
      {"bold off: a reset, then both colours",
       {{0, 0, 'a', 0x9F}, {0, 2, 'c', 0x3E}},
       80,
       "\x1b[0;1;38;5;31;48;5;17ma\x1b[3G\x1b[0;38;5;30;48;5;19mc"},
  };
  for (const Case& c : kCases) {
    // A new painter for each case keeps the look and cursor left by one case out of the next one's
    // bytes.
    Painter painter(strings_for({}));
    const Layout layout = page_layout(25, c.cols);
    const Page before = filled('x', 0x1F);
    std::string setup = painter.clear();
    setup += painter.paint(before, {}, layout, 25, c.cols);
    setup += painter.move_cursor(0, 0);
    // The expected strings rely on the setup having set this look in this merged form, so a setup
    // without it stops the test here.
    ASSERT_NE(setup.find(kWhiteOnBlue), std::string::npos)
        << testing::PrintToString(setup.substr(0, 60));
    Page after = before;
    for (const Change& change : c.changes) {
      put(after, change.row, change.col, change.character, change.attr);
    }
    EXPECT_EQ(painter.paint(after, before, layout, 25, c.cols), c.bytes) << c.name;
  }
}

TEST(Painter, RowsThatMovedTogetherAreScrolledNotDrawn) {
  Page before = filled('x', 0x1F);
  for (int row = 2; row <= 10; ++row) {
    for (int col = 0; col < kPageColumns; ++col) {
      // Rows 2 to 10 get the letters 'c' to 'k', so each moved row can be told from the others and
      // from the 'x' rows around them.
      put(before, row, col, static_cast<uint8_t>('a' + row), 0x1F);
    }
  }
  struct Case {
    const char* name;
    int shift;  // up when positive
    std::string bytes;
  };
  // Rows 2 to 10 are sent as region 3;11. The cursor goes to its bottom row for a line feed or its
  // top row for ESC M, once per row of shift. The region is then set back to 1;25, and since that
  // homes the cursor, a new move comes before the 'z' rows are drawn.
  const Case kCases[] = {
      {"up one", 1, "\x1b[3;11r\x1b[11;1H\n\x1b[1;25r\x1b[11;1H" + std::string(80, 'z')},
      {"down two", -2,
       "\x1b[3;11r\x1b[3;1H\x1bM\x1bM\x1b[1;25r\x1b[3;1H" + std::string(80, 'z') + "\x1b[4;1H" +
           std::string(80, 'z')},
  };
  for (const Case& c : kCases) {
    Painter painter(strings_for({}));
    const Layout layout = page_layout(25, 80);
    std::string setup = painter.clear();
    setup += painter.paint(before, {}, layout, 25, 80);
    Page after = before;
    for (int row = 2; row <= 10; ++row) {
      const int from = row + c.shift;
      for (int col = 0; col < kPageColumns; ++col) {
        // A source outside rows 2 to 10 means a new row: up one, row 10 would come from 11 and
        // gets 'z', a letter the other rows do not use.
        put(after, row, col, from >= 2 && from <= 10 ? static_cast<uint8_t>('a' + from) : 'z',
            0x1F);
      }
    }
    EXPECT_EQ(painter.paint(after, before, layout, 25, 80), c.bytes) << c.name;
  }
}

TEST(Painter, MergesSgrSequencesAndNothingElse) {
  struct Case {
    const char* first;
    const char* second;
    const char* merged;
  };
  // A merge drops the first sequence's final 'm' and the second's ESC [ and puts a ';' between
  // them. An empty first list has to become 0, since it means a reset. Text before the first
  // string's last SGR is kept, and where either side does not qualify the strings are simply
  // joined.
  const Case kCases[] = {
      {"\x1b[97m", "\x1b[44m", "\x1b[97;44m"},
      {"\x1b(B\x1b[0;1m", "\x1b[38;5;231m", "\x1b(B\x1b[0;1;38;5;231m"},
      {"\x1b[m", "\x1b[31m", "\x1b[0;31m"},
      // Sub-parameters stay in sequences of their own, which xterm reads rightly.
      {"\x1b[38:2::255:255:255m", "\x1b[48:2::0:0:170m",
       "\x1b[38:2::255:255:255m\x1b[48:2::0:0:170m"},
      {"\x1b[97m", "\x1b[48:2::0:0:170m", "\x1b[97m\x1b[48:2::0:0:170m"},
      {"", "\x1b[31m", "\x1b[31m"},
      {"\x1b[m\x0f", "\x1b[31m", "\x1b[m\x0f\x1b[31m"},  // ends in SI: not an SGR
      {"\x1b[31m", "\x1b[4%dm", "\x1b[31m\x1b[4%dm"},    // not an SGR
      {"\x1b[?25l", "\x1b[31m", "\x1b[?25l\x1b[31m"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(merged_sgr(c.first, c.second), c.merged) << testing::PrintToString(c.first);
  }
}

}  // namespace
}  // namespace platform::terminal
