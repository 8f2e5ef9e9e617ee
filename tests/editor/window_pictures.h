// Pictures of screen rectangles for the window tests: characters as their glyphs and
// attributes as letters of a legend, one text line per screen row, so that a window can
// be written down as it looks and compared cell for cell.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "editor.h"
#include "fixture.h"
#include "keyboard.h"
#include "memory_machine.h"
#include "vzscreen.h"

namespace window_pictures {

using Page = std::vector<uint8_t>;

/// A rectangle of cells: top-left row and column (from 1), rows, columns.
struct Rect {
  int row, col, rows, cols;
  bool contains(int r, int c) const {
    return r >= row && r < row + rows && c >= col && c < col + cols;
  }
};

inline uint8_t char_at(const Page& page, int row, int col) {
  return page[platform::cell_offset(row, col)];
}
inline uint8_t attr_at(const Page& page, int row, int col) {
  return page[platform::cell_offset(row, col) + 1];
}

/// The visible page as it is now.
inline Page current_page() {
  const platform::Display d = platform::current_display();
  return {d.page.begin(), d.page.end()};
}

/// The characters of `r`, each row a line ending in a line feed.
inline std::string glyphs(const Page& page, Rect r) {
  std::string text;
  for (int row = r.row; row < r.row + r.rows; ++row) {
    for (int col = r.col; col < r.col + r.cols; ++col) {
      text += platform::cp437_glyph(char_at(page, row, col));
    }
    text += '\n';
  }
  return text;
}

/// The attributes of `r` as the letters `legend` gives them; '?' for any other attribute.
inline std::string attributes(const Page& page, Rect r,
                              std::initializer_list<std::pair<uint8_t, char>> legend) {
  std::string text;
  for (int row = r.row; row < r.row + r.rows; ++row) {
    for (int col = r.col; col < r.col + r.cols; ++col) {
      char letter = '?';
      for (const auto& [attr, l] : legend) {
        if (attr == attr_at(page, row, col)) {
          letter = l;
        }
      }
      text += letter;
    }
    text += '\n';
  }
  return text;
}

/// Attributes and what a shadow makes of them (its foreground, darkened when light, on
/// black): the editor's background and the attributes of the noise below. None is a
/// window's own attribute.
struct Shade {
  uint8_t attr, shadow;
};
// clang-format off
inline constexpr Shade kShades[] = {
  // attr  shadow
  { 0x1F,  0x07 },  // white on blue, the editor's background
  { 0x4E,  0x06 },
  { 0x2A,  0x02 },
  { 0x70,  0x00 },
  { 0x08,  0x08 },
  { 0x09,  0x01 },
  { 0xCB,  0x03 },
  { 0x5D,  0x05 },
  { 0x8F,  0x07 },
};
// clang-format on

/// Fills the page with cells that all differ from their neighbours, in characters and in
/// attributes, so that a cell left behind or put back in the wrong place shows. The
/// attributes are those of kShades, in turn.
inline void fill_noise() {
  platform::Segment& segment = platform::video_segment(vzscreen::VIDEOSEG);
  for (std::size_t cell = 0; cell < platform::kPageBytes / 2; ++cell) {
    segment[2 * cell] = static_cast<uint8_t>((2 * cell * 131 + 7) & 0xFF);
    segment[2 * cell + 1] = kShades[cell % std::size(kShades)].attr;
  }
}

/// The shadow of `attr`, from kShades; an attribute not there fails the test.
inline uint8_t shadow_of(uint8_t attr) {
  for (const Shade& s : kShades) {
    if (s.attr == attr) {
      return s.shadow;
    }
  }
  ADD_FAILURE() << "no shadow known for attribute " << int{attr};
  return attr;
}

/// Checks the cells around a framed window of inside `inside`, drawn over `before`: the
/// shadow (two columns right of the frame, one row below it, offset by one row and two
/// columns) keeps its characters and darkens its attributes, and every cell beyond the
/// frame and the shadow is as it was.
inline void expect_frame_surroundings(const Page& before, const Page& shown, Rect inside) {
  const Rect frame{inside.row - 1, inside.col - 1, inside.rows + 2, inside.cols + 2};
  const Rect shadow_right{inside.row, inside.col + inside.cols + 1, inside.rows + 2, 2};
  const Rect shadow_below{inside.row + inside.rows + 1, inside.col + 1, 1, inside.cols};
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (frame.contains(row, col)) {
        continue;
      }
      const bool shadow = shadow_right.contains(row, col) || shadow_below.contains(row, col);
      EXPECT_EQ(char_at(shown, row, col), char_at(before, row, col))
          << "character at " << row << "," << col;
      EXPECT_EQ(attr_at(shown, row, col),
                shadow ? shadow_of(attr_at(before, row, col)) : attr_at(before, row, col))
          << (shadow ? "shadow" : "untouched") << " attribute at " << row << "," << col;
    }
  }
}

/// A memory machine with the screen and keyboard units started, and the editor's figures
/// of a 1.44 MB diskette in drive A:.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::install(&machine_);
    vzscreen::VZINIT();
    keyboard::KEYBOARDINIT();
    editor::ARGS = {"A:"};
    editor::DRIVE = 0;
    editor::BYTESPERSECTOR = 512;
    editor::SECTORSPERFAT = 9;
    editor::RESERVEDSECTORS = 1;
    editor::FAT1ADDR = 1;
    editor::FAT2ADDR = 10;
    // No root directory, so that a save's transfers are the copies' alone, whatever disk
    // an earlier test left behind.
    editor::ROOTENTRIES = 0;
    editor::MAXOFFSET = 4607;
    editor::FATBUF1.fill(0x5A);
    editor::FATBUF2.fill(0x5A);
    editor::unreadable_sectors = {};
  }
  void queue(std::string_view script) {
    for (const uint16_t k : fixture::keys(script)) {
      machine_.keys.push_back(k);
    }
  }
  /// The page shown while the one key was awaited.
  const Page& page_at_key() const { return machine_.pages_at_keys.back(); }

  platform::MemoryMachine machine_;
};

}  // namespace window_pictures
