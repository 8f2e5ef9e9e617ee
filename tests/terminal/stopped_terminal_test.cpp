// A terminal that has stopped reading (a suspended client, a pseudo-terminal nobody reads)
// cannot keep the program from ending: a fatal signal still ends it at once, with
// 128 + the signal, and the terminal's modes back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "process.h"
#include "tmux_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads what the program writes until it has drawn its first screen and waits for a key,
// or for 20 s at the most; how many bytes it wrote.
std::size_t drain(int master, pid_t pid) {
  std::size_t total = 0;
  char buffer[65536];
  pollfd p{master, POLLIN, 0};
  for (int waited_ms = 0; waited_ms < 20000; waited_ms += 10) {
    if (::poll(&p, 1, 10) > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      total += static_cast<std::size_t>(n);
    } else if (total > 0 && harness::waits_for_input_only(pid)) {
      // Before anything is written the child may not be the program yet: under valgrind
      // the forked test waits in a poll of its own until execve.
      break;
    }
  }
  return total;
}

// Types Tab, which redraws both panes, until the program stops taking keys: it is then
// stuck writing to a terminal that reads nothing. False when it never got stuck.
bool type_until_stuck(int master, pid_t pid) {
  const int flags = ::fcntl(master, F_GETFL);
  ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
  const std::string tabs(64, '\t');
  bool stuck = false;
  for (int waited_ms = 0; waited_ms < 20000 && !stuck;) {
    if (::write(master, tabs.data(), tabs.size()) > 0) {
      continue;
    }
    // The keys are refused: the program reads none, and it sleeps in a write that nobody
    // takes.
    stuck = harness::waits_to_write(pid);
    if (!stuck) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      waited_ms += 10;
    }
  }
  ::fcntl(master, F_SETFL, flags);
  return stuck;
}

TEST(StoppedTerminal, AFatalSignalEndsTheProgramWhenTheTerminalReadsNothing) {
  fixture::TempDir dir;
  fixture::write_file(dir.path("disk.img"), fixture::make_image());
  const std::string env_a = "QUELBY_DRIVE_A=" + dir.path("disk.img");
  const std::string env_b = "QUELBY_DRIVE_B=" + dir.path("no-drive-b");
  int master = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const char* argv[] = {"quelby", "A:", nullptr};
    const char* envp[] = {env_a.c_str(), env_b.c_str(), "TERM=xterm-256color", "LC_ALL=C.UTF-8",
                          nullptr};
    ::execve(QUELBY_BINARY, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  termios running{};
  ASSERT_GT(drain(master, pid), 0U) << "the first screen never came";
  // The modes the program runs the terminal in.
  ASSERT_EQ(::tcgetattr(master, &running), 0);
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0U) << "the program never took the terminal";

  // From here on nothing reads the terminal.
  EXPECT_TRUE(type_until_stuck(master, pid)) << "the program never had to wait for the terminal";
  const Clock::time_point sent = Clock::now();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  bool ended = false;
  while (!ended && Clock::now() - sent < std::chrono::seconds(5)) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  ASSERT_TRUE(ended) << "SIGTERM did not end the program within 5 s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM)
      << "wait status " << status << " after " << seconds << " s";
  termios after{};
  ASSERT_EQ(::tcgetattr(master, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
      << "the terminal's modes were not given back";
  ::close(master);
}

}  // namespace
