// Saving real images: nothing written over what another program changed while the editor
// had the image open, and the backup before the first write, restored by dd or --restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> backups_in(const cli::TempDir& dir) {
  std::vector<fs::path> found;
  const fs::path folder = dir / "state/quelby/backups";
  if (fs::is_directory(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The image from its boot sector to the end of FAT copy 2.
std::vector<uint8_t> up_to_copy2(const std::vector<uint8_t>& image) {
  const cli::Layout l = cli::layout_of(image);
  return {image.begin(), image.begin() + static_cast<std::ptrdiff_t>(l.fat_offset(3))};
}

// The program on `image`, headless; once it waits for its first key, and so has read both
// copies, the shell command `outside` runs ($IMG is the image), then `keys` are typed.
// The screen file is a pipe: its first line tells that the first key is awaited.
struct Interrupted {
  cli::Outcome outcome;
  std::vector<uint8_t> left_by_outside;  // the image as `outside` left it
};
Interrupted run_interrupted(const cli::TempDir& dir, const fs::path& image,
                            const std::string& outside, const std::string& keys) {
  const std::string script = R"(set -e
cd "$DIR"
mkfifo keys screens
${QUELBY_TEST_WRAPPER:-} "$QUELBY" A: <keys >out 2>err &
quelby=$!
exec 3>keys 4<screens
IFS= read -r first <&4
eval "$OUTSIDE"
cp -- "$IMG" left.img
printf '%s\n' "$KEYS" >&3
exec 3>&-
cat <&4 >/dev/null
status=0
wait "$quelby" || status=$?
cat out
cat err >&2
exit "$status"
)";
  Interrupted run;
  run.outcome = cli::run(dir, {"/usr/bin/timeout", "60", "/bin/sh", "-c", script}, "",
                         {{"DIR", dir.path().string()},
                          {"QUELBY", QUELBY_BINARY},
                          {"IMG", image.string()},
                          {"OUTSIDE", outside},
                          {"KEYS", keys},
                          {"QUELBY_DRIVE_A", image.string()},
                          {"QUELBY_SCREEN", (dir / "screens").string()},
                          {"MTOOLS_SKIP_CHECK", "1"}});
  run.left_by_outside = cli::read_file(dir / "left.img");
  return run;
}

TEST(OutsideChange, NothingIsSavedOverWhatAnotherProgramDid) {
  REQUIRE_MKFS_FAT();
  if (!cli::find_tool("mcopy")) {
    GTEST_SKIP() << "mcopy is not installed (scripts/bootstrap installs mtools)";
  }
  struct Case {
    const char* what;
    const char* outside;
  };
  const Case kCases[] = {
      {"a file copied in by mtools", R"(echo hello >f.txt; mcopy -i "$IMG" f.txt ::/F.TXT)"},
      {"cut short", R"(truncate -s 1000000 "$IMG")"},
      {"replaced by a copy", R"(cp -- "$IMG" new.img; mv -- new.img "$IMG")"},
  };
  for (const Case& c : kCases) {
    const cli::TempDir dir;
    const fs::path image = cli::made_floppy(dir, "x.img", {"1.44M"});
    // F3 and an edit; F2 is refused (Space closes its window), and so is the yes to the
    // question on leaving.
    const Interrupted run =
        run_interrupted(dir, image, c.outside, "F3 Down Return 4 2 Return F2 Space Esc y");
    const std::string line = "quelby: drive A: " + image.string() +
                             " changed on disk since it was read; nothing written\n";
    EXPECT_EQ(run.outcome.status, 1) << c.what;
    EXPECT_EQ(run.outcome.out, "Error writing drive A: !\n") << c.what;
    EXPECT_EQ(run.outcome.err, line + line) << c.what;
    ASSERT_FALSE(run.left_by_outside.empty()) << c.what;
    EXPECT_EQ(cli::read_file(image), run.left_by_outside) << c.what;
    EXPECT_TRUE(backups_in(dir).empty()) << c.what;
  }
  // mtools' chain of the new file is whole.
  const cli::TempDir dir;
  const fs::path image = cli::made_floppy(dir, "x.img", {"1.44M"});
  run_interrupted(dir, image, kCases[0].outside, "F3 Down Return 4 2 Return F2 Space Esc y");
  EXPECT_EQ(cli::check_filesystem(dir, image).status, 0);
  EXPECT_EQ(cli::run(dir, {*cli::find_tool("mtype"), "-i", image.string(), "::/F.TXT"}, "",
                     {{"MTOOLS_SKIP_CHECK", "1"}})
                .out,
            "hello\n");
}

TEST(Backups, TheFirstSaveKeepsTheDiskAsItWasAndDdOrRestorePutsItBack) {
  REQUIRE_MKFS_FAT();
  const cli::TempDir dir;
  const fs::path image = cli::made_floppy(
      dir, "damaged.img", {"--sample", "--reserved", "2", "--poke", "9=00", "1.44M"});
  const std::vector<uint8_t> original = cli::read_file(image);
  const cli::Outcome saved = cli::quelby(dir, {"A:"}, "F3 F2 Esc", image);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.err, "");
  const std::vector<uint8_t> repaired = cli::read_file(image);
  ASSERT_NE(repaired, original);

  const std::vector<fs::path> backups = backups_in(dir);
  ASSERT_EQ(backups.size(), 1U);
  EXPECT_TRUE(std::regex_match(backups[0].filename().string(),
                               std::regex(R"(damaged\.img-20[0-9]{6}-[0-9]{6}\.img)")))
      << backups[0];
  EXPECT_EQ(cli::read_file(backups[0]), up_to_copy2(original));
  for (const char* folder : {"state", "state/quelby", "state/quelby/backups"}) {
    EXPECT_EQ(fs::status(dir / folder).permissions() & fs::perms::all, fs::perms::owner_all)
        << folder;
  }

  // dd onto a copy of the repaired image gives back the image as it was.
  const fs::path copy = dir / "copy.img";
  fs::copy_file(image, copy);
  const cli::Outcome dd = cli::run(dir,
                                   {"/bin/dd", "if=" + backups[0].string(), "of=" + copy.string(),
                                    "conv=notrunc", "status=none"},
                                   "");
  ASSERT_EQ(dd.status, 0) << dd.err;
  EXPECT_EQ(cli::read_file(copy), original);

  // --restore does the same, after a backup of the copies it replaces.
  const cli::Outcome restored =
      cli::run(dir, {QUELBY_BINARY, "--restore", backups[0].string(), image.string()}, "");
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(cli::read_file(image), original);
  const std::vector<fs::path> after = backups_in(dir);
  ASSERT_EQ(after.size(), 2U);
  const fs::path& newer = after[0] == backups[0] ? after[1] : after[0];
  EXPECT_EQ(restored.out, "Restored both FAT copies of " + image.string() + " from " +
                              backups[0].string() + "; the copies it had are in " + newer.string() +
                              "\n");
  EXPECT_EQ(cli::read_file(newer), up_to_copy2(repaired));
}

TEST(Backups, RestoreRefusesWhatIsNotTheDisksBackup) {
  REQUIRE_MKFS_FAT();
  const cli::TempDir dir;
  const fs::path image = cli::made_floppy(dir, "x.img", {"--sample", "1.44M"});
  const fs::path other = cli::made_floppy(dir, "other.img", {"--sample", "720K"});
  const std::vector<uint8_t> before = cli::read_file(image);
  struct Case {
    fs::path backup;
    std::string err;
  };
  const Case kCases[] = {
      {dir / "none.img", "quelby: cannot read the backup " + (dir / "none.img").string() +
                             ": No such file or directory; nothing restored\n"},
      {other, "quelby: the backup " + other.string() + " is not one of " + image.string() +
                  ": their boot sectors differ; nothing restored\n"},
  };
  for (const Case& c : kCases) {
    const cli::Outcome o =
        cli::run(dir, {QUELBY_BINARY, "--restore", c.backup.string(), image.string()}, "");
    EXPECT_EQ(o.status, 8) << c.backup;  // fsck's operational error
    EXPECT_EQ(o.out, "") << c.backup;
    EXPECT_EQ(o.err, c.err) << c.backup;
    EXPECT_EQ(cli::read_file(image), before) << c.backup;
  }
  EXPECT_TRUE(backups_in(dir).empty());
}

TEST(Backups, NoFolderForThemOrNoneWanted) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string out, err;
    bool saved;
  };
  const Case kCases[] = {
      {"HOME and XDG_STATE_HOME unset",
       {"A:"},
       {{"HOME", ""}, {"XDG_STATE_HOME", ""}},
       1,
       "Error writing drive A: !\n",
       "quelby: cannot write the backup: neither XDG_STATE_HOME nor HOME is an absolute path; "
       "nothing written\n",
       false},
      {"--no-backup", {"--no-backup", "A:"}, {}, 0, "", "", true},
  };
  for (const Case& c : kCases) {
    const cli::TempDir dir;
    const fs::path image = cli::made_floppy(dir, "x.img", {"--sample", "1.44M"});
    const std::vector<uint8_t> before = cli::read_file(image);
    std::map<std::string, std::string> env = c.env;
    env["QUELBY_DRIVE_A"] = image.string();
    const cli::Outcome o = cli::run(
        dir,
        [&] {
          std::vector<std::string> argv = {QUELBY_BINARY};
          argv.insert(argv.end(), c.args.begin(), c.args.end());
          return argv;
        }(),
        "Down Return 4 2 Return Esc y", env);
    EXPECT_EQ(o.status, c.status) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(cli::read_file(image) != before, c.saved) << c.what;
    EXPECT_FALSE(fs::exists(dir / "state")) << c.what;
  }
}

}  // namespace
