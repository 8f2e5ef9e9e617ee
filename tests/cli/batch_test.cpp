// --check, --repair and --restore as scripts see them: the disk they name and nothing else,
// JSON that parses whatever the names hold, fsck's exit statuses, and checks that share the
// disk with other readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "concurrent.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

const std::string kTry = "Try 'quelby --help' for more information.\n";

// A folder with drive A: on a 1.44 MB image whose copy 2 is cut at cluster 6, as --repair
// mends by copying FAT 1 over FAT 2, and a folder "adir".
struct Folder {
  cli::TempDir dir;
  fs::path drive_a = dir / "drive-a.img";
  std::vector<uint8_t> original;
  Folder() {
    const cli::Outcome made =
        cli::make_floppy(dir, {"--sample", "--poke", "9=00", "1.44M", drive_a.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    original = cli::read_file(drive_a);
    fs::create_directory(dir / "adir");
  }
  // Runs quelby with `args` from inside the folder, drive A: on drive-a.img.
  cli::Outcome quelby(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}) const {
    std::vector<std::string> argv = {"/bin/sh", "-c",       "cd \"$1\" && shift && exec \"$@\"",
                                     "sh",      dir.path(), QUELBY_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> all = {{"QUELBY_DRIVE_A", drive_a.string()},
                                              {"XDG_STATE_HOME", (dir / "state").string()}};
    all.insert(env.begin(), env.end());
    return cli::run(dir, argv, "", all);
  }
};

TEST(Batch, ADiskIsADriveWordOrAnExistingPathNeverAFirstLetterGuess) {
  REQUIRE_MKFS_FAT();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string kTypo = "quelby: abc-typo.img: No such file or directory\n";
  const Case kCases[] = {
      {{"--check", "abc-typo.img"}, 8, "", kTypo},
      {{"--repair", "abc-typo.img"}, 8, "", kTypo},
      {{"--restore", "saved.img", "abc-typo.img"}, 8, "", kTypo},
      {{"--check", "adir"}, 8, "", "quelby: adir: not a disk image or block device\n"},
      {{"--check", "a: "}, 8, "", "quelby: a: : No such file or directory\n"},
      {{"--check", "--json", "abc-typo.img"},
       8,
       R"({"disk":"abc-typo.img","error":"abc-typo.img: No such file or directory"})"
       "\n",
       kTypo},
  };
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    Folder folder;
    const cli::Outcome o = folder.quelby(c.args);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << label;
    EXPECT_EQ(o.out, c.out) << label;
    EXPECT_EQ(o.err, c.err) << label;
    EXPECT_EQ(cli::read_file(folder.drive_a), folder.original) << label << ": drive A: written";
  });
  // The drive words still name the drives.
  Folder folder;
  const cli::Outcome check = folder.quelby({"--check", "a:"});
  EXPECT_EQ(check.status, 4) << check.err;
  EXPECT_EQ(check.out.rfind("disk: a:\nverdict: copy1-over-2\n", 0), 0U) << check.out;
}

// Every byte of a JSON line is printable ASCII, so no filter on its way out can alter it.
bool printable_ascii_line(const std::string& out) {
  if (out.empty() || out.back() != '\n') {
    return false;
  }
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] < 0x20 || out[i] > 0x7E) {
      return false;
    }
  }
  return true;
}

TEST(Batch, JsonIsValidWhateverTheNamesHold) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  // A file whose long name holds DEL and the C1 control U+0085, its one cluster freed in
  // copy 2; the disk's own name holds them too, or a byte that is not UTF-8.
  fs::create_directory(dir / "files");
  fixture::write_file((dir / "files" / "long \x7f and \xc2\x85.txt").string(), {'x'});
  const fs::path made = dir / "made.img";
  const cli::Outcome m = cli::make_floppy(
      dir, {"--files", (dir / "files").string(), "--poke", "3=0000", "1.44M", made.string()});
  ASSERT_EQ(m.status, 0) << m.err;
  struct Case {
    const char* option;
    const char* name;
    int status;
    const char* disk;  // as the JSON text has it
  };
  const Case kCases[] = {
      {"--check", "del\x7f\xc2\x85.img", 4, R"("disk":"del\u007f\u0085.img")"},
      {"--check", "bad\xff.img", 4, R"("disk":"bad\ufffd.img")"},
      {"--repair", "bad\xff.img", 1, R"("disk":"bad\ufffd.img")"},
      {"--repair", "caf\xc3\xa9.img", 1, R"("disk":"caf\u00e9.img")"},
  };
  for (const Case& c : kCases) {
    const fs::path image = dir / c.name;
    fs::copy_file(made, image, fs::copy_options::overwrite_existing);
    const cli::Outcome o =
        cli::run(dir, {QUELBY_BINARY, c.option, "--json", "--no-backup", image.string()}, "");
    const std::string label = std::string(c.option) + " " + testing::PrintToString(c.name);
    EXPECT_EQ(o.status, c.status) << label << "\n" << o.err;
    EXPECT_TRUE(printable_ascii_line(o.out)) << label << "\n" << o.out;
    EXPECT_NE(o.out.find(std::string(c.disk).insert(8, dir.path() + "/")), std::string::npos)
        << label << "\n"
        << o.out;
    EXPECT_NE(o.out.find(R"("path":"/long \u007f and \u0085.txt")"), std::string::npos)
        << label << "\n"
        << o.out;
    ASSERT_TRUE(nlohmann::json::accept(o.out)) << label << "\n" << o.out;
    if (std::string(c.option) == "--repair") {
      EXPECT_EQ(nlohmann::json::parse(o.out)["repaired"], true) << label;
      const std::vector<uint8_t> after = cli::read_file(image);
      EXPECT_EQ(cli::fat_copy(after, 1), cli::fat_copy(after, 2)) << label;
    }
  }
}

TEST(Batch, UsageErrorsAreStatus16AndTheEditorsStay1) {
  REQUIRE_MKFS_FAT();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case kCases[] = {
      {{"--check"}, 16, "quelby: missing DISK operand\n" + kTry},
      {{"--repair", "--json"}, 16, "quelby: missing DISK operand\n" + kTry},
      {{"--restore", "saved.img"}, 16, "quelby: missing DISK operand\n" + kTry},
      // --check and --repair take several disks; --restore one.
      {{"--restore", "saved.img", "A:", "B:"},
       16,
       "quelby: extra operand 'B:'; one DISK at a time\n" + kTry},
      {{"--check", "--bogus", "A:"}, 16, "quelby: unrecognized option '--bogus'\n" + kTry},
      {{"-x", "--repair", "A:"}, 16, "quelby: invalid option -- 'x'\n" + kTry},
      {{"--check=yes", "A:"}, 16, "quelby: option '--check' doesn't allow an argument\n" + kTry},
      {{"--restore"}, 16, "quelby: option '--restore' requires an argument\n" + kTry},
      {{"--check", "--repair", "A:"},
       16,
       "quelby: --check and --repair cannot be used together\n" + kTry},
      // The editor's own.
      {{"--bogus", "A:"}, 1, "quelby: unrecognized option '--bogus'\n" + kTry},
      {{"--json", "A:"}, 1, "quelby: --json goes with --check or --repair\n" + kTry},
  };
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    Folder folder;
    const cli::Outcome o = folder.quelby(c.args);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << label;
    EXPECT_EQ(o.out, "") << label;
    EXPECT_EQ(o.err, c.err) << label;
    EXPECT_EQ(cli::read_file(folder.drive_a), folder.original) << label;
  });
}

TEST(Batch, OperationalErrorsAreStatus8) {
  REQUIRE_MKFS_FAT();
  // The backup cannot be made where XDG_STATE_HOME, a file, says: nothing is written.
  {
    Folder folder;
    fixture::write_file((folder.dir / "state").string(), {'x'});
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {"--repair", "A:"};
      if (json) {
        args.insert(args.begin(), "--json");
      }
      const cli::Outcome o = folder.quelby(args);
      EXPECT_EQ(o.status, 8) << json << "\n" << o.err;
      EXPECT_EQ(cli::read_file(folder.drive_a), folder.original) << json;
      if (json) {
        const nlohmann::json j = nlohmann::json::parse(o.out);
        EXPECT_EQ(j["repaired"], false);
        EXPECT_EQ(j["error"], "not repaired: the save failed");
      } else {
        EXPECT_NE(o.out.find("\nnot repaired: the save failed\n"), std::string::npos) << o.out;
      }
    }
  }
  // --restore refused: the backup does not exist.
  {
    Folder folder;
    const cli::Outcome o = folder.quelby({"--restore", "none.img", "A:"});
    EXPECT_EQ(o.status, 8) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(cli::read_file(folder.drive_a), folder.original);
  }
  // A report that cannot reach standard output: whatever the run was to end with.
  struct Case {
    std::vector<std::string> args;
    bool repaired;
  };
  const Case kCases[] = {
      {{"--check", "A:"}, false},
      {{"--check", "--json", "A:"}, false},
      {{"--repair", "--no-backup", "A:"}, true},
  };
  for (const Case& c : kCases) {
    Folder folder;
    fixture::Descriptors unread;
    unread.output_unread = true;
    const fixture::ProcessResult r = fixture::run_process(
        QUELBY_BINARY, c.args, {{"QUELBY_DRIVE_A", folder.drive_a.string()}}, "", unread);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 8) << label;
    EXPECT_EQ(r.err, "quelby: cannot write standard output: Broken pipe\n") << label;
    const std::vector<uint8_t> after = cli::read_file(folder.drive_a);
    EXPECT_EQ(cli::fat_copy(after, 1) == cli::fat_copy(after, 2), c.repaired) << label;
  }
}

// Holds a lock on a file for its lifetime, as another quelby that has it open does.
class HeldLock {
 public:
  HeldLock(const fs::path& path, int operation) : fd_(::open(path.c_str(), O_RDONLY)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, operation | LOCK_NB), 0);
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

TEST(Batch, ChecksShareTheDiskWithOtherReaders) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* holder;
    int lock;
    std::vector<std::string> args;
    int status;
  };
  const Case kCases[] = {
      // A quelby -r, or another check.
      {"a reader", LOCK_SH, {"--check", "A:"}, 4},
      {"a reader", LOCK_SH, {"--check", "--json", "A:"}, 4},
      // An editor that may write.
      {"an editor", LOCK_EX, {"--check", "A:"}, 8},
      // A repair writes, so it does not share.
      {"a reader", LOCK_SH, {"--repair", "A:"}, 8},
  };
  for (const Case& c : kCases) {
    Folder folder;
    const HeldLock held(folder.drive_a, c.lock);
    const cli::Outcome o = folder.quelby(c.args);
    const std::string label = std::string(c.holder) + " " + testing::PrintToString(c.args);
    EXPECT_EQ(o.status, c.status) << label << "\n" << o.err;
    if (c.status == 8) {
      EXPECT_EQ(o.out, "Error reading drive A: !\n") << label;
    } else {
      EXPECT_NE(o.out.find("copy1-over-2"), std::string::npos) << label << "\n" << o.out;
    }
    EXPECT_EQ(cli::read_file(folder.drive_a), folder.original) << label;
  }
}

}  // namespace
