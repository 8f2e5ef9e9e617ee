// Between the copies: differing entries with their owners, slack, and the verdict.
#include <gtest/gtest.h>

#include "tiny_disk.h"

namespace {

using fat::Verdict;

// The facts are filled in by hand and no disk is involved, so a failing row points at decide() and
// not at the analysis that gathers facts. Neighbouring rows pin which rule wins. Damage outranks
// lost clusters: with copy 2 damaged, copy 1 is still taken although it has lost 5 clusters and
// copy 2 none. With neither copy damaged, the one with fewer lost clusters wins, even when used
// entries differ (1 against 2). Only with equal counts does used_differs separate undecided from
// harmless.
TEST(Verdict, DecidedByTheFirstRowThatFits) {
  struct Case {
    // The facts are positional, so a field added or moved in VerdictFacts silently shifts the
    // meaning of these rows. Trailing fields a row leaves out take their defaults. The eleventh
    // value is a number and not a flag, since the advice test passes 2 there. The true used in
    // this table therefore converts to 1, a mark in copy 1. That is why "bad mark, copy 2 damaged"
    // still ends in a plain copy-over: the mark sits in the copy that is kept.
    const char* what;
    // identical, used_differs, damaged1, damaged2, lost1, lost2, no_file_named,
    // only_unreadable_differ
    fat::VerdictFacts facts;
    Verdict verdict;
  };
  // clang-format off
  const Case kCases[] = {
    {"identical and consistent",           {true,  false, false, false, 0, 0}, Verdict::kNone},
    {"identical, both with lost clusters", {true,  false, false, false, 3, 3}, Verdict::kUndecided},
    {"identical, both damaged",            {true,  false, true,  true,  0, 0}, Verdict::kUndecided},
    {"both damaged",                       {false, true,  true,  true,  0, 0}, Verdict::kUndecided},
    {"both damaged, only unused differ",   {false, false, true,  true,  0, 0}, Verdict::kUndecided},
    {"copy 2 damaged",                     {false, true,  false, true,  0, 0}, Verdict::kCopy1OverCopy2},
    {"copy 2 damaged, copy 1 more lost",   {false, true,  false, true,  5, 0}, Verdict::kCopy1OverCopy2},
    {"copy 1 damaged",                     {false, true,  true,  false, 0, 0}, Verdict::kCopy2OverCopy1},
    {"copy 1 damaged, copy 2 more lost",   {false, true,  true,  false, 0, 5}, Verdict::kCopy2OverCopy1},
    {"copy 2 more lost",                   {false, false, false, false, 0, 2}, Verdict::kCopy1OverCopy2},
    {"copy 2 more lost, used differ",      {false, true,  false, false, 1, 2}, Verdict::kCopy1OverCopy2},
    {"copy 1 more lost",                   {false, false, false, false, 2, 0}, Verdict::kCopy2OverCopy1},
    {"only unused entries differ",         {false, false, false, false, 0, 0}, Verdict::kHarmless},
    {"only unused, equal lost",            {false, false, false, false, 4, 4}, Verdict::kHarmless},
    {"used entries differ, both sound",    {false, true,  false, false, 0, 0}, Verdict::kUndecided},
    {"used differ, equal lost",            {false, true,  false, false, 1, 1}, Verdict::kUndecided},
    {"no file, copy 2 less lost",          {false, false, false, false, 6, 4, true}, Verdict::kUndecided},
    {"no file, copy 2 damaged",            {false, false, false, true,  6, 6, true}, Verdict::kUndecided},
    {"no file, only unused differ",        {false, false, false, false, 0, 0, true}, Verdict::kUndecided},
    {"no file, identical",                 {true,  false, false, false, 0, 0, true}, Verdict::kNone},
    {"no file, only unreadable differ",    {false, false, false, true,  0, 0, true, true}, Verdict::kCopy1OverCopy2},
    {"no file, both unreadable",           {false, false, true,  true,  0, 0, true, true}, Verdict::kUndecided},
    // The last two: a bad mark in one copy only, and a merge that decided every entry.
    {"both damaged, merged",               {false, true,  true,  true,  0, 0, false, false, false, 1, false, true}, Verdict::kMerge},
    {"identical, both damaged, merged",    {true,  false, true,  true,  0, 0, false, false, false, 1, false, true}, Verdict::kUndecided},
    {"no file, both damaged, merged",      {false, false, true,  true,  0, 0, true,  false, false, 1, false, true}, Verdict::kUndecided},
    {"bad mark in one copy, merged",       {false, false, false, false, 0, 0, false, false, false, 1, true,  true}, Verdict::kMerge},
    {"bad mark in one copy, not merged",   {false, false, false, false, 0, 0, false, false, false, 1, true,  false}, Verdict::kUndecided},
    {"bad mark, copy 2 more lost",         {false, false, false, false, 0, 2, false, false, false, 1, true,  true}, Verdict::kCopy1OverCopy2},
    {"bad mark, copy 2 damaged",           {false, true,  false, true,  0, 0, false, false, false, 1, true,  true}, Verdict::kCopy1OverCopy2},
  };
  // clang-format on
  for (const Case& c : kCases) {
    // The verdicts are compared by name so that a failure prints words. This relies on the names
    // being distinct, which StableNames pins below. Advice has to be present for each row, kNone
    // included, because the user is told something even when nothing needs doing.
    const fat::Decision d = fat::decide(c.facts);
    EXPECT_EQ(fat::verdict_name(d.verdict), fat::verdict_name(c.verdict)) << c.what;
    EXPECT_FALSE(d.advice.empty()) << c.what;
  }
}

// The sentences are compared whole, so changing a key or a word in decide() has to be matched
// here. F3 stands for copying FAT 1 over FAT 2, F4 for the reverse and F10 for the merge; a
// sentence naming the wrong key would have the user overwrite the good copy.
TEST(Verdict, AdviceNamesTheKey) {
  struct Case {
    fat::VerdictFacts facts;
    const char* advice;
  };
  // The same verdict can carry different advice, so a check of the verdict alone would not do.
  // kMerge has one sentence for files damaged in different copies, one for a lone bad mark and one
  // for each sound copy. The rows with 1 or 2 in the eleventh place name the copy holding the
  // mark. With copy 2 damaged and the mark in copy 2, the last flag decides between F10, which
  // keeps the mark, and F3, which loses it.
  const Case kCases[] = {
      {{true, false, false, false, 0, 0}, "The FAT copies are identical and consistent."},
      {{false, false, false, false, 0, 0},
       "The FAT copies differ only where no file reaches; F3 makes them identical safely."},
      {{false, true, false, true, 0, 0},
       "FAT 1 is sound and FAT 2 is not; F3 copies FAT 1 over FAT 2."},
      {{false, true, true, false, 0, 0},
       "FAT 2 is sound and FAT 1 is not; F4 copies FAT 2 over FAT 1."},
      {{false, true, true, true, 0, 0},
       "Both FAT copies are damaged; neither can be trusted whole."},
      {{false, true, false, false, 0, 0},
       "The FAT copies differ where files reach them and neither is damaged; neither can be "
       "trusted whole."},
      {{true, false, true, true, 0, 0},
       "The FAT copies are identical but not consistent; copying one over the other mends "
       "nothing."},
      {{false, false, false, true, 3, 1, true},
       "No directory names a file: the copies cannot be judged by their files."},
      {{false, true, true, true, 0, 0, false, false, false, 1, false, true},
       "Both FAT copies are damaged, in different files; F10 takes each file from the copy "
       "that has it whole."},
      {{false, false, false, false, 0, 0, false, false, false, 1, 1, true},
       "A cluster no file reaches is marked bad in one copy only; F10 merges the copies and "
       "keeps the mark in both."},
      {{false, true, false, true, 0, 0, false, false, false, 1, 2, true},
       "FAT 1 is sound and FAT 2 is not, but a cluster no file reaches is marked bad in FAT 2 "
       "only; F10 merges the copies and keeps the mark in both."},
      {{false, true, true, false, 0, 0, false, false, false, 1, 1, true},
       "FAT 2 is sound and FAT 1 is not, but a cluster no file reaches is marked bad in FAT 1 "
       "only; F10 merges the copies and keeps the mark in both."},
      // Without a merge to keep the mark, the copy-over stays the advice.
      {{false, true, false, true, 0, 0, false, false, false, 1, 2, false},
       "FAT 1 is sound and FAT 2 is not; F3 copies FAT 1 over FAT 2."},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::decide(c.facts).advice, c.advice);
  }
}

// Other tests here compare verdicts through verdict_name(), so two verdicts sharing a name would
// let a wrong verdict pass unseen. Spelling the words out keeps them distinct and unchanged.
TEST(Verdict, StableNames) {
  EXPECT_EQ(fat::verdict_name(Verdict::kNone), "none");
  EXPECT_EQ(fat::verdict_name(Verdict::kHarmless), "harmless");
  EXPECT_EQ(fat::verdict_name(Verdict::kCopy1OverCopy2), "copy1-over-2");
  EXPECT_EQ(fat::verdict_name(Verdict::kCopy2OverCopy1), "copy2-over-1");
  EXPECT_EQ(fat::verdict_name(Verdict::kUndecided), "undecided");
  EXPECT_EQ(fat::verdict_name(Verdict::kMerge), "merge");
  struct Case {
    fat::ProblemKind kind;
    const char* name;
  };
  // The table is kept by hand and nothing checks it against the enum. A new ProblemKind needs its
  // own row, or its name goes untested.
  const Case kCases[] = {
      {fat::ProblemKind::kFree, "free"},
      {fat::ProblemKind::kBad, "bad"},
      {fat::ProblemKind::kReserved, "reserved"},
      {fat::ProblemKind::kOutOfRange, "out-of-range"},
      {fat::ProblemKind::kLoop, "loop"},
      {fat::ProblemKind::kCrossLink, "cross-link"},
      {fat::ProblemKind::kTooLong, "too-long"},
      {fat::ProblemKind::kTooShort, "too-short"},
      {fat::ProblemKind::kBadFirstCluster, "bad-first-cluster"},
      {fat::ProblemKind::kLost, "lost"},
      {fat::ProblemKind::kMedia, "media"},
      {fat::ProblemKind::kEndMark, "end-mark"},
      {fat::ProblemKind::kUnreadable, "unreadable"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(fat::kind_name(c.kind), c.name);
  }
}

// /A.TXT is 2 -> 3 -> 4 in both copies unless a test changes it.
class Copies : public ::testing::Test {
 protected:
  // The size has to fit the chain. 1500 bytes need three 512-byte clusters (two hold 1024, three
  // hold 1536), and 2 -> 3 -> 4 is three long. Any other length would be reported as too long or
  // too short in both copies, and most verdicts below would turn undecided. The directory entry is
  // written once because both FAT copies describe the same directory sectors.
  Copies() {
    disk_.set_both(2, 3);
    disk_.set_both(3, 4);
    disk_.set_both(4, 0xFFF);
    disk_.add_entry(tiny::kRootLba, "A       TXT", fat::attr::kArchive, 2, 1500);
  }
  // GoogleTest builds a new fixture for each test, so a test may change this disk freely. Tests
  // that loop over cases copy it for each row, which keeps one row's changes out of the next.
  tiny::Disk disk_;
};

// This is the baseline for the fixture: if it fails, the other Copies tests say little.
// consistent() asks for more than the absence of damage, since lost clusters alone already make a
// copy inconsistent.
TEST_F(Copies, IdenticalAndConsistent) {
  const fat::Analysis a = disk_.analyse();
  EXPECT_TRUE(a.facts.identical);
  EXPECT_TRUE(a.differences.empty());
  EXPECT_EQ(a.decision.verdict, Verdict::kNone);
  EXPECT_TRUE(a.copies[0].consistent());
  EXPECT_TRUE(a.copies[1].consistent());
}

TEST_F(Copies, AnUnusedEntryMarkedBadInOneCopyIsKeptByTheMerge) {
  // FF7h is the FAT12 mark for a bad cluster. Cluster 20 is in no chain, so both owners are
  // kNoFile and used_differs stays false. On those facts alone the difference would count as
  // harmless, and only the bad mark lifts the verdict to a merge.
  disk_.set(2, 20, 0xFF7);
  const fat::Analysis a = disk_.analyse();
  ASSERT_EQ(a.differences.size(), 1U);
  const fat::EntryDifference& d = a.differences[0];
  EXPECT_EQ(d.cluster, 20U);
  EXPECT_EQ(d.value1, 0x000);
  EXPECT_EQ(d.value2, 0xFF7);
  EXPECT_EQ(d.meaning1, fat::EntryMeaning::kFree);
  EXPECT_EQ(d.meaning2, fat::EntryMeaning::kBad);
  EXPECT_EQ(d.owner1, fat::kNoFile);
  EXPECT_EQ(d.owner2, fat::kNoFile);
  EXPECT_FALSE(a.facts.used_differs);
  // F3 would drop the mark of a sector that failed: the merge keeps it in both.
  EXPECT_TRUE(a.facts.bad_mark_in_one_copy());
  EXPECT_EQ(a.decision.verdict, Verdict::kMerge);
  EXPECT_EQ(a.merge.kept_bad, std::vector<uint32_t>{20});
  EXPECT_EQ(fat::entry(a.merge.fat, 20), 0xFF7U);
  // A.TXT has the same chain in both copies, so the merge lists no file even though it changes the
  // FAT.
  EXPECT_TRUE(a.merge.files.empty());
}

// A copy-over would drop a bad mark only the copy copied over has: a sector that failed
// would become free for the next file. The merge takes the file from the sound copy and
// keeps the mark; a mark in the sound copy needs no merge.
TEST(CopyOver, ThatWouldDropABadMarkIsAMergeThatKeepsIt) {
  struct Case {
    const char* name;
    int cut;  // the copy whose chain is cut at cluster 3
    int bad;  // the copy that marks the unused cluster 20 bad
    Verdict verdict;
  };
  const Case kCases[] = {
      {"copy 2 cut, the mark in copy 2", 2, 2, Verdict::kMerge},
      {"copy 1 cut, the mark in copy 1", 1, 1, Verdict::kMerge},
      {"copy 2 cut, the mark in copy 1", 2, 1, Verdict::kCopy1OverCopy2},
      {"copy 1 cut, the mark in copy 2", 1, 2, Verdict::kCopy2OverCopy1},
  };
  // Each row gets a disk of its own, built like the Copies fixture, because two changes are made
  // to it. The expected verdict follows from comparing the two numbers: where cut and bad name the
  // same copy, the sound copy lacks the mark and a merge is needed. Where they differ, the copy
  // that is kept already has it.
  for (const Case& c : kCases) {
    tiny::Disk disk;
    disk.set_both(2, 3);
    disk.set_both(3, 4);
    disk.set_both(4, 0xFFF);
    disk.add_entry(tiny::kRootLba, "A       TXT", fat::attr::kArchive, 2, 1500);
    // Freeing entry 3 ends A.TXT's chain after 2 -> 3, which damages that copy, and leaves cluster
    // 4 lost in it. The other copy stays sound.
    disk.set(c.cut, 3, 0x000);
    disk.set(c.bad, 20, 0xFF7);
    const fat::Analysis a = disk.analyse();
    EXPECT_EQ(a.decision.verdict, c.verdict) << c.name;
    // The merged FAT is looked at only where a merge is the verdict. Entry 20 must come from the
    // damaged copy and entry 3 from the sound one, so a merge that simply took one copy whole
    // would fail one of these checks.
    if (c.verdict == Verdict::kMerge) {
      EXPECT_EQ(a.merge.kept_bad, std::vector<uint32_t>{20}) << c.name;
      EXPECT_EQ(fat::entry(a.merge.fat, 20), 0xFF7U) << c.name;
      EXPECT_EQ(fat::entry(a.merge.fat, 3), 0x004U) << c.name << ": the chain from the sound copy";
    }
  }
}

// The single difference is at entry 3, because differences compare values and not owners. Cluster
// 4 holds FFFh in both copies, although A.TXT owns it in copy 1 and nothing reaches it in copy 2.
// There it turns up as a lost chain instead, listed after the chain problems.
TEST_F(Copies, ABrokenChainInCopy2) {
  disk_.set(2, 3, 0x000);
  const fat::Analysis a = disk_.analyse();
  ASSERT_EQ(a.differences.size(), 1U);
  const fat::EntryDifference& d = a.differences[0];
  EXPECT_EQ(d.cluster, 3U);
  EXPECT_EQ(d.value1, 0x004);
  EXPECT_EQ(d.value2, 0x000);
  EXPECT_EQ(d.meaning1, fat::EntryMeaning::kNext);
  EXPECT_EQ(d.meaning2, fat::EntryMeaning::kFree);
  EXPECT_EQ(a.copies[0].path(d.owner1), "/A.TXT");
  EXPECT_EQ(a.copies[1].path(d.owner2), "/A.TXT");  // the chain reached it, free as it is
  EXPECT_EQ(tiny::described(a, 2),
            (std::vector<std::string>{"FAT 2: /A.TXT: chain ends in a free entry at cluster 3",
                                      "FAT 2: lost chain of 1 cluster from cluster 4"}));
  EXPECT_EQ(a.decision.verdict, Verdict::kCopy1OverCopy2);
}

// Copy 1 now runs 2 -> 3 -> 4 -> 5, four clusters where 1500 bytes need three, so it is the
// damaged one. Two entries differ: 4 (005h against FFFh) and 5 (FFFh against free).
TEST_F(Copies, AChainTooLongInCopy1) {
  disk_.set(1, 4, 5);
  disk_.set(1, 5, 0xFFF);
  const fat::Analysis a = disk_.analyse();
  ASSERT_EQ(a.differences.size(), 2U);
  EXPECT_EQ(a.copies[0].path(a.differences[0].owner1), "/A.TXT");
  EXPECT_EQ(a.copies[1].path(a.differences[0].owner2), "/A.TXT");
  EXPECT_EQ(a.differences[1].cluster, 5U);
  EXPECT_EQ(a.copies[0].path(a.differences[1].owner1), "/A.TXT");
  // Owners are looked up in each copy on its own. Cluster 5 belongs to A.TXT in copy 1 while copy
  // 2 has no file there, so one difference can have an owner on one side only.
  EXPECT_EQ(a.differences[1].owner2, fat::kNoFile);
  EXPECT_EQ(a.decision.verdict, Verdict::kCopy2OverCopy1);
}

// Both chains are three clusters long and end properly, and neither copy loses a cluster, so
// damage and lost counts give no ground to prefer one. Entry 2 is reached in both copies and
// differs (3 against 6). That sets used_differs and rules out harmless.
TEST_F(Copies, AFileMovedToOtherClustersInOneCopyIsUndecided) {
  // Copy 2 has A.TXT as 2 -> 6 -> 4 and 3 free; copy 1 has 6 free: both trees sound.
  disk_.set(2, 2, 6);
  disk_.set(2, 6, 4);
  disk_.set(2, 3, 0x000);
  const fat::Analysis a = disk_.analyse();
  EXPECT_FALSE(a.facts.damaged1);
  EXPECT_FALSE(a.facts.damaged2);
  EXPECT_TRUE(a.facts.used_differs);
  EXPECT_EQ(a.decision.verdict, Verdict::kUndecided);
}

// An FFFh at cluster 10 that nothing points to is a lost chain of one cluster. It is not damage,
// so the verdict rests on the counts alone: 1 lost against 0 makes copy 2 the better one.
TEST_F(Copies, ALostChainInOneCopyOnly) {
  disk_.set(1, 10, 0xFFF);
  const fat::Analysis a = disk_.analyse();
  EXPECT_EQ(a.facts.lost1, 1U);
  EXPECT_EQ(a.facts.lost2, 0U);
  EXPECT_FALSE(a.facts.used_differs);
  EXPECT_EQ(a.decision.verdict, Verdict::kCopy2OverCopy1);
}

// Entry 0 is no cluster but repeats the media byte in its low eight bits, so FF8h does not fit
// this disk's F0h. No file can own it and used_differs stays false. The mismatch still counts as
// damage to copy 1, otherwise the verdict would be harmless.
TEST_F(Copies, AWrongMediaByteInOneCopy) {
  disk_.set(1, 0, 0xFF8);
  const fat::Analysis a = disk_.analyse();
  ASSERT_EQ(a.differences.size(), 1U);
  EXPECT_EQ(a.differences[0].cluster, 0U);
  EXPECT_FALSE(a.facts.used_differs);
  EXPECT_EQ(a.decision.verdict, Verdict::kCopy2OverCopy1);
}

// Entry n starts at byte 3n/2 rounded down. Entry 31 starts at byte 46, and being odd it takes the
// high half of 46 and all of 47. Slack is reported as byte offsets into the copy, since no cluster
// number applies. It makes the copies differ but can hurt no file, so the verdict is harmless.
TEST_F(Copies, SlackPastTheLastEntry) {
  // Last cluster 31 (odd) ends in byte 47; bytes 48..511 hold no entry.
  disk_.fat(2)[48] = 0x01;
  disk_.fat(2)[511] = 0xAB;
  const fat::Analysis a = disk_.analyse();
  EXPECT_TRUE(a.differences.empty());
  EXPECT_EQ(a.slack_differences, (std::vector<uint32_t>{48, 511}));
  EXPECT_FALSE(a.facts.identical);
  EXPECT_EQ(a.decision.verdict, Verdict::kHarmless);
}

// A loop, a reserved or an out-of-range value is damage where no file reaches it: the copy
// that has one is not the sound one, however few clusters it loses.
TEST_F(Copies, DamageWhereNoFileReachesCounts) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint16_t>> fat2;  // copy 1 has the lost chain 10 -> 11
    Verdict verdict;
    std::vector<std::string> problems2;
  };
  const Case kCases[] = {
      {"an out-of-range value cuts the lost chain short",
       {{10, 0xF7E}, {11, 0x000}},
       Verdict::kCopy1OverCopy2,
       {"FAT 2: lost chain of 1 cluster from cluster 10",
        "FAT 2: lost chain points past the last cluster (F7Eh) at cluster 10"}},
      {"a reserved value",
       {{11, 0xFF3}},
       Verdict::kCopy1OverCopy2,
       {"FAT 2: lost chain of 2 clusters from cluster 10",
        "FAT 2: lost chain runs into the reserved value FF3h at cluster 11"}},
      {"a loop",
       {{11, 10}},
       Verdict::kCopy1OverCopy2,
       {"FAT 2: lost chain of 2 clusters from cluster 10",
        "FAT 2: lost chain loops back to cluster 10"}},
      {"a chain cut by a free entry is lost clusters only",
       {{11, 0x000}},
       Verdict::kCopy2OverCopy1,
       {"FAT 2: lost chain of 1 cluster from cluster 10"}},
  };
  for (const Case& c : kCases) {
    // The order matters. The lost chain goes into both copies first and the row's changes into
    // copy 2 afterwards, since the reverse would overwrite them.
    tiny::Disk disk = disk_;
    disk.set_both(10, 11);
    disk.set_both(11, 0xFFF);
    for (const auto& [cluster, value] : c.fat2) {
      disk.set(2, cluster, value);
    }
    const fat::Analysis a = disk.analyse();
    EXPECT_EQ(fat::verdict_name(a.decision.verdict), fat::verdict_name(c.verdict)) << c.what;
    EXPECT_EQ(tiny::described(a, 2), c.problems2) << c.what;
    // Copy 1 keeps the chain 10 -> 11 with a proper end mark. Losing clusters must not count as
    // damage, or the rows with a damaged copy 2 would have two damaged copies and be undecided.
    EXPECT_FALSE(a.facts.damaged1) << c.what;
  }
}

// With the root directory empty every cluster in use is lost in both copies, and which
// copy loses fewer says nothing about which is right: the FAT may be the one map left to
// find the files by.
TEST(NoFileNamed, TheCopiesCannotBeJudged) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint16_t>> fat2;
    Verdict verdict;
    const char* advice;
  };
  // The identical row expects another sentence, which fixes the order inside decide(): copies that
  // are equal but inconsistent are answered before the question of whether a file is named.
  const char* kNoFile = "No directory names a file: the copies cannot be judged by their files.";
  const Case kCases[] = {
      {"copy 2 cut and out of range",
       {{3, 0x000}, {4, 0x000}, {6, 0xF7E}},
       Verdict::kUndecided,
       kNoFile},
      {"copy 2 with fewer lost clusters", {{7, 0x000}}, Verdict::kUndecided, kNoFile},
      {"copy 2 with a bad mark no chain reaches", {{20, 0xFF7}}, Verdict::kUndecided, kNoFile},
      {"identical",
       {},
       Verdict::kUndecided,
       "The FAT copies are identical but not consistent; copying one over the other mends "
       "nothing."},
  };
  for (const Case& c : kCases) {
    // Two chains, 2 -> 3 -> 4 and 5 -> 6 -> 7, in both copies; no directory entry.
    tiny::Disk disk;
    for (const auto& [cluster, value] : std::vector<std::pair<uint32_t, uint16_t>>{
             {2, 3}, {3, 4}, {4, 0xFFF}, {5, 6}, {6, 7}, {7, 0xFFF}}) {
      disk.set_both(cluster, value);
    }
    for (const auto& [cluster, value] : c.fat2) {
      disk.set(2, cluster, value);
    }
    const fat::Analysis a = disk.analyse();
    EXPECT_EQ(fat::verdict_name(a.decision.verdict), fat::verdict_name(c.verdict)) << c.what;
    EXPECT_EQ(a.decision.advice, c.advice) << c.what;
  }
  // An empty disk whose copies agree is clean.
  tiny::Disk empty;
  // No file is named here either, yet the verdict is kNone. Equal copies with nothing lost need no
  // judging.
  EXPECT_EQ(empty.analyse().decision.verdict, Verdict::kNone);
}

// A FAT sector one copy could not read is a problem of that copy even where its stand-in
// bytes look like the other copy's, and the copy read whole goes over it.
TEST_F(Copies, AnUnreadableFatSector) {
  // Sector `sector` of copy `copy` unreadable.
  const auto gap = [](int copy, uint32_t sector) {
    fat::UnreadableFatSectors u;
    u[static_cast<std::size_t>(copy - 1)] = {sector};
    return u;
  };
  struct Case {
    const char* what;
    fat::UnreadableFatSectors unreadable;
    bool root_named;                                  // false: the root directory is empty
    std::vector<std::pair<uint32_t, uint16_t>> fat1;  // changes to copy 1
    Verdict verdict;
    bool only_unreadable_differ;
  };
  const Case kCases[] = {
      {"copy 2's", gap(2, 0), true, {}, Verdict::kCopy1OverCopy2, true},
      {"copy 1's", gap(1, 0), true, {}, Verdict::kCopy2OverCopy1, true},
      {"copy 2's, no file named", gap(2, 0), false, {}, Verdict::kCopy1OverCopy2, true},
      {"copy 2's, copy 1 damaged", gap(2, 0), true, {{3, 0x000}}, Verdict::kUndecided, true},
      {"copy 2's, no file named, copies differ in it",
       gap(2, 0),
       false,
       {{20, 0xFFF}},
       Verdict::kCopy1OverCopy2,
       true},
      {"past the copy's end", gap(2, 1), true, {}, Verdict::kNone, false},
  };
  for (const Case& c : kCases) {
    // The fixture's disk is copied and not changed, because the checks after the loop still need
    // it as the constructor left it.
    tiny::Disk disk = c.root_named ? disk_ : tiny::Disk();
    for (const auto& [cluster, value] : c.fat1) {
      disk.set(1, cluster, value);
    }
    // Marking a sector unreadable leaves its bytes alone, so in most rows both copies still hold
    // equal bytes. The analysis must go by the mark and not by the comparison.
    disk.unreadable_fat = c.unreadable;
    const fat::Analysis a = disk.analyse();
    EXPECT_EQ(fat::verdict_name(a.decision.verdict), fat::verdict_name(c.verdict)) << c.what;
    // The one row expecting kNone is the sector past the copy's end: a copy is one sector here, so
    // index 1 does not exist and is ignored. In the other rows equal bytes must not make the
    // copies identical.
    EXPECT_EQ(a.facts.identical, c.verdict == Verdict::kNone) << c.what;
    EXPECT_EQ(a.facts.only_unreadable_differ, c.only_unreadable_differ) << c.what;
  }
  // Copy 2 is one sector, at LBA 2.
  disk_.unreadable_fat = gap(2, 0);
  const fat::Analysis a = disk_.analyse();
  EXPECT_EQ(tiny::described(a, 2), std::vector<std::string>{"FAT 2: FAT sector 2 unreadable"});
  EXPECT_TRUE(a.copies[1].damaged());
  EXPECT_EQ(a.copies[1].problems[0].sector, 2U);
  EXPECT_EQ(a.copies[1].problems[0].file, fat::kNoFile);
  EXPECT_TRUE(a.copies[0].consistent());
}

// Entry 30 starts at byte 45 and takes that byte and the low half of 46. The value 50h sets only
// the high half of 46, so it is slack, although the byte also holds part of a real entry. Slack
// has to be compared by half bytes here.
TEST(Slack, TheFreeHalfOfTheLastEntrysByte) {
  // 29 clusters: the last, 30, is even and ends in the low half of byte 46.
  tiny::Disk disk(29);
  disk.fat(2)[46] = 0x50;
  disk.fat(1)[47] = 0x01;
  fat::Analysis a = disk.analyse();
  EXPECT_TRUE(a.differences.empty());
  EXPECT_EQ(a.slack_differences, (std::vector<uint32_t>{46, 47}));
  // The low half is entry 30's.
  disk.fat(2)[46] = 0x05;
  a = disk.analyse();
  ASSERT_EQ(a.differences.size(), 1U);
  EXPECT_EQ(a.differences[0].cluster, 30U);
  EXPECT_EQ(a.slack_differences, (std::vector<uint32_t>{47}));
}

// The report is built by hand, so this tests the wording and the paths without a walk. A file's
// parent is an index into files, which makes the order of the add() calls part of the data: moving
// one changes what the numbers below mean.
TEST(Describe, PathsComeFromTheTree) {
  fat::CopyReport r;
  auto add = [&r](const char* name, int32_t parent) {
    fat::FileInfo f;
    f.name = name;
    f.parent = parent;
    r.files.push_back(f);
  };
  add("DOCS", fat::kRootDirectory);   // 0
  add("README.TXT", 0);               // 1
  add("A.TXT", 0);                    // 2
  add("B.TXT", fat::kRootDirectory);  // 3
  add("Deeper Level", 0);             // 4
  add("x y.text", 4);                 // 5
  // Only the fields common to these problems are set here. A kind that prints more needs its own
  // field filled in afterwards: other_file for a cross-link, value for an out-of-range entry,
  // count for a lost chain, sector for an unreadable one.
  auto make = [](fat::ProblemKind kind, int32_t file, uint32_t cluster) {
    fat::Problem p;
    p.kind = kind;
    p.file = file;
    p.cluster = cluster;
    return p;
  };
  fat::Problem cross = make(fat::ProblemKind::kCrossLink, 3, 9);
  cross.other_file = 2;
  fat::Problem out_of_range = make(fat::ProblemKind::kOutOfRange, 5, 7);
  out_of_range.value = 0xB21;
  fat::Problem lost = make(fat::ProblemKind::kLost, fat::kNoFile, 30);
  lost.count = 4;
  // The cluster does not appear in the expected text; the sector does. With a directory as its
  // file, kUnreadable is worded as a directory sector, and kRootDirectory prints as a lone slash.
  fat::Problem unreadable = make(fat::ProblemKind::kUnreadable, 0, 40);
  unreadable.sector = 71;
  fat::Problem root = make(fat::ProblemKind::kUnreadable, fat::kRootDirectory, 0);
  root.sector = 19;
  struct Case {
    fat::Problem problem;
    int copy;
    const char* text;
  };
  const Case kCases[] = {
      {make(fat::ProblemKind::kFree, 1, 7), 2,
       "FAT 2: /DOCS/README.TXT: chain ends in a free entry at cluster 7"},
      {cross, 1, "FAT 1: /B.TXT: shares cluster 9 with /DOCS/A.TXT"},
      {out_of_range, 1,
       "FAT 1: /DOCS/Deeper Level/x y.text: chain points past the last cluster (B21h) at "
       "cluster 7"},
      {lost, 2, "FAT 2: lost chain of 4 clusters from cluster 30"},
      {unreadable, 1, "FAT 1: /DOCS: directory sector 71 unreadable"},
      {root, 1, "FAT 1: /: directory sector 19 unreadable"},
  };
  for (const Case& c : kCases) {
    // The copy number is an argument of its own and only supplies the "FAT 1" or "FAT 2" in front.
    EXPECT_EQ(fat::describe_problem(c.copy, r, c.problem), c.text);
  }
}

}  // namespace
