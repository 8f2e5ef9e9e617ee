// A memory machine with the screen unit started on it, and ways to look at its segment.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "memory_machine.h"
#include "vzscreen.h"

namespace screen_bench {

/// Installs `machine` in `mode` and runs VZINIT on it.
inline void start(platform::MemoryMachine& machine, uint8_t mode = 3) {
  machine.mode = mode;
  platform::install(&machine);
  vzscreen::VZINIT();
}

/// The whole 64 KiB segment of the page, as it is now.
inline std::vector<uint8_t> segment() {
  const platform::Segment& s = platform::video_segment(vzscreen::VIDEOSEG);
  return {s.begin(), s.end()};
}

/// Byte offsets where two segment copies differ.
inline std::vector<std::size_t> changed_bytes(const std::vector<uint8_t>& before,
                                              const std::vector<uint8_t>& after) {
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i] != after[i]) {
      changed.push_back(i);
    }
  }
  return changed;
}

/// Cell index, from 0, of (row, col).
inline uint16_t cell_index(int row, int col) {
  return static_cast<uint16_t>((row - 1) * 80 + (col - 1));
}

/// Character of a cell from its column and attribute from its row, so that every cell of
/// the page differs from every other one: 0x20 + col and row.
inline uint8_t pattern_char(int /*row*/, int col) { return static_cast<uint8_t>(0x20 + col); }
inline uint8_t pattern_attr(int row, int /*col*/) { return static_cast<uint8_t>(row); }

/// Paints the pattern into every visible cell, directly into the segment.
inline void paint_pattern() {
  platform::Segment& s = platform::video_segment(vzscreen::VIDEOSEG);
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      s[cell_index(row, col) * 2U] = pattern_char(row, col);
      s[cell_index(row, col) * 2U + 1] = pattern_attr(row, col);
    }
  }
}

/// The glyphs of the rectangle of `rows` x `cols` cells at (`row`, `col`) of `page` (a
/// segment copy), each row a line after a line feed, so that it compares with a raw
/// string literal that starts on the line after its opening.
inline std::string glyphs(const std::vector<uint8_t>& page, int row, int col, int rows, int cols) {
  std::string text;
  for (int r = row; r < row + rows; ++r) {
    text += '\n';
    for (int c = col; c < col + cols; ++c) {
      text += platform::cp437_glyph(page[cell_index(r, c) * 2U]);
    }
  }
  return text + '\n';
}

/// The attributes of the same rectangle as the letters `legend` gives them; '?' for any
/// other attribute.
inline std::string attributes(const std::vector<uint8_t>& page, int row, int col, int rows,
                              int cols, std::initializer_list<std::pair<uint8_t, char>> legend) {
  std::string text;
  for (int r = row; r < row + rows; ++r) {
    text += '\n';
    for (int c = col; c < col + cols; ++c) {
      char letter = '?';
      for (const auto& [attr, l] : legend) {
        if (attr == page[cell_index(r, c) * 2U + 1]) {
          letter = l;
        }
      }
      text += letter;
    }
  }
  return text + '\n';
}

/// A screen test: the memory machine in mode 3 with the screen unit started.
class ScreenTest : public testing::Test {
 protected:
  void SetUp() override { start(machine_); }
  void TearDown() override { platform::install(nullptr); }
  platform::MemoryMachine machine_;
};

}  // namespace screen_bench
