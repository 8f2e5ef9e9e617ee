// Which copy is right, in the editor: the F7 window and the question F3 and F4 ask before a
// damaged copy goes over a consistent one, through the whole program on the memory machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "editor.h"
#include "fixture.h"

namespace {

// A 1.44 MB disk with one file, /A.TXT, of 1024 bytes in clusters 2 and 3; `damaged`
// (1 or 2, 0 for none) has entry 3 freed, so its chain ends in a free entry.
std::vector<uint8_t> disk_with_one_file(int damaged) {
  const fixture::Floppy f;
  std::vector<uint8_t> image = fixture::make_image(f);
  for (int copy = 1; copy <= 2; ++copy) {
    const std::size_t at = fixture::fat_offset(f, copy);
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), 9 * 512, 0);
    // Entries 0..3: F0h media, FFFh, 003h, FFFh.
    const bool freed = copy == damaged;
    const uint8_t entries[] = {0xF0,
                               0xFF,
                               0xFF,
                               0x03,
                               static_cast<uint8_t>(freed ? 0x00 : 0xF0),
                               static_cast<uint8_t>(freed ? 0x00 : 0xFF)};
    std::copy(std::begin(entries), std::end(entries),
              image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  const std::size_t root = fixture::fat_offset(f, 3);
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(root), 14 * 512, 0);
  const char name[] = "A       TXT";
  std::copy_n(name, 11, image.begin() + static_cast<std::ptrdiff_t>(root));
  image[root + 11] = 0x20;
  image[root + 26] = 2;     // first cluster
  image[root + 29] = 0x04;  // 1024 bytes
  return image;
}

// Row `row` of a kept page, columns `first`..`last` (from 1).
std::string cells(const std::vector<uint8_t>& page, int row, int first, int last) {
  return platform::page_row(page, row).substr(static_cast<std::size_t>(first - 1),
                                              static_cast<std::size_t>(last - first + 1));
}

TEST(CheckWindow, F7ShowsTheVerdictTheProblemsAndTheEntriesUnderTheCursor) {
  fixture::Bench bench(disk_with_one_file(1), "Right Right Right Right F7");
  EXPECT_EQ(bench.run(), -1);
  const std::vector<uint8_t>& page = bench.machine.pages_at_keys.back();
  // Literal rows of the window's inside, columns 4..60.
  const char* kRows[] = {
      "Verdict : copy2-over-1",
      "FAT 1   : 1 problem, 1 file, 0 directories, 1 cluster in use",
      "FAT 2   : consistent, 1 file, 0 directories, 2 clusters in use",
      "Advice  : F4 copies FAT 2 over FAT 1",
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
      "FAT 1: /A.TXT: chain ends in a free entry at cluster 3",
      "cluster 3: FAT 1 000 free (/A.TXT), FAT 2 FFF end (/A.TXT)",
  };
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const std::string row(kRows[i]);
    EXPECT_EQ(cells(page, 3 + static_cast<int>(i), 4, 3 + static_cast<int>(row.size())), row)
        << "row " << 3 + i;
  }
  // Offset 4 holds the high half of entry 2 and all of entry 3.
  EXPECT_EQ(cells(page, 19, 4, 59), "Offset 4: entries 2 and 3 \xC4 FAT 1 003 000, FAT 2 003 FFF");
  EXPECT_EQ(cells(page, 2, 37, 43), " CHECK ");
  // The root directory was read through the disk service: 1.44 MB, sector 19 is head 1,
  // sector 2.
  bool root_read = false;
  for (const auto& r : bench.drive_a().requests()) {
    root_read = root_read || (r.op == platform::DiskOp::kRead && r.cylinder == 0 && r.head == 1 &&
                              r.sector == 2 && r.count == 1);
  }
  EXPECT_TRUE(root_read);
}

TEST(CheckWindow, TheAnalysisRunsOnlyWhenAskedFor) {
  fixture::Bench bench(disk_with_one_file(1), "Down Tab F5 Esc F6 Esc");
  EXPECT_EQ(bench.run(), -1);
  EXPECT_EQ(bench.drive_a().requests().size(), 4U) << "the two boot reads and the two copies";
}

TEST(CheckWindow, CopyingADamagedCopyOverAConsistentOneAsksFirst) {
  struct Case {
    int damaged;
    const char* keys;
    bool asked;
    bool copied;
    bool waiting;  // the question is still on screen when the keys run out
  };
  const Case kCases[] = {
      {1, "F3 n", true, false, false},
      {1, "F3 N", true, false, false},
      {1, "F3 Esc", true, false, false},
      {1, "F3 y", true, true, false},
      {1, "F3 Y", true, true, false},
      // Only a character answers: any other key is ignored and the question stays.
      {1, "F3 Return", true, false, true},
      {1, "F3 F2", true, false, true},
      {1, "F3 Space Return F2 Alt+F7 Shift+F6 x Y", true, true, false},
      {1, "F3 F2 Return Esc", true, false, false},
      {1, "F4", false, true, false},  // the sound copy over the damaged one: at once
      {2, "F4 n", true, false, false},
      {2, "F4 y", true, true, false},
      {2, "F4 F2 Esc", true, false, false},
      {2, "F3", false, true, false},
      {0, "F3", false, false, false},  // identical copies: nothing to copy, nothing asked
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> image = disk_with_one_file(c.damaged);
    fixture::Bench bench(image, c.keys);
    EXPECT_EQ(bench.run(), -1) << c.keys << " damaged " << c.damaged;
    bool asked = false;
    for (const auto& page : bench.machine.pages_at_keys) {
      const std::string question = c.damaged == 1 ? "FAT 1 is damaged. Copy it over FAT 2 (Y/N)"
                                                  : "FAT 2 is damaged. Copy it over FAT 1 (Y/N)";
      asked = asked || platform::page_row(page, 12).find(question) != std::string::npos;
    }
    EXPECT_EQ(asked, c.asked) << c.keys << " damaged " << c.damaged;
    EXPECT_EQ(editor::FATBUF1 == editor::FATBUF2, c.copied || c.damaged == 0)
        << c.keys << " damaged " << c.damaged;
    EXPECT_EQ(editor::CHANGED, c.copied) << c.keys << " damaged " << c.damaged;
    // After the question, the screen is the editor's again.
    EXPECT_EQ(platform::page_row(12).find("is damaged") != std::string::npos, c.waiting) << c.keys;
    EXPECT_EQ(bench.drive_a().bytes(), image) << "nothing written";
  }
}

}  // namespace

namespace {

TEST(CheckCommand, AnUnreadableSectorIsNamedAndRepairedFromTheOtherCopy) {
  // Copy 2 starts at sector 10 of the disk; that sector never reads.
  fixture::Bench check(disk_with_one_file(0));
  check.drive_a().fail_read_at(10, platform::kDiskIoError);
  EXPECT_EQ(check.run({"--check", "A:"}), 4);
  ASSERT_GE(check.machine.output.size(), 2U);
  EXPECT_EQ(check.machine.output[0], "FAT 2: sector 10 could not be read; its bytes count as 00");
  EXPECT_EQ(check.machine.output[2], "verdict: copy1-over-2");

  const std::vector<uint8_t> image = disk_with_one_file(0);
  fixture::Bench repair(image);
  repair.drive_a().fail_read_at(10, platform::kDiskIoError);
  EXPECT_EQ(repair.run({"--repair", "--no-backup", "A:"}), 0);
  EXPECT_EQ(repair.machine.output.back(), "repaired: FAT 1 copied over FAT 2");
  EXPECT_EQ(repair.drive_a().bytes(), image) << "copy 2 written whole again from copy 1";
  const auto& r = repair.drive_a().requests();
  EXPECT_EQ(std::count_if(r.begin(), r.end(),
                          [](const auto& q) { return q.op == platform::DiskOp::kWrite; }),
            2);
}

}  // namespace

namespace {

// Another program allocates cluster 4 in copy 1 (a new file's chain) at any moment of a
// --repair that copies FAT 1 over FAT 2. Made before copy 1's first sector is read, it is
// part of the disk repaired; made later, until the save has read copy 1 again, nothing is
// written.
TEST(CheckCommand, RepairWritesNothingOverAChangeMadeWhileItRuns) {
  const std::vector<uint8_t> image = disk_with_one_file(2);
  const std::size_t changed_byte = fixture::fat_offset({}, 1) + 6;  // entry 4, low byte
  const auto change = [&](std::vector<uint8_t>& bytes) { bytes[changed_byte] = 0xFF; };
  std::vector<uint8_t> changed_image = image;
  change(changed_image);

  fixture::Bench plain(image);
  ASSERT_EQ(plain.run({"--repair", "--no-backup", "A:"}), 0);
  const auto& requests = plain.drive_a().requests();
  const auto is_write = [](const auto& r) { return r.op == platform::DiskOp::kWrite; };
  const auto first_write = static_cast<std::size_t>(
      std::find_if(requests.begin(), requests.end(), is_write) - requests.begin());
  ASSERT_LT(first_write, requests.size());
  // Copy 1 starts at logical sector 1, the second sector of cylinder 0, head 0.
  const auto reads_copy1 = [](const platform::MemoryDrive::Request& r) {
    return r.op == platform::DiskOp::kRead && r.cylinder == 0 && r.head == 0 && r.sector <= 2 &&
           r.sector + r.count > 2;
  };
  // Copy 1 is read when the run starts and again by the check before the save; a change
  // after that second read and before the write is the one moment no check without a lock
  // can see.
  std::vector<std::size_t> copy1_reads;
  for (std::size_t i = 0; i < first_write; ++i) {
    if (reads_copy1(requests[i])) {
      copy1_reads.push_back(i);
    }
  }
  ASSERT_GE(copy1_reads.size(), 2U);
  const std::size_t copy1_read = copy1_reads.front();
  const std::size_t copy1_read_again = copy1_reads.back();

  fixture::Bench on_changed(changed_image);
  const int changed_status = on_changed.run({"--repair", "--no-backup", "A:"});

  for (std::size_t moment = 0; moment <= copy1_read_again; ++moment) {
    fixture::Bench bench(image);
    bench.drive_a().before_transfer(moment, change);
    const int status = bench.run({"--repair", "--no-backup", "A:"});
    if (moment <= copy1_read) {
      EXPECT_EQ(status, changed_status) << "change before transfer " << moment;
      EXPECT_EQ(bench.drive_a().bytes(), on_changed.drive_a().bytes()) << moment;
      EXPECT_EQ(bench.machine.output, on_changed.machine.output) << moment;
      continue;
    }
    EXPECT_EQ(status, 1) << "change before transfer " << moment;
    EXPECT_EQ(bench.drive_a().bytes(), changed_image) << "written over the change at " << moment;
    EXPECT_EQ(bench.machine.diagnostics,
              std::vector<std::string>{
                  "drive A: disk.img changed on disk since it was read; nothing written"})
        << moment;
    EXPECT_EQ(bench.machine.output.back(), "not repaired: the save failed") << moment;
  }
}

}  // namespace
