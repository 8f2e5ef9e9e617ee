// Which copy is right, in the editor: the F7 window and the question F3 and F4 ask before a
// damaged copy goes over a consistent one, through the whole program on the memory machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
  fixture::Rig rig(disk_with_one_file(1), "Right Right Right Right F7");
  EXPECT_EQ(rig.run(), -1);
  const std::vector<uint8_t>& page = rig.machine.pages_at_keys.back();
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
  for (const auto& r : rig.drive_a().requests()) {
    root_read = root_read || (r.op == platform::DiskOp::kRead && r.cylinder == 0 && r.head == 1 &&
                              r.sector == 2 && r.count == 1);
  }
  EXPECT_TRUE(root_read);
}

TEST(CheckWindow, TheAnalysisRunsOnlyWhenAskedFor) {
  fixture::Rig rig(disk_with_one_file(1), "Down Tab F5 Esc F6 Esc");
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.drive_a().requests().size(), 4U) << "the two boot reads and the two copies";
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
    fixture::Rig rig(image, c.keys);
    EXPECT_EQ(rig.run(), -1) << c.keys << " damaged " << c.damaged;
    bool asked = false;
    for (const auto& page : rig.machine.pages_at_keys) {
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
    EXPECT_EQ(rig.drive_a().bytes(), image) << "nothing written";
  }
}

// Clusters in use that no file reaches lose nothing when copied over a sound copy: F3 and
// F4 copy a copy whose only problem is a lost cluster at once.
TEST(CheckWindow, ACopyWithOnlyLostClustersIsCopiedWithoutTheQuestion) {
  struct Case {
    int lost;  // the copy with entry 4 in use, the one copied over the other
    const char* keys;
  };
  const Case kCases[] = {{1, "F3"}, {2, "F4"}};
  for (const Case& c : kCases) {
    std::vector<uint8_t> image = disk_with_one_file(0);
    const std::size_t entry4 = fixture::fat_offset({}, c.lost) + 6;
    image[entry4] = 0xFF;  // FFFh, an end of chain no directory leads to
    image[entry4 + 1] = 0x0F;
    // What the editor is opened on: the one copy with a lost cluster, the other sound.
    fixture::Rig opened(image);
    ASSERT_EQ(opened.run(), -1) << c.keys;
    const fat::Analysis a = editor::ANALYSEFATS();
    const fat::CopyReport& from = a.copies[static_cast<std::size_t>(c.lost - 1)];
    ASSERT_EQ(from.problems.size(), 1U) << c.keys;
    EXPECT_EQ(from.problems[0].kind, fat::ProblemKind::kLost) << c.keys;
    EXPECT_EQ(from.lost_clusters, 1U) << c.keys;
    EXPECT_TRUE(a.copies[static_cast<std::size_t>(2 - c.lost)].consistent()) << c.keys;

    fixture::Rig rig(image, c.keys);
    EXPECT_EQ(rig.run(), -1) << c.keys;
    bool asked = false;
    for (const auto& page : rig.machine.pages_at_keys) {
      asked = asked || platform::page_row(page, 12).find("is damaged") != std::string::npos;
    }
    EXPECT_FALSE(asked) << c.keys;
    EXPECT_TRUE(editor::FATBUF1 == editor::FATBUF2) << c.keys;
    EXPECT_EQ(editor::FATBUF1[6], 0xFF) << c.keys << ": the lost cluster went with its copy";
    EXPECT_TRUE(editor::CHANGED) << c.keys;
    EXPECT_EQ(rig.drive_a().bytes(), image) << c.keys << ": nothing written";
  }
}

// Lost clusters are no damage: a copy that has them is still the sound one, and a damaged
// copy goes over it only after a yes.
TEST(CheckWindow, ADamagedCopyOverOneWithLostClustersAsksFirst) {
  std::vector<uint8_t> image = disk_with_one_file(1);  // copy 1's chain cut
  const std::size_t entry4 = fixture::fat_offset({}, 2) + 6;
  image[entry4] = 0xFF;  // copy 2: FFFh at cluster 4, an end of chain no directory leads to
  image[entry4 + 1] = 0x0F;
  fixture::Rig rig(image, "F3 n");
  EXPECT_EQ(rig.run(), -1);
  ASSERT_GE(rig.machine.pages_at_keys.size(), 2U);
  EXPECT_NE(platform::page_row(rig.machine.pages_at_keys[1], 12)
                .find("FAT 1 is damaged. Copy it over FAT 2"),
            std::string::npos);
  EXPECT_FALSE(editor::FATBUF1 == editor::FATBUF2) << "n copies nothing";
  EXPECT_FALSE(editor::CHANGED);
}

}  // namespace

namespace {

TEST(CheckCommand, AnUnreadableSectorIsNamedAndRepairedFromTheOtherCopy) {
  // Copy 2 starts at sector 10 of the disk; that sector never reads.
  fixture::Rig check(disk_with_one_file(0));
  check.drive_a().fail_read_at(10, platform::kDiskIoError);
  EXPECT_EQ(check.run({"--check", "A:"}), 4);
  ASSERT_GE(check.machine.output.size(), 2U);
  EXPECT_EQ(check.machine.output[0], "FAT 2: sector 10 could not be read; its bytes count as 00");
  EXPECT_EQ(check.machine.output[2], "verdict: copy1-over-2");

  const std::vector<uint8_t> image = disk_with_one_file(0);
  fixture::Rig repair(image);
  repair.drive_a().fail_read_at(10, platform::kDiskIoError);
  EXPECT_EQ(repair.run({"--repair", "--no-backup", "A:"}), 1);  // repaired
  EXPECT_EQ(repair.machine.output.back(), "repaired: FAT 1 copied over FAT 2");
  EXPECT_EQ(repair.drive_a().bytes(), image) << "copy 2 written whole again from copy 1";
  // Only copy 2 is written: copy 1, copied from, stays as the disk holds it.
  const auto& r = repair.drive_a().requests();
  EXPECT_EQ(std::count_if(r.begin(), r.end(),
                          [](const auto& q) { return q.op == platform::DiskOp::kWrite; }),
            1);
}

}  // namespace

namespace {

// A repair that copies one copy over the other writes that one alone, whole; the copy it
// copied from stays as the disk holds it.
TEST(CheckCommand, ACopyOverWritesOnlyTheCopyCopiedOver) {
  struct Case {
    int damaged;
    const char* repaired;
    uint8_t first_sector;  // of cylinder 0, head 0: copy 1 starts at 2, copy 2 at 11
  };
  const Case kCases[] = {
      {2, "repaired: FAT 1 copied over FAT 2", 11},
      {1, "repaired: FAT 2 copied over FAT 1", 2},
  };
  for (const Case& c : kCases) {
    fixture::Rig repair(disk_with_one_file(c.damaged));
    EXPECT_EQ(repair.run({"--repair", "--no-backup", "A:"}), 1) << c.repaired;
    EXPECT_EQ(repair.machine.output.back(), c.repaired);
    std::vector<platform::MemoryDrive::Request> writes;
    for (const auto& r : repair.drive_a().requests()) {
      if (r.op == platform::DiskOp::kWrite) {
        writes.push_back(r);
      }
    }
    ASSERT_EQ(writes.size(), 1U) << c.repaired;
    EXPECT_EQ(writes[0].cylinder, 0);
    EXPECT_EQ(writes[0].head, 0);
    EXPECT_EQ(writes[0].sector, c.first_sector) << c.repaired;
    EXPECT_EQ(writes[0].count, 9);
    EXPECT_EQ(repair.drive_a().bytes(), disk_with_one_file(0)) << c.repaired;
  }
}

// The one write of a copy-over fails: the run ends with 8 and says which copy was not
// written, and the copy it copied from is as it was.
TEST(CheckCommand, ACopyOverWhoseWriteFailsSaysSoAndLeavesTheOtherCopy) {
  const std::vector<uint8_t> image = disk_with_one_file(2);
  fixture::Rig repair(image);
  repair.drive_a().fail_next(platform::DiskOp::kWrite, platform::kDiskIoError);
  EXPECT_EQ(repair.run({"--repair", "--no-backup", "A:"}), 8);
  EXPECT_EQ(repair.machine.output.back(), "not repaired: the save failed");
  EXPECT_EQ(repair.machine.diagnostics,
            std::vector<std::string>{"FAT copy 2 was not written to A:; I/O error"});
  EXPECT_EQ(repair.drive_a().bytes(), image);
}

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

  fixture::Rig plain(image);
  ASSERT_EQ(plain.run({"--repair", "--no-backup", "A:"}), 1);  // repaired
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

  fixture::Rig on_changed(changed_image);
  const int changed_status = on_changed.run({"--repair", "--no-backup", "A:"});

  for (std::size_t moment = 0; moment <= copy1_read_again; ++moment) {
    fixture::Rig rig(image);
    rig.drive_a().before_transfer(moment, change);
    const int status = rig.run({"--repair", "--no-backup", "A:"});
    if (moment <= copy1_read) {
      EXPECT_EQ(status, changed_status) << "change before transfer " << moment;
      EXPECT_EQ(rig.drive_a().bytes(), on_changed.drive_a().bytes()) << moment;
      EXPECT_EQ(rig.machine.output, on_changed.machine.output) << moment;
      continue;
    }
    EXPECT_EQ(status, 8) << "change before transfer " << moment;  // the save failed
    EXPECT_EQ(rig.drive_a().bytes(), changed_image) << "written over the change at " << moment;
    EXPECT_EQ(rig.machine.diagnostics,
              std::vector<std::string>{
                  "drive A: disk.img changed on disk since it was read; nothing written"})
        << moment;
    EXPECT_EQ(rig.machine.output.back(), "not repaired: the save failed") << moment;
  }
}

}  // namespace

namespace {

// The last sector of a 1.44 MB disk's copy 2 (sectors 10..18) holds only free entries, as
// does copy 1's: read as 00, it looks like the other copy's.
TEST(CheckCommand, AnUnreadableSectorIsAFindingWhereItsBytesLookAlike) {
  fixture::Rig check(disk_with_one_file(0));
  check.drive_a().fail_read_at(18, platform::kDiskIoError);
  EXPECT_EQ(check.run({"--check", "A:"}), 4);
  const std::vector<std::string> kReport = {
      "FAT 2: sector 18 could not be read; its bytes count as 00",
      "disk: A:",
      "verdict: copy1-over-2",
      "FAT 1: consistent; 1 file, 0 directories, 2 clusters in use, 0 lost",
      "FAT 2: 1 problem; 1 file, 0 directories, 2 clusters in use, 0 lost",
      "  FAT 2: FAT sector 18 unreadable",
      "differences: 0 entries, 0 bytes past the last entry",
      "advice: FAT 1 is sound and FAT 2 is not; F3 copies FAT 1 over FAT 2.",
  };
  EXPECT_EQ(check.machine.output, kReport);

  fixture::Rig json(disk_with_one_file(0));
  json.drive_a().fail_read_at(18, platform::kDiskIoError);
  EXPECT_EQ(json.run({"--check", "--json", "A:"}), 4);
  ASSERT_EQ(json.machine.output.size(), 1U);
  const nlohmann::json j = nlohmann::json::parse(json.machine.output[0]);
  EXPECT_EQ(j["identical"], false);
  EXPECT_EQ(j["verdict"], "copy1-over-2");
  EXPECT_EQ(j["advice"], "F3 copies FAT 1 over FAT 2");
  EXPECT_EQ(j["copies"][1]["problems"],
            nlohmann::json::parse(R"([{"kind":"unreadable","path":"","cluster":0,"sector":18}])"));

  const std::vector<uint8_t> image = disk_with_one_file(0);
  fixture::Rig repair(image);
  repair.drive_a().fail_read_at(18, platform::kDiskIoError);
  EXPECT_EQ(repair.run({"--repair", "--no-backup", "A:"}), 1);
  EXPECT_EQ(repair.machine.output.back(), "repaired: FAT 1 copied over FAT 2");
  EXPECT_EQ(repair.drive_a().bytes(), image);

  // In the editor, once the window naming the sector is closed.
  fixture::Rig editor(disk_with_one_file(0), "Space F7");
  editor.drive_a().fail_read_at(18, platform::kDiskIoError);
  EXPECT_EQ(editor.run(), -1);
  const std::vector<uint8_t>& page = editor.machine.pages_at_keys.back();
  EXPECT_EQ(cells(page, 3, 4, 25), "Verdict : copy1-over-2");
  EXPECT_EQ(cells(page, 8, 4, 34), "FAT 2: FAT sector 18 unreadable");
}

// The root directory zeroed, as a damaged disk may have it: no file is named, and /A.TXT's
// clusters are lost in both copies. Copy 2 has entry 2 out of range and entry 3 freed, so
// that it loses fewer clusters than the intact copy 1.
TEST(CheckCommand, WithNoFileNamedNeitherCopyIsCopiedOverTheOther) {
  std::vector<uint8_t> image = disk_with_one_file(2);
  const fixture::Floppy f;
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(fixture::fat_offset(f, 3)), 32, 0);
  const std::size_t copy2 = fixture::fat_offset(f, 2);
  image[copy2 + 3] = 0x7E;  // entry 2: F7Eh
  image[copy2 + 4] = 0x0F;
  fixture::Rig repair(image);
  EXPECT_EQ(repair.run({"--repair", "--no-backup", "A:"}), 4);
  const std::vector<std::string>& out = repair.machine.output;
  ASSERT_GE(out.size(), 3U);
  EXPECT_EQ(out[1], "verdict: undecided");
  EXPECT_EQ(out[out.size() - 2],
            "advice: No directory names a file: the copies cannot be judged by their files.");
  EXPECT_EQ(repair.drive_a().bytes(), image) << "nothing written";
  EXPECT_NE(std::find(out.begin(), out.end(),
                      "  FAT 2: lost chain points past the last cluster (F7Eh) at cluster 2"),
            out.end());
  EXPECT_EQ(out.back(), "not repaired: no directory names a file; nothing written");

  fixture::Rig json(image);
  EXPECT_EQ(json.run({"--repair", "--json", "--no-backup", "A:"}), 4);
  ASSERT_EQ(json.machine.output.size(), 1U);
  const nlohmann::json j = nlohmann::json::parse(json.machine.output[0]);
  EXPECT_EQ(j["verdict"], "undecided");
  EXPECT_EQ(j["advice"], "no directory names a file: see quelby --check");
  EXPECT_EQ(j["repaired"], false);
  EXPECT_EQ(json.drive_a().bytes(), image) << "nothing written";
}

// 1.44 MB, every cluster a directory inside the one before (2847 deep), each named by a
// 169-character long name: 13 VFAT parts, the 8.3 entry, "." and "..", one sector each.
// Copy 2 has every entry free, so that every directory has a problem there and every
// entry differs.
const std::string kLongName = [] {
  std::string name;
  for (int i = 0; i < 13; ++i) {
    name += "abcdefghijklm";
  }
  return name;
}();

std::vector<uint8_t> hostile_disk() {
  const fixture::Floppy f;
  std::vector<uint8_t> image = fixture::make_image(f);
  const std::size_t copy1 = fixture::fat_offset(f, 1);
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(copy1), image.end(), 0);
  for (int copy = 1; copy <= 2; ++copy) {
    const std::size_t at = fixture::fat_offset(f, copy);
    image[at] = 0xF0;
    image[at + 1] = 0xFF;
    image[at + 2] = 0xFF;
  }
  constexpr uint32_t kLast = 2848;
  for (uint32_t c = 2; c <= kLast; ++c) {  // FFFh in copy 1
    uint8_t* e = image.data() + copy1 + c * 3 / 2;
    if (c % 2 == 0) {
      e[0] = 0xFF;
      e[1] = static_cast<uint8_t>(e[1] | 0x0F);
    } else {
      e[0] = static_cast<uint8_t>(e[0] | 0xF0);
      e[1] = 0xFF;
    }
  }
  const char kShort[] = "LONGNA~1   ";
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(kShort[i]));
  }
  const auto entry = [](uint8_t* at, const char* name11, uint32_t cluster) {
    std::copy_n(name11, 11, at);
    at[11] = 0x10;
    at[26] = static_cast<uint8_t>(cluster);
    at[27] = static_cast<uint8_t>(cluster >> 8);
  };
  const auto named = [&](uint8_t* at, uint32_t cluster) {
    static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int part = 13; part >= 1; --part, at += 32) {
      at[0] = static_cast<uint8_t>(part | (part == 13 ? 0x40 : 0));
      at[11] = 0x0F;
      at[13] = sum;
      const std::size_t first = static_cast<std::size_t>(part - 1) * 13;
      for (std::size_t k = 0; k < 13; ++k) {
        at[kAt[k]] = static_cast<uint8_t>(kLongName[first + k]);
      }
    }
    entry(at, kShort, cluster);
  };
  const auto sector = [&](uint32_t lba) { return image.data() + std::size_t{lba} * 512; };
  named(sector(19), 2);
  for (uint32_t c = 2; c <= kLast; ++c) {
    uint8_t* at = sector(33 + c - 2);
    entry(at, ".          ", c);
    entry(at + 32, "..         ", c == 2 ? 0 : c - 1);
    if (c < kLast) {
      named(at + 64, c + 1);
    }
  }
  return image;
}

TEST(CheckCommand, AReportListsAThousandProblemsACopyWithPathsOfAtMost255Bytes) {
  fixture::Rig check(hostile_disk());
  EXPECT_EQ(check.run({"--check", "A:"}), 4);
  const std::vector<std::string>& out = check.machine.output;
  ASSERT_EQ(out.size(), 4U + 1000 + 1 + 1 + 2847 + 1);
  const std::string kFree = ": chain ends in a free entry at cluster ";
  const std::string kShortened = "\xE2\x80\xA6/" + kLongName;
  const std::vector<std::string> kHead = {
      "disk: A:",
      "verdict: copy1-over-2",
      "FAT 1: consistent; 0 files, 2847 directories, 2847 clusters in use, 0 lost",
      "FAT 2: 2847 problems; 0 files, 2847 directories, 0 clusters in use, 0 lost",
      "  FAT 2: /" + kLongName + kFree + "2",
      "  FAT 2: " + kShortened + kFree + "3",
  };
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 6), kHead);
  EXPECT_EQ(out[1003], "  FAT 2: " + kShortened + kFree + "1001");
  EXPECT_EQ(out[1004], "  and 1847 more");
  EXPECT_EQ(out[1005], "differences: 2847 entries, 0 bytes past the last entry");
  EXPECT_EQ(out[1006],
            "  cluster 2: FAT 1 FFF end (/" + kLongName + "), FAT 2 000 free (/" + kLongName + ")");
  EXPECT_EQ(out[3852], "  cluster 2848: FAT 1 FFF end (" + kShortened + "), FAT 2 000 free (" +
                           kShortened + ")");

  fixture::Rig json(hostile_disk());
  EXPECT_EQ(json.run({"--check", "--json", "A:"}), 4);
  ASSERT_EQ(json.machine.output.size(), 1U);
  const nlohmann::json j = nlohmann::json::parse(json.machine.output[0]);
  EXPECT_EQ(j["copies"][0]["problem_count"], 0);
  EXPECT_EQ(j["copies"][1]["problem_count"], 2847);
  ASSERT_EQ(j["copies"][1]["problems"].size(), 1000U);
  EXPECT_EQ(j["copies"][1]["problems"][999]["path"], kShortened);
  EXPECT_EQ(j["copies"][1]["problems"][999]["cluster"], 1001);
  EXPECT_EQ(j["differences"].size(), 2847U);
}

TEST(CheckWindow, F7ListsWhatItShowsOfAHostileTree) {
  fixture::Rig rig(hostile_disk(), "F7");
  EXPECT_EQ(rig.run(), -1);
  const std::vector<uint8_t>& page = rig.machine.pages_at_keys.back();
  // Code page 437 has no ellipsis: the window shows three dots.
  const char* kRows[] = {
      "Verdict : copy1-over-2",
      "FAT 1   : consistent, 0 files, 2847 directories, 2847 clusters in use",
      "FAT 2   : 2847 problems, 0 files, 2847 directories, 0 clusters in use",
      "Advice  : F3 copies FAT 1 over FAT 2",
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
      "FAT 2: /abcdefghijklmabcdefghijklmabcdefghijklmabcdefghijklmabcdefghijkl",
      "FAT 2: .../abcdefghijklmabcdefghijklmabcdefghijklmabcdefghijklmabcdefghi",
  };
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const std::string row(kRows[i]);
    EXPECT_EQ(cells(page, 3 + static_cast<int>(i), 4, 3 + static_cast<int>(row.size())), row)
        << "row " << 3 + i;
  }
  // Nine problems shown of 2847 and 2847 differing entries.
  EXPECT_EQ(cells(page, 17, 4, 17), "and 5685 more ");
}

}  // namespace
