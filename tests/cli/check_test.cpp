// --check and --repair on the real program: the verdict on made images damaged in one copy
// or both, the JSON object, and the disks that cannot be read or are refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "concurrent.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// Byte offsets of the copies on a 1.44 MB image: copy 1 after the boot sector, 9 sectors
// each.
constexpr std::size_t kCopy1 = 512;
constexpr std::size_t kCopy2 = 512 + 9 * 512;

struct Poke {
  std::size_t at;
  uint8_t value;
};

// A 1.44 MB image with the sample files, then `pokes` applied.
fs::path damaged_image(const cli::TempDir& dir, const std::vector<Poke>& pokes) {
  const fs::path image = dir / "disk.img";
  const cli::Outcome made = cli::make_floppy(dir, {"--sample", "1.44M", image.string()});
  EXPECT_EQ(made.status, 0) << made.err;
  std::vector<uint8_t> bytes = cli::read_file(image);
  for (const Poke& p : pokes) {
    bytes[p.at] = p.value;
  }
  fixture::write_file(image.string(), bytes);
  return image;
}

TEST(Check, VerdictAndRepairOfEachKindOfDifference) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* name;
    std::vector<Poke> pokes;
    const char* verdict;
    int check_status;
    int repair_status;    // as fsck's: 0 nothing wrong, 1 repaired, 4 left unrepaired
    bool repaired_equal;  // after --repair the copies are identical
  };
  const Case kCases[] = {
      {"whole", {}, "none", 0, 0, true},
      // Entry 6 (byte 9) of a file's chain made free.
      {"copy 2 broken", {{kCopy2 + 9, 0x00}}, "copy1-over-2", 4, 1, true},
      {"copy 1 broken", {{kCopy1 + 9, 0x00}}, "copy2-over-1", 4, 1, true},
      // /LOG.TXT broken in copy 1 (entry 6), /HISTORY.TXT in copy 2 (entry 8): each file
      // is whole in the other copy.
      {"both broken in different files",
       {{kCopy1 + 9, 0x00}, {kCopy2 + 12, 0x00}},
       "merge",
       4,
       1,
       true},
      // /LOG.TXT broken in both: entry 6 in copy 1, entry 28 in copy 2.
      {"both broken in one file",
       {{kCopy1 + 9, 0x00}, {kCopy2 + 42, 0x00}},
       "undecided",
       4,
       4,
       false},
      // A free cluster marked bad in copy 2: no file reaches it, and the merge keeps the
      // mark in both copies.
      {"bad mark on a free cluster",
       {{kCopy2 + 3000, 0xF7}, {kCopy2 + 3001, 0x0F}},
       "merge",
       4,
       1,
       true},
      {"slack", {{kCopy2 + 4500, 0x55}}, "harmless", 4, 1, true},
  };
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    cli::TempDir dir;
    const fs::path image = damaged_image(dir, c.pokes);
    const std::vector<uint8_t> before = cli::read_file(image);
    const cli::Outcome check = cli::run(dir, {QUELBY_BINARY, "--check", image.string()}, "", {});
    EXPECT_EQ(check.status, c.check_status) << c.name << "\n" << check.out << check.err;
    EXPECT_NE(check.out.find(std::string("verdict: ") + c.verdict + "\n"), std::string::npos)
        << c.name << "\n"
        << check.out;
    EXPECT_EQ(cli::read_file(image), before) << c.name << ": --check writes nothing";

    const cli::Outcome repair =
        cli::run(dir, {QUELBY_BINARY, "--repair", "--no-backup", image.string()}, "",
                 {{"XDG_STATE_HOME", (dir / "state").string()}});
    EXPECT_EQ(repair.status, c.repair_status) << c.name << "\n" << repair.out << repair.err;
    const std::vector<uint8_t> after = cli::read_file(image);
    EXPECT_EQ(cli::fat_copy(after, 1) == cli::fat_copy(after, 2), c.repaired_equal) << c.name;
    if (!c.repaired_equal) {
      EXPECT_EQ(after, before) << c.name << ": undecided writes nothing";
      EXPECT_NE(repair.out.find("not repaired"), std::string::npos) << c.name;
    }
    // A bad mark one copy has is in both once repaired.
    if (c.repaired_equal && std::string_view(c.name) == "bad mark on a free cluster") {
      EXPECT_EQ(after[kCopy1 + 3000], 0xF7);
      EXPECT_EQ(after[kCopy1 + 3001] & 0x0F, 0x0F);
    }
    if (c.repaired_equal && !c.pokes.empty()) {
      const cli::Outcome fsck = cli::check_filesystem(dir, image);
      EXPECT_EQ(fsck.status, 0) << c.name << "\n" << fsck.out;
    }
  });
}

TEST(Check, JsonNamesTheCopiesTheDifferencesAndTheOwners) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  const fs::path image = damaged_image(dir, {{kCopy2 + 9, 0x00}, {kCopy2 + 4500, 0x55}});
  const cli::Outcome o =
      cli::run(dir, {QUELBY_BINARY, "--check", "--json", image.string()}, "", {});
  EXPECT_EQ(o.status, 4) << o.err;
  const nlohmann::json j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["disk"], image.string());
  EXPECT_EQ(j["identical"], false);
  EXPECT_EQ(j["verdict"], "copy1-over-2");
  EXPECT_EQ(j["advice"], "F3 copies FAT 1 over FAT 2");
  ASSERT_EQ(j["copies"].size(), 2U);
  EXPECT_EQ(j["copies"][0]["consistent"], true);
  EXPECT_EQ(j["copies"][0]["problems"].size(), 0U);
  EXPECT_EQ(j["copies"][1]["consistent"], false);
  EXPECT_EQ(j["copies"][1]["problems"][0]["kind"], "free");
  EXPECT_EQ(j["copies"][1]["problems"][0]["cluster"], 6);
  EXPECT_EQ(j["copies"][1]["lost_clusters"], 7);
  ASSERT_EQ(j["differences"].size(), 1U);
  EXPECT_EQ(j["differences"][0]["cluster"], 6);
  EXPECT_EQ(j["differences"][0]["fat2"], 0);
  EXPECT_EQ(j["differences"][0]["owner1"], j["differences"][0]["owner2"]);
  EXPECT_EQ(j["slack_differences"], nlohmann::json::array({4500}));
  EXPECT_FALSE(j.contains("repaired"));

  const cli::Outcome r =
      cli::run(dir, {QUELBY_BINARY, "--repair", "--json", "--no-backup", image.string()}, "", {});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["repaired"], true);
}

// "repaired" is true only when this run wrote a repair: a sound disk has nothing to
// repair, an undecided one is left as it is.
TEST(Check, JsonRepairedSaysWhetherTheRunRepairedTheDisk) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* name;
    std::vector<Poke> pokes;
    int status;
    bool repaired;
  };
  const Case kCases[] = {
      {"whole", {}, 0, false},
      {"copy 2 broken", {{kCopy2 + 9, 0x00}}, 1, true},
      {"both broken in different files", {{kCopy1 + 9, 0x00}, {kCopy2 + 12, 0x00}}, 1, true},
      {"both broken in one file", {{kCopy1 + 9, 0x00}, {kCopy2 + 42, 0x00}}, 4, false},
  };
  for (const Case& c : kCases) {
    cli::TempDir dir;
    const fs::path image = damaged_image(dir, c.pokes);
    const cli::Outcome r =
        cli::run(dir, {QUELBY_BINARY, "--repair", "--json", "--no-backup", image.string()}, "", {});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    ASSERT_TRUE(nlohmann::json::accept(r.out)) << c.name << "\n" << r.out;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["repaired"], c.repaired) << c.name << "\n" << r.out;
    EXPECT_FALSE(j.contains("error")) << c.name << "\n" << r.out;
  }
}

TEST(Check, DisksThatCannotBeReadOrAreRefused) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* name;
    std::vector<Poke> pokes;
    bool missing;
    const char* out;
    const char* reason;  // the line after it, on standard error
  };
  const Case kCases[] = {
      {"missing image", {}, true, "Error reading drive A: !", "quelby: the boot sector of A:"},
      {"one FAT",
       {{16, 1}},
       false,
       "Wrong number of FATs !",
       "quelby: the boot record says 1 FAT copy; quelby needs 2"},
      {"1024-byte sectors",
       {{11, 0x00}, {12, 0x04}},
       false,
       "Unsupported disk format !",
       "quelby: sectors of 1024 bytes"},
  };
  struct Run {
    const Case* c;
    const char* option;
    bool json;
  };
  std::vector<Run> runs;
  for (const Case& c : kCases) {
    for (const char* option : {"--check", "--repair"}) {
      for (const bool json : {false, true}) {
        runs.push_back({&c, option, json});
      }
    }
  }
  fixture::for_each_case_concurrently(runs, [](const Run& run) {
    const Case& c = *run.c;
    const char* option = run.option;
    const bool json = run.json;
    cli::TempDir dir;
    const fs::path image = c.missing ? dir / "none.img" : damaged_image(dir, c.pokes);
    const std::vector<uint8_t> before = c.missing ? std::vector<uint8_t>{} : cli::read_file(image);
    std::vector<std::string> argv = {QUELBY_BINARY, option, "A:"};
    if (json) {
      argv.insert(argv.begin() + 1, "--json");
    }
    const cli::Outcome o = cli::run(dir, argv, "", {{"QUELBY_DRIVE_A", image.string()}});
    const std::string label = std::string(c.name) + " " + option + (json ? " --json" : "");
    EXPECT_EQ(o.status, 8) << label;
    // With --json the object is all there is on standard output; the program's own
    // line goes to standard error, before the reason.
    const std::string own = std::string(c.out) + "\n";
    EXPECT_EQ(o.err.rfind(json ? own + c.reason : c.reason, 0), 0U) << label << "\n" << o.err;
    if (json) {
      ASSERT_TRUE(nlohmann::json::accept(o.out)) << label << "\n" << o.out;
      const nlohmann::json j = nlohmann::json::parse(o.out);
      EXPECT_EQ(j["disk"], "A:") << label;
      EXPECT_EQ(j["error"], c.out) << label;
      EXPECT_EQ(o.err.substr(own.size()), "quelby: " + j["reason"].get<std::string>() + "\n")
          << label;
      EXPECT_EQ(j.size(), 3U) << label << "\n" << o.out;
    } else {
      EXPECT_EQ(o.out, own) << label;
    }
    if (!c.missing) {
      EXPECT_EQ(cli::read_file(image), before) << label;
    }
  });
}

}  // namespace
