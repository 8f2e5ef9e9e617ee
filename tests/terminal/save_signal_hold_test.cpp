// A save is whole: the signals that end the program are held across the two writes of
// the FAT copies, and one that comes meanwhile ends the program only after both.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "memory_machine.h"
#include "process.h"

namespace {

using platform::DiskOp;

// A memory drive that notes, for every transfer, whether the program held the signals
// then, and in which hold (numbered from 1 in the order they began).
class WatchedDrive : public platform::MemoryDrive {
 public:
  WatchedDrive(std::vector<uint8_t> bytes, const platform::MemoryMachine& machine)
      : MemoryDrive(std::move(bytes)), machine_(machine) {}

  struct Seen {
    DiskOp op;
    int hold;  // 0: not held
  };
  std::vector<Seen> seen;

  platform::TransferResult transfer(DiskOp op, uint8_t cylinder, uint8_t head, uint8_t sector,
                                    uint8_t count, std::span<uint8_t> buffer) override {
    seen.push_back({op, machine_.signals_held > 0 ? machine_.signal_holds : 0});
    return MemoryDrive::transfer(op, cylinder, head, sector, count, buffer);
  }

 private:
  const platform::MemoryMachine& machine_;
};

// The writes among `seen`, each with its hold.
std::string writes(const std::vector<WatchedDrive::Seen>& seen) {
  std::string out;
  for (const WatchedDrive::Seen& s : seen) {
    if (s.op == DiskOp::kWrite) {
      out += s.hold == 0 ? "write " : "write (hold " + std::to_string(s.hold) + ") ";
    }
  }
  return out;
}

TEST(SaveSignalHold, BothCopiesAreWrittenInsideOneHold) {
  struct Case {
    const char* name;
    const char* keys;
    const char* writes;
    int holds;
  };
  const Case kCases[] = {
      {"F2", "Return 4 2 Return F2 Esc", "write (hold 1) write (hold 1) ", 1},
      {"two saves", "Return 4 2 Return F2 Return 4 3 Return F2 Esc",
       "write (hold 1) write (hold 1) write (hold 2) write (hold 2) ", 2},
      {"yes to the save question", "Return 4 2 Return Esc Y", "write (hold 1) write (hold 1) ", 1},
      {"no to the save question", "Return 4 2 Return Esc N", "", 0},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(fixture::make_image(), c.keys);
    auto drive = std::make_unique<WatchedDrive>(fixture::make_image(), rig.machine);
    WatchedDrive& watched = *drive;
    rig.machine.drives[0] = std::move(drive);
    EXPECT_EQ(rig.run(), 0) << c.name;
    EXPECT_EQ(writes(watched.seen), c.writes) << c.name;
    EXPECT_EQ(rig.machine.signal_holds, c.holds) << c.name;
    EXPECT_EQ(rig.machine.signals_held, 0) << c.name << ": a hold was never released";
  }
}

// The real program, stopped by ptrace as it enters its first write to the image: a fatal
// signal is sent there, from outside, exactly while copy 1 is being written.
struct TracedRun {
  bool traced = false;  // ptrace was allowed
  bool signalled = false;
  int wait_status = 0;
};

constexpr int kNoPtrace = 99;

bool writes_to(pid_t pid, const __ptrace_syscall_info& info, const std::filesystem::path& image) {
  const uint64_t nr = info.entry.nr;
  if (nr != SYS_write && nr != SYS_pwrite64 && nr != SYS_pwritev && nr != SYS_pwritev2) {
    return false;
  }
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(info.entry.args[0]), error);
  return !error && target == image;
}

bool waits_for_input(const __ptrace_syscall_info& info) {
#ifdef SYS_poll
  if (info.entry.nr == SYS_poll) {
    return true;
  }
#endif
  return info.entry.nr == SYS_ppoll;
}

// Waits for the traced child to stop or end.
int wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads what the child writes to the terminal `master`, beside the tracing, so that it
// never waits for the terminal; and kills a child that takes too long. Both end with the
// child.
class Minder {
 public:
  Minder(pid_t pid, int master)
      : reader_([master] {
          char buffer[4096];
          // The read fails once the child has ended and nothing holds the terminal open.
          while (master >= 0 && (::read(master, buffer, sizeof buffer) > 0 || errno == EINTR)) {
          }
        }),
        watchdog_([pid](const std::stop_token& stop) {
          std::mutex mutex;
          std::condition_variable_any ended;
          std::unique_lock lock(mutex);
          ended.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; });
          if (!stop.stop_requested()) {
            ::kill(pid, SIGKILL);
          }
        }) {}

 private:
  std::jthread reader_;
  std::jthread watchdog_;  // stopped first, when the minder ends
};

// Runs the traced child to its end; `keys` are typed on the terminal `master` when the
// program first waits for a key.
TracedRun run_traced(pid_t pid, int master, const std::filesystem::path& image,
                     const std::string& keys, int signal_number) {
  TracedRun run;
  const Minder minder(pid, master);
  int status = wait_for_child(pid);
  if (WIFEXITED(status)) {
    run.wait_status = status;
    return run;  // the child could not be traced
  }
  run.traced = true;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool typed = master < 0;
  int deliver = 0;
  while (true) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    deliver = 0;
    status = wait_for_child(pid);
    if (!WIFSTOPPED(status)) {
      run.wait_status = status;
      return run;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);  // a signal on its way to the program: let it through
      continue;
    }
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) {
      continue;
    }
    if (!typed && waits_for_input(info)) {
      typed = ::write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    if (!run.signalled && writes_to(pid, info, image)) {
      ::kill(pid, signal_number);
      run.signalled = true;
    }
  }
}

// Byte `offset` of FAT copy `copy` of an image made by fixture::make_image().
uint8_t fat_byte(const std::vector<uint8_t>& image, int copy, std::size_t offset) {
  return image.at(fixture::fat_offset({}, copy) + offset);
}

TEST(SaveSignalHold, ASignalDuringTheSaveEndsTheProgramOnlyAfterBothCopies) {
  struct Case {
    const char* name;
    bool terminal;
    bool exits;  // with 128 + the signal, else killed by it
    int signal;
  };
  const Case kCases[] = {
      {"headless, SIGTERM", false, false, SIGTERM}, {"terminal, SIGTERM", true, true, SIGTERM},
      {"headless, SIGPWR", false, false, SIGPWR},   {"terminal, SIGPWR", true, true, SIGPWR},
      {"headless, SIGIO", false, false, SIGIO},     {"terminal, SIGIO", true, true, SIGIO},
  };
  for (const Case& c : kCases) {
    fixture::TempDir dir;
    const std::filesystem::path image = std::filesystem::canonical(dir.path()) / "disk.img";
    const std::vector<uint8_t> original = fixture::make_image();
    ASSERT_NE(fat_byte(original, 1, 0), 0x42);
    fixture::write_file(image.string(), original);
    // Byte 0 of copy 1 becomes 42h, F3 copies copy 1 over copy 2, F2 saves both.
    const std::string keys_script = "Return 4 2 Return F3 F2";
    fixture::write_file(dir.path("keys"), {keys_script.begin(), keys_script.end()});
    const std::string env_a = "QUELBY_DRIVE_A=" + image.string();
    const std::string env_b = "QUELBY_DRIVE_B=" + dir.path("no-drive-b");
    // The backup before the first write goes here, and the save goes ahead.
    const std::string env_state = "XDG_STATE_HOME=" + dir.path("state");
    int master = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = c.terminal ? ::forkpty(&master, nullptr, nullptr, &size) : ::fork();
    ASSERT_GE(pid, 0) << c.name;
    if (pid == 0) {
      if (!c.terminal) {
        const int keys = ::open(dir.path("keys").c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(keys, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        ::_exit(kNoPtrace);
      }
      const char* argv[] = {"quelby", "A:", nullptr};
      const char* envp[] = {
          env_a.c_str(), env_b.c_str(), env_state.c_str(), "TERM=xterm-256color", "LC_ALL=C.UTF-8",
          "ESCDELAY=25", nullptr};
      ::execve(QUELBY_BINARY, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      ::_exit(127);
    }
    // On the terminal, the same keys as it sends them.
    const TracedRun run = run_traced(pid, master, image, "\r42\r\x1bOR\x1bOQ", c.signal);
    if (master >= 0) {
      ::close(master);
    }
    if (!run.traced) {
      ASSERT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == kNoPtrace)
          << c.name << ": the program did not start";
      GTEST_SKIP() << "ptrace is not allowed here";
    }
    ASSERT_TRUE(run.signalled) << c.name << ": the program never wrote the image";
    if (c.exits) {
      EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 128 + c.signal)
          << c.name << ": wait status " << run.wait_status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == c.signal)
          << c.name << ": wait status " << run.wait_status;
    }
    const std::vector<uint8_t> saved = fixture::read_file(image.string());
    EXPECT_EQ(fat_byte(saved, 1, 0), 0x42) << c.name << ": copy 1 was not written";
    EXPECT_EQ(fat_byte(saved, 2, 0), 0x42) << c.name << ": copy 2 was not written";
  }
}

// --repair of a FAT32 volume writes FAT 1's sector and then FSInfo's counts: a SIGTERM at
// the first write ends the program only after both.
TEST(SaveSignalHold, ASignalDuringAVolumeRepairEndsItOnlyAfterEveryWrite) {
  fixture::TempDir dir;
  const std::filesystem::path image = std::filesystem::canonical(dir.path()) / "v.img";
  const fixture::ProcessResult made =
      fixture::run_process(QUELBY_MAKE_VOLUME,
                           {"--type", "32", "--size", "64M", "--files", "20", "--dirs", "3",
                            "--damage", "1:cut", image.string()},
                           {}, "");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string env_state = "XDG_STATE_HOME=" + dir.path("state");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      ::_exit(kNoPtrace);
    }
    const std::string path = image.string();
    const char* argv[] = {"quelby", "--repair", path.c_str(), nullptr};
    const char* envp[] = {env_state.c_str(), "LC_ALL=C.UTF-8", nullptr};
    ::execve(QUELBY_BINARY, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  const TracedRun run = run_traced(pid, -1, image, "", SIGTERM);
  if (!run.traced) {
    ASSERT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == kNoPtrace)
        << "the program did not start";
    GTEST_SKIP() << "ptrace is not allowed here";
  }
  ASSERT_TRUE(run.signalled) << "the repair never wrote the image";
  EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGTERM)
      << "wait status " << run.wait_status;
  // Both writes happened: the copies agree again, and FSInfo's counts are unknown.
  const fixture::ProcessResult check =
      fixture::run_process(QUELBY_BINARY, {"--check", "--json", image.string()}, {}, "");
  EXPECT_NE(check.out.find("\"verdict\":\"none\""), std::string::npos) << check.out;
  const std::vector<uint8_t> saved = fixture::read_file(image.string());
  constexpr std::size_t kFsinfoFreeCount = 512 + 488;
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(saved.at(kFsinfoFreeCount + i), 0xFF) << "FSInfo byte " << 488 + i;
  }
}

}  // namespace
