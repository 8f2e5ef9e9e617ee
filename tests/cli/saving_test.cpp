// Saving real images: nothing written over what another program changed while the editor
// had the image open, and the backup before the first write, restored by dd or --restore.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// A 1.44M image from its boot sector to the end of its root directory (224 entries, 14
// sectors after copy 2): what a backup holds.
std::vector<uint8_t> up_to_root_end(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> bytes = up_to_copy2(image);
  const auto end = static_cast<std::ptrdiff_t>(bytes.size() + 14 * 512);
  bytes.insert(bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
               image.begin() + end);
  return bytes;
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
                         {{"DIR", dir.path()},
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
  EXPECT_EQ(cli::read_file(backups[0]), up_to_root_end(original));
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
  EXPECT_EQ(cli::read_file(newer), up_to_root_end(repaired));
}

// A backup's FAT copies go back only over the files they were saved with: the root
// directory in the backup must be the disk's, unless --force. A backup of an earlier
// quelby holds none and restores; a FIFO is refused without waiting for a writer.
TEST(Backups, RestoreComparesTheRootDirectoryUnlessForced) {
  REQUIRE_MKFS_FAT();
  enum class Kind : uint8_t { kWhole, kOld, kFifo };
  struct Case {
    const char* what;
    Kind kind;
    bool root_changed;  // the first root entry renamed on the disk since the backup
    bool force;
    int status;
    std::string err;  // BACKUP and DISK for their paths
  };
  const Case kCases[] = {
      {"the same files", Kind::kWhole, false, false, 0, ""},
      {"files changed since", Kind::kWhole, true, false, 8,
       "quelby: the backup BACKUP is not of DISK as it is now: their root directories differ "
       "(--force restores it all the same); nothing restored\n"},
      {"files changed since, forced", Kind::kWhole, true, true, 0, ""},
      {"an earlier quelby's backup", Kind::kOld, true, false, 0, ""},
      {"a FIFO", Kind::kFifo, false, false, 8,
       "quelby: cannot read the backup BACKUP: not a regular file; nothing restored\n"},
  };
  for (const Case& c : kCases) {
    const cli::TempDir dir;
    const fs::path image = cli::made_floppy(dir, "x.img", {"--sample", "--poke", "9=00", "1.44M"});
    const std::vector<uint8_t> original = cli::read_file(image);
    const fs::path backup = dir / "saved.img";
    if (c.kind == Kind::kFifo) {
      ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0) << c.what;
    } else {
      fixture::write_file(backup.string(),
                          c.kind == Kind::kOld ? up_to_copy2(original) : up_to_root_end(original));
    }
    // The disk since: copy 2 mended (as F4 would), and perhaps a file renamed.
    std::vector<uint8_t> disk = original;
    const cli::Layout l = cli::layout_of(disk);
    std::copy_n(disk.begin() + static_cast<std::ptrdiff_t>(l.fat_offset(1)), l.fat_bytes(),
                disk.begin() + static_cast<std::ptrdiff_t>(l.fat_offset(2)));
    if (c.root_changed) {
      disk[l.fat_offset(3)] ^= 0x01;
    }
    fixture::write_file(image.string(), disk);
    std::vector<std::string> argv = {"/usr/bin/timeout", "20", QUELBY_BINARY};
    if (c.force) {
      argv.emplace_back("--force");
    }
    argv.insert(argv.end(), {"--restore", backup.string(), image.string()});
    const cli::Outcome o = cli::run(dir, argv, "");
    EXPECT_EQ(o.status, c.status) << c.what << ": " << o.err;
    std::vector<uint8_t> expected = disk;
    if (c.status == 0) {
      std::copy_n(original.begin() + static_cast<std::ptrdiff_t>(l.fat_offset(2)), l.fat_bytes(),
                  expected.begin() + static_cast<std::ptrdiff_t>(l.fat_offset(2)));
      EXPECT_EQ(o.err, "") << c.what;
    } else {
      std::string err = std::regex_replace(c.err, std::regex("DISK"), image.string());
      err = std::regex_replace(err, std::regex("BACKUP"), backup.string());
      EXPECT_EQ(o.err, err) << c.what;
      EXPECT_EQ(o.out, "") << c.what;
    }
    EXPECT_EQ(cli::read_file(image), expected) << c.what;
  }
}

// The backup folder another user could write is refused, and the disk is not written;
// a disk whose name is too long for a backup's gets one whose name is cut short.
TEST(Backups, OnlyTheUsersOwnFolderAndNamesThatFit) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* what;
    std::string disk_name;
    mode_t quelby_mode;
    bool saved;
    std::string backup_name;  // a regular expression
  };
  const std::string long_name = std::string(236, 'n') + ".img";
  const Case kCases[] = {
      {"a folder others can write", "x.img", 0777, false, ""},
      {"a name of 240 bytes", long_name, 0700, true,
       std::string(235, 'n') + R"(-20[0-9]{6}-[0-9]{6}\.img)"},
  };
  for (const Case& c : kCases) {
    const cli::TempDir dir;
    const fs::path image = cli::made_floppy(dir, c.disk_name, {"--sample", "1.44M"});
    const std::vector<uint8_t> before = cli::read_file(image);
    fs::create_directories(dir / "state/quelby/backups");
    ASSERT_EQ(::chmod((dir / "state/quelby").c_str(), c.quelby_mode), 0) << c.what;
    ASSERT_EQ(::chmod((dir / "state/quelby/backups").c_str(), 0700), 0) << c.what;
    const cli::Outcome o = cli::quelby(dir, {"A:"}, "Down Return 4 2 Return Esc y", image);
    EXPECT_EQ(o.status, c.saved ? 0 : 1) << c.what << ": " << o.err;
    EXPECT_EQ(cli::read_file(image) != before, c.saved) << c.what;
    const std::vector<fs::path> backups = backups_in(dir);
    if (c.saved) {
      EXPECT_EQ(o.err, "") << c.what;
      ASSERT_EQ(backups.size(), 1U) << c.what;
      EXPECT_TRUE(std::regex_match(backups[0].filename().string(), std::regex(c.backup_name)))
          << backups[0];
      EXPECT_EQ(cli::read_file(backups[0]), up_to_root_end(before)) << c.what;
    } else {
      EXPECT_EQ(o.out, "Error writing drive A: !\n") << c.what;
      const std::string folder = (dir / "state/quelby").string();
      std::string pattern = "quelby: cannot write the backup " + folder;
      pattern += R"(/backups/x\.img-20[0-9]{6}-[0-9]{6}\.img: the folder )";
      pattern += folder;
      pattern += R"( can be written by others than you \(mode 0777\); nothing written\n)";
      EXPECT_TRUE(std::regex_match(o.err, std::regex(pattern))) << o.err;
      EXPECT_TRUE(backups.empty()) << c.what;
    }
  }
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
