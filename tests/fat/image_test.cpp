// The analysis on real images made by mkfs.fat and filled by mtools: the tree it walks is
// the one mtools lists, the chains the ones mshowfat shows, and each way of damaging one
// FAT copy gives the verdict that trusts the other, as fsck.fat judges each copy alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "damage.h"
#include "images.h"

namespace {

using Images = images::ImageTest;

// The paths of a copy's tree in mdir's form: directories end in "/".
std::vector<std::string> tree_of(const fat::CopyReport& r) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < r.files.size(); ++i) {
    const std::string path = r.path(static_cast<int32_t>(i));
    out.push_back(r.files[i].directory ? path + "/" : path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string all_problems(const fat::Analysis& a) {
  std::string out;
  for (int copy = 1; copy <= 2; ++copy) {
    const fat::CopyReport& r = a.copies[static_cast<std::size_t>(copy - 1)];
    for (const fat::Problem& p : r.problems) {
      out += fat::describe_problem(copy, r, p) + "\n";
    }
  }
  return out;
}

// Every file's chain as mshowfat shows it; files of size 0 have none.
void expect_chains_as_mtools_sees_them(const images::Image& image, const fat::CopyReport& r) {
  for (std::size_t i = 0; i < r.files.size(); ++i) {
    const std::string path = r.path(static_cast<int32_t>(i));
    if (r.files[i].first_cluster != 0) {
      EXPECT_EQ(r.files[i].chain, image.chain(path)) << path;
    }
  }
}

bool contiguous(const std::vector<uint32_t>& chain) {
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (chain[i] != chain[i - 1] + 1) {
      return false;
    }
  }
  return true;
}

TEST_F(Images, TheSampleDiskIsSoundAndItsTreeIsTheOneMtoolsLists) {
  const images::Image image(tools(), "1.44M", {"--sample"});
  const fat::Analysis a = images::analyse(image.bytes());
  ASSERT_EQ(a.error, fat::AnalysisError::kNone);
  EXPECT_EQ(all_problems(a), "");
  EXPECT_EQ(a.decision.verdict, fat::Verdict::kNone);
  EXPECT_EQ(a.last_cluster, 2848U);
  EXPECT_EQ(tree_of(a.copies[0]), sorted(image.listing()));
  expect_chains_as_mtools_sees_them(image, a.copies[0]);
  EXPECT_EQ(tree_of(a.copies[0]),
            (std::vector<std::string>{"/DOCS/", "/DOCS/NOTES.TXT", "/HISTORY.TXT", "/LOG.TXT",
                                      "/README.TXT"}));
  EXPECT_EQ(a.copies[0].file_count, 4U);
  EXPECT_EQ(a.copies[0].directory_count, 1U);
  // The one fsck.fat counts too ("5 files, 33/2847 clusters").
  EXPECT_EQ(a.copies[0].clusters_in_use, 33U);
  EXPECT_FALSE(contiguous(image.chain("/LOG.TXT")));
  for (int copy = 1; copy <= 2; ++copy) {
    const images::FsckReport fsck = images::fsck_copy(tools(), image.dir(), image.bytes(), copy);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
  }
}

TEST_F(Images, NestedDirectoriesLongNamesFragmentsAndALargeDirectory) {
  // 720K: two sectors per cluster.
  images::Image image(tools(), "720K");
  image.make_directory("/DOCS");
  image.make_directory("/DOCS/Deeper Level");
  image.make_directory("/DOCS/Deeper Level/Third Level");
  image.put_file("/DOCS/Deeper Level/Third Level/A Long File Name.text", 3000);
  image.put_file("/lower.txt", 20);
  image.put_file("/A.TXT", 1500);
  image.put_file("/B.TXT", 2100);
  image.put_file("/C.TXT", 700);
  image.remove("/B.TXT");
  image.put_file("/D.TXT", 6000);  // fills B.TXT's hole and goes on after C.TXT
  image.put_file("/EMPTY.TXT", 0);
  image.make_directory("/MANY");
  for (int i = 0; i < 30; ++i) {
    image.put_file("/MANY/FILE" + std::to_string(10 + i) + ".TXT", 10);
  }
  for (int i = 0; i < 10; ++i) {
    image.put_file("/MANY/a longer name, number " + std::to_string(i) + ".txt", 1100);
  }

  std::map<uint32_t, int> reads;
  const fat::Analysis a = images::analyse(image.bytes(), {}, &reads);
  ASSERT_EQ(a.error, fat::AnalysisError::kNone);
  EXPECT_EQ(all_problems(a), "");
  EXPECT_EQ(a.decision.verdict, fat::Verdict::kNone);
  // mtools keeps the case of a lower-case name that fits 8.3 in flags Windows reads; DOS,
  // and this analysis, show the name as stored.
  std::vector<std::string> listing = image.listing();
  std::replace(listing.begin(), listing.end(), std::string("/lower.txt"),
               std::string("/LOWER.TXT"));
  EXPECT_EQ(tree_of(a.copies[0]), sorted(listing));
  EXPECT_EQ(tree_of(a.copies[1]), tree_of(a.copies[0]));
  expect_chains_as_mtools_sees_them(image, a.copies[0]);
  const std::vector<std::string> tree = tree_of(a.copies[0]);
  for (const char* path : {"/DOCS/Deeper Level/Third Level/A Long File Name.text",
                           "/MANY/a longer name, number 9.txt", "/LOWER.TXT"}) {
    EXPECT_EQ(std::count(tree.begin(), tree.end(), path), 1) << path;
  }
  EXPECT_FALSE(contiguous(image.chain("/D.TXT")));
  EXPECT_GE(image.chain("/MANY").size(), 2U);
  EXPECT_EQ(a.copies[0].file_count, 46U);
  EXPECT_EQ(a.copies[0].directory_count, 4U);
  for (const auto& [lba, count] : reads) {
    EXPECT_EQ(count, 1) << "sector " << lba;
  }
  for (int copy = 1; copy <= 2; ++copy) {
    const images::FsckReport fsck = images::fsck_copy(tools(), image.dir(), image.bytes(), copy);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
  }
}

TEST_F(Images, AFullDisk) {
  images::Image image(tools(), "160K");
  image.put_file("/FULL.BIN", 313 * 512);  // every one of the 313 clusters
  const fat::Analysis a = images::analyse(image.bytes());
  ASSERT_EQ(a.error, fat::AnalysisError::kNone);
  EXPECT_EQ(all_problems(a), "");
  EXPECT_EQ(a.copies[0].clusters_in_use, 313U);
  ASSERT_EQ(a.copies[0].files.size(), 1U);
  EXPECT_EQ(a.copies[0].files[0].chain.size(), 313U);
  EXPECT_EQ(a.copies[0].files[0].chain.back(), 314U);
  EXPECT_EQ(a.decision.verdict, fat::Verdict::kNone);
}

// How fsck.fat, judging one copy alone, sees each damage.
enum class Fsck {
  kFinds,    // reports it and would mend it
  kFails,    // stops with an internal error, which still says "something to mend"
  kIgnores,  // does not check it
};

TEST_F(Images, EachDamageInEitherCopyTrustsTheOther) {
  const images::Image image(tools(), "1.44M", {"--sample"});
  const std::vector<uint8_t> sound = image.bytes();
  // The sample's files take clusters 2 to 34; HISTORY.TXT is 16 clusters, README.TXT one.
  const damage::Target target{image.chain("/HISTORY.TXT"), image.chain("/README.TXT"), 2000};
  ASSERT_EQ(target.victim.size(), 16U);
  ASSERT_EQ(target.other.size(), 1U);
  struct Case {
    damage::Kind kind;
    const char* what;
    std::set<std::string> kinds;  // of the problems of the damaged copy
    Fsck fsck;
  };
  // clang-format off
  const Case kCases[] = {
    {damage::Kind::kFreeMidChain, "free mid-chain",  {"free", "lost"},          Fsck::kFinds},
    // fsck.fat 4.2: "Internal error: next_cluster on bad cluster".
    {damage::Kind::kIntoBad,      "into bad",        {"bad", "lost"},           Fsck::kFails},
    {damage::Kind::kLoop,         "loop",            {"loop"},                  Fsck::kFinds},
    {damage::Kind::kCrossLink,    "cross-link",      {"cross-link", "too-long"}, Fsck::kFinds},
    {damage::Kind::kOutOfRange,   "out of range",    {"out-of-range", "lost"},  Fsck::kFinds},
    {damage::Kind::kTruncate,     "truncated",       {"too-short", "lost"},     Fsck::kFinds},
    {damage::Kind::kExtend,       "extended",        {"too-long"},              Fsck::kFinds},
    {damage::Kind::kLostChain,    "lost chain",      {"lost"},                  Fsck::kFinds},
    // fsck.fat checks only that entry 0's top bits are set, not that it matches the boot
    // record's media byte, and never looks at entry 1.
    {damage::Kind::kMediaByte,    "media byte",      {"media"},                 Fsck::kIgnores},
    {damage::Kind::kEndMark,      "end mark",        {"end-mark"},              Fsck::kIgnores},
  };
  // clang-format on
  for (const Case& c : kCases) {
    for (int copy = 1; copy <= 2; ++copy) {
      const std::string what = std::string(c.what) + " in copy " + std::to_string(copy);
      std::vector<uint8_t> bytes = sound;
      damage::apply(bytes, copy, c.kind, target);
      const fat::Analysis a = images::analyse(bytes);
      ASSERT_EQ(a.error, fat::AnalysisError::kNone) << what;
      const fat::CopyReport& damaged = a.copies[static_cast<std::size_t>(copy - 1)];
      const fat::CopyReport& other = a.copies[static_cast<std::size_t>(2 - copy)];
      std::set<std::string> kinds;
      for (const fat::Problem& p : damaged.problems) {
        kinds.insert(std::string(fat::kind_name(p.kind)));
      }
      EXPECT_EQ(kinds, c.kinds) << what << "\n" << all_problems(a);
      EXPECT_TRUE(other.consistent()) << what << "\n" << all_problems(a);
      EXPECT_EQ(a.decision.verdict,
                copy == 1 ? fat::Verdict::kCopy2OverCopy1 : fat::Verdict::kCopy1OverCopy2)
          << what;
      EXPECT_NE(a.decision.advice.find(copy == 1 ? "F4" : "F3"), std::string_view::npos) << what;

      const images::FsckReport on_damaged = images::fsck_copy(tools(), image.dir(), bytes, copy);
      const images::FsckReport on_other = images::fsck_copy(tools(), image.dir(), bytes, 3 - copy);
      EXPECT_EQ(on_other.status, 0) << what << "\n" << on_other.output;
      EXPECT_EQ(on_damaged.status, c.fsck == Fsck::kIgnores ? 0 : 1) << what << "\n"
                                                                     << on_damaged.output;
      if (c.fsck == Fsck::kFinds) {
        EXPECT_EQ(on_damaged.reclaimed, damaged.lost_clusters) << what << "\n" << on_damaged.output;
        for (const std::string& path : on_damaged.paths) {
          const bool named = std::any_of(
              damaged.problems.begin(), damaged.problems.end(), [&](const fat::Problem& p) {
                return damaged.path(p.file) == path || damaged.path(p.other_file) == path;
              });
          EXPECT_TRUE(named) << what << ": fsck.fat names " << path << "\n" << all_problems(a);
        }
      }
    }
  }
}

TEST_F(Images, DifferencesNoFileReachesAreHarmlessButABadMarkInOneCopyIsKept) {
  // Copy 2: byte 4600 is past the last entry (2848 ends in byte 4273); entry 2000, which
  // no file uses, is marked bad (bytes 3000 and the low half of 3001).
  const images::Image image(tools(), "1.44M",
                            {"--sample", "--poke", "4600=AB", "--poke", "3000=F70F"});
  const fat::Analysis a = images::analyse(image.bytes());
  ASSERT_EQ(a.error, fat::AnalysisError::kNone);
  EXPECT_EQ(all_problems(a), "");
  EXPECT_EQ(a.slack_differences, std::vector<uint32_t>{4600});
  ASSERT_EQ(a.differences.size(), 1U);
  EXPECT_EQ(a.differences[0].cluster, 2000U);
  EXPECT_EQ(a.differences[0].value2, 0xFF7);
  // F3 would drop the bad mark; the merge keeps it in both copies.
  EXPECT_EQ(a.decision.verdict, fat::Verdict::kMerge);
  EXPECT_EQ(a.merge.kept_bad, std::vector<uint32_t>{2000});
  const images::FsckReport fsck = images::fsck_copy(tools(), image.dir(), image.bytes(), 2);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST_F(Images, TheBatchBenchmarksDamage) {
  // bench/batch/run's images: copy 2 has LOG.TXT's chain cut, a free cluster marked bad,
  // and a byte of slack changed.
  const images::Image image(
      tools(), "1.44M", {"--sample", "--poke", "9=00", "--poke", "60=F70F", "--poke", "4600=AB"});
  const fat::Analysis a = images::analyse(image.bytes());
  ASSERT_EQ(a.error, fat::AnalysisError::kNone);
  EXPECT_EQ(all_problems(a),
            "FAT 2: /LOG.TXT: chain ends in a free entry at cluster 6\n"
            "FAT 2: lost chain of 7 clusters from cluster 28\n");
  // F3 would drop copy 2's mark of cluster 40: the merge takes LOG.TXT from copy 1 and
  // keeps it.
  EXPECT_EQ(a.decision.verdict, fat::Verdict::kMerge);
  EXPECT_EQ(a.merge.kept_bad, std::vector<uint32_t>{40});
  ASSERT_EQ(a.differences.size(), 2U);
  EXPECT_EQ(a.differences[0].cluster, 6U);
  EXPECT_EQ(a.copies[0].path(a.differences[0].owner1), "/LOG.TXT");
  EXPECT_EQ(a.differences[1].cluster, 40U);
  EXPECT_EQ(a.differences[1].owner1, fat::kNoFile);
  EXPECT_EQ(a.slack_differences, std::vector<uint32_t>{4600});
  const images::FsckReport fsck = images::fsck_copy(tools(), image.dir(), image.bytes(), 2);
  EXPECT_EQ(fsck.reclaimed, 7U) << fsck.output;
}

TEST_F(Images, AnUnreadableDirectorySector) {
  const images::Image image(tools(), "1.44M", {"--sample"});
  const std::vector<uint8_t> bytes = image.bytes();
  const uint32_t docs = image.chain("/DOCS").at(0);
  const uint32_t sector = images::layout_of(bytes).cluster_sector(docs);
  std::map<uint32_t, int> reads;
  const fat::Analysis a = images::analyse(bytes, {sector}, &reads);
  ASSERT_EQ(a.error, fat::AnalysisError::kNone);
  const std::string unreadable =
      "/DOCS: directory sector " + std::to_string(sector) + " unreadable";
  const std::vector<uint32_t> notes = image.chain("/DOCS/NOTES.TXT");
  const std::string lost = "lost chain of " + std::to_string(notes.size()) +
                           " clusters from cluster " + std::to_string(notes[0]);
  EXPECT_EQ(all_problems(a), "FAT 1: " + unreadable + "\nFAT 1: " + lost +
                                 "\nFAT 2: " + unreadable + "\nFAT 2: " + lost + "\n");
  EXPECT_EQ(reads[sector], 1);
  EXPECT_EQ(a.decision.verdict, fat::Verdict::kUndecided);
}

}  // namespace
