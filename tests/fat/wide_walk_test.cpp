// The walk on FAT16 and FAT32: FAT32's root directory as a chain, the high cluster word,
// whole clusters read in one transfer, sectors of the boot record's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wide_disk.h"

namespace {

using fat::FatWidth;
using Strings = std::vector<std::string>;

constexpr uint8_t kFile = fat::attr::kArchive;
constexpr uint32_t kFat32Clusters = 65525;

TEST(WideWalk, Fat32RootIsAChainAndTheHighWordCounts) {
  // Enough clusters for a first cluster above FFFFh.
  wide::Disk disk(FatWidth::k32, 70000, 4);
  ASSERT_EQ(disk.layout().width, FatWidth::k32);
  disk.set_both(2, 3);
  disk.set_both(3, 0x0FFFFFFF);
  disk.add_entry(disk.lba_of(2), "A       TXT", kFile, 0x10005, 2048);
  // The root's second cluster, in the last sector of it: deleted entries up to there.
  for (uint32_t i = 1; i < 7 * 16; ++i) {
    disk.add_entry(disk.lba_of(2) + i / 16, "\xE5", kFile, 0, 0);
  }
  disk.add_entry(disk.lba_of(3) + 3, "B       TXT", kFile, 0, 0);
  disk.set_both(0x10005, 0x0FFFFFF8);
  const fat::Analysis a = disk.analyse();
  EXPECT_EQ(a.error, fat::AnalysisError::kNone);
  EXPECT_EQ(wide::described(a, 1), Strings{});
  EXPECT_EQ(fat::verdict_name(a.decision.verdict), "none");
  const fat::CopyReport& c = a.copies[0];
  EXPECT_EQ(c.root_chain, (std::vector<uint32_t>{2, 3}));
  ASSERT_EQ(c.files.size(), 2U);
  EXPECT_EQ(c.files[0].first_cluster, 0x10005U);
  EXPECT_EQ(c.path(c.owner_of(3)), "/");
  EXPECT_EQ(c.path(c.owner_of(0x10005)), "/A.TXT");
  // One transfer for each of the root's clusters, for both copies; then FSInfo, the boot
  // sector and its backup.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {disk.lba_of(2), 4}, {disk.lba_of(3), 4}, {1, 1}, {0, 1}, {6, 1}};
  EXPECT_EQ(disk.transfers, expected);
}

TEST(WideWalk, Fat32RootChainThatIsCutOrLoopsOrHasNoStart) {
  struct Case {
    const char* what;
    uint32_t root_cluster;
    uint32_t entry2, entry3;  // in copy 1; copy 2 has 2 -> 3 -> end
    Strings problems1;
  };
  const Case kCases[] = {
      {"cut", 2, 3, 0, {"FAT 1: /: chain ends in a free entry at cluster 3"}},
      {"loops", 2, 3, 2, {"FAT 1: /: chain loops back to cluster 2"}},
      {"bad",
       2,
       0x0FFFFFF7,
       0x0FFFFFFF,
       {"FAT 1: /: chain runs into a bad cluster at cluster 2",
        "FAT 1: lost chain of 1 cluster from cluster 3"}},
      {"reserved",
       2,
       0x0FFFFFF2,
       0x0FFFFFFF,
       {"FAT 1: /: chain runs into the reserved value 0FFFFFF2h at cluster 2",
        "FAT 1: lost chain of 1 cluster from cluster 3"}},
  };
  for (const Case& c : kCases) {
    wide::Disk disk(FatWidth::k32, kFat32Clusters);
    disk.set_both(2, 3);
    disk.set_both(3, 0x0FFFFFFF);
    disk.set(1, 2, c.entry2);
    disk.set(1, 3, c.entry3);
    disk.add_entry(disk.lba_of(2), "A       TXT", kFile, 0, 0);
    const fat::Analysis a = disk.analyse();
    EXPECT_EQ(wide::described(a, 1), c.problems1) << c.what;
    EXPECT_EQ(wide::described(a, 2), Strings{}) << c.what;
    EXPECT_EQ(fat::verdict_name(a.decision.verdict), "copy2-over-1") << c.what;
  }
  // A root cluster the volume does not have is damage in both copies.
  wide::Disk disk(FatWidth::k32, kFat32Clusters);
  wide::Disk::put(disk.sector(0), 44, 1, 4);
  disk.reread_boot();
  const fat::Analysis a = disk.analyse();
  EXPECT_EQ(wide::described(a, 1), (Strings{"FAT 1: /: first cluster 1 is out of range",
                                            "FAT 1: lost chain of 1 cluster from cluster 2"}));
  EXPECT_EQ(disk.transfers.size(), 3U);  // FSInfo, the boot sector and its backup
}

TEST(WideWalk, Fat16RootHasItsSectorsAndTheHighWordIsNotACluster) {
  wide::Disk disk(FatWidth::k16, 5000);
  ASSERT_EQ(disk.layout().width, FatWidth::k16);
  // On FAT16 offset 20 holds other figures: the file's first cluster is 5 alone.
  disk.add_entry(disk.root_lba(), "A       TXT", kFile, 0x30005, 512);
  disk.add_entry(disk.root_lba(), "B       TXT", kFile, 6, 1024);
  disk.set_both(5, 0xFFFF);
  disk.set_both(6, 0xFFF8);
  disk.set(2, 6, 7);
  disk.set(2, 7, 0xFFF3);
  const fat::Analysis a = disk.analyse();
  EXPECT_EQ(a.copies[0].files[0].first_cluster, 5U);
  EXPECT_EQ(wide::described(a, 1),
            Strings{"FAT 1: /B.TXT: chain of 1 cluster is too short: its size needs 2"});
  EXPECT_EQ(wide::described(a, 2),
            Strings{"FAT 2: /B.TXT: chain runs into the reserved value FFF3h at cluster 7"});
  // The whole root directory in one transfer.
  ASSERT_FALSE(disk.transfers.empty());
  EXPECT_EQ(disk.transfers[0], std::make_pair(disk.root_lba(), 32U));
  EXPECT_EQ(disk.transfers.size(), 1U);
}

TEST(WideWalk, SectorsOfTheBootRecordsSizeEachReadOnce) {
  for (const uint16_t bytes : {512, 1024, 2048, 4096}) {
    wide::Disk disk(FatWidth::k16, 5000, 2, bytes);
    const uint32_t per_sector = bytes / 32U;
    // A subdirectory whose one entry is the last record of its cluster's second sector.
    disk.add_entry(disk.root_lba(), "DIR        ", fat::attr::kDirectory, 9, 0);
    disk.set_both(9, 0xFFFF);
    for (uint32_t i = 0; i + 1 < 2 * per_sector; ++i) {
      disk.add_entry(disk.lba_of(9) + i / per_sector, "\xE5", kFile, 0, 0);
    }
    disk.add_entry(disk.lba_of(9) + 1, "LAST    TXT", kFile, 0, 0);
    disk.unreadable.insert(disk.lba_of(9));
    const fat::Analysis a = disk.analyse();
    ASSERT_EQ(a.error, fat::AnalysisError::kNone) << bytes;
    ASSERT_EQ(a.copies[1].files.size(), 2U) << bytes;
    EXPECT_EQ(a.copies[1].path(1), "/DIR/LAST.TXT") << bytes;
    const std::string unreadable =
        "FAT 1: /DIR: directory sector " + std::to_string(disk.lba_of(9)) + " unreadable";
    EXPECT_EQ(wide::described(a, 1), Strings{unreadable}) << bytes;
    // The cluster asked in one transfer, then what follows the sector that failed.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {disk.root_lba(), 512 * 32 / bytes}, {disk.lba_of(9), 2}, {disk.lba_of(9) + 1, 1}};
    EXPECT_EQ(disk.transfers, expected) << bytes;
    for (const auto& [lba, count] : disk.reads) {
      EXPECT_EQ(count, 1) << bytes << " sector " << lba;
    }
    EXPECT_EQ(disk.reads.count(disk.lba_of(9)), 0U);
  }
  wide::Disk odd(FatWidth::k16, 5000);
  fat::BootLayout layout = odd.layout();
  layout.bytes_per_sector = 768;
  EXPECT_EQ(fat::analyse(layout, odd.fat(1), odd.fat(2), odd.reader()).error,
            fat::AnalysisError::kSectorSize);
}

}  // namespace
