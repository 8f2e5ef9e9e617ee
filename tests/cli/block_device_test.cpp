// Block devices, through loop devices over image files: two programs never hold one disk
// under any two of its names (loop devices over loop devices too), a mounted device is
// refused, a read-only one is a read-only drive, no screen file is another name of the
// disk, and a refused run leaves the disk as it was.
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

#include "cli_support.h"
#include "fixture.h"
#include "loop_device.h"
#include "process.h"

// Drives the real program against loop devices stacked on a temporary image and judges each run by
// exit status, exact messages and the image's bytes. The fixture writes an image with one altered
// byte in FAT copy 2, so a save that got through would show in those bytes. For the sharing tests
// one process is parked on the disk and a second is run to its end under another name. The second
// may start only after the first has written a picture, since that is the sign that it has the
// disk open. Tests skip where the machine offers no loop device, mkfs.fat or mount.
extern char** environ;

namespace {

// A quelby that holds its disk while it waits for its first key, on a pipe kept open.
class WaitingQuelby {
 public:
  // Starts the program and returns once it has drawn a picture or about ten seconds have passed. A
  // failure throws nothing, so callers must check waiting() before relying on the disk being held.
  WaitingQuelby(const std::string& disk, const std::string& screen) {
    int keys[2];
    // Close-on-exec keeps the child from inheriting the write end. If the pipe fails, the members
    // keep their -1 and false defaults and finish() has nothing to do.
    if (::pipe2(keys, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 0 does not carry the close-on-exec flag, so it survives the exec
    // while both original pipe ends close in the child.
    posix_spawn_file_actions_adddup2(&actions, keys[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_strings = {"QUELBY_SCREEN=" + screen,
                                            "QUELBY_DRIVE_B=" + screen + ".no-drive-b"};
    // The caller's own QUELBY_ settings are dropped, so a drive or video mode set in the
    // developer's shell cannot change the run. Everything else, such as PATH, passes through.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.rfind("QUELBY_", 0) != 0) {
        env_strings.push_back(entry);
      }
    }
    std::vector<char*> envp;
    // Pointers are taken only after env_strings has stopped growing, because a later push_back
    // could move the strings and leave envp dangling.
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
    // Holding the write end open makes the child block on its first key instead of seeing end of
    // input.
    keys_ = keys[1];
    if (rc != 0) {
      // posix_spawn leaves the pid unspecified on failure, so it is reset to keep finish() from
      // waiting on an unrelated process.
      pid_ = -1;
      return;
    }
    // The first picture is taken when the program waits for its first key.
    for (int i = 0; i < 1000 && fixture::read_file(screen).empty(); ++i) {
      // At most 1000 polls of 10 ms. A child that dies early also uses up the whole wait, as its
      // exit is not looked for here.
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
    // Both steps clear their member once done, so the destructor can call this again after a test
    // has; the second call just returns the stored status.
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
      // A death by signal is told apart from an ordinary exit as a shell does it: signal 9 gives
      // 137. The value stays -1 if no process was ever started.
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
    // Flipping all eight bits changes the byte whatever it held. Without a difference between the
    // copies, the "was written" checks could pass on a run that had saved.
    original_[fixture::fat_offset({}, 2) + 40] ^= 0xFF;  // so that F3 F2 would write
    fixture::write_file(image(), original_);
  }
  std::string image() const { return dir_.path("disk.img"); }
  // Runs the program to its end with scripted keys. The drive words point at names in the
  // temporary folder that no test creates, so the operand is the one disk in play.
  fixture::ProcessResult quelby(const std::string& disk, const std::string& keys) const {
    return fixture::run_quelby({disk},
                               {{"QUELBY_DRIVE_A", dir_.path("none-a")},
                                {"QUELBY_DRIVE_B", dir_.path("none-b")},
                                {"QUELBY_SCREEN", ""},
                                {"QUELBY_VIDEO_MODE", ""}},
                               keys);
  }

  struct HeldCase {
    const char* what;
    std::string held, second;
    std::string reason;
  };
  // Opens `c.second` while another quelby holds `c.held`: refused with `c.reason`, and
  // nothing written.
  void expect_refused_while_held(const HeldCase& c) {
    fixture::write_file(image(), original_);
    const std::string screen = dir_.path("first.txt");
    // WaitingQuelby takes a non-empty screen file as its start signal, so one left by the previous
    // case would let the second program start too early.
    std::filesystem::remove(screen);
    WaitingQuelby first(c.held, screen);
    // A fatal failure here leaves this helper only; the caller's loop goes on to the next case.
    ASSERT_TRUE(first.waiting()) << c.what << ": the first program did not start";
    const fixture::ProcessResult r = quelby(c.second, "F3 F2 Esc");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "Error reading drive " + c.second + " !\n") << c.what;
    EXPECT_EQ(r.err,
              "quelby: the boot sector of " + c.second + " could not be read: " + c.reason + "\n")
        << c.what;
    // The image is compared after both processes have ended, so a late write by the holder would
    // be caught as well.
    EXPECT_EQ(first.finish(), 0) << c.what;
    EXPECT_TRUE(fixture::read_file(image()) == original_) << c.what << ": the disk was written";
  }

  std::vector<uint8_t> original_;
  fixture::TempDir dir_;
};

TEST_F(BlockDevice, ADiskHeldUnderOneNameIsRefusedUnderTheOther) {
  LOOP_DEVICE_OR_SKIP(loop, image());
  // The reason depends on the side that is opened: a loop device names the held file beneath it,
  // an image just says it is in use, and the same device twice gives the kernel's busy error.
  const HeldCase kCases[] = {
      {"the image held, its loop device refused", image(), loop.path(),
       loop.path() + " is in use: another program holds its backing file " + image()},
      {"the loop device held, its image refused", loop.path(), image(),
       image() + " is in use by another program"},
      {"the loop device held, itself refused", loop.path(), loop.path(),
       loop.path() + " is in use (mounted or held by another program): Device or resource busy"},
  };
  for (const HeldCase& c : kCases) {
    expect_refused_while_held(c);
  }
  // With nothing holding it, the loop device opens and saves.
  const fixture::ProcessResult r = quelby(loop.path(), "F3 F2 Esc");
  EXPECT_EQ(r.status, 0) << r.err;
  // Shows that the refusals above came from the holder and not from the device: F3 F2 now brings
  // copy 2's byte 40 back to copy 1's value, through the loop device into the image.
  EXPECT_EQ(fixture::read_file(image())[fixture::fat_offset({}, 2) + 40],
            original_[fixture::fat_offset({}, 1) + 40]);
}

TEST_F(BlockDevice, ALoopDeviceOverALoopDeviceIsOneDiskUnderEachName) {
  // The inner device must exist first, as the outer one is laid over its path. Locals are
  // destroyed in reverse, so the outer goes before the device it stands on.
  LOOP_DEVICE_OR_SKIP(inner, image());
  LOOP_DEVICE_OR_SKIP(outer, inner.path());
  // Opening the outer device has to follow the chain all the way down, and the message names the
  // link that is held: the image two levels below or the inner device one level below.
  const HeldCase kCases[] = {
      {"the image held, the outer loop device refused", image(), outer.path(),
       outer.path() + " is in use: another program holds its backing file " + image()},
      {"the outer loop device held, the image refused", outer.path(), image(),
       image() + " is in use by another program"},
      {"the inner loop device held, the outer refused", inner.path(), outer.path(),
       outer.path() + " is in use: another program holds its backing file " + inner.path()},
      {"the outer loop device held, the inner refused", outer.path(), inner.path(),
       inner.path() + " is in use by another program"},
  };
  for (const HeldCase& c : kCases) {
    expect_refused_while_held(c);
  }
  const fixture::ProcessResult r = quelby(outer.path(), "F3 F2 Esc");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fixture::read_file(image())[fixture::fat_offset({}, 2) + 40],
            original_[fixture::fat_offset({}, 1) + 40]);
}

TEST_F(BlockDevice, AScreenFileThatIsAnotherNameOfTheDiskIsRefused) {
  LOOP_DEVICE_OR_SKIP(inner, image());
  LOOP_DEVICE_OR_SKIP(outer, inner.path());
  struct Case {
    const char* what;
    std::string disk, screen;
    const char* is;
  };
  // When the disk is the plain image, a loop device is refused just for being a block device. When
  // the disk is a loop device, whatever lies beneath it is reported as the disk itself, even the
  // inner device, which is a block device too. The operand counts as drive A: in these messages.
  const Case kCases[] = {
      {"a loop device over the drive's image", image(), inner.path(), "a block device"},
      {"a loop device over a loop device over the image", image(), outer.path(), "a block device"},
      {"the image of the drive's loop device", inner.path(), image(), "the disk of drive A:"},
      {"the image two loop devices down", outer.path(), image(), "the disk of drive A:"},
      {"the loop device the drive's stands on", outer.path(), inner.path(), "the disk of drive A:"},
  };
  for (const Case& c : kCases) {
    fixture::write_file(image(), original_);
    const fixture::ProcessResult r = fixture::run_quelby({c.disk},
                                                         {{"QUELBY_DRIVE_A", dir_.path("none-a")},
                                                          {"QUELBY_DRIVE_B", dir_.path("none-b")},
                                                          {"QUELBY_SCREEN", c.screen},
                                                          {"QUELBY_VIDEO_MODE", ""}},
                                                         "F3 F2 Esc");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "quelby: the screen file " + c.screen + " is " + c.is +
                         "; no pictures are written on a disk\n")
        << c.what;
    EXPECT_TRUE(fixture::read_file(image()) == original_) << c.what << ": the disk was written";
  }
}

// How a write-protected USB floppy drive shows up: a block device that says it is read-only.
TEST_F(BlockDevice, AReadOnlyDeviceIsAReadOnlyDriveWithoutABackup) {
  LOOP_DEVICE_OR_SKIP(loop, image(), true);
  const std::string screens = dir_.path("screens.txt");
  // Sends any backup into the temporary folder, where its absence can be checked without touching
  // the user's own state.
  const std::string state = dir_.path("state");
  const fixture::ProcessResult r = fixture::run_quelby({loop.path()},
                                                       {{"QUELBY_DRIVE_A", dir_.path("none-a")},
                                                        {"QUELBY_DRIVE_B", dir_.path("none-b")},
                                                        {"QUELBY_SCREEN", screens},
                                                        {"QUELBY_VIDEO_MODE", ""},
                                                        {"XDG_STATE_HOME", state}},
                                                       "F3 F2 Esc Esc n");
  const std::string protected_text = "; the disk is write-protected (open read-only)\n";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Both copies are reported, though the test altered copy 2 alone.
  EXPECT_EQ(r.err, "quelby: FAT copy 1 was not written to " + loop.path() + protected_text +
                       "quelby: FAT copy 2 was not written to " + loop.path() + protected_text);
  const std::vector<cli::Screen> pages = cli::read_screens(screens);
  ASSERT_FALSE(pages.empty());
  const std::string mark = "Floppy disk " + loop.path() + " (read-only)";
  // The range includes its last column, hence 2 plus the length: for /dev/loop0 the mark has 34
  // characters and fills columns 3 to 36.
  EXPECT_EQ(pages.front().text(22, 3, 2 + static_cast<int>(mark.size())), mark);
  EXPECT_FALSE(std::filesystem::exists(state + "/quelby/backups")) << "a backup was written";
  EXPECT_TRUE(fixture::read_file(image()) == original_) << "the disk was written";
}

TEST_F(BlockDevice, AMountedDeviceIsRefusedUnlessReadOnly) {
  // Looks in the system folders directly, since an ordinary user's PATH often leaves them out.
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
  // The size is in blocks of 1024 bytes, so 1440 makes a 1,474,560-byte floppy image.
  ASSERT_EQ(fixture::run_process(*mkfs, {"-C", dir_.path("fat.img"), "1440"}, {}, "").status, 0);
  LOOP_DEVICE_OR_SKIP(loop, dir_.path("fat.img"));
  const std::string mount_point = dir_.path("mnt");
  std::filesystem::create_directory(mount_point);
  // Mounting needs privileges and a vfat driver, so failure skips the test. The mount is read-only
  // to keep the kernel from changing the image that is compared below.
  if (::mount(loop.path().c_str(), mount_point.c_str(), "vfat", MS_RDONLY, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a FAT file system here: " << std::strerror(errno);
  }
  const std::vector<uint8_t> before = fixture::read_file(dir_.path("fat.img"));
  const fixture::ProcessResult refused = quelby(loop.path(), "F2 Esc");
  const fixture::ProcessResult read_only = fixture::run_quelby(
      {"--read-only", loop.path()}, {{"QUELBY_SCREEN", ""}, {"QUELBY_VIDEO_MODE", ""}}, "Esc");
  ::umount(mount_point.c_str());
  // Both runs took place while the device was mounted; the results are checked after the unmount,
  // so a failed check cannot leave the mount behind.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "quelby: the boot sector of " + loop.path() +
                             " could not be read: " + loop.path() +
                             " is in use (mounted or held by another program): Device or "
                             "resource busy\n");
  EXPECT_EQ(read_only.status, 0) << read_only.err;
  EXPECT_TRUE(fixture::read_file(dir_.path("fat.img")) == before);
}

}  // namespace
