// The pass over every entry of a large table: free runs passed over a word at a time,
// lost clusters up to the very last one, FAT32's reserved high bits, and the copies
// compared a block at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wide_disk.h"

namespace {

using fat::FatWidth;
using Strings = std::vector<std::string>;

constexpr uint8_t kFile = fat::attr::kArchive;

// Entry `n` of copy `copy` as its four bytes, FAT32's reserved high bits included.
void put_raw32(wide::Disk& disk, int copy, uint32_t n, uint32_t raw) {
  wide::Disk::put(disk.fat(copy), std::size_t{n} * 4, raw, 4);
}

TEST(WideScan, LostClustersUpToTheLastOneWhateverTheCount) {
  struct Case {
    const char* what;
    FatWidth width;
    uint32_t clusters;  // the last cluster is clusters + 1
    // Copy 1's entries, by offset from the last cluster (0: the last one): value.
    std::vector<std::pair<uint32_t, uint32_t>> from_last;
    Strings problems1;
    uint32_t in_use1;  // FAT32's root directory, cluster 2, counted
  };
  const uint32_t end16 = 0xFFFF;
  const uint32_t end32 = 0x0FFFFFFF;
  const Case kCases[] = {
      {"FAT16, the last cluster alone",
       FatWidth::k16,
       5000,
       {{0, end16}},
       {"FAT 1: lost chain of 1 cluster from cluster 5001"},
       1},
      {"FAT16, a chain into the last cluster",
       FatWidth::k16,
       5000,
       {{3, 5001}, {0, end16}},
       {"FAT 1: lost chain of 2 clusters from cluster 4998"},
       2},
      {"FAT32, a loop through the last cluster",
       FatWidth::k32,
       65530,
       {{1, 65531}, {0, 65530}},
       {"FAT 1: lost chain of 2 clusters from cluster 65530",
        "FAT 1: lost chain loops back to cluster 65530"},
       3},
      {"FAT32, a whole run of 16 at the end, last cluster 65535",
       FatWidth::k32,
       65534,
       {{15, end32}, {0, end32}},
       {"FAT 1: lost chain of 1 cluster from cluster 65520",
        "FAT 1: lost chain of 1 cluster from cluster 65535"},
       3},
      {"FAT32, a chain into a bad cluster",
       FatWidth::k32,
       65600,
       {{2, 65601}, {0, 0x0FFFFFF7}},
       {"FAT 1: lost chain of 1 cluster from cluster 65599"},
       2},
  };
  for (const Case& c : kCases) {
    wide::Disk disk(c.width, c.clusters);
    const uint32_t last = c.clusters + 1;
    for (const auto& [back, value] : c.from_last) {
      disk.set(1, last - back, value);
    }
    const fat::Analysis a = disk.analyse();
    ASSERT_EQ(a.last_cluster, last) << c.what;
    EXPECT_EQ(wide::described(a, 1), c.problems1) << c.what;
    EXPECT_EQ(wide::described(a, 2), Strings{}) << c.what;
    EXPECT_EQ(a.copies[0].clusters_in_use, c.in_use1) << c.what;
    EXPECT_EQ(a.copies[1].clusters_in_use, c.width == FatWidth::k32 ? 1U : 0U) << c.what;
  }
}

TEST(WideScan, Fat32HighBitsAloneMakeNoEntryInUseNorADifference) {
  // Entries 2 (the root) and 5 in use; high bits set on free entries in both copies, and on
  // in-use and free entries in copy 2 only.
  wide::Disk disk(FatWidth::k32, 65525);
  disk.set_both(5, 0x0FFFFFFF);
  disk.add_entry(disk.lba_of(2), "A       TXT", kFile, 5, 1);
  for (const uint32_t n : {16U, 17U, 31U, 40000U, 65526U}) {
    put_raw32(disk, 1, n, 0xF0000000);
    put_raw32(disk, 2, n, 0x10000000);
  }
  put_raw32(disk, 2, 5, 0x3FFFFFFF);
  put_raw32(disk, 2, 900, 0x70000000);
  // FSInfo's free count is right only if those entries are free.
  wide::Disk::put(disk.sector(1), 488, 65523, 4);
  const fat::Analysis a = disk.analyse();
  EXPECT_EQ(wide::described(a, 1), Strings{});
  EXPECT_EQ(wide::described(a, 2), Strings{});
  EXPECT_EQ(a.copies[0].clusters_in_use, 2U);
  EXPECT_EQ(a.copies[1].clusters_in_use, 2U);
  EXPECT_TRUE(a.differences.empty());
  EXPECT_TRUE(a.slack_differences.empty());
  EXPECT_TRUE(a.facts.identical);
  EXPECT_EQ(fat::verdict_name(a.decision.verdict), "none");
  EXPECT_TRUE(a.findings.empty());

  // A value that differs beside them, in the same block of entries, is the one difference.
  disk.set(2, 40001, 0x0FFFFFF7);
  const fat::Analysis b = disk.analyse();
  ASSERT_EQ(b.differences.size(), 1U);
  EXPECT_EQ(b.differences[0].cluster, 40001U);
  EXPECT_EQ(b.differences[0].value1, 0U);
  EXPECT_EQ(b.differences[0].value2, 0x0FFFFFF7U);
  EXPECT_EQ(fat::verdict_name(b.decision.verdict), "merge");
}

TEST(WideScan, DifferencesAtBlockEdgesAndPastTheLastEntry) {
  // Entries that differ on either side of each block of 2048, the last entry, and a byte
  // past it.
  wide::Disk disk(FatWidth::k16, 6000);
  for (const uint32_t n : {2047U, 2048U, 4095U, 6001U}) {
    disk.set(2, n, 0xFFF7);
  }
  const std::size_t past = 2 * 6002;
  ASSERT_LT(past, disk.fat(2).size());
  disk.fat(2)[past] = 0x55;
  const fat::Analysis a = disk.analyse();
  std::vector<uint32_t> clusters;
  for (const fat::EntryDifference& d : a.differences) {
    clusters.push_back(d.cluster);
  }
  EXPECT_EQ(clusters, (std::vector<uint32_t>{2047, 2048, 4095, 6001}));
  EXPECT_EQ(a.slack_differences, (std::vector<uint32_t>{12004}));
  EXPECT_FALSE(a.facts.identical);
}

}  // namespace
