// Backup files: the folder the environment gives, their names, and writing them as new
// files, whole, with private folders; on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>

#include "fixture.h"
#include "image.h"
#include "memory_machine.h"
#include "process.h"

namespace {

std::tm moment() {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;  // December
  when.tm_mday = 22;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 3;
  return when;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777U : 0U;
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BackupFolder, ComesFromXdgStateHomeOrHomeWhenAbsolute) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> folder;
  };
  const Case kCases[] = {
      {"/state", "/home/u", "/state/quelby/backups"},
      {"/state/", "/home/u", "/state/quelby/backups"},
      {nullptr, "/home/u", "/home/u/.local/state/quelby/backups"},
      {"", "/home/u/", "/home/u/.local/state/quelby/backups"},
      {"state", "/home/u", "/home/u/.local/state/quelby/backups"},  // relative: not used
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {"state", "home", std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::backup_folder(c.xdg, c.home), c.folder)
        << (c.xdg != nullptr ? c.xdg : "(unset)") << " / "
        << (c.home != nullptr ? c.home : "(unset)");
  }
}

TEST(BackupFileName, BaseNameThenTheSecondThenASuffixFromTheSecondAttempt) {
  struct Case {
    std::string disk;
    int attempt;
    std::string name;
  };
  const Case kCases[] = {
      {"x.img", 1, "x.img-20261222-090503.img"},
      {"images/old/x.img", 1, "x.img-20261222-090503.img"},
      {"/dev/fd0", 1, "fd0-20261222-090503.img"},
      {"x.img", 2, "x.img-20261222-090503-2.img"},
      {"x.img", 17, "x.img-20261222-090503-17.img"},
      {"odd/", 1, "disk-20261222-090503.img"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::backup_file_name(c.disk, moment(), c.attempt), c.name)
        << c.disk << " attempt " << c.attempt;
  }
}

// A name and its 20 or more bytes of time and ".img" must fit in the 255 bytes of a
// folder entry: the disk's name is cut, never a character of it in the middle.
TEST(BackupFileName, ALongDiskNameIsCutSoThatTheNameFits) {
  const std::string e_acute = "\xC3\xA9";  // two bytes in UTF-8
  struct Case {
    std::string disk;
    int attempt;
    std::string name;
  };
  const Case kCases[] = {
      {"d/" + std::string(235, 'a'), 1, std::string(235, 'a') + "-20261222-090503.img"},
      {std::string(236, 'a'), 1, std::string(235, 'a') + "-20261222-090503.img"},
      {std::string(300, 'a'), 2, std::string(233, 'a') + "-20261222-090503-2.img"},
      {std::string(300, 'a'), 1000, std::string(230, 'a') + "-20261222-090503-1000.img"},
      // The cut at byte 235 would fall inside the character starting at 234.
      {std::string(234, 'a') + e_acute + "zz", 1, std::string(234, 'a') + "-20261222-090503.img"},
      {std::string(233, 'a') + e_acute + "zz", 1,
       std::string(233, 'a') + e_acute + "-20261222-090503.img"},
  };
  for (const Case& c : kCases) {
    const std::string name = platform::backup_file_name(c.disk, moment(), c.attempt);
    EXPECT_EQ(name, c.name) << c.disk.size() << " bytes, attempt " << c.attempt;
    EXPECT_LE(name.size(), 255U) << c.disk.size() << " bytes, attempt " << c.attempt;
  }
  // And such a backup is written.
  const fixture::TempDir dir;
  const platform::BackupResult r = platform::write_backup_file(
      dir.path("b"), "/dev/" + std::string(250, 'x'), std::vector<uint8_t>{1, 2}, moment());
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.path, dir.path("b/" + std::string(235, 'x') + "-20261222-090503.img"));
  EXPECT_EQ(fixture::read_file(r.path), (std::vector<uint8_t>{1, 2}));
}

TEST(BackupFile, NewFilesInPrivateFoldersNeverOverAnother) {
  const fixture::TempDir dir;
  const std::string folder = dir.path("state/quelby/backups");
  const std::vector<uint8_t> first = {1, 2, 3, 4};
  const std::vector<uint8_t> second = {5, 6};
  const platform::BackupResult a = platform::write_backup_file(folder, "x.img", first, moment());
  const platform::BackupResult b = platform::write_backup_file(folder, "x.img", second, moment());
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(a.path, folder + "/x.img-20261222-090503.img");
  EXPECT_EQ(b.path, folder + "/x.img-20261222-090503-2.img");
  EXPECT_EQ(fixture::read_file(a.path), first);
  EXPECT_EQ(fixture::read_file(b.path), second);
  EXPECT_EQ(mode_of(a.path), 0600U);
  for (const char* made : {"state", "state/quelby", "state/quelby/backups"}) {
    EXPECT_EQ(mode_of(dir.path(made)), 0700U) << made;
  }
  // A folder that was there keeps its mode.
  ASSERT_EQ(::chmod(dir.path("state").c_str(), 0755), 0);
  ASSERT_EQ(platform::write_backup_file(folder, "x.img", first, moment()).error, "");
  EXPECT_EQ(mode_of(dir.path("state")), 0755U);
}

// A backup too large to hold goes to the file piece by piece; when a piece cannot be had,
// no file is left, neither under a backup's name nor the temporary one.
TEST(BackupFile, PiecesGoToTheFileAsTheyComeAndAFailedOneLeavesNothing) {
  struct Case {
    const char* what;
    int fail_at;  // the call that fails; 0: none
    std::string error;
  };
  const Case kCases[] = {
      {"three pieces and the end", 0, ""},
      {"the second piece cannot be had", 2, "the bytes to back up could not be had"},
      {"the end cannot be had", 4, "the bytes to back up could not be had"},
  };
  const std::vector<std::vector<uint8_t>> parts = {{1, 2, 3}, {4}, {5, 6}, {}};
  for (const Case& c : kCases) {
    const fixture::TempDir dir;
    const std::string folder = dir.path("backups");
    int call = 0;
    const platform::BackupResult r = platform::write_backup_file(
        folder, "x.img",
        [&](std::span<const uint8_t>& piece) {
          ++call;
          if (call == c.fail_at) {
            return false;
          }
          piece = parts[static_cast<std::size_t>(call - 1)];
          return true;
        },
        moment());
    EXPECT_EQ(r.error, c.error) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"x.img-20261222-090503.img"}) << c.what;
      EXPECT_EQ(fixture::read_file(r.path), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6})) << c.what;
    } else {
      EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << c.what;
    }
  }
}

// Killed while the bytes are written (here by SIGXFSZ, at a file-size limit of 4096 bytes,
// half-way through), a run leaves no file under a backup's name; what it left is never
// taken for a backup, and a written-out failure leaves nothing at all.
TEST(BackupFile, ABackupsNameOnlyEverNamesAWholeBackup) {
  const fixture::TempDir dir;
  const std::string folder = dir.path("state/quelby/backups");
  const std::vector<uint8_t> bytes(8192, 0xF6);
  const auto write_limited = [&](bool ignore_the_signal) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    if (ignore_the_signal) {
      std::signal(SIGXFSZ, SIG_IGN);
    }
    const platform::BackupResult r = platform::write_backup_file(folder, "x.img", bytes, moment());
    std::fprintf(stderr, "error: %s\n", r.error.c_str());
    std::_Exit(0);
  };
  EXPECT_EXIT(write_limited(false), testing::KilledBySignal(SIGXFSZ), "");
  const std::vector<std::string> left = names_in(folder);
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].rfind(".quelby-", 0), 0U) << left[0];
  EXPECT_EQ(left[0].substr(left[0].size() - 8), ".partial") << left[0];

  // With the signal ignored the write fails and says so, and nothing more is left.
  EXPECT_EXIT(write_limited(true), testing::ExitedWithCode(0), "error: File too large");
  EXPECT_EQ(names_in(folder), left);

  // The next backup takes the first name, as no backup holds it.
  const platform::BackupResult next = platform::write_backup_file(folder, "x.img", bytes, moment());
  ASSERT_EQ(next.error, "");
  EXPECT_EQ(next.path, folder + "/x.img-20261222-090503.img");
  EXPECT_EQ(fixture::read_file(next.path), bytes);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{left[0], "x.img-20261222-090503.img"}));
}

// Another user who can write a backup folder, or owns it, could swap a backup for one
// that --restore then writes to a disk.
TEST(BackupFolder, OnlyTheUsersOwnAndOnlyTheUsersToWrite) {
  struct Case {
    uid_t owner;
    mode_t mode;
    std::string reason;
  };
  const Case kCases[] = {
      {1000, S_IFDIR | 0700, ""},
      {1000, S_IFDIR | 0755, ""},
      {1000, S_IFDIR | 01700, ""},
      {1000, S_IFDIR | 0770, "the folder /s/q can be written by others than you (mode 0770)"},
      {1000, S_IFDIR | 0702, "the folder /s/q can be written by others than you (mode 0702)"},
      {1000, S_IFDIR | 01777, "the folder /s/q can be written by others than you (mode 1777)"},
      {0, S_IFDIR | 0700, "the folder /s/q belongs to user 0, not to you"},
      {1001, S_IFDIR | 0700, "the folder /s/q belongs to user 1001, not to you"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::backup_folder_refusal("/s/q", c.owner, c.mode, 1000), c.reason)
        << "owner " << c.owner << " mode " << std::oct << c.mode;
  }
}

TEST(BackupFolder, AFolderOthersCanWriteIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* folder;  // of state/quelby/backups
    mode_t mode;
    bool other_owner;  // owned by another user (only when the test may give it away)
    std::string reason;
  };
  const Case kCases[] = {
      {"state/quelby", 0770, false, "state/quelby can be written by others than you (mode 0770)"},
      {"state/quelby/backups", 0757, false,
       "state/quelby/backups can be written by others than you (mode 0757)"},
      {"state/quelby/backups", 0700, true, "state/quelby/backups belongs to user 4242, not to you"},
      {"state/quelby", 0700, true, "state/quelby belongs to user 4242, not to you"},
      {"state", 0777, false, ""},  // above quelby's own folders: the user's choice
  };
  for (const Case& c : kCases) {
    if (c.other_owner && ::geteuid() != 0) {
      continue;  // only root can give a folder away
    }
    const fixture::TempDir dir;
    const std::string folder = dir.path("state/quelby/backups");
    std::filesystem::create_directories(folder);
    for (const char* own : {"state/quelby", "state/quelby/backups"}) {
      ASSERT_EQ(::chmod(dir.path(own).c_str(), 0700), 0) << own;
    }
    ASSERT_EQ(::chmod(dir.path(c.folder).c_str(), c.mode), 0) << c.folder;
    if (c.other_owner) {
      ASSERT_EQ(::chown(dir.path(c.folder).c_str(), 4242, 4242), 0) << c.folder;
    }
    const platform::BackupResult r =
        platform::write_backup_file(folder, "x.img", std::vector<uint8_t>{1}, moment());
    EXPECT_EQ(r.path, folder + "/x.img-20261222-090503.img") << c.folder;
    if (c.reason.empty()) {
      EXPECT_EQ(r.error, "") << c.folder;
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"x.img-20261222-090503.img"});
    } else {
      EXPECT_EQ(r.error, "the folder " + dir.path(c.reason)) << c.folder;
      EXPECT_TRUE(names_in(folder).empty()) << c.folder;
    }
  }
}

TEST(BackupFile, AFolderThatCannotBeMadeIsSaidAndNothingIsLeft) {
  const fixture::TempDir dir;
  fixture::write_file(dir.path("state"), {9});  // a file where a folder must go
  const platform::BackupResult r =
      platform::write_backup_file(dir.path("state/quelby/backups"), "x.img", {{1, 2}}, moment());
  EXPECT_EQ(r.error, "Not a directory");
  EXPECT_EQ(r.path, dir.path("state/quelby/backups/x.img-20261222-090503.img"));
  EXPECT_EQ(fixture::read_file(dir.path("state")), std::vector<uint8_t>{9});
}

TEST(BackupFile, ReadBackWholeOrUpToALimit) {
  const fixture::TempDir dir;
  fixture::write_file(dir.path("b.img"), {1, 2, 3, 4, 5});
  struct Case {
    std::string path;
    std::size_t limit;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  const Case kCases[] = {
      {dir.path("b.img"), 100, {1, 2, 3, 4, 5}, ""},
      {dir.path("b.img"), 3, {1, 2, 3}, ""},
      {dir.path("none.img"), 100, {}, "No such file or directory"},
      {dir.path(), 100, {}, "not a regular file"},
  };
  for (const Case& c : kCases) {
    const platform::BackupFile f = platform::read_backup_file(c.path, c.limit);
    EXPECT_EQ(f.bytes, c.bytes) << c.path;
    EXPECT_EQ(f.error, c.error) << c.path;
  }
}

// A FIFO with no writer would hold the open until one comes; the alarm ends a run that
// waits.
TEST(BackupFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  const fixture::TempDir dir;
  const std::string fifo = dir.path("b.img");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto read_it = [&] {
    ::alarm(10);
    const platform::BackupFile f = platform::read_backup_file(fifo, 100);
    std::fprintf(stderr, "error: %s, %zu bytes\n", f.error.c_str(), f.bytes.size());
    std::_Exit(0);
  };
  EXPECT_EXIT(read_it(), testing::ExitedWithCode(0), "error: not a regular file, 0 bytes");
}

// The real machines' backups follow the environment; with neither variable usable they
// are refused rather than written into the current folder.
TEST(BackupFile, TheMachinesBackupFollowsTheEnvironment) {
  const fixture::TempDir dir;
  const char* saved_xdg = std::getenv("XDG_STATE_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::optional<std::string> xdg =
      saved_xdg ? std::optional(std::string(saved_xdg)) : std::nullopt;
  const std::optional<std::string> home =
      saved_home ? std::optional(std::string(saved_home)) : std::nullopt;
  const std::vector<uint8_t> bytes = {7, 7};

  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", dir.path().c_str(), 1);
  const platform::BackupResult at_home = platform::write_dated_backup("/dev/fd0", bytes);
  ::setenv("XDG_STATE_HOME", "relative", 1);
  ::unsetenv("HOME");
  const platform::BackupResult nowhere = platform::write_dated_backup("/dev/fd0", bytes);
  xdg ? ::setenv("XDG_STATE_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
  home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");

  EXPECT_EQ(at_home.error, "");
  EXPECT_EQ(at_home.path.rfind(dir.path(".local/state/quelby/backups/fd0-"), 0), 0U)
      << at_home.path;
  EXPECT_EQ(fixture::read_file(at_home.path), bytes);
  EXPECT_EQ(nowhere.path, "");
  EXPECT_EQ(nowhere.error, "neither XDG_STATE_HOME nor HOME is an absolute path");
}

// The order of the system calls of a save in the real program, as strace sees them: the
// backup's bytes are synced before it takes a backup's name, its name is synced with the
// folder, and only then is the disk written. A dropped sync leaves every byte in place on
// a machine that does not lose power, so only the calls themselves can show it.
TEST(BackupFile, TheBackupAndItsNameAreOnStableStorageBeforeTheDiskIsWritten) {
  const std::optional<std::string> strace = fixture::find_tool("strace");
  if (!strace) {
    GTEST_SKIP() << "strace is not installed (scripts/bootstrap installs it)";
  }
  if (fixture::run_process(*strace, {"-o", "/dev/null", "true"}, {}, "").status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const fixture::TempDir dir;
  // strace names descriptors by the paths the kernel holds, links resolved.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  const std::string image = root + "/disk.img";
  const std::string folder = root + "/state/quelby/backups";
  const std::string trace = root + "/trace";
  const std::vector<uint8_t> original = fixture::make_image();
  fixture::write_file(image, original);

  const fixture::ProcessResult r = fixture::run_process(
      *strace,
      {"-f", "-y", "-o", trace, "-e",
       "trace=write,fsync,fdatasync,rename,renameat,renameat2,linkat,pwrite64", QUELBY_BINARY,
       image},
      // LeakSanitizer cannot run under a tracer; the sanitized build's
      // other checks still can.
      {{"XDG_STATE_HOME", root + "/state"}, {"ASAN_OPTIONS", "detect_leaks=0"}},
      "Down Return 4 2 Return F2 Esc");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> backups = names_in(folder);
  ASSERT_EQ(backups.size(), 1U);
  EXPECT_EQ(fixture::read_file(folder + "/" + backups[0]),
            std::vector<uint8_t>(original.begin(), original.begin() + 33 * 512));

  std::vector<std::string> calls;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    calls.push_back(line);
  }
  // The first call from `from` on that has every one of `parts` and did not fail.
  const auto find = [&](std::size_t from, std::initializer_list<std::string> parts) {
    for (std::size_t i = from; i < calls.size(); ++i) {
      const bool all = std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
        return calls[i].find(part) != std::string::npos;
      });
      if (all && calls[i].find(") = -1") == std::string::npos) {
        return i;
      }
    }
    return calls.size();
  };
  const std::size_t first_write = find(0, {"pwrite64(", "<" + image + ">"});
  const std::size_t file_synced = find(0, {"fsync(", ".partial>)"});
  std::size_t named = calls.size();
  for (const char* call : {"renameat2(", "rename(", "renameat(", "linkat("}) {
    named = std::min(named, find(file_synced, {call, ".partial\"", backups[0]}));
  }
  const std::size_t folder_synced = find(named, {"fsync(", "<" + folder + ">)"});
  std::string all;
  for (const std::string& call : calls) {
    all += call + "\n";
  }
  ASSERT_LT(first_write, calls.size()) << "the disk is written\n" << all;
  EXPECT_LT(file_synced, first_write) << "the backup's bytes are synced first\n" << all;
  EXPECT_EQ(find(file_synced, {"write(", ".partial>"}), calls.size())
      << "no byte of the backup after its sync\n"
      << all;
  EXPECT_LT(named, first_write) << "then it takes its name\n" << all;
  EXPECT_LT(folder_synced, first_write) << "then the folder holding the name is synced\n" << all;
}

}  // namespace
