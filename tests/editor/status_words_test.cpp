// The status word on row 22 keeps its meaning without colour: "Different FATs" takes an
// attribute that a monochrome terminal shows unlike "Identical FATs".
#include <gtest/gtest.h>

#include "editor.h"
#include "fixture.h"

namespace {

TEST(StatusWords, DifferentFatsStandsOutWithoutColour) {
  struct Case {
    uint8_t mode;
    bool differ;
    const char* word;
    uint8_t attr;
  };
  const Case kCases[] = {
      {3, false, "Identical FATs", 0x7F}, {3, true, "Different FATs", 0x7F},
      {7, false, "Identical FATs", 0x7F}, {7, true, "Different FATs", 0x4F},
      {2, false, "Identical FATs", 0x7F}, {2, true, "Different FATs", 0x4F},
  };
  for (const Case& c : kCases) {
    fixture::Floppy f;
    std::vector<uint8_t> image = fixture::make_image(f);
    if (c.differ) {
      image[fixture::fat_offset(f, 2) + 5] ^= 0xFF;
    }
    fixture::Rig rig(image);
    rig.machine.mode = c.mode;
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(platform::page_row(22).substr(63, 14), c.word) << int{c.mode};
    for (int col = 64; col <= 77; ++col) {
      EXPECT_EQ(platform::page_attr(22, col), c.attr) << "mode " << int{c.mode} << " col " << col;
    }
  }
}

}  // namespace
