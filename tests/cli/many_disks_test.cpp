// --check and --repair on several disks in one run: each disk's report as alone, in the
// operands' order whatever -j, the summary, the bitwise or of the statuses, JSON Lines,
// the same disk twice, and no progress line where standard error is no terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_support.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// A folder with good.img (the sample files, whole) and cut.img (the same, copy 2 cut at
// cluster 6: FAT 1 is the sound one); missing.img is not there.
struct Disks {
  cli::TempDir dir;
  Disks() {
    EXPECT_EQ(cli::make_floppy(dir, {"--sample", "1.44M", (dir / "good.img").string()}).status, 0);
    EXPECT_EQ(
        cli::make_floppy(dir, {"--sample", "--poke", "9=00", "1.44M", (dir / "cut.img").string()})
            .status,
        0);
  }
  // quelby with `args` from inside the folder, so that the disks are named as typed.
  cli::Outcome quelby(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/bin/sh", "-c",       "cd \"$1\" && shift && exec \"$@\"",
                                     "sh",      dir.path(), QUELBY_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return cli::run(dir, argv, "");
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(ManyDisks, ReportsInOrderThenTheSummaryAndTheOrOfTheStatuses) {
  REQUIRE_MKFS_FAT();
  Disks disks;
  const cli::Outcome good = disks.quelby({"--check", "good.img"});
  const cli::Outcome cut = disks.quelby({"--check", "cut.img"});
  ASSERT_EQ(good.status, 0) << good.err;
  ASSERT_EQ(cut.status, 4) << cut.err;
  // Each report exactly as a run of its own prints it, a blank line between them.
  const std::string reports = cut.out + "\n" + good.out + "\n";
  struct Case {
    std::vector<std::string> args;
  };
  const Case kCases[] = {
      {{"--check", "cut.img", "missing.img", "good.img"}},
      {{"--check", "-j", "1", "cut.img", "missing.img", "good.img"}},
      {{"--check", "--jobs=4", "cut.img", "missing.img", "good.img"}},
      {{"-j4", "--check", "--", "cut.img", "missing.img", "good.img"}},
  };
  for (const Case& c : kCases) {
    const std::string label = testing::PrintToString(c.args);
    const cli::Outcome o = disks.quelby(c.args);
    // 4 from cut.img, 8 from missing.img, 0 from good.img.
    EXPECT_EQ(o.status, 12) << label;
    EXPECT_EQ(o.out, reports +
                         "summary: 1 none, 1 copy1-over-2, 1 not readable\n"
                         "needs attention: cut.img: copy1-over-2\n"
                         "needs attention: missing.img: not readable\n")
        << label;
    // The refused disk's own line, and no progress line: standard error is a pipe.
    EXPECT_EQ(o.err, "quelby: missing.img: No such file or directory\n") << label;
  }
  // Every disk clean: nothing needs attention and the status is 0.
  const cli::Outcome clean = disks.quelby({"--check", "good.img", "good.img"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, good.out + "\n" + good.out + "\nsummary: 2 none\n");
}

TEST(ManyDisks, OneDiskIsReportedAsBeforeWhateverTheJobs) {
  REQUIRE_MKFS_FAT();
  struct Case {
    std::vector<std::string> args;
  };
  const Case kCases[] = {
      {{"--check", "cut.img"}},
      {{"--repair", "cut.img"}},
      {{"--check", "--json", "missing.img"}},
  };
  for (const Case& c : kCases) {
    const std::string label = testing::PrintToString(c.args);
    const Disks before;
    const Disks with_jobs;
    std::vector<std::string> args = {"-j", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const cli::Outcome alone = before.quelby(c.args);
    const cli::Outcome jobs = with_jobs.quelby(args);
    EXPECT_EQ(jobs.status, alone.status) << label;
    EXPECT_EQ(jobs.out, alone.out) << label;
    EXPECT_EQ(jobs.err, alone.err) << label;
    EXPECT_EQ(alone.out.find("summary"), std::string::npos) << label;
  }
}

TEST(ManyDisks, JsonLinesEndWithTheSummary) {
  REQUIRE_MKFS_FAT();
  Disks disks;
  const cli::Outcome o =
      disks.quelby({"--check", "--json", "-j", "2", "good.img", "missing.img", "cut.img"});
  EXPECT_EQ(o.status, 12) << o.err;
  const std::vector<std::string> lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 4U) << o.out;
  std::vector<nlohmann::json> objects;
  for (const std::string& line : lines) {
    ASSERT_TRUE(nlohmann::json::accept(line)) << line;
    objects.push_back(nlohmann::json::parse(line));
  }
  EXPECT_EQ(objects[0]["disk"], "good.img");
  EXPECT_EQ(objects[0]["verdict"], "none");
  EXPECT_EQ(objects[1],
            nlohmann::json::parse(
                R"({"disk":"missing.img","error":"missing.img: No such file or directory"})"));
  EXPECT_EQ(objects[2]["verdict"], "copy1-over-2");
  EXPECT_EQ(objects[3], nlohmann::json::parse(R"({"summary": {
      "disks": 3,
      "verdicts": {"none": 1, "harmless": 0, "copy1-over-2": 1, "copy2-over-1": 0,
                   "merge": 0, "undecided": 0, "not_readable": 1},
      "attention": [{"disk": "missing.img", "verdict": null, "status": 8},
                    {"disk": "cut.img", "verdict": "copy1-over-2", "status": 4}],
      "status": 12}})"));
}

TEST(ManyDisks, RepairsEachDiskAndTheSameDiskTwiceOneAfterTheOther) {
  REQUIRE_MKFS_FAT();
  Disks disks;
  fs::copy_file(disks.dir / "cut.img", disks.dir / "other.img");
  // cut.img named twice at once: the second run waits for the first, then finds it mended.
  const cli::Outcome o =
      disks.quelby({"--repair", "-j", "4", "cut.img", "cut.img", "other.img", "good.img"});
  EXPECT_EQ(o.status, 1) << o.err;
  const std::vector<std::string> lines = lines_of(o.out);
  std::vector<std::string> outcomes;
  for (const std::string& line : lines) {
    if (line.starts_with("repaired") || line.starts_with("nothing") ||
        line.starts_with("not repaired") || line.starts_with("summary")) {
      outcomes.push_back(line);
    }
  }
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"repaired: FAT 1 copied over FAT 2", "nothing to repair",
                                      "repaired: FAT 1 copied over FAT 2", "nothing to repair",
                                      "summary: 2 none, 2 copy1-over-2; 2 repaired"}))
      << o.out;
  for (const char* name : {"cut.img", "other.img"}) {
    const std::vector<uint8_t> after = cli::read_file(disks.dir / name);
    EXPECT_EQ(cli::fat_copy(after, 1), cli::fat_copy(after, 2)) << name;
  }
  // One backup a repaired disk: the second run of cut.img wrote nothing.
  std::size_t backups = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator(disks.dir / "state" / "quelby" / "backups")) {
    ++backups;
  }
  EXPECT_EQ(backups, 2U);
}

TEST(ManyDisks, ABadJobCountIsAUsageError) {
  REQUIRE_MKFS_FAT();
  Disks disks;
  const std::string kTry = "Try 'quelby --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case kCases[] = {
      {{"--check", "-j", "0", "good.img", "cut.img"},
       16,
       "quelby: --jobs takes a number of disks at once from 1\n" + kTry},
      {{"--repair", "--jobs=x", "good.img", "cut.img"},
       16,
       "quelby: --jobs takes a number of disks at once from 1\n" + kTry},
      {{"--check", "-j", "-1", "good.img"},
       16,
       "quelby: --jobs takes a number of disks at once from 1\n" + kTry},
      {{"--check", "good.img", "-j"}, 8, ""},  // options end at the first operand
      {{"--check", "-j"}, 16, "quelby: option requires an argument -- 'j'\n" + kTry},
      {{"-j", "2", "good.img"}, 1, "quelby: --jobs goes with --check or --repair\n" + kTry},
  };
  for (const Case& c : kCases) {
    const std::string label = testing::PrintToString(c.args);
    const cli::Outcome o = disks.quelby(c.args);
    EXPECT_EQ(o.status, c.status) << label;
    if (c.status != 8) {
      EXPECT_EQ(o.out, "") << label;
      EXPECT_EQ(o.err, c.err) << label;
    }
  }
}

}  // namespace
