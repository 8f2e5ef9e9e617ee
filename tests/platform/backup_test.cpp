// Backup files: the folder the environment gives, their names, and writing them as new
// files, whole, with private folders; on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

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

}  // namespace
