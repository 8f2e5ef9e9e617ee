// Both copies damaged in different files, in the editor: F7 advises the merge and names the
// copy each file comes from, F10 merges both buffers, F2 saves them, --repair writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "editor.h"
#include "fixture.h"

namespace {

// A 1.44 MB disk with /A.TXT in clusters 2 and 3 and /B.TXT in 4 and 5, 1024 bytes each.
// `a_broken` and `b_broken` say which copies break a file (bit 0 copy 1, bit 1 copy 2):
// /A.TXT has entry 3 freed in copy 1 and entry 2 in copy 2, /B.TXT entry 5 in either.
std::vector<uint8_t> disk_with_two_files(int a_broken, int b_broken) {
  const fixture::Floppy f;
  std::vector<uint8_t> image = fixture::make_image(f);
  for (int copy = 1; copy <= 2; ++copy) {
    const std::size_t at = fixture::fat_offset(f, copy);
    // Clearing all nine sectors of the copy leaves every entry past the first six free, so the two
    // files are the only chains on the disk.
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), 9 * 512, 0);
    // Copy 1 tests bit 0 and copy 2 bit 1, so a value of 3 breaks the file in both copies.
    const int bit = 1 << (copy - 1);
    // Entries 0..5: F0h media, FFFh, 003h, FFFh, 005h, FFFh.
    const uint8_t e2 = copy == 2 && (a_broken & bit) != 0 ? 0x00 : 0x03;
    // /A.TXT breaks at a different entry in each copy, so even with both copies damaged their
    // contents still differ.
    const uint8_t e3 = copy == 1 && (a_broken & bit) != 0 ? 0x00 : 0xFF;
    const uint8_t e5 = (b_broken & bit) != 0 ? 0x00 : 0xFF;
    // FAT12 packs two 12-bit entries into three bytes, low byte first. Bytes 03 F0 FF give entry 2
    // = 003h and entry 3 = FFFh; with e3 = 0 they become 03 00 00, which leaves entry 2 alone and
    // frees entry 3.
    const uint8_t entries[] = {0xF0,
                               0xFF,
                               0xFF,
                               e2,
                               static_cast<uint8_t>(e3 & 0xF0),
                               e3,
                               0x05,
                               static_cast<uint8_t>(e5 & 0xF0),
                               e5};
    std::copy(std::begin(entries), std::end(entries),
              image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // Where a third copy would begin, right behind copy 2, is where the root directory starts.
  const std::size_t root = fixture::fat_offset(f, 3);
  // The 14 sectors hold 224 entries of 32 bytes; zeroed ones mark the end of the directory after
  // the two files.
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(root), 14 * 512, 0);
  const char* names[] = {"A       TXT", "B       TXT"};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t entry = root + 32 * i;
    std::copy_n(names[i], 11, image.begin() + static_cast<std::ptrdiff_t>(entry));
    image[entry + 11] = 0x20;
    // Gives cluster 2 for /A.TXT and 4 for /B.TXT, the heads of the chains built above.
    image[entry + 26] = static_cast<uint8_t>(2 + 2 * i);  // first cluster
    image[entry + 29] = 0x04;                             // 1024 bytes
  }
  return image;
}

// Columns count from 1 and both ends are included, so columns 3 to 52 give 50 characters starting
// at index 2.
std::string cells(const std::vector<uint8_t>& page, int row, int first, int last) {
  return platform::page_row(page, row).substr(static_cast<std::size_t>(first - 1),
                                              static_cast<std::size_t>(last - first + 1));
}

// With arguments 1 and 2, copy 1 has lost the end of /A.TXT and copy 2 the end of /B.TXT. Each
// copy therefore still has three clusters in use, and each file is whole in the other copy.
TEST(MergeKeys, F7AdvisesTheMergeAndNamesTheCopyOfEachFile) {
  fixture::Rig rig(disk_with_two_files(1, 2), "F7");
  EXPECT_EQ(rig.run(), -1);
  // A page is kept at each wait for a key, so the last one shows the screen after F7 has been
  // handled.
  const std::vector<uint8_t>& page = rig.machine.pages_at_keys.back();
  const char* kRows[] = {
      "Verdict : merge",
      "FAT 1   : 1 problem, 2 files, 0 directories, 3 clusters in use",
      "FAT 2   : 1 problem, 2 files, 0 directories, 3 clusters in use",
      "Advice  : F10 merges: each file from the copy that has it whole",
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
      "/A.TXT from FAT 2",
      "/B.TXT from FAT 1",
      "FAT 1: /A.TXT: chain ends in a free entry at cluster 3",
  };
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const std::string row(kRows[i]);
    // The comparison covers only the length of the expected text, starting at column 4 of row 3;
    // what follows it on the row is not checked.
    EXPECT_EQ(cells(page, 3 + static_cast<int>(i), 4, 3 + static_cast<int>(row.size())), row)
        << "row " << 3 + i;
  }
}

TEST(MergeKeys, F10MergesBothBuffersAndF2SavesThem) {
  struct Case {
    const char* keys;
    const char* row23;  // after the last key, from column 3
    bool merged;
    bool saved;
  };
  const Case kCases[] = {
      {"F10", "merged: 1 file from FAT 1, 1 from FAT 2", true, false},
      {"F10 F2", "FATs saved", true, true},
      // The notice lasts until the next key.
      {"F10 Right", "", true, false},
  };
  // The same disk without damage is what a correct merge must produce, byte for byte.
  const std::vector<uint8_t> whole = disk_with_two_files(0, 0);
  for (const Case& c : kCases) {
    const std::vector<uint8_t> image = disk_with_two_files(1, 2);
    fixture::Rig rig(image, c.keys);
    EXPECT_EQ(rig.run(), -1) << c.keys;
    const std::string row = c.row23;
    // Padding to the full 50 cells makes the test fail if part of a longer, older notice stays on
    // the row.
    EXPECT_EQ(cells(rig.machine.pages_at_keys.back(), 23, 3, 52),
              row + std::string(50 - row.size(), ' '))
        << c.keys;
    const fixture::Floppy f;
    const auto fat1 = whole.begin() + static_cast<std::ptrdiff_t>(fixture::fat_offset(f, 1));
    // Only the first nine sectors are compared, as that is the size of one copy on this disk.
    EXPECT_TRUE(std::equal(editor::FATBUF1.begin(), editor::FATBUF1.begin() + 9 * 512, fat1))
        << c.keys;
    EXPECT_EQ(editor::FATBUF1 == editor::FATBUF2, c.merged) << c.keys;
    // The merge itself marks the buffers as changed, and a save clears the mark; moving the cursor
    // does not.
    EXPECT_EQ(editor::CHANGED, c.merged && !c.saved) << c.keys;
    // F10 works in memory only, so the disk keeps its damaged copies until F2 writes both.
    EXPECT_EQ(rig.drive_a().bytes(), c.saved ? whole : image) << c.keys;
  }
}

TEST(MergeKeys, F10WithoutAMergeSaysWhyAndChangesNothing) {
  struct Case {
    int a_broken;
    int b_broken;
    const char* row23;
  };
  // Three different reasons: no damage at all; damage in copy 1 only, where copying FAT 2 over it
  // is enough; and /A.TXT broken in both copies, at entry 3 in one and entry 2 in the other, so
  // neither can supply it.
  const Case kCases[] = {
      {0, 0, "no merge: the copies are identical"},
      {1, 0, "no merge: F4 copies FAT 2 over FAT 1"},
      {3, 0, "no merge: /A.TXT is whole in neither copy"},
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> image = disk_with_two_files(c.a_broken, c.b_broken);
    fixture::Rig rig(image, "F10");
    EXPECT_EQ(rig.run(), -1) << c.row23;
    const std::string row = c.row23;
    EXPECT_EQ(cells(rig.machine.pages_at_keys.back(), 23, 3, 52),
              row + std::string(50 - row.size(), ' '));
    EXPECT_FALSE(editor::CHANGED) << c.row23;
    const fixture::Floppy f;
    for (int copy = 1; copy <= 2; ++copy) {
      const auto at = image.begin() + static_cast<std::ptrdiff_t>(fixture::fat_offset(f, copy));
      // Each buffer must still match its own copy on the disk, since in two of the cases the
      // copies differ from each other.
      const editor::FATTYPE& buffer = copy == 1 ? editor::FATBUF1 : editor::FATBUF2;
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 9 * 512, at)) << c.row23;
    }
    EXPECT_EQ(rig.drive_a().bytes(), image) << c.row23;
  }
}

TEST(MergeKeys, RepairWritesTheMergeThroughTheCheckedSave) {
  fixture::Rig repair(disk_with_two_files(1, 2));
  EXPECT_EQ(repair.run({"--repair", "--no-backup", "A:"}), 1);
  EXPECT_EQ(repair.machine.output.back(), "repaired: merged: 1 file from FAT 1, 1 from FAT 2");
  EXPECT_EQ(repair.drive_a().bytes(), disk_with_two_files(0, 0));

  const std::vector<uint8_t> same_file = disk_with_two_files(3, 0);
  fixture::Rig undecided(same_file);
  EXPECT_EQ(undecided.run({"--repair", "--no-backup", "A:"}), 4);
  EXPECT_EQ(undecided.drive_a().bytes(), same_file);
  const auto& r = undecided.drive_a().requests();
  // Equal bytes alone would not rule out a write of unchanged data, so the requests themselves are
  // counted.
  EXPECT_EQ(std::count_if(r.begin(), r.end(),
                          [](const auto& q) { return q.op == platform::DiskOp::kWrite; }),
            0);
}

}  // namespace
