// Block devices, through loop devices over image files: two programs never hold one disk
// under its two names, a mounted device is refused, and a refused run leaves the disk as
// it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "fixture.h"
#include "loop_device.h"
#include "process.h"

extern char** environ;

namespace {

// A quelby that holds its disk while it waits for its first key, on a pipe kept open.
class WaitingQuelby {
 public:
  WaitingQuelby(const std::string& disk, const std::string& screen) {
    int keys[2];
    if (::pipe2(keys, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, keys[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_strings = {"QUELBY_SCREEN=" + screen,
                                            "QUELBY_DRIVE_B=" + screen + ".no-drive-b"};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.rfind("QUELBY_", 0) != 0) {
        env_strings.push_back(entry);
      }
    }
    std::vector<char*> envp;
    for (std::string& s : env_strings) {
      envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string program = QUELBY_BINARY;
    std::string operand = disk;
    char* argv[] = {program.data(), operand.data(), nullptr};
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(keys[0]);
    keys_ = keys[1];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    // The first picture is taken when the program waits for its first key.
    for (int i = 0; i < 1000 && fixture::read_file(screen).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waiting_ = !fixture::read_file(screen).empty();
  }
  ~WaitingQuelby() { finish(); }
  WaitingQuelby(const WaitingQuelby&) = delete;
  WaitingQuelby& operator=(const WaitingQuelby&) = delete;
  bool waiting() const { return waiting_; }
  /// Leaves the editor; the exit status.
  int finish() {
    if (keys_ >= 0) {
      const std::string esc = "Esc\n";
      (void)!::write(keys_, esc.data(), esc.size());
      ::close(keys_);
      keys_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
  bool waiting_ = false;
  int status_ = -1;
};

class BlockDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = fixture::make_image();
    original_[fixture::fat_offset({}, 2) + 40] ^= 0xFF;  // so that F3 F2 would write
    fixture::write_file(image(), original_);
  }
  std::string image() const { return dir_.path("disk.img"); }
  fixture::ProcessResult quelby(const std::string& disk, const std::string& keys) const {
    return fixture::run_quelby({disk},
                               {{"QUELBY_DRIVE_A", dir_.path("none-a")},
                                {"QUELBY_DRIVE_B", dir_.path("none-b")},
                                {"QUELBY_SCREEN", ""},
                                {"QUELBY_VIDEO_MODE", ""}},
                               keys);
  }

  std::vector<uint8_t> original_;
  fixture::TempDir dir_;
};

TEST_F(BlockDevice, ADiskHeldUnderOneNameIsRefusedUnderTheOther) {
  LOOP_DEVICE_OR_SKIP(loop, image());
  struct Case {
    const char* what;
    std::string held, second;
    std::string reason;
  };
  const Case kCases[] = {
      {"the image held, its loop device refused", image(), loop.path(),
       loop.path() + " is in use: another program holds its backing file " + image()},
      {"the loop device held, its image refused", loop.path(), image(),
       image() + " is in use by another program"},
      {"the loop device held, itself refused", loop.path(), loop.path(),
       loop.path() + " is in use (mounted or held by another program): Device or resource busy"},
  };
  for (const Case& c : kCases) {
    const std::string screen = dir_.path("first.txt");
    std::filesystem::remove(screen);
    WaitingQuelby first(c.held, screen);
    ASSERT_TRUE(first.waiting()) << c.what << ": the first program did not start";
    const fixture::ProcessResult r = quelby(c.second, "F3 F2 Esc");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "Error reading drive " + c.second + " !\n") << c.what;
    EXPECT_EQ(r.err,
              "quelby: the boot sector of " + c.second + " could not be read: " + c.reason + "\n")
        << c.what;
    EXPECT_EQ(first.finish(), 0) << c.what;
    EXPECT_TRUE(fixture::read_file(image()) == original_) << c.what << ": the disk was written";
  }
  // With nothing holding it, the loop device opens and saves.
  const fixture::ProcessResult r = quelby(loop.path(), "F3 F2 Esc");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fixture::read_file(image())[fixture::fat_offset({}, 2) + 40],
            original_[fixture::fat_offset({}, 1) + 40]);
}

TEST_F(BlockDevice, AMountedDeviceIsRefusedUnlessReadOnly) {
  const std::optional<std::string> mkfs = [] {
    for (const char* p : {"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat"}) {
      if (::access(p, X_OK) == 0) {
        return std::optional<std::string>(p);
      }
    }
    return std::optional<std::string>();
  }();
  if (!mkfs) {
    GTEST_SKIP() << "mkfs.fat is not installed";
  }
  ASSERT_EQ(fixture::run_process(*mkfs, {"-C", dir_.path("fat.img"), "1440"}, {}, "").status, 0);
  LOOP_DEVICE_OR_SKIP(loop, dir_.path("fat.img"));
  const std::string mount_point = dir_.path("mnt");
  std::filesystem::create_directory(mount_point);
  if (::mount(loop.path().c_str(), mount_point.c_str(), "vfat", MS_RDONLY, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a FAT file system here: " << std::strerror(errno);
  }
  const std::vector<uint8_t> before = fixture::read_file(dir_.path("fat.img"));
  const fixture::ProcessResult refused = quelby(loop.path(), "F2 Esc");
  const fixture::ProcessResult read_only = fixture::run_quelby(
      {"--read-only", loop.path()}, {{"QUELBY_SCREEN", ""}, {"QUELBY_VIDEO_MODE", ""}}, "Esc");
  ::umount(mount_point.c_str());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "quelby: the boot sector of " + loop.path() +
                             " could not be read: " + loop.path() +
                             " is in use (mounted or held by another program): Device or "
                             "resource busy\n");
  EXPECT_EQ(read_only.status, 0) << read_only.err;
  EXPECT_TRUE(fixture::read_file(dir_.path("fat.img")) == before);
}

}  // namespace
