// The painter: the page's changed cells as terminal bytes. A colour outside the
// terminal's own 16 takes ten or more bytes to set, against a cursor move's seven, so the
// changed cells are drawn a look at a time rather than in the order of the screen.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "terminal.h"

namespace platform::terminal {
namespace {

constexpr std::string_view kSgrStart = "\x1b[";

// The parameters of `text` when it is one SGR sequence and nothing else, with an empty
// list read as 0, as ECMA-48 reads it. Sub-parameters (38:2::R:G:B) are left alone: xterm
// reads them wrongly when other parameters follow in the same sequence.
std::optional<std::string_view> sgr_parameters(std::string_view text) {
  if (!text.starts_with(kSgrStart) || !text.ends_with('m')) {
    return std::nullopt;
  }
  const std::string_view inside = text.substr(kSgrStart.size(), text.size() - 3);
  if (inside.find_first_not_of("0123456789;") != std::string_view::npos) {
    return std::nullopt;
  }
  return inside.empty() ? std::string_view("0") : inside;
}

bool blank(std::string_view glyph) { return glyph == " "; }

}  // namespace

std::string merged_sgr(std::string_view first, std::string_view second) {
  const std::optional<std::string_view> added = sgr_parameters(second);
  const std::size_t start = first.rfind(kSgrStart);
  if (!added || start == std::string_view::npos) {
    return std::string(first) + std::string(second);
  }
  const std::optional<std::string_view> kept = sgr_parameters(first.substr(start));
  if (!kept) {
    return std::string(first) + std::string(second);
  }
  std::string merged(first.substr(0, start));
  merged += kSgrStart;
  merged += *kept;
  merged += ';';
  merged += *added;
  merged += 'm';
  return merged;
}

Painter::Painter(PaintStrings strings) : strings_(std::move(strings)) {
  for (int attr = 0; attr < 256; ++attr) {
    look_of_[attr] = attr;
    for (int first = 0; first < attr; ++first) {
      if (strings_.looks[first] == strings_.looks[attr]) {
        look_of_[attr] = first;
        break;
      }
    }
  }
}

void Painter::forget() {
  look_known_ = false;
  row_ = -1;
  col_ = -1;
}

std::string Painter::clear() {
  std::string bytes = strings_.reset + strings_.clear;
  look_known_ = true;
  look_ = Look{};
  row_ = -1;
  col_ = -1;
  return bytes;
}

std::string Painter::to_look(int look) {
  const Look& wanted = strings_.looks[look];
  std::string bytes;
  // Attributes go off only all at once, and the colours with them.
  if (!look_known_ || look_.attributes != wanted.attributes) {
    bytes = wanted.attributes == 0 ? strings_.reset : wanted.set;
    look_ = Look{};
    look_.attributes = wanted.attributes;
  }
  if (look_.fg != wanted.fg) {
    bytes = merged_sgr(bytes, wanted.fg);
  }
  if (look_.bg != wanted.bg) {
    bytes = merged_sgr(bytes, wanted.bg);
  }
  look_known_ = true;
  look_.fg = wanted.fg;
  look_.bg = wanted.bg;
  return bytes;
}

std::string Painter::go_to(int row, int col) {
  if (row == row_ && col == col_) {
    return {};
  }
  std::string bytes;
  if (!strings_.moves_in_looks && (!look_known_ || look_.attributes != 0)) {
    bytes = strings_.reset;
    look_known_ = true;
    look_ = Look{};
  }
  std::string move = strings_.move(row, col);
  if (row == row_ && col_ >= 0 && strings_.column) {
    std::string column = strings_.column(col);
    if (!column.empty() && column.size() < move.size()) {
      move = std::move(column);
    }
  }
  row_ = row;
  col_ = col;
  return bytes + move;
}

std::size_t Painter::glyph_bytes(uint8_t character, int look) const {
  return strings_.looks[look].hidden ? 1 : strings_.glyphs[character].size();
}

std::string Painter::cells(std::span<const uint8_t> page, const Run& run, int rows, int cols) {
  std::string bytes;
  const bool hidden = strings_.looks[run.look].hidden;
  for (int i = 0; i < run.cells; ++i) {
    const std::size_t at = cell_offset(run.page_row + 1, run.page_col + i + 1);
    const std::string_view glyph = hidden ? std::string_view(" ") : strings_.glyphs[page[at]];
    const bool bottom_right = run.row == rows - 1 && run.col + i == cols - 1;
    if (bottom_right && strings_.last_column_moves_on) {
      // The screen's last cell would scroll it. Without a way to stop that it stays as is.
      if (strings_.margins_off.empty()) {
        break;
      }
      bytes += strings_.margins_off;
      bytes += glyph;
      bytes += strings_.margins_on;
      continue;
    }
    bytes += glyph;
  }
  col_ += run.cells;
  if (col_ >= cols) {
    // Past the last column terminals differ: some wait there, some go on to the next row.
    row_ = -1;
    col_ = -1;
  }
  if (run.erase) {
    bytes += strings_.erase_rest;
  }
  return bytes;
}

std::string Painter::scroll(std::span<const uint8_t> page, std::span<uint8_t> known,
                            std::array<bool, kPageRows>& whole, const Layout& layout, int rows,
                            int cols) {
  if (!strings_.scroll_region || strings_.scroll_up.empty() || strings_.scroll_down.empty()) {
    return {};
  }
  const auto row_bytes = [](std::span<const uint8_t> cells, int row) {
    return cells.subspan(cell_offset(row + 1, 1), std::size_t{kPageColumns} * 2);
  };
  // The cells of page row `row` that differ from what known row `known_row` shows.
  const auto differing = [&](int row, int known_row) {
    int count = 0;
    for (int col = 0; col < kPageColumns; ++col) {
      const std::size_t at = cell_offset(row + 1, col + 1);
      const std::size_t from = cell_offset(known_row + 1, col + 1);
      count += page[at] != known[from] || look_of_[page[at + 1]] != look_of_[known[from + 1]];
    }
    return count;
  };
  // A scroll's own sequences, in cells' worth of bytes.
  constexpr int kScrollCost = 30;
  // The rows that show, in blocks that moved together by `shift` rows (up when positive):
  // rows that would differ in fewer cells where they came from than where they are. A
  // cursor or a mark on them need not have moved with them.
  struct Block {
    int first;
    int last;
    int gain;  // cells not to draw, less those of the rows the scroll brings in
  };
  const auto blocks = [&](int shift) {
    std::vector<Block> found;
    const auto close = [&] {
      Block& b = found.back();
      const int lines = std::abs(shift);
      for (int n = 1; n <= lines; ++n) {
        const int brought_in = shift > 0 ? b.last + n : b.first - n;
        b.gain -= kPageColumns - differing(brought_in, brought_in);
      }
    };
    bool open = false;
    for (int row = layout.first_row; row < kPageRows; ++row) {
      const int from = row + shift;
      const int moved =
          from < layout.first_row || from >= kPageRows ? kPageColumns + 1 : differing(row, from);
      const int still = differing(row, row);
      if (moved >= still) {
        if (open) {
          close();
        }
        open = false;
        continue;
      }
      if (!open) {
        found.push_back({row, row, -kScrollCost});
        open = true;
      }
      found.back().last = row;
      found.back().gain += still - moved;
    }
    if (open) {
      close();
    }
    std::erase_if(found, [](const Block& b) { return b.gain <= 0; });
    return found;
  };
  int best_shift = 0;
  std::vector<Block> best;
  int best_gain = 0;
  for (int distance = 1; distance < kPageRows / 2; ++distance) {
    for (const int shift : {distance, -distance}) {
      std::vector<Block> found = blocks(shift);
      int gain = 0;
      for (const Block& b : found) {
        gain += b.gain;
      }
      if (gain > best_gain) {
        best_gain = gain;
        best_shift = shift;
        best = std::move(found);
      }
    }
  }
  std::string bytes;
  const int terminal_row = layout.top - layout.first_row;
  const int lines = std::abs(best_shift);
  for (std::size_t i = 0; i < best.size(); ++i) {
    // The region takes in the rows the block leaves behind, which must be no other
    // block's.
    const Block& b = best[i];
    const int top = best_shift > 0 ? b.first : b.first - lines;
    const int bottom = best_shift > 0 ? b.last + lines : b.last;
    if ((i > 0 && best[i - 1].last >= top) ||
        (i + 1 < best.size() && best[i + 1].first <= bottom)) {
      continue;
    }
    if (cols > kPageColumns && (!look_known_ || !(look_ == Look{}))) {
      // The rows it brings in take the current ground, past the page too.
      bytes += strings_.reset;
      look_known_ = true;
      look_ = Look{};
    }
    bytes += strings_.scroll_region(terminal_row + top, terminal_row + bottom);
    row_ = -1;
    bytes += go_to(terminal_row + (best_shift > 0 ? bottom : top), 0);
    for (int n = 0; n < lines; ++n) {
      bytes += best_shift > 0 ? strings_.scroll_up : strings_.scroll_down;
    }
    bytes += strings_.scroll_region(0, rows - 1);
    row_ = -1;
    col_ = -1;
    // What the terminal now shows: the block's rows where they moved to, blank rows
    // brought in, drawn whole.
    const auto move_row = [&](int row) {
      std::ranges::copy(row_bytes(known, row + best_shift),
                        known.begin() + static_cast<std::ptrdiff_t>(cell_offset(row + 1, 1)));
    };
    if (best_shift > 0) {
      for (int row = b.first; row <= b.last; ++row) {
        move_row(row);
      }
    } else {
      for (int row = b.last; row >= b.first; --row) {
        move_row(row);
      }
    }
    for (int row = top; row <= bottom; ++row) {
      whole[row] = whole[row] || row < b.first || row > b.last;
    }
  }
  return bytes;
}

std::string Painter::paint(std::span<const uint8_t> page, std::span<const uint8_t> shown,
                           const Layout& layout, int rows, int cols) {
  std::vector<uint8_t> known(shown.begin(), shown.end());
  std::array<bool, kPageRows> whole{};
  std::string bytes;
  if (!known.empty()) {
    bytes = scroll(page, known, whole, layout, rows, cols);
  }
  const auto changed = [&](int row, int col) {
    const std::size_t at = cell_offset(row + 1, col + 1);
    return known.empty() || whole[row] || page[at] != known[at] ||
           look_of_[page[at + 1]] != look_of_[known[at + 1]];
  };
  const auto look_at = [&](int row, int col) {
    return look_of_[page[cell_offset(row + 1, col + 1) + 1]];
  };
  const auto glyph_at = [&](int row, int col) {
    return glyph_bytes(page[cell_offset(row + 1, col + 1)], look_at(row, col));
  };
  const bool reaches_right_edge = layout.left + kPageColumns == cols;
  std::vector<Run> runs;
  for (int page_row = layout.first_row; page_row < kPageRows; ++page_row) {
    const int row = layout.top + page_row - layout.first_row;
    const std::size_t row_start = runs.size();
    for (int col = 0; col < kPageColumns;) {
      if (!changed(page_row, col)) {
        ++col;
        continue;
      }
      const int look = look_at(page_row, col);
      const int first = col;
      while (col < kPageColumns && changed(page_row, col) && look_at(page_row, col) == look) {
        ++col;
      }
      // A short stretch of unchanged cells in the same look costs less to draw again than
      // a move past it.
      if (runs.size() > row_start) {
        Run& last = runs.back();
        const int gap_start = last.page_col + last.cells;
        if (last.look == look && gap_start < first) {
          std::size_t gap = 0;
          bool same = true;
          for (int c = gap_start; c < first && same; ++c) {
            same = look_at(page_row, c) == look;
            gap += glyph_at(page_row, c);
          }
          const std::size_t move = std::min(
              strings_.move(row, layout.left + first).size(),
              strings_.column ? strings_.column(layout.left + first).size() : std::size_t{99});
          if (same && gap <= std::max<std::size_t>(move, 1)) {
            last.cells = col - last.page_col;
            continue;
          }
        }
      }
      runs.push_back({row, layout.left + first, page_row, first, col - first, false, look});
    }
    // Blanks to the end of a row, when it is the terminal's, are one erase.
    if (runs.size() > row_start && reaches_right_edge && !strings_.erase_rest.empty()) {
      Run& last = runs.back();
      if (last.page_col + last.cells == kPageColumns && strings_.looks[last.look].erases) {
        int blanks = 0;
        while (blanks < last.cells) {
          const std::size_t at = cell_offset(page_row + 1, kPageColumns - blanks);
          if (!strings_.looks[last.look].hidden && !blank(strings_.glyphs[page[at]])) {
            break;
          }
          ++blanks;
        }
        if (static_cast<std::size_t>(blanks) > strings_.erase_rest.size()) {
          last.cells -= blanks;
          last.erase = true;
        }
      }
    }
  }
  // The looks in the order they are drawn: the terminal's own first, when it is among them.
  std::vector<int> order;
  for (const Run& run : runs) {
    if (std::find(order.begin(), order.end(), run.look) == order.end()) {
      order.push_back(run.look);
    }
  }
  if (look_known_) {
    const auto current = std::find_if(order.begin(), order.end(), [&](int look) {
      const Look& l = strings_.looks[look];
      return l.attributes == look_.attributes && l.fg == look_.fg && l.bg == look_.bg;
    });
    if (current != order.end()) {
      std::rotate(order.begin(), current, current + 1);
    }
  }
  for (const int look : order) {
    for (const Run& run : runs) {
      if (run.look != look) {
        continue;
      }
      // The move comes first: where the cursor cannot move in a look, moving takes it off.
      bytes += go_to(run.row, run.col);
      bytes += to_look(look);
      bytes += cells(page, run, rows, cols);
    }
  }
  return bytes;
}

std::string Painter::move_cursor(int row, int col) { return go_to(row, col); }

}  // namespace platform::terminal
