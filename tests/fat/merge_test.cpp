// The merge of two damaged copies: which copy each file is taken from, what becomes of the
// entries no file reaches, and when the merge must stay undecided.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiny_disk.h"
#include "wide_disk.h"

namespace {

struct Set {
  int copy;
  uint32_t cluster;
  uint16_t value;
};
struct Entry {
  uint32_t cluster;
  uint16_t value;
};

// "/A.TXT:2" for each file the merge took, in its order.
std::vector<std::string> taken(const fat::Analysis& a) {
  std::vector<std::string> out;
  for (const fat::MergedFile& f : a.merge.files) {
    out.push_back(a.copies[static_cast<std::size_t>(f.copy - 1)].path(f.file) + ":" +
                  std::to_string(f.copy));
  }
  return out;
}

TEST(Merge, EachRuleOnTinyDisks) {
  struct Case {
    const char* what;
    std::vector<Set> sets;
    const char* verdict;
    std::vector<std::string> files;  // taken, when merged
    std::vector<Entry> merged;       // entries of the merged table
    std::vector<uint32_t> kept_bad;
    const char* reason;  // when undecided
  };
  // /A.TXT 2 -> 3 -> 4, /B.TXT 10 -> 11 -> 12, /C.TXT 20 -> 21 in both copies, unless a
  // case changes them.
  const Case kCases[] = {
      {"each file whole in one copy",
       {{1, 3, 0x000}, {2, 11, 0x000}},
       "merge",
       {"/A.TXT:2", "/B.TXT:1"},
       {{3, 0x004}, {4, 0xFFF}, {11, 0x00C}, {12, 0xFFF}},
       {},
       ""},
      {"a chain broken twice in one copy, whole in the other",
       {{1, 3, 0x000}, {1, 11, 0xFF0}, {2, 21, 0xFF7}},
       "merge",
       {"/A.TXT:2", "/B.TXT:2", "/C.TXT:1"},
       {{3, 0x004}, {11, 0x00C}, {21, 0xFFF}},
       {},
       ""},
      {"whole in both copies but different",
       {{2, 2, 0x005}, {2, 5, 0x004}, {2, 3, 0x000}, {1, 11, 0x000}, {2, 21, 0x000}},
       "undecided",
       {},
       {},
       {},
       "/A.TXT is whole in both copies, as different chains"},
      {"whole in neither copy",
       {{1, 3, 0x000}, {2, 3, 0xFF0}},
       "undecided",
       {},
       {},
       {},
       "/A.TXT is whole in neither copy"},
      {"a bad mark no file reaches is kept in both",
       {{1, 3, 0x000}, {2, 11, 0x000}, {1, 25, 0xFF7}},
       "merge",
       {"/A.TXT:2", "/B.TXT:1"},
       {{25, 0xFF7}},
       {25},
       ""},
      {"a damaged lost chain loses to the other copy's value",
       {{1, 3, 0x000},
        {2, 11, 0x000},
        {1, 25, 0x01A},
        {1, 26, 0xFF0},
        {2, 25, 0x01A},
        {2, 26, 0xFFF}},
       "merge",
       {"/A.TXT:2", "/B.TXT:1"},
       {{25, 0x01A}, {26, 0xFFF}},
       {},
       ""},
      {"free beats a lost chain, in either copy",
       {{1, 3, 0x000}, {2, 11, 0x000}, {1, 25, 0xFFF}, {2, 26, 0xFFF}},
       "merge",
       {"/A.TXT:2", "/B.TXT:1"},
       {{25, 0x000}, {26, 0x000}},
       {},
       ""},
      {"entry 0 from the copy that has it right",
       {{1, 3, 0x000}, {2, 11, 0x000}, {2, 0, 0xFF8}},
       "merge",
       {"/A.TXT:2", "/B.TXT:1"},
       {{0, 0xFF0}},
       {},
       ""},
      // /A.TXT whole in copy 1 only; /B.TXT whole in copy 2 only, as 10 -> 4, which is
      // /A.TXT's last cluster in copy 1: merged, the two share cluster 4.
      {"the merge cross-links files taken from different copies",
       {{1, 11, 0xFF0}, {2, 2, 0x000}, {2, 10, 0x004}, {2, 11, 0x000}},
       "undecided",
       {},
       {},
       {},
       "the merge cross-links /B.TXT (from FAT 2) and /A.TXT (from FAT 1) at cluster 4"},
  };
  for (const Case& c : kCases) {
    tiny::Disk disk;
    for (const Entry e : {Entry{2, 3}, Entry{3, 4}, Entry{4, 0xFFF}, Entry{10, 11}, Entry{11, 12},
                          Entry{12, 0xFFF}, Entry{20, 21}, Entry{21, 0xFFF}}) {
      disk.set_both(e.cluster, e.value);
    }
    disk.add_entry(tiny::kRootLba, "A       TXT", fat::attr::kArchive, 2, 1500);
    const bool cross = std::string(c.what).find("cross-links") != std::string::npos;
    disk.add_entry(tiny::kRootLba, "B       TXT", fat::attr::kArchive, 10, cross ? 1000 : 1500);
    disk.add_entry(tiny::kRootLba, "C       TXT", fat::attr::kArchive, 20, 1000);
    for (const Set& s : c.sets) {
      disk.set(s.copy, s.cluster, s.value);
    }
    const fat::Analysis a = disk.analyse();
    EXPECT_EQ(fat::verdict_name(a.decision.verdict), c.verdict) << c.what;
    EXPECT_EQ(a.merge.reason, c.reason) << c.what;
    EXPECT_EQ(taken(a), c.files) << c.what;
    EXPECT_EQ(a.merge.kept_bad, c.kept_bad) << c.what;
    if (a.merge.decided) {
      for (const Entry e : c.merged) {
        EXPECT_EQ(fat::entry(a.merge.fat, e.cluster), e.value) << c.what << ", entry " << e.cluster;
      }
      // Merged, the copies are one and walk whole (a lost chain both had stays lost).
      tiny::Disk merged = disk;
      merged.fat(1) = a.merge.fat;
      merged.fat(2) = a.merge.fat;
      const fat::Analysis after = merged.analyse();
      EXPECT_TRUE(after.facts.identical) << c.what;
      EXPECT_FALSE(after.copies[0].damaged()) << c.what;
    } else {
      EXPECT_TRUE(a.merge.fat.empty()) << c.what;
    }
  }
}

TEST(Merge, OnlyWhereItWouldBeTheVerdict) {
  // One copy damaged: F3 or F4 is the advice and no merge is made.
  tiny::Disk disk;
  disk.set_both(2, 0xFFF);
  disk.add_entry(tiny::kRootLba, "A       TXT", fat::attr::kArchive, 2, 100);
  disk.set(2, 2, 0x000);
  const fat::Analysis a = disk.analyse();
  EXPECT_EQ(a.decision.verdict, fat::Verdict::kCopy1OverCopy2);
  EXPECT_FALSE(a.merge.decided);
  EXPECT_TRUE(a.merge.fat.empty());
  EXPECT_EQ(a.merge.reason, "");
}

TEST(Merge, NoEntryComesFromAFatSectorThatCouldNotBeRead) {
  // Copy 1's only FAT sector is unreadable (its bytes 00), and copy 2 has /B.TXT broken:
  // copy 1's 00s are no chain to take, so the merge is undecided.
  tiny::Disk disk;
  disk.set_both(2, 0xFFF);
  disk.set_both(10, 0xFFF);
  disk.add_entry(tiny::kRootLba, "A       TXT", fat::attr::kArchive, 2, 100);
  disk.add_entry(tiny::kRootLba, "B       TXT", fat::attr::kArchive, 10, 100);
  disk.set(2, 10, 0x000);
  std::fill(disk.fat(1).begin(), disk.fat(1).end(), 0);
  disk.unreadable_fat[0] = {0};
  const fat::Analysis a = disk.analyse();
  EXPECT_EQ(a.decision.verdict, fat::Verdict::kUndecided);
  EXPECT_EQ(a.merge.reason,
            "the merged table is damaged: /B.TXT: chain ends in a free entry at cluster 10");
}

TEST(Merge, TheRulesHoldOnFat16AndFat32) {
  struct Case {
    fat::FatWidth width;
    uint32_t clusters;
  };
  const Case kCases[] = {{fat::FatWidth::k16, 5000}, {fat::FatWidth::k32, 70000}};
  for (const Case& c : kCases) {
    wide::Disk disk(c.width, c.clusters);
    const fat::WidthFacts w = fat::width_facts(c.width);
    const uint32_t root = c.width == fat::FatWidth::k32 ? disk.lba_of(2) : disk.root_lba();
    // /A.TXT 3 -> 4 -> 5, /B.TXT 10 -> 11 -> 12.
    for (const auto& [cluster, value] : std::vector<std::pair<uint32_t, uint32_t>>{
             {3, 4}, {4, 5}, {5, w.mask}, {10, 11}, {11, 12}, {12, w.mask}}) {
      disk.set_both(cluster, value);
    }
    disk.add_entry(root, "A       TXT", fat::attr::kArchive, 3, 1500);
    disk.add_entry(root, "B       TXT", fat::attr::kArchive, 10, 1500);
    disk.set(1, 4, 0);
    disk.set(2, 11, w.first_reserved);
    disk.set(1, 30, w.bad);
    if (c.width == fat::FatWidth::k32) {
      // The reserved high bits of copy 2's entry 4, which the merge takes whole.
      disk.fat(2)[4 * 4 + 3] |= 0x30;
    }
    const fat::Analysis a = disk.analyse();
    const int bits = static_cast<int>(c.width);
    ASSERT_EQ(a.decision.verdict, fat::Verdict::kMerge) << bits << ": " << a.merge.reason;
    EXPECT_EQ(taken(a), (std::vector<std::string>{"/A.TXT:2", "/B.TXT:1"})) << bits;
    EXPECT_EQ(fat::entry(a.merge.fat, 4, c.width), 5U) << bits;
    EXPECT_EQ(fat::entry(a.merge.fat, 11, c.width), 12U) << bits;
    EXPECT_EQ(fat::entry(a.merge.fat, 30, c.width), w.bad) << bits;
    EXPECT_EQ(a.merge.kept_bad, std::vector<uint32_t>{30}) << bits;
    if (c.width == fat::FatWidth::k32) {
      EXPECT_EQ(a.merge.fat[4 * 4 + 3], 0x30) << bits;
    }
  }
}

}  // namespace
