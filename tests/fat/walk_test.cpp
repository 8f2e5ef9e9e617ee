// One copy's tree on tiny made-up disks: every problem kind, lost chains, unreadable
// directory sectors, and that each directory sector is read once.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tiny_disk.h"

namespace {

using fat::attr::kArchive;
using fat::attr::kDirectory;

// One directory entry to be stored. Names are the eleven characters of an 8.3 entry, padded with
// blanks and without the dot, so "A       TXT" is reported as A.TXT. Several items for one sector
// are stored in the order listed, which decides who owns a shared cluster: the file met first
// keeps it and the later one is reported.
struct Item {
  uint32_t lba;  // the directory sector it is stored in
  tiny::StoredName name;
  uint8_t attributes;
  uint16_t cluster;
  uint32_t size;
};

// A case is a FAT, a set of directory entries and the exact list of problems they must give. An
// empty list claims that the disk has none.
struct ChainCase {
  const char* what;
  // Entries 0 and 1 may be given too. They are no clusters, and a case sets them to upset the
  // media byte or the end mark. Entries left out keep the values of a fresh disk.
  std::vector<std::pair<uint16_t, uint16_t>> entries;  // cluster, value (both copies)
  std::vector<Item> items;
  // The order counts: chains of files first, then lost chains, then damage found in lost chains,
  // then entries 0 and 1. Lost chains are taken from the lowest starting cluster and a cluster is
  // counted once. With 10 -> 12 and 11 -> 12, the chain from 10 has two clusters and the one from
  // 11 only itself.
  std::vector<std::string> problems;  // of copy 1, as described
};

constexpr uint32_t kRoot = tiny::kRootLba;

// clang-format off
// Clusters are 512 bytes; the disk has clusters 2..31.
const ChainCase kChainCases[] = {
  {"a sound file", {{2, 3}, {3, 0xFFF}}, {{kRoot, "A       TXT", kArchive, 2, 1000}}, {}},
  {"an empty file without clusters", {}, {{kRoot, "A       TXT", kArchive, 0, 0}}, {}},
  {"free", {{2, 3}, {3, 0x000}}, {{kRoot, "A       TXT", kArchive, 2, 1000}},
   {"FAT 1: /A.TXT: chain ends in a free entry at cluster 3"}},
  {"bad", {{2, 3}, {3, 0xFF7}}, {{kRoot, "A       TXT", kArchive, 2, 1000}},
   {"FAT 1: /A.TXT: chain runs into a bad cluster at cluster 3"}},
  {"reserved mark", {{2, 3}, {3, 0xFF2}}, {{kRoot, "A       TXT", kArchive, 2, 1000}},
   {"FAT 1: /A.TXT: chain runs into the reserved value FF2h at cluster 3"}},
  {"reserved 001h", {{2, 1}}, {{kRoot, "A       TXT", kArchive, 2, 1000}},
   {"FAT 1: /A.TXT: chain runs into the reserved value 001h at cluster 2"}},
  {"out of range", {{2, 3}, {3, 0x020}}, {{kRoot, "A       TXT", kArchive, 2, 1000}},
   {"FAT 1: /A.TXT: chain points past the last cluster (020h) at cluster 3"}},
  {"last cluster is in range", {{2, 31}, {31, 0xFFF}}, {{kRoot, "A       TXT", kArchive, 2, 1000}}, {}},
  // A nearly full disk puts a file's only cluster at the last one.
  {"first cluster is the last cluster", {{31, 0xFFF}}, {{kRoot, "A       TXT", kArchive, 31, 512}}, {}},
  {"a directory at the last cluster", {{31, 0xFFF}}, {{kRoot, "DIR        ", kDirectory, 31, 0}}, {}},
  {"loop to the start", {{2, 3}, {3, 2}}, {{kRoot, "A       TXT", kArchive, 2, 1000}},
   {"FAT 1: /A.TXT: chain loops back to cluster 2"}},
  {"loop in the middle", {{2, 3}, {3, 4}, {4, 3}}, {{kRoot, "A       TXT", kArchive, 2, 1500}},
   {"FAT 1: /A.TXT: chain loops back to cluster 3"}},
  {"a cluster pointing to itself", {{2, 2}}, {{kRoot, "A       TXT", kArchive, 2, 500}},
   {"FAT 1: /A.TXT: chain loops back to cluster 2"}},
  {"cross-link", {{2, 3}, {3, 0xFFF}, {4, 3}},
   {{kRoot, "A       TXT", kArchive, 2, 1000}, {kRoot, "B       TXT", kArchive, 4, 1000}},
   {"FAT 1: /B.TXT: shares cluster 3 with /A.TXT"}},
  {"two files with one first cluster", {{2, 0xFFF}},
   {{kRoot, "A       TXT", kArchive, 2, 100}, {kRoot, "B       TXT", kArchive, 2, 100}},
   {"FAT 1: /B.TXT: shares cluster 2 with /A.TXT"}},
  {"cross-linked into a cross-linked file", {{2, 0xFFF}, {4, 2}},
   {{kRoot, "A       TXT", kArchive, 2, 100}, {kRoot, "C       TXT", kArchive, 4, 1000},
    {kRoot, "D       TXT", kArchive, 4, 1000}},
   // D.TXT stops where C.TXT's chain begins: the rest is C.TXT's, named there.
   {"FAT 1: /C.TXT: shares cluster 2 with /A.TXT", "FAT 1: /D.TXT: shares cluster 4 with /C.TXT"}},
  {"too long", {{2, 3}, {3, 4}, {4, 0xFFF}}, {{kRoot, "A       TXT", kArchive, 2, 1000}},
   {"FAT 1: /A.TXT: chain of 3 clusters is too long: its size needs 2"}},
  {"too short", {{2, 0xFFF}}, {{kRoot, "A       TXT", kArchive, 2, 1000}},
   {"FAT 1: /A.TXT: chain of 1 cluster is too short: its size needs 2"}},
  {"exactly a cluster's size", {{2, 0xFFF}}, {{kRoot, "A       TXT", kArchive, 2, 512}}, {}},
  {"one byte more than a cluster", {{2, 0xFFF}}, {{kRoot, "A       TXT", kArchive, 2, 513}},
   {"FAT 1: /A.TXT: chain of 1 cluster is too short: its size needs 2"}},
  {"an empty file with a cluster", {{2, 0xFFF}}, {{kRoot, "A       TXT", kArchive, 2, 0}},
   {"FAT 1: /A.TXT: chain of 1 cluster is too long: its size needs 0"}},
  {"a file with a size and no cluster", {}, {{kRoot, "A       TXT", kArchive, 0, 10}},
   {"FAT 1: /A.TXT: chain of 0 clusters is too short: its size needs 1"}},
  {"first cluster 1", {}, {{kRoot, "A       TXT", kArchive, 1, 10}},
   {"FAT 1: /A.TXT: first cluster 1 is out of range"}},
  {"first cluster past the last", {}, {{kRoot, "A       TXT", kArchive, 32, 10}},
   {"FAT 1: /A.TXT: first cluster 32 is out of range"}},
  {"a directory without a cluster", {}, {{kRoot, "DIR        ", kDirectory, 0, 0}},
   {"FAT 1: /DIR: first cluster 0 is out of range"}},
  {"a directory's chain has no length to match", {{5, 6}, {6, 7}, {7, 0xFFF}},
   {{kRoot, "DIR        ", kDirectory, 5, 0}}, {}},
  {"a file in a subdirectory", {{5, 0xFFF}, {6, 0}},
   {{kRoot, "DIR        ", kDirectory, 5, 0},
    {tiny::lba_of(5), ".          ", kDirectory, 5, 0}, {tiny::lba_of(5), "..         ", kDirectory, 0, 0},
    {tiny::lba_of(5), "B       TXT", kArchive, 6, 100}},
   {"FAT 1: /DIR/B.TXT: chain ends in a free entry at cluster 6"}},
  {"a subdirectory cross-linked into its parent", {{5, 0xFFF}},
   {{kRoot, "DIR        ", kDirectory, 5, 0}, {tiny::lba_of(5), "SUB        ", kDirectory, 5, 0}},
   {"FAT 1: /DIR/SUB: shares cluster 5 with /DIR"}},
  {"lost chains", {{2, 0xFFF}, {10, 11}, {11, 0xFFF}, {20, 0xFFF}},
   {{kRoot, "A       TXT", kArchive, 2, 1}},
   {"FAT 1: lost chain of 2 clusters from cluster 10", "FAT 1: lost chain of 1 cluster from cluster 20"}},
  {"lost chains that meet", {{10, 12}, {11, 12}, {12, 0xFFF}}, {},
   {"FAT 1: lost chain of 2 clusters from cluster 10", "FAT 1: lost chain of 1 cluster from cluster 11"}},
  // A loop, a reserved or an out-of-range value is damage where no file reaches it too.
  {"a lost loop", {{20, 21}, {21, 20}, {9, 0xFFF}}, {},
   {"FAT 1: lost chain of 1 cluster from cluster 9", "FAT 1: lost chain of 2 clusters from cluster 20",
    "FAT 1: lost chain loops back to cluster 20"}},
  {"a lost chain that loops past its start", {{10, 11}, {11, 12}, {12, 11}}, {},
   {"FAT 1: lost chain of 3 clusters from cluster 10", "FAT 1: lost chain loops back to cluster 11"}},
  {"lost reaching into a file", {{2, 0xFFF}, {10, 2}}, {{kRoot, "A       TXT", kArchive, 2, 1}},
   {"FAT 1: lost chain of 1 cluster from cluster 10"}},
  {"a bad cluster is not lost, a reserved one is", {{10, 0xFF7}, {11, 0xFF0}}, {},
   {"FAT 1: lost chain of 1 cluster from cluster 11",
    "FAT 1: lost chain runs into the reserved value FF0h at cluster 11"}},
  {"a lost chain past the end", {{10, 0x040}}, {},
   {"FAT 1: lost chain of 1 cluster from cluster 10",
    "FAT 1: lost chain points past the last cluster (040h) at cluster 10"}},
  {"media byte", {{0, 0xFF8}}, {}, {"FAT 1: entry 0 is FF8h, not FF0h for media byte F0h"}},
  {"entry 0's high half", {{0, 0x0F0}}, {}, {"FAT 1: entry 0 is 0F0h, not FF0h for media byte F0h"}},
  {"entry 1 another end mark", {{1, 0xFF8}}, {}, {}},
  {"entry 1", {{1, 0x000}}, {}, {"FAT 1: entry 1 is 000h, not an end-of-chain mark"}},
  {"problems in order: chains, lost, entries 0 and 1", {{0, 0}, {1, 0}, {2, 0}, {10, 0xFFF}},
   {{kRoot, "A       TXT", kArchive, 2, 1}},
   {"FAT 1: /A.TXT: chain ends in a free entry at cluster 2",
    "FAT 1: lost chain of 1 cluster from cluster 10",
    "FAT 1: entry 0 is 000h, not FF0h for media byte F0h",
    "FAT 1: entry 1 is 000h, not an end-of-chain mark"}},
};
// clang-format on

TEST(Walk, EveryProblemKind) {
  // The size cases sit on both sides of a cluster boundary: 512 bytes need one cluster, 513 need
  // two, and an empty file needs none. The range cases do the same at the end of the disk, where
  // 31 is the last valid cluster and 32 (020h) is refused, both as a link and as a first cluster.
  // A directory has no size to compare, so its chain may have any length but must have a first
  // cluster.
  for (const ChainCase& c : kChainCases) {
    tiny::Disk disk;
    // The FAT is the same in both copies, so a row tests the walk of one tree and not the
    // comparison between copies.
    for (const auto& [cluster, value] : c.entries) {
      disk.set_both(cluster, value);
    }
    for (const Item& i : c.items) {
      disk.add_entry(i.lba, i.name, i.attributes, i.cluster, i.size);
    }
    const fat::Analysis a = disk.analyse();
    // A refused analysis would leave nothing worth comparing, so this ends the test at the first
    // such row.
    ASSERT_EQ(a.error, fat::AnalysisError::kNone) << c.what;
    EXPECT_EQ(tiny::described(a, 1), c.problems) << c.what;
    // Only the number of problems is compared for copy 2. The texts start with "FAT 2" there and
    // would not match the row's strings.
    EXPECT_EQ(tiny::described(a, 2).size(), c.problems.size()) << c.what;
  }
}

TEST(Walk, TheTreeWithItsChainsAndCounts) {
  // One healthy tree with a lost and a bad cluster added, used to check the report's fields rather
  // than its problem texts. NOTES.TXT skips cluster 6, so a walk that took clusters in a row
  // instead of following the FAT would fail.
  tiny::Disk disk;
  // /README.TXT 2-3, /DOCS at 4, /DOCS/NOTES.TXT 5,7 (in two pieces), /DOCS/EMPTY 0,
  // /DOCS/SUB at 8; 12 lost, 13 bad.
  for (const auto& [cluster, value] : std::vector<std::pair<uint16_t, uint16_t>>{{2, 3},
                                                                                 {3, 0xFFF},
                                                                                 {4, 0xFFF},
                                                                                 {5, 7},
                                                                                 {7, 0xFFF},
                                                                                 {8, 0xFFF},
                                                                                 {12, 0xFFF},
                                                                                 {13, 0xFF7}}) {
    disk.set_both(cluster, value);
  }
  // The volume label and the dot entries are stored but must not appear among the files. Following
  // "." would lead back into DOCS and report it as cross-linked with itself.
  disk.add_entry(kRoot, "MYDISK     ", fat::attr::kVolumeLabel, 0, 0);
  disk.add_entry(kRoot, "README  TXT", kArchive, 2, 1000);
  disk.add_entry(kRoot, "DOCS       ", kDirectory, 4, 0);
  disk.add_entry(tiny::lba_of(4), ".          ", kDirectory, 4, 0);
  disk.add_entry(tiny::lba_of(4), "..         ", kDirectory, 0, 0);
  disk.add_entry(tiny::lba_of(4), "SUB        ", kDirectory, 8, 0);
  disk.add_entry(tiny::lba_of(4), "NOTES   TXT", kArchive, 5, 600);
  disk.add_entry(tiny::lba_of(4), "EMPTY      ", kArchive, 0, 0);
  const fat::Analysis a = disk.analyse();
  const fat::CopyReport& r = a.copies[0];
  struct Expected {
    const char* path;
    bool directory;
    std::vector<uint32_t> chain;
  };
  const Expected kFiles[] = {
      {"/README.TXT", false, {2, 3}},     {"/DOCS", true, {4}},       {"/DOCS/SUB", true, {8}},
      {"/DOCS/NOTES.TXT", false, {5, 7}}, {"/DOCS/EMPTY", false, {}},
  };
  // The count is asserted first because the loop below indexes both lists with the same number.
  // The expected order is the order of discovery, and it also fixes the indices that parent refers
  // to.
  ASSERT_EQ(r.files.size(), std::size(kFiles));
  for (std::size_t i = 0; i < r.files.size(); ++i) {
    EXPECT_EQ(r.path(static_cast<int32_t>(i)), kFiles[i].path) << i;
    EXPECT_EQ(r.files[i].directory, kFiles[i].directory) << kFiles[i].path;
    EXPECT_EQ(r.files[i].chain, kFiles[i].chain) << kFiles[i].path;
  }
  EXPECT_EQ(r.file_count, 3U);
  EXPECT_EQ(r.directory_count, 2U);
  // Cluster 12 counts as in use although it is lost, while the bad cluster 13 does not. Lost
  // clusters are thus a part of clusters_in_use and not an addition to it.
  EXPECT_EQ(r.clusters_in_use, 7U);  // 2 3 4 5 7 8 12
  EXPECT_EQ(r.lost_clusters, 1U);
  EXPECT_EQ(r.lost_chains, 1U);
  // The difference between the two questions shows here: a lost cluster leaves the copy undamaged
  // but no longer consistent.
  EXPECT_FALSE(r.damaged());
  EXPECT_FALSE(r.consistent());
  EXPECT_EQ(tiny::owner(a, 1, 7), "/DOCS/NOTES.TXT");
  EXPECT_EQ(tiny::owner(a, 1, 8), "/DOCS/SUB");
  // Cluster 6 is free, 12 is lost and 99 is past the last cluster. All three give kNoFile, so a
  // caller may ask for a number that is out of range.
  EXPECT_EQ(r.owner_of(6), fat::kNoFile);
  EXPECT_EQ(r.owner_of(12), fat::kNoFile);
  EXPECT_EQ(r.owner_of(99), fat::kNoFile);
  EXPECT_EQ(r.path(fat::kRootDirectory), "/");
  EXPECT_EQ(r.path(fat::kNoFile), "");
  EXPECT_EQ(r.files[3].name, "NOTES.TXT");
  // Index 1 is /DOCS in the list above.
  EXPECT_EQ(r.files[3].parent, 1);
}

// The directory sectors are shared, but which of them belong to /DIR depends on the FAT. The same
// disk therefore holds two different trees, and a file list made from copy 1 must not be reused
// for copy 2.
TEST(Walk, EachCopyWalksTheTreeItDescribes) {
  tiny::Disk disk;
  // Copy 1: /DIR is 5 -> 6, and its second cluster holds B.TXT. Copy 2: /DIR is 5 alone.
  disk.set(1, 5, 6);
  disk.set(1, 6, 0xFFF);
  disk.set(2, 5, 0xFFF);
  disk.set_both(9, 0xFFF);
  disk.add_entry(kRoot, "DIR        ", kDirectory, 5, 0);
  // The first cluster has to be full. A free slot would read as the end of the directory, and copy
  // 1 would then never reach B.TXT in the second cluster.
  disk.fill_with_deleted(tiny::lba_of(5));
  disk.add_entry(tiny::lba_of(6), "B       TXT", kArchive, 9, 10);
  const fat::Analysis a = disk.analyse();
  ASSERT_EQ(a.copies[0].files.size(), 2U);
  EXPECT_EQ(a.copies[0].path(1), "/DIR/B.TXT");
  EXPECT_EQ(tiny::described(a, 1), std::vector<std::string>{});
  ASSERT_EQ(a.copies[1].files.size(), 1U);
  // Copy 2 ends DIR at cluster 5, so it never sees B.TXT's entry. Cluster 9 is in use there with
  // no file leading to it, and becomes lost.
  EXPECT_EQ(tiny::described(a, 2),
            std::vector<std::string>{"FAT 2: lost chain of 1 cluster from cluster 9"});
}

// Both copies walk the same three sectors, and a count of 2 would mean that the second walk went
// to the disk again. Cluster c lies at sector c + 2 on this disk, so 7 and 8 are clusters 5 and 6.
TEST(Walk, EveryDirectorySectorIsReadOnceForBothCopies) {
  tiny::Disk disk;
  disk.set_both(5, 6);
  disk.set_both(6, 0xFFF);
  disk.add_entry(kRoot, "DIR        ", kDirectory, 5, 0);
  disk.add_entry(tiny::lba_of(5), "SUB        ", kDirectory, 6, 0);  // cross-linked: not read
  // Without a full first sector the walk would stop at sector 7, and 8 would be missing from the
  // reads.
  disk.fill_with_deleted(tiny::lba_of(5));
  disk.analyse();
  // Root, then DIR's two clusters; SUB's cluster belongs to DIR and is not read again.
  EXPECT_EQ(disk.reads, (std::map<uint32_t, int>{{3, 1}, {7, 1}, {8, 1}}));
}

// The chain goes on to cluster 6 (sector 8), but a record starting with 00h ends the directory
// whatever the chain says. Names left over in later sectors must not be listed.
TEST(Walk, AnEndedDirectoryReadsNoMoreSectors) {
  tiny::Disk disk;
  disk.set_both(5, 6);
  disk.set_both(6, 0xFFF);
  disk.add_entry(kRoot, "DIR        ", kDirectory, 5, 0);
  disk.add_record(tiny::lba_of(5), {});  // 00h: the end
  disk.analyse();
  EXPECT_EQ(disk.reads, (std::map<uint32_t, int>{{3, 1}, {7, 1}}));
}

// An unreadable sector cannot show whether the directory ended in it, so the walk carries on with
// the next cluster. Stopping would hide B.TXT and report its cluster 9 as lost as well.
TEST(Walk, UnreadableDirectorySectorsAreProblemsAndTheWalkGoesOn) {
  tiny::Disk disk;
  disk.set_both(5, 6);
  disk.set_both(6, 0xFFF);
  disk.set_both(9, 0xFFF);
  disk.add_entry(kRoot, "DIR        ", kDirectory, 5, 0);
  disk.add_entry(tiny::lba_of(5), "A       TXT", kArchive, 0, 0);
  disk.add_entry(tiny::lba_of(6), "B       TXT", kArchive, 9, 10);
  disk.unreadable = {tiny::lba_of(5)};
  const fat::Analysis a = disk.analyse();
  ASSERT_EQ(a.error, fat::AnalysisError::kNone);
  EXPECT_EQ(tiny::described(a, 1),
            std::vector<std::string>{"FAT 1: /DIR: directory sector 7 unreadable"});
  // The problem also carries the cluster the sector belongs to, here the first of DIR's two.
  EXPECT_EQ(a.copies[0].problems[0].cluster, 5U);
  // Only DIR and B.TXT are listed: A.TXT was in the sector that could not be read.
  ASSERT_EQ(a.copies[0].files.size(), 2U);
  EXPECT_EQ(a.copies[0].path(1), "/DIR/B.TXT");
  EXPECT_TRUE(a.copies[0].damaged());
  EXPECT_EQ(disk.reads[tiny::lba_of(5)], 1);  // one failed read for both copies
  // A failed directory read damages both copies alike, since both reach that sector. Neither can
  // be preferred, although the FATs themselves are equal.
  EXPECT_EQ(a.decision.verdict, fat::Verdict::kUndecided);
}

// The root has no entry among the files, so its problem has to be reported through kRootDirectory
// and the path "/". Copy 2 is checked to see that the failed read reaches the second walk too.
TEST(Walk, AnUnreadableRootSector) {
  tiny::Disk disk;
  disk.unreadable = {tiny::kRootLba};
  const fat::Analysis a = disk.analyse();
  EXPECT_EQ(tiny::described(a, 2),
            std::vector<std::string>{"FAT 2: /: directory sector 3 unreadable"});
}

TEST(Walk, LongNamesMakeThePath) {
  tiny::Disk disk;
  disk.set_both(5, 0xFFF);
  // "Long Directory Name" in two VFAT parts, then its 8.3 entry LONGDI~1.
  const char16_t* kName = u"Long Directory Name";
  // The byte offsets of the 13 UTF-16 characters in a VFAT record. They come in groups of five,
  // six and two, because the bytes between them hold fields an ordinary directory entry also has.
  const std::size_t kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // VFAT stores the parts last to first, directly before the 8.3 entry. The first record written
  // is therefore part 2 with the 40h flag that marks the last part, 42h together.
  for (int part = 2; part >= 1; --part) {
    std::array<uint8_t, 32> r{};
    r[0] = static_cast<uint8_t>(part | (part == 2 ? 0x40 : 0));
    r[11] = 0x0F;
    // The VFAT checksum of "LONGDI~1   ". It ties the parts to the entry that follows, so changing
    // the short name below means working out this byte again.
    r[13] = 0x1F;
    for (std::size_t i = 0; i < 13; ++i) {
      // Part 1 carries characters 0 to 12 and part 2 carries 13 to 25. The name has 19, so part 2
      // holds its last six, then a zero at 19, then FFFFh as filler.
      const std::size_t k = static_cast<std::size_t>(part - 1) * 13 + i;
      const char16_t c = k < 19 ? kName[k] : (k == 19 ? u'\0' : u'\xFFFF');
      // Characters are stored low byte first.
      r[kAt[i]] = static_cast<uint8_t>(c);
      r[kAt[i] + 1] = static_cast<uint8_t>(c >> 8);
    }
    disk.add_record(kRoot, r);
  }
  disk.add_entry(kRoot, "LONGDI~1   ", kDirectory, 5, 0);
  disk.add_entry(tiny::lba_of(5), "A       TXT", kArchive, 0, 0);
  const fat::Analysis a = disk.analyse();
  ASSERT_EQ(a.copies[0].files.size(), 2U);
  EXPECT_EQ(a.copies[0].path(0), "/Long Directory Name");
  EXPECT_EQ(a.copies[0].path(1), "/Long Directory Name/A.TXT");
}

TEST(Walk, ADeepTree) {
  // 300 directories each inside the one before, from cluster 2 on, and a file at the bottom.
  tiny::Disk disk(320);
  constexpr uint16_t kDepth = 300;
  disk.add_entry(kRoot, "D          ", kDirectory, 2, 0);
  for (uint16_t c = 2; c < 2 + kDepth; ++c) {
    disk.set_both(c, 0xFFF);
    // The innermost directory gets no further D, only the file stored after the loop in cluster
    // 301.
    if (c + 1 < 2 + kDepth) {
      disk.add_entry(tiny::lba_of(c), "D          ", kDirectory, static_cast<uint16_t>(c + 1), 0);
    }
  }
  disk.add_entry(tiny::lba_of(1 + kDepth), "F       TXT", kArchive, 0, 0);
  const fat::Analysis a = disk.analyse();
  EXPECT_EQ(tiny::described(a, 1), std::vector<std::string>{});
  // The 300 directories and the file. The file is found last, so its index is kDepth.
  ASSERT_EQ(a.copies[0].files.size(), kDepth + 1U);
  // 606 bytes in full: the last names that fit in 255 bytes with the mark.
  std::string tail;
  // 123 names are what fits: the mark takes 3 bytes in UTF-8 and its slash 1, the names 246 with
  // their slashes and F.TXT 5, which is 255 exactly. One more would make 257.
  for (int i = 0; i < 123; ++i) {
    tail += "D/";
  }
  EXPECT_EQ(a.copies[0].path(kDepth), "\xE2\x80\xA6/" + tail + "F.TXT");
}

TEST(Paths, APathOver255BytesKeepsItsLastNamesWithin255) {
  // Each name is one letter repeated, as many times as its add says.
  fat::CopyReport r;
  // Returns the index of the new file so that it can serve as the parent of the next, which builds
  // the path from the top down.
  auto add = [&r](char letter, std::size_t length, int32_t parent) {
    fat::FileInfo f;
    f.name = std::string(length, letter);
    f.parent = parent;
    r.files.push_back(f);
    return static_cast<int32_t>(r.files.size() - 1);
  };
  // The lengths sit at the limit. /a/b/c is 3 slashes and 252 letters, 255 bytes, and stays whole.
  // One letter more and a is dropped for the mark. For f, keeping its parent e would need 306
  // bytes, so f stands alone.
  const int32_t a100 = add('a', 100, fat::kRootDirectory);
  const int32_t b100 = add('b', 100, a100);
  const int32_t c52 = add('c', 52, b100);   // /a/b/c: 255 bytes, whole
  const int32_t d53 = add('d', 53, b100);   // /a/b/d: 256 bytes
  const int32_t e300 = add('e', 300, d53);  // longer than a path may be alone
  const int32_t f1 = add('f', 1, e300);
  const int32_t g150 = add('g', 150, fat::kRootDirectory);
  const int32_t h150 = add('h', 150, g150);  // /g/h: 302 bytes; h alone 151
  const std::string a(100, 'a');
  const std::string b(100, 'b');
  struct Case {
    int32_t file;
    std::string path;
  };
  const Case kCases[] = {
      {a100, "/" + a},
      {c52, "/" + a + "/" + b + "/" + std::string(52, 'c')},
      {d53, "\xE2\x80\xA6/" + b + "/" + std::string(53, 'd')},
      // A name longer than the bound is kept whole, the one name shown.
      {e300, "\xE2\x80\xA6/" + std::string(300, 'e')},
      {f1, "\xE2\x80\xA6/f"},
      {h150, "\xE2\x80\xA6/" + std::string(150, 'h')},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(r.path(c.file), c.path) << "file " << c.file;
  }
}

// A 512-byte sector holds 341 whole entries, 0 to 340; entry 341 would start at byte 511 and run
// past the end. The usable range is the smaller of what the disk and the FAT allow, so a chain to
// 341 (155h) is out of range although the disk has such a cluster.
TEST(Walk, AFatTooSmallForTheLastClusterEndsTheRangeWhereItEnds) {
  // 400 clusters, but the one FAT sector holds entries up to 340 only.
  tiny::Disk disk(400);
  // The test depends on a FAT that is too small. If the tiny disk ever gave 400 clusters a larger
  // FAT, the checks below would prove nothing.
  ASSERT_FALSE(disk.layout().fat_holds_all_clusters);
  disk.set_both(2, 340);
  disk.set_both(340, 0xFFF);
  disk.set_both(3, 341);
  disk.add_entry(kRoot, "A       TXT", kArchive, 2, 1000);
  disk.add_entry(kRoot, "B       TXT", kArchive, 3, 1000);
  const fat::Analysis a = disk.analyse();
  EXPECT_EQ(a.last_cluster, 340U);
  EXPECT_EQ(tiny::described(a, 1),
            std::vector<std::string>{"FAT 1: /B.TXT: chain points past the last cluster (155h) "
                                     "at cluster 3"});
}

// Each layout is a valid one with a single field changed, so a row has one reason to be refused.
// 5000 clusters are more than FAT12 can number, which makes the disk FAT16.
TEST(Walk, WhatTheAnalysisRefuses) {
  tiny::Disk disk;
  struct Case {
    const char* what;
    fat::BootLayout layout;
    std::size_t fat_bytes;
    fat::AnalysisError error;
    const char* text;
  };
  fat::BootLayout sectors_1024 = disk.layout();
  sectors_1024.bytes_per_sector = 1024;
  fat::BootLayout no_cluster_size = disk.layout();
  no_cluster_size.sectors_per_cluster = 0;
  fat::BootLayout fat16 = disk.layout();
  fat16.cluster_count = 5000;
  const Case kCases[] = {
      {"1024-byte sectors", sectors_1024, 512, fat::AnalysisError::kSectorSize,
       "sectors are not 512 bytes"},
      {"no cluster size", no_cluster_size, 512, fat::AnalysisError::kLayout,
       "the boot record gives no usable FAT12 layout"},
      {"FAT16", fat16, 512, fat::AnalysisError::kLayout,
       "the boot record gives no usable FAT12 layout"},
      {"a FAT copy cut short", disk.layout(), 511, fat::AnalysisError::kFatSize,
       "a FAT copy is not the size the boot record gives"},
  };
  for (const Case& c : kCases) {
    // Only copy 1 takes the row's size, while copy 2 stays a full sector. One byte less than the
    // layout gives is enough to be refused.
    const std::vector<uint8_t> fat1(c.fat_bytes, 0);
    const std::vector<uint8_t> fat2(512, 0);
    // Called directly and not through disk.analyse(), because the layout and the FAT bytes have to
    // be the row's own.
    const fat::Analysis a = fat::analyse(c.layout, fat1, fat2, disk.reader());
    EXPECT_EQ(a.error, c.error) << c.what;
    EXPECT_EQ(fat::analysis_error_text(a.error), c.text) << c.what;
    // The refusal has to come before the first directory read, since sector numbers worked out
    // from an unusable layout would mean nothing.
    EXPECT_TRUE(disk.reads.empty()) << c.what;
  }
}

}  // namespace
