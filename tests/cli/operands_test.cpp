// The operand rules on the real program, run from inside a folder of images: a drive word,
// an existing image or block device, a name taken by its first letter, refusals, and the
// options before the disk. Each case says which image the repair F3 F2 changed, if any.
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli_support.h"
#include "concurrent.h"

namespace {

namespace fs = std::filesystem;

const std::string kUsage =
    "\nUSAGE : QUELBY Drive\n\n        where Drive is the name of the floppy drive\n\n"
    "Ex :    QUELBY A:\n\n";
const std::string kTry = "Try 'quelby --help' for more information.\n";
const std::string kReadOnly = "; the disk is write-protected (open read-only)\n";

// The images of the folder; every one has copies that differ at byte 9, so F3 F2 changes
// exactly the one that was opened (a failed save shows a window that Esc closes, and n
// leaves without saving).
const char* const kImages[] = {"drive-a.img", "drive-b.img", "disk.img", "b.img", "A", "-dash.img"};

// Runs quelby with `args` from inside `dir`, both drives on images there.
cli::Outcome quelby_in(const cli::TempDir& dir, const std::vector<std::string>& args,
                       const std::string& keys) {
  std::vector<std::string> argv = {"/bin/sh", "-c",       "cd \"$1\" && shift && exec \"$@\"",
                                   "sh",      dir.path(), QUELBY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return cli::run(dir, argv, keys,
                  {{"QUELBY_DRIVE_A", "drive-a.img"}, {"QUELBY_DRIVE_B", "drive-b.img"}});
}

struct Folder {
  cli::TempDir dir;
  std::map<std::string, std::vector<uint8_t>> before;
  Folder() {
    const fs::path master = dir / "master";
    const cli::Outcome made =
        cli::make_floppy(dir, {"--sample", "--poke", "9=00", "1.44M", master.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    for (const char* name : kImages) {
      fs::copy_file(master, dir / name);
      before[name] = cli::read_file(dir / name);
    }
    fs::remove(master);
    fs::create_directory(dir / "adir");
    fs::create_directory(dir / "zdir");
  }
  // The images that differ from how they were made.
  std::vector<std::string> changed() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : before) {
      if (cli::read_file(dir / name) != bytes) {
        names.push_back(name);
      }
    }
    return names;
  }
};

TEST(Operands, EachRuleOnTheRealProgram) {
  REQUIRE_MKFS_FAT();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> changed;
  };
  const std::string kNoSave1 = "quelby: FAT copy 1 was not written to ";
  const std::string kNoSave2 = "quelby: FAT copy 2 was not written to ";
  const Case kCases[] = {
      // Drive words, even where a file of that name exists.
      {{"A:"}, 0, "", "", {"drive-a.img"}},
      {{"A"}, 0, "", "", {"drive-a.img"}},
      {{"b"}, 0, "", "", {"drive-b.img"}},
      {{"B:"}, 0, "", "", {"drive-b.img"}},
      // An existing image is drive A:, whatever its first letter.
      {{"disk.img"}, 0, "", "", {"disk.img"}},
      {{"b.img"}, 0, "", "", {"b.img"}},
      {{"./drive-b.img"}, 0, "", "", {"drive-b.img"}},
      // A missing name is taken by its first letter, or refused.
      {{"archive.img"},
       0,
       "",
       "quelby: no file 'archive.img'; taking it as drive A:\n",
       {"drive-a.img"}},
      {{"backup.img"},
       0,
       "",
       "quelby: no file 'backup.img'; taking it as drive B:\n",
       {"drive-b.img"}},
      {{"missing.img"}, 1, kUsage, "quelby: missing.img: No such file or directory\n", {}},
      {{"adir"},
       0,
       "",
       "quelby: 'adir' is not a disk image or block device; taking it as drive A:\n",
       {"drive-a.img"}},
      {{"zdir"}, 1, kUsage, "quelby: zdir: not a disk image or block device\n", {}},
      // None, or more than one.
      {{}, 1, kUsage, "", {}},
      {{"A:", "B:"}, 1, kUsage, "", {}},
      {{"disk.img", "b.img"}, 1, kUsage, "", {}},
      {{"disk.img", "-r"}, 1, kUsage, "", {}},
      // Options before the disk, alone and combined.
      {{"-r", "disk.img"},
       1,
       "",
       kNoSave1 + "disk.img" + kReadOnly + kNoSave2 + "disk.img" + kReadOnly,
       {}},
      {{"--read-only", "--no-backup", "A:"},
       1,
       "",
       kNoSave1 + "A:" + kReadOnly + kNoSave2 + "A:" + kReadOnly,
       {}},
      {{"--no-backup", "disk.img"}, 0, "", "", {"disk.img"}},
      {{"--", "-dash.img"}, 0, "", "", {"-dash.img"}},
      {{"-r", "--", "-dash.img"},
       1,
       "",
       kNoSave1 + "-dash.img" + kReadOnly + kNoSave2 + "-dash.img" + kReadOnly,
       {}},
      {{"-rV", "disk.img"},
       0,
       "quelby 1.0\n"
       "Copyright (C) 2026 the quelby maintainers\n"
       "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
       "This is free software: you are free to change and redistribute it.\n"
       "There is NO WARRANTY, to the extent permitted by law.\n",
       "",
       {}},
      // A usage error of --check, --repair or --restore is fsck's 16.
      {{"--check", "--repair", "disk.img"},
       16,
       "",
       "quelby: --check and --repair cannot be used together\n" + kTry,
       {}},
      {{"--json", "disk.img"}, 1, "", "quelby: --json goes with --check or --repair\n" + kTry, {}},
      {{"-r", "--repair", "disk.img"},
       16,
       "",
       "quelby: --repair cannot be used with --read-only\n" + kTry,
       {}},
      {{"-x", "disk.img"}, 1, "", "quelby: invalid option -- 'x'\n" + kTry, {}},
      {{"--restore"}, 16, "", "quelby: option '--restore' requires an argument\n" + kTry, {}},
  };
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    Folder folder;
    const cli::Outcome o = quelby_in(folder.dir, c.args, "F3 F2 Esc Esc n");
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << label;
    EXPECT_EQ(o.out, c.out) << label;
    EXPECT_EQ(o.err, c.err) << label;
    EXPECT_EQ(folder.changed(), c.changed) << label;
  });
}

// A loop device over an image, detached again when the test ends.
class LoopDevice {
 public:
  explicit LoopDevice(const cli::TempDir& dir, const fs::path& image) : dir_(dir) {
    const std::optional<std::string> losetup = cli::find_tool("losetup");
    if (!losetup || ::geteuid() != 0) {
      return;
    }
    losetup_ = *losetup;
    const cli::Outcome o = cli::run(dir, {losetup_, "-f", "--show", image.string()}, "");
    if (o.status == 0 && !o.out.empty()) {
      device_ = o.out.substr(0, o.out.find('\n'));
    }
  }
  ~LoopDevice() {
    if (!device_.empty()) {
      cli::run(dir_, {losetup_, "-d", device_}, "");
    }
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& device() const { return device_; }

 private:
  const cli::TempDir& dir_;
  std::string losetup_;
  std::string device_;
};

TEST(Operands, AnExistingBlockDeviceIsDriveA) {
  REQUIRE_MKFS_FAT();
  Folder folder;
  const fs::path backing = folder.dir / "disk.img";
  LoopDevice loop(folder.dir, backing);
  if (loop.device().empty()) {
    GTEST_SKIP() << "a loop device needs root and losetup";
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    bool changed;
  };
  const Case kCases[] = {
      {{"-r", loop.device()}, 1, false},
      {{loop.device()}, 0, true},
  };
  for (const Case& c : kCases) {
    const cli::Outcome o = quelby_in(folder.dir, c.args, "F3 F2 Esc Esc n");
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << label << ": " << o.err;
    EXPECT_EQ(o.out, "") << label;
    // Only the loop device's backing file may have changed, and only by the save.
    const std::vector<std::string> expected =
        c.changed ? std::vector<std::string>{"disk.img"} : std::vector<std::string>{};
    EXPECT_EQ(folder.changed(), expected) << label;
  }
  const std::vector<uint8_t> after = cli::read_file(backing);
  EXPECT_EQ(cli::fat_copy(after, 1), cli::fat_copy(after, 2));
}

}  // namespace
