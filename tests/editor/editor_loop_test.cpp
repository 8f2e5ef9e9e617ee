// The editor loop driven by keys through the whole program: cursor and window movement,
// copying, saving and the byte field.
#include <gtest/gtest.h>

#include "editor.h"
#include "fixture.h"

namespace {

std::string repeat(const std::string& key, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += key + " ";
  }
  return s;
}

// Runs the program on a 1.44 MB image until the keys run out in the editor loop.
struct Session {
  fixture::Rig rig;
  explicit Session(const std::string& script, std::vector<uint8_t> image = fixture::make_image())
      : rig(std::move(image), script) {
    status = rig.run();
  }
  int status = 0;
};

// Blank pane line: every hex and character column of the row holds a blank.
bool line_blank(int row) {
  for (int col = 5; col <= 77; ++col) {
    if (platform::page_char(row, col) != ' ') {
      return false;
    }
  }
  return true;
}

TEST(EditorLoop, CursorAndWindowMoves) {
  struct Case {
    std::string keys;
    int16_t offset, window;
  };
  const Case kCases[] = {
      {repeat("Right", 5) + "Up", 0, 0},
      {"End " + repeat("Left", 7) + "Down", 4607, 4480},
      {"Left", 0, 0},
      {"Up", 0, 0},
      {"End Right", 4607, 4480},
      {"End Down", 4607, 4480},
      {repeat("Down", 7) + repeat("Right", 15), 127, 0},
      {repeat("Down", 7) + repeat("Right", 16), 128, 16},
      {"End", 4607, 4480},
      {"End " + repeat("Up", 8) + "PgDn", 4607, 4480},
      {"End " + repeat("Up", 12) + repeat("Left", 5) + "PgDn", 4538, 4528},
      {repeat("Down", 8) + repeat("Right", 12) + "PgUp", 12, -112},
      {repeat("Down", 8) + repeat("Right", 12) + "PgUp Up", 0, -112},
      {repeat("Down", 8) + repeat("Right", 12) + "PgUp Up Down", 16, -96},
      {repeat("Down", 8) + "PgUp", 0, 0},
      {"PgDn PgDn Home", 0, 0},
      {"End PgUp", 4479, 4352},
      {"Down Ctrl+A", 32, 0},
      {"Right Alt+X Alt+X", 3, 0},
      {"Ctrl+A", 0, 0},  // before any key, a key without a class does nothing
  };
  for (const Case& c : kCases) {
    Session s(c.keys);
    EXPECT_EQ(s.status, -1) << c.keys;
    EXPECT_EQ(editor::OFFSET, c.offset) << c.keys;
    EXPECT_EQ(editor::WINDOFFSET, c.window) << c.keys;
  }
}

TEST(EditorLoop, WindowReachingPastEitherEndShowsBlankLinesUntilItMoves) {
  {
    Session s(repeat("Down", 8) + repeat("Right", 12) + "PgUp Up");
    for (int row = 3; row <= 9; ++row) {
      EXPECT_TRUE(line_blank(row)) << "row " << row;
      EXPECT_TRUE(line_blank(row + 10)) << "row " << row + 10;
    }
    EXPECT_EQ(platform::page_char(10, 5), 'F');  // offset 0 holds F0h
    EXPECT_EQ(platform::page_char(10, 6), '0');
  }
  {
    Session s("End " + repeat("Up", 12) + repeat("Left", 5) + "PgDn Down");
    EXPECT_EQ(editor::OFFSET, 4554);
    EXPECT_EQ(editor::WINDOFFSET, 4528);
    for (int row = 3; row <= 10; ++row) {
      EXPECT_EQ(line_blank(row), row >= 8) << "row " << row;
      EXPECT_EQ(line_blank(row + 10), row >= 8) << "row " << row + 10;
    }
  }
}

TEST(EditorLoop, RightAtTheEndOfTheWindowScrollsBothPanesByOneLine) {
  std::vector<uint8_t> image = fixture::make_image();
  Session s(repeat("Down", 7) + repeat("Right", 16), image);
  // Row 3 now shows offsets 16..31, row 10 offsets 128..143, in both panes: the image
  // holds 73h at offset 16 and 83h at offset 128.
  ASSERT_EQ(image[512 + 16], 0x73);
  ASSERT_EQ(image[512 + 128], 0x83);
  for (const int row : {3, 13}) {
    EXPECT_EQ(platform::page_row(row).substr(4, 2), "73") << row;
    EXPECT_EQ(platform::page_char(row + 7, 62 + 0), 0x83) << row + 7;
    EXPECT_EQ(platform::page_row(row + 7).substr(4, 2), "83") << row + 7;
  }
  EXPECT_EQ(platform::page_attr(10, 5), 62);  // the cursor on offset 128, copies agree
  EXPECT_EQ(platform::page_attr(3, 5), 31);
}

TEST(EditorLoop, TabTwiceReturnsToPaneOneOnTheSameOffset) {
  Session s("Down Right Tab Tab");
  EXPECT_EQ(editor::ACTIVEFAT, 1);
  EXPECT_EQ(editor::OFFSET, 17);
  EXPECT_EQ(platform::page_char(2, 1), 201);   // double frame on pane 1
  EXPECT_EQ(platform::page_char(12, 1), 218);  // single frame on pane 2
}

TEST(EditorLoop, F3MakesTheCopiesIdenticalInMemoryOnly) {
  fixture::Floppy f;
  std::vector<uint8_t> image = fixture::make_image(f);
  image[fixture::fat_offset(f, 2) + 5] ^= 0xFF;
  {
    Session before(repeat("Right", 5), image);
    EXPECT_EQ(platform::page_attr(3, 5 + 15), 78);  // the cursor where the copies differ
    EXPECT_EQ(platform::page_row(22).substr(63, 14), "Different FATs");
  }
  Session s(repeat("Right", 5) + "F3", image);
  EXPECT_EQ(editor::FATBUF2, editor::FATBUF1);
  EXPECT_TRUE(editor::CHANGED) << "a copy that changed a byte is a change to save";
  EXPECT_TRUE(editor::EQUAL);
  EXPECT_EQ(platform::page_row(22).substr(63, 14), "Identical FATs");
  EXPECT_EQ(platform::page_attr(3, 5 + 15), 62);
  EXPECT_EQ(s.rig.drive_a().bytes(), image) << "F3 writes nothing";
}

TEST(EditorLoop, ACopyThatChangesABytesAsksOnLeaving) {
  fixture::Floppy f;
  std::vector<uint8_t> differing = fixture::make_image(f);
  differing[fixture::fat_offset(f, 2) + 5] ^= 0xFF;
  std::vector<uint8_t> repaired = differing;
  repaired[fixture::fat_offset(f, 2) + 5] ^= 0xFF;
  struct Case {
    const char* keys;
    bool copies_differ;
    int status;  // -1: waiting at the save question
    bool written;
  };
  const Case kCases[] = {
      {"F3 Esc", true, -1, false},  {"F4 Esc", true, -1, false},
      {"F3 Esc n", true, 0, false}, {"F3 Esc y", true, 0, true},
      {"F3 F2 Esc", true, 0, true}, {"F3 Esc Esc Esc n", true, 0, false},
      {"F3 Esc", false, 0, false},  {"F4 Esc", false, 0, false},
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> image = c.copies_differ ? differing : fixture::make_image(f);
    Session s(c.keys, image);
    EXPECT_EQ(s.status, c.status) << c.keys << " differ=" << c.copies_differ;
    EXPECT_EQ(s.rig.drive_a().bytes(), c.written ? repaired : image)
        << c.keys << " differ=" << c.copies_differ;
  }
}

TEST(EditorLoop, EscAtTheSaveQuestionGoesBackWithTheScreenAsItWas) {
  fixture::Rig rig(fixture::make_image(), "Return 4 2 Return Esc Esc");
  EXPECT_EQ(rig.run(), -1);
  const auto& pages = rig.machine.pages_at_keys;
  // Pages: byte field twice, Return, loop, question, loop again after Esc.
  ASSERT_GE(pages.size(), 3U);
  const std::vector<uint8_t>& before_esc = pages[pages.size() - 3];
  const std::vector<uint8_t>& question = pages[pages.size() - 2];
  EXPECT_EQ(platform::page_row(question, 12).substr(27, 24), "FATs changed. Save (Y/N)");
  EXPECT_EQ(pages.back(), before_esc);
  EXPECT_TRUE(editor::CHANGED);
  EXPECT_EQ(rig.drive_a().requests().size(), 4U) << "only the four reads";
}

TEST(EditorLoop, AGoodSaveSaysSoUntilTheNextKey) {
  fixture::Rig rig(fixture::make_image(), "Return 4 2 Return F2 Right");
  EXPECT_EQ(rig.run(), -1);
  const auto& pages = rig.machine.pages_at_keys;
  ASSERT_GE(pages.size(), 2U);
  const std::vector<uint8_t>& after_save = pages[pages.size() - 2];
  EXPECT_EQ(platform::page_row(after_save, 23).substr(0, 14), "  FATs saved  ");
  EXPECT_EQ(after_save[platform::cell_offset(23, 3) + 1], 112);
  EXPECT_EQ(platform::page_row(pages.back(), 23).substr(0, 14), "              ");
}

TEST(EditorLoop, AFailedSaveNotFollowedByAGoodOneEndsWithStatus1) {
  struct Case {
    const char* keys;
    int status;
  };
  const Case kCases[] = {
      {"F3 F2 Esc Esc n", 1},   // failed, then left without saving
      {"F3 F2 Esc F2 Esc", 0},  // failed, then saved
      {"F3 F2 Esc F2 Esc Esc y", 0},
  };
  for (const Case& c : kCases) {
    fixture::Floppy f;
    std::vector<uint8_t> image = fixture::make_image(f);
    image[fixture::fat_offset(f, 2) + 5] ^= 0xFF;
    fixture::Rig rig(image, c.keys);
    rig.drive_a().fail_next(platform::DiskOp::kWrite, platform::kDiskIoError);
    EXPECT_EQ(rig.run(), c.status) << c.keys;
    EXPECT_EQ(rig.machine.diagnostics,
              std::vector<std::string>{"FAT copy 1 was not written to A:; I/O error"})
        << c.keys;
  }
}

TEST(EditorLoop, F2WritesCopyOneThenCopyTwoAndNothingElse) {
  fixture::Floppy f;
  std::vector<uint8_t> image = fixture::make_image(f);
  Session s("Down Down Return 4 2 Return F2", image);
  EXPECT_FALSE(editor::CHANGED);
  const auto& r = s.rig.drive_a().requests();
  // After the four reads of the start, the boot sector and both copies read again to
  // check them, the root directory read for the backup, then both copies written.
  struct Expected {
    platform::DiskOp op;
    uint8_t sector, count;
  };
  const Expected kSave[] = {
      {platform::DiskOp::kRead, 1, 1},  {platform::DiskOp::kRead, 2, 9},
      {platform::DiskOp::kRead, 11, 9}, {platform::DiskOp::kRead, 20, 14},
      {platform::DiskOp::kWrite, 2, 9}, {platform::DiskOp::kWrite, 11, 9},
  };
  ASSERT_EQ(r.size(), 4U + std::size(kSave));
  for (std::size_t i = 0; i < std::size(kSave); ++i) {
    EXPECT_EQ(r[4 + i].op, kSave[i].op) << "transfer " << 4 + i;
    EXPECT_EQ(r[4 + i].sector, kSave[i].sector) << "transfer " << 4 + i;
    EXPECT_EQ(r[4 + i].count, kSave[i].count) << "transfer " << 4 + i;
  }
  image[fixture::fat_offset(f, 1) + 32] = 0x42;
  EXPECT_EQ(s.rig.drive_a().bytes(), image);
}

TEST(EditorLoop, FailedSaveShowsTheErrorAndKeepsTheChange) {
  fixture::Rig rig(fixture::make_image(), "Return 4 2 Return F2 Esc");
  rig.drive_a().fail_next(platform::DiskOp::kWrite, platform::kDiskWriteProtected);
  const std::vector<uint8_t> image = rig.drive_a().bytes();
  EXPECT_EQ(rig.run(), -1);
  // The error window waited for the Esc, which closed it and did not end the loop: the
  // loop's next wait is the last page, the window's wait the one before it.
  ASSERT_GE(rig.machine.pages_at_keys.size(), 2U);
  const std::vector<uint8_t>& page =
      rig.machine.pages_at_keys[rig.machine.pages_at_keys.size() - 2];
  std::string row13;
  for (int col = 28; col < 28 + 20; ++col) {
    row13.push_back(static_cast<char>(page[platform::cell_offset(13, col)]));
  }
  EXPECT_EQ(row13, "Error writing FATs !");
  EXPECT_TRUE(editor::CHANGED);
  // Copy 1's write failed; copy 2's went through with the buffer unchanged there.
  EXPECT_EQ(rig.drive_a().bytes(), image);
}

TEST(EditorLoop, ByteField) {
  struct Case {
    std::string keys;  // after the Return that opens the field on offset 3
    uint8_t stored;
    bool changed;
  };
  const Case kCases[] = {
      {"Return", 0x3C, true},          {"7 f Return", 0x7F, true},
      {"G Return", 0x3C, false},       {"Del Return", 0x3C, false},
      {"Del Del Return", 0x3C, false}, {"Backspace Right Backspace Return", 0x3C, false},
      {"Space Return", 0x3C, false},   {"Right 9 Return", 0x39, true},
      {"Ins a Return", 0xA3, true},    {"End Home 1 Return", 0x1C, true},
      {"Ctrl+A", 0x3C, true},          {"Up PgDn F5 Tab Return", 0x3C, true},
  };
  for (const Case& c : kCases) {
    fixture::Floppy f;
    std::vector<uint8_t> image = fixture::make_image(f);
    image[fixture::fat_offset(f, 1) + 3] = 0x3C;
    image[fixture::fat_offset(f, 2) + 3] = 0x3C;
    Session s("Right Right Right Return " + c.keys, image);
    EXPECT_EQ(editor::FATBUF1[3], c.stored) << c.keys;
    EXPECT_EQ(editor::FATBUF2[3], 0x3C) << c.keys << ": copy 2 is not the active copy";
    EXPECT_EQ(editor::CHANGED, c.changed) << c.keys;
    EXPECT_EQ(editor::OFFSET, 3) << c.keys;
  }
}

TEST(EditorLoop, ByteFieldOpensOverTheCursorDigitsOfTheActivePane) {
  struct Case {
    int active;
    std::string keys;  // to the byte
    std::size_t offset;
    int row, col;  // of the field's first digit
  };
  // Bytes 8 to 15 of a line stand four columns further right, past the " - " gap.
  const Case kCases[] = {
      {1, "", 0, 3, 5},
      {1, "Down " + repeat("Right", 3), 19, 4, 14},
      {1, repeat("Right", 7), 7, 3, 26},
      {1, repeat("Right", 8), 8, 3, 33},
      {1, "Down " + repeat("Right", 9), 25, 4, 36},
      {1, repeat("Right", 15), 15, 3, 54},
      {2, "Tab Down " + repeat("Right", 3), 19, 14, 14},
      {2, "Tab Down Down " + repeat("Right", 8), 40, 15, 33},
      {2, "Tab " + repeat("Right", 15), 15, 13, 54},
  };
  for (const Case& c : kCases) {
    fixture::Floppy f;
    std::vector<uint8_t> image = fixture::make_image(f);
    image[fixture::fat_offset(f, c.active) + c.offset] = 0x3C;
    Session s(c.keys + " Return 4 2 Return", image);
    // The field's first wait (before 4, 2, Return and the loop's next key): 3C in white
    // on black over the byte's digits, the cursor on the first.
    const auto& pages = s.rig.machine.pages_at_keys;
    ASSERT_GE(pages.size(), 4U) << c.keys;
    const std::vector<uint8_t>& field = pages[pages.size() - 4];
    const auto cell = [&](int col) { return platform::cell_offset(c.row, col); };
    EXPECT_EQ(field[cell(c.col)], '3') << c.keys;
    EXPECT_EQ(field[cell(c.col + 1)], 'C') << c.keys;
    for (int col = 5; col <= 77; ++col) {
      const bool in_field = col == c.col || col == c.col + 1;
      EXPECT_EQ(field[cell(col) + 1] == 15, in_field) << c.keys << ", column " << col;
    }
    const auto& displays = s.rig.machine.displays_at_keys;
    const platform::Display& d = displays[displays.size() - 4];
    EXPECT_EQ(d.cursor_row + 1, c.row) << c.keys;
    EXPECT_EQ(d.cursor_col + 1, c.col) << c.keys;
    const editor::FATTYPE& edited = c.active == 1 ? editor::FATBUF1 : editor::FATBUF2;
    const editor::FATTYPE& other = c.active == 1 ? editor::FATBUF2 : editor::FATBUF1;
    EXPECT_EQ(edited[c.offset], 0x42) << c.keys;
    EXPECT_EQ(other[c.offset], image[fixture::fat_offset(f, 3 - c.active) + c.offset]) << c.keys;
  }
}

TEST(EditorLoop, EscInTheByteFieldStoresTheTextAndEndsTheLoop) {
  fixture::Rig rig(fixture::make_image(), "Return 0 0 Esc");
  EXPECT_EQ(rig.run(), -1);  // the save question now waits for its answer
  EXPECT_EQ(editor::FATBUF1[0], 0x00);
  EXPECT_TRUE(editor::CHANGED);
  EXPECT_EQ(rig.drive_a().requests().size(), 4U);
}

}  // namespace

namespace {

// The media byte at offset 0 is the difference seen most often (a disk reformatted to
// another size keeps its old copy); the search back reaches it like any other.
TEST(EditorLoop, F8AndShiftF8GoToTheNextAndPreviousDifference) {
  const fixture::Floppy f;
  const auto differing_at = [&](std::initializer_list<std::size_t> offsets) {
    std::vector<uint8_t> image = fixture::make_image(f);
    for (const std::size_t at : offsets) {
      image[fixture::fat_offset(f, 2) + at] ^= 0x5A;
    }
    return image;
  };
  const std::vector<uint8_t> kInside = differing_at({5, 700, 4607});
  const std::vector<uint8_t> kAtZero = differing_at({0, 700});
  struct Case {
    const std::vector<uint8_t>* image;
    const char* keys;
    int16_t offset;
    int16_t window;
    bool none_left;
  };
  const Case kCases[] = {
      {&kInside, "F8", 5, 0, false},
      {&kInside, "F8 F8", 700, 688, false},
      {&kInside, "F8 F8 F8", 4607, 4480, false},
      {&kInside, "F8 F8 F8 F8", 4607, 4480, true},
      {&kInside, "Shift+F8", 0, 0, true},
      {&kInside, "End Shift+F8", 700, 688, false},
      {&kInside, "End Shift+F8 Shift+F8", 5, 0, false},
      {&kInside, "Down F8", 700, 688, false},     // from offset 16, past the first
      {&kInside, "Right Right F8", 5, 0, false},  // inside the window: it stays
      {&kAtZero, "Right Shift+F8", 0, 0, false},
      {&kAtZero, "Down Down Right Shift+F8", 0, 0, false},
      {&kAtZero, "End Shift+F8 Shift+F8", 0, 0, false},  // from the last window to the first
      {&kAtZero, "End Shift+F8 Shift+F8 Shift+F8", 0, 0, true},
      {&kAtZero, "F8", 700, 688, false},  // from offset 0: the one under the cursor is not next
  };
  for (const Case& c : kCases) {
    const char* const disk = c.image == &kInside ? "5, 700, 4607: " : "0, 700: ";
    Session s(c.keys, *c.image);
    EXPECT_EQ(editor::OFFSET, c.offset) << disk << c.keys;
    EXPECT_EQ(editor::WINDOFFSET, c.window) << disk << c.keys;
    EXPECT_EQ(platform::page_row(23).substr(2, 21),
              c.none_left ? "no further difference" : std::string(21, ' '))
        << disk << c.keys;
  }
  // The notice stays until the next key.
  Session s("Shift+F8 Right", kInside);
  EXPECT_EQ(platform::page_row(23).substr(2, 21), std::string(21, ' '));
  EXPECT_EQ(editor::OFFSET, 1);
}

}  // namespace
