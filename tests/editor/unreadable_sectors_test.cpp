// A FAT copy with sectors that cannot be read: each sector is tried three times with a
// reset after every failure; when the other copy read whole the editor opens, a window
// names the unreadable sectors, their bytes are 00 and differ from the other copy, and
// F3 or F4 with F2 repairs them. Both copies incomplete: the program ends.
#include <gtest/gtest.h>

#include <algorithm>

#include "editor.h"
#include "fixture.h"
#include "window_pictures.h"

namespace {

using platform::DiskOp;

struct Bad {
  uint64_t lba;
  int times;  // 0: every read of it fails
};

// A 1.44 MB image whose copies differ at offset 1030 (in copy 1's third sector), so that a
// repair from the wrong copy shows.
struct Disk {
  fixture::Floppy floppy;
  std::vector<uint8_t> image = fixture::make_image(floppy);
  Disk() { image[fixture::fat_offset(floppy, 2) + 1030] ^= 0x55; }
  std::vector<uint8_t> copy(int n) const {
    const auto at = static_cast<std::ptrdiff_t>(fixture::fat_offset(floppy, n));
    return {image.begin() + at, image.begin() + at + 4608};
  }
};

std::string rows_of(const std::vector<uint8_t>& page, int first, int last, int col, int cols) {
  std::string text;
  for (int row = first; row <= last; ++row) {
    text += platform::page_row(page, row).substr(static_cast<std::size_t>(col - 1),
                                                 static_cast<std::size_t>(cols)) +
            "\n";
  }
  return text;
}

TEST(UnreadableSectors, WhichSectorsTheWindowNames) {
  struct Case {
    const char* what;
    std::vector<Bad> bad;
    std::vector<std::string> window;  // empty: no window, the editor opens as usual
  };
  const Case kCases[] = {
      {"copy 1's third sector fails once", {{3, 1}}, {}},
      // The one-transfer read and two tries fail; the third try reads it.
      {"it fails three times", {{3, 3}}, {}},
      {"it fails four times",
       {{3, 4}},
       {"FAT 1: sector 3 could not be read; its bytes show as 00"}},
      {"it always fails", {{3, 0}}, {"FAT 1: sector 3 could not be read; its bytes show as 00"}},
      {"two sectors of copy 1",
       {{3, 0}, {4, 0}},
       {"FAT 1: sectors 3, 4 could not be read; their bytes show as 00"}},
      {"copy 2's third sector",
       {{12, 0}},
       {"FAT 2: sector 12 could not be read; its bytes show as 00"}},
      {"the whole of copy 1",
       {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}},
       {"FAT 1: sectors 1, 2, 3, 4, 5, 6, 7, 8, 9", "could not be read; their bytes show as 00"}},
  };
  for (const Case& c : kCases) {
    const Disk disk;
    fixture::Rig rig(disk.image, "Space");
    for (const Bad& b : c.bad) {
      rig.drive_a().fail_read_at(b.lba, platform::kDiskIoError, b.times);
    }
    EXPECT_EQ(rig.run(), -1) << c.what << ": the editor waits for a key";
    // With the window the first key closes it, without it the editor takes it.
    const auto& pages = rig.machine.pages_at_keys;
    ASSERT_EQ(pages.size(), 2U) << c.what;
    if (c.window.empty()) {
      EXPECT_TRUE(std::equal(editor::FATBUF1.begin(), editor::FATBUF1.end(), disk.copy(1).begin()))
          << c.what;
      EXPECT_EQ(platform::page_row(pages[0], 22).substr(63, 14), "Different FATs") << c.what;
      continue;
    }
    std::size_t width = 0;
    for (const std::string& line : c.window) {
      width = std::max(width, line.size());
    }
    const int top = c.window.size() == 1 ? 13 : 12;
    const int col = 41 - static_cast<int>(width + 4) / 2 + 2;
    for (std::size_t i = 0; i < c.window.size(); ++i) {
      std::string line = c.window[i];
      line.resize(width, ' ');
      EXPECT_EQ(platform::page_row(pages[0], top + static_cast<int>(i))
                    .substr(static_cast<std::size_t>(col - 1), width),
                line)
          << c.what;
    }
    EXPECT_EQ(platform::page_row(pages[1], 13), platform::page_row(13)) << c.what;
  }
}

TEST(UnreadableSectors, TheWindowInItsFrame) {
  const Disk disk;
  fixture::Rig rig(disk.image, "Space");
  rig.drive_a().fail_read_at(3, platform::kDiskIoError);
  rig.drive_a().fail_read_at(4, platform::kDiskIoError);
  EXPECT_EQ(rig.run(), -1);
  ASSERT_EQ(rig.machine.pages_at_keys.size(), 2U);
  EXPECT_EQ("\n" + window_pictures::glyphs(rig.machine.pages_at_keys[0], {12, 8, 3, 67}), R"(
┌─────────────────────────────────────────────────────────────────┐
│  FAT 1: sectors 3, 4 could not be read; their bytes show as 00  │
└─────────────────────────────────────────────────────────────────┘
)");
}

TEST(UnreadableSectors, EachSectorIsTriedThreeTimesWithAResetAfterEveryFailure) {
  const Disk disk;
  fixture::Rig rig(disk.image, "Space");
  rig.drive_a().fail_read_at(3, platform::kDiskIoError);
  EXPECT_EQ(rig.run(), -1);
  struct Read {
    uint8_t sector, count, status;
  };
  // Boot sector twice; copy 1 whole; copy 1 sector by sector, the third three times;
  // copy 2 whole.
  const Read kReads[] = {
      {1, 1, 0x00}, {1, 1, 0x00}, {2, 9, 0x20}, {2, 1, 0x00},  {3, 1, 0x00},
      {4, 1, 0x20}, {4, 1, 0x20}, {4, 1, 0x20}, {5, 1, 0x00},  {6, 1, 0x00},
      {7, 1, 0x00}, {8, 1, 0x00}, {9, 1, 0x00}, {10, 1, 0x00}, {11, 9, 0x00},
  };
  const auto& requests = rig.drive_a().requests();
  ASSERT_EQ(requests.size(), std::size(kReads));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].op, DiskOp::kRead) << "transfer " << i;
    EXPECT_EQ(requests[i].sector, kReads[i].sector) << "transfer " << i;
    EXPECT_EQ(requests[i].count, kReads[i].count) << "transfer " << i;
    EXPECT_EQ(requests[i].status, kReads[i].status) << "transfer " << i;
  }
  // A reset follows each of the four failures, before the next transfer.
  EXPECT_EQ(rig.drive_a().resets(), (std::vector<std::size_t>{3, 6, 7, 8}));
}

TEST(UnreadableSectors, TheBytesShowAs00AndDifferUntilRepaired) {
  const Disk disk;
  fixture::Rig rig(disk.image, "Space F6");
  rig.drive_a().fail_read_at(3, platform::kDiskIoError);
  EXPECT_EQ(rig.run(), -1);
  // Copy 1's third sector (offsets 1024..1535) is 00, the rest of it as on the disk.
  std::vector<uint8_t> expected = disk.copy(1);
  std::fill(expected.begin() + 1024, expected.begin() + 1536, 0);
  EXPECT_TRUE(std::equal(editor::FATBUF1.begin(), editor::FATBUF1.end(), expected.begin()));
  EXPECT_TRUE(std::equal(editor::FATBUF2.begin(), editor::FATBUF2.end(), disk.copy(2).begin()));
  const auto& pages = rig.machine.pages_at_keys;
  ASSERT_EQ(pages.size(), 3U);
  EXPECT_EQ(platform::page_row(pages[1], 22).substr(63, 14), "Different FATs");
  // Every byte of the sector counts as a difference, those that happen to be 00 in copy 2
  // too; the list starts at the sector's first offset.
  EXPECT_EQ(rows_of(pages[2], 7, 11, 27, 24),
            "Differences :  512      \n"
            "Offset    FAT-1    FAT-2\n"
            "\xC4\xC4\xC4\xC4\xC4\xC4    \xC4\xC4\xC4\xC4\xC4    \xC4\xC4\xC4\xC4\xC4\n"
            " 1024      $00      $" +
                editor::BYTETOHEX(disk.copy(2)[1024]).str() + " \n" + " 1025      $00      $" +
                editor::BYTETOHEX(disk.copy(2)[1025]).str() + " \n");
}

TEST(UnreadableSectors, F3OrF4ThenF2RepairsTheCopy) {
  struct Case {
    const char* what;
    uint64_t bad_lba;
    const char* keys;
    int good_copy;
  };
  const Case kCases[] = {
      {"copy 1 unreadable, F4 F2", 3, "Space F4 F2 Esc", 2},
      {"copy 2 unreadable, F3 F2", 12, "Space F3 F2 Esc", 1},
  };
  for (const Case& c : kCases) {
    const Disk disk;
    fixture::Rig rig(disk.image, c.keys);
    // Unreadable while the program reads it; the write then makes it good.
    rig.drive_a().fail_read_at(c.bad_lba, platform::kDiskIoError, 4);
    EXPECT_EQ(rig.run(), 0) << c.what;
    const auto& pages = rig.machine.pages_at_keys;
    ASSERT_EQ(pages.size(), 4U) << c.what;
    EXPECT_EQ(platform::page_row(pages[3], 22).substr(63, 14), "Identical FATs") << c.what;
    std::vector<uint8_t> expected = disk.image;
    const std::vector<uint8_t> good = disk.copy(c.good_copy);
    for (int n = 1; n <= 2; ++n) {
      std::copy(good.begin(), good.end(),
                expected.begin() + static_cast<std::ptrdiff_t>(fixture::fat_offset({}, n)));
    }
    EXPECT_EQ(rig.drive_a().bytes(), expected) << c.what;
  }
}

// The unreadable sector's bytes are 00 in both copies here, so only the mark can tell
// them apart: it stays through F3 (the copy is as unknown there as the one it came from)
// and a refused save, and goes with F4, which fills it from the whole copy.
TEST(UnreadableSectors, TheSectorDiffersUntilFilledFromTheOtherCopy) {
  struct Case {
    const char* what;
    const char* keys;
    bool equal;
  };
  const Case kCases[] = {
      {"as read", "Space", false},
      {"F3 from the incomplete copy", "Space F3 Home", false},
      {"F2 refused", "Space F2 Home Home", false},
      {"F4 then a good save", "Space F4 F2 Home", true},
  };
  for (const Case& c : kCases) {
    Disk disk;
    for (int n = 1; n <= 2; ++n) {
      const auto at = static_cast<std::ptrdiff_t>(fixture::fat_offset({}, n));
      std::fill(disk.image.begin() + at + 1024, disk.image.begin() + at + 1536, 0);
    }
    fixture::Rig rig(disk.image, c.keys);
    rig.drive_a().fail_read_at(3, platform::kDiskIoError, 4);
    EXPECT_EQ(rig.run(), -1) << c.what;
    EXPECT_EQ(editor::EQUAL, c.equal) << c.what;
    EXPECT_EQ(platform::page_row(22).substr(63, 14), c.equal ? "Identical FATs" : "Different FATs")
        << c.what;
  }
}

// A save never writes the 00s shown for a sector that could not be read: only F3 or F4
// filling it whole from the other copy lets it be written. Otherwise nothing is written,
// the reason names the copy and the sector, the save-failed window opens (F2) or the
// program ends with the drive error (the question), and the run's status is 1. From a key
// script the window naming the sector takes no key and its text goes to standard error;
// in a terminal it waits for its key.
TEST(UnreadableSectors, ASaveNeverWritesTheBytesShownForAnUnreadableSector) {
  constexpr const char* kNamed1 = "FAT 1: sector 3 could not be read; its bytes show as 00";
  constexpr const char* kNamed2 = "FAT 2: sector 12 could not be read; its bytes show as 00";
  constexpr const char* kRefused1 =
      "drive A: disk.img: FAT 1: sector 3 could not be read and was not replaced from FAT 2; "
      "nothing written";
  constexpr const char* kRefused2 =
      "drive A: disk.img: FAT 2: sector 12 could not be read and was not replaced from FAT 1; "
      "nothing written";
  struct Case {
    const char* what;
    uint64_t bad_lba;
    bool scripted;
    const char* keys;
    int status;
    int good_copy;  // 0: nothing written
    std::vector<std::string> diagnostics;
    bool drive_error = false;  // "Error writing drive A: !" ended the run
  };
  const Case kCases[] = {
      // The README's batch repair, on a disk whose copy 1 has an unreadable sector.
      {"script F4 F2 Esc", 3, true, "F4 F2 Esc", 0, 2, {kNamed1}},
      {"script F3 F2 Esc, copy 2", 12, true, "F3 F2 Esc", 0, 1, {kNamed2}},
      {"script F2 alone", 3, true, "F2 Space Esc", 1, 0, {kNamed1, kRefused1}},
      {"terminal F2 alone", 3, false, "Space F2 Space Esc", 1, 0, {kRefused1}},
      {"terminal F2 alone, copy 2", 12, false, "Space F2 Space Esc", 1, 0, {kRefused2}},
      // Offset 1024 is the first of copy 1's third sector: one byte edited there does not
      // make the other 511 real.
      {"an edit inside the sector, F2",
       3,
       true,
       "PgDn PgDn PgDn PgDn PgDn PgDn PgDn PgDn Return 4 2 Return F2 Space Esc n",
       1,
       0,
       {kNamed1, kRefused1}},
      {"an edit inside the sector, then the question",
       3,
       false,
       "Space PgDn PgDn PgDn PgDn PgDn PgDn PgDn PgDn Return 4 2 Return Esc y",
       1,
       0,
       {kRefused1},
       true},
      {"F3 from the incomplete copy, F2", 3, false, "Space F3 y F2 Space Esc n", 1, 0, {kRefused1}},
  };
  for (const Case& c : kCases) {
    const Disk disk;
    fixture::Rig rig(disk.image, c.keys);
    rig.machine.scripted = c.scripted;
    // Every read of it fails; a write would go through.
    rig.drive_a().fail_read_at(c.bad_lba, platform::kDiskIoError);
    EXPECT_EQ(rig.run(), c.status) << c.what;
    EXPECT_EQ(rig.machine.diagnostics, c.diagnostics) << c.what;
    const auto& pages = rig.machine.pages_at_keys;
    ASSERT_FALSE(pages.empty()) << c.what;
    // The first key the script holds is the editor's.
    EXPECT_EQ(platform::page_row(pages[0], 13).find("could not be read") == std::string::npos,
              c.scripted)
        << c.what;
    std::vector<uint8_t> expected = disk.image;
    if (c.good_copy != 0) {
      const std::vector<uint8_t> good = disk.copy(c.good_copy);
      for (int n = 1; n <= 2; ++n) {
        std::copy(good.begin(), good.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(fixture::fat_offset({}, n)));
      }
    } else {
      for (const auto& r : rig.drive_a().requests()) {
        EXPECT_EQ(r.op, DiskOp::kRead) << c.what;
      }
    }
    EXPECT_EQ(rig.drive_a().bytes(), expected) << c.what;
    EXPECT_EQ(rig.machine.output, c.drive_error
                                      ? std::vector<std::string>{"Error writing drive A: !"}
                                      : std::vector<std::string>{})
        << c.what;
  }
}

// With the sector 00 in both copies, F8 still finds it, and F4 filling it from the whole
// copy is a change that leaving asks to save.
TEST(UnreadableSectors, F8FindsTheSectorAndF4OverItIsAChange) {
  Disk disk;
  for (int n = 1; n <= 2; ++n) {
    const auto at = static_cast<std::ptrdiff_t>(fixture::fat_offset({}, n));
    std::fill(disk.image.begin() + at + 1024, disk.image.begin() + at + 1536, 0);
  }
  fixture::Rig rig(disk.image, "Space F8 F4 Esc");
  rig.drive_a().fail_read_at(3, platform::kDiskIoError);
  EXPECT_EQ(rig.run(), -1);  // the save question waits
  EXPECT_EQ(editor::OFFSET, 1024);
  EXPECT_TRUE(editor::CHANGED);
  EXPECT_NE(platform::page_row(12).find("FATs changed. Save"), std::string::npos)
      << platform::page_row(12);
  EXPECT_EQ(rig.drive_a().bytes(), disk.image);
}

TEST(UnreadableSectors, BothCopiesIncompleteEndTheProgram) {
  const Disk disk;
  fixture::Rig rig(disk.image, "Space F3 F2 Esc");
  rig.drive_a().fail_read_at(3, platform::kDiskIoError);
  rig.drive_a().fail_read_at(12, platform::kDiskIoError);
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.machine.output, std::vector<std::string>{"Error reading drive A: !"});
  EXPECT_TRUE(rig.machine.pages_at_keys.empty()) << "the editor opened";
  EXPECT_EQ(rig.drive_a().bytes(), disk.image);
  for (const auto& r : rig.drive_a().requests()) {
    EXPECT_EQ(r.op, DiskOp::kRead);
  }
}

}  // namespace
