// What the terminal machine changed is undone last-in first-out, on a normal end and from
// the signal handlers, which end the program with 128 + the signal number.
#include "terminal_restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terminal_events.h"

namespace {

namespace term = platform::terminal;

std::string drain(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    ::close(read_end);
    if (write_end >= 0) {
      ::close(write_end);
    }
  }
  std::string read_all() {
    ::close(write_end);
    write_end = -1;
    return drain(read_end);
  }
};

int g_normal_undos = 0;
void count_normal_undo() { ++g_normal_undos; }

TEST(TerminalRestore, ChangesAreUndoneLastFirst) {
  Pipe pipe;
  EXPECT_FALSE(term::terminal_changed());
  term::push_bytes(pipe.write_end, "first ");
  term::push_bytes(pipe.write_end, "second ");
  term::push_bytes(pipe.write_end, "third ");
  EXPECT_TRUE(term::terminal_changed());
  term::undo_changes();
  EXPECT_FALSE(term::terminal_changed());
  term::undo_changes();  // nothing is undone twice
  EXPECT_EQ(pipe.read_all(), "third second first ");
}

TEST(TerminalRestore, TheNormalUndoReplacesTheBytesOutsideHandlers) {
  Pipe pipe;
  g_normal_undos = 0;
  term::push_bytes(pipe.write_end, "before ");
  term::push_bytes(pipe.write_end, "handler only ", count_normal_undo);
  term::undo_changes();
  EXPECT_EQ(g_normal_undos, 1);
  EXPECT_EQ(pipe.read_all(), "before ");
}

TEST(TerminalRestore, ModesComeBack) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios original{};
  ASSERT_EQ(::tcgetattr(slave, &original), 0);
  term::push_modes(slave, original);
  termios changed = original;
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  changed.c_iflag &= ~static_cast<tcflag_t>(IXON);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &changed), 0);
  term::undo_changes();
  termios now{};
  ASSERT_EQ(::tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_lflag, original.c_lflag);
  EXPECT_EQ(now.c_iflag, original.c_iflag);
  ::close(slave);
  ::close(master);
}

// Runs `body` in a child with the fatal handlers installed and two changes recorded
// (`body` gets the descriptor they are written to); returns the child's wait status and
// everything written there.
template <typename Body>
std::pair<int, std::string> in_child(Body body) {
  Pipe pipe;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // the crashes are on purpose
    term::install_fatal_handlers();
    term::push_bytes(pipe.write_end, "[leave screen]", count_normal_undo);
    term::push_bytes(pipe.write_end, "[cursor shape]");
    body(pipe.write_end);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {status, pipe.read_all()};
}

// Runs a child as `in_child` does, which waits until another process sends it `signal`.
std::pair<int, std::string> sent_from_outside(int signal) {
  return in_child([signal](int) {
    const pid_t child = ::getpid();
    if (::fork() == 0) {
      ::kill(child, signal);
      ::_exit(0);
    }
    while (true) {
      ::pause();  // until the signal ends the child
    }
  });
}

struct SignalCase {
  std::string name;
  int signal;
};

// Every signal whose default action ends the process, but those that report a fault of
// the program itself.
std::vector<SignalCase> ending_signals() {
  std::vector<SignalCase> cases = {
      {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},
      {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},     {"SIGPIPE", SIGPIPE},
      {"SIGALRM", SIGALRM},     {"SIGTERM", SIGTERM},     {"SIGXCPU", SIGXCPU},
      {"SIGXFSZ", SIGXFSZ},     {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
      {"SIGSTKFLT", SIGSTKFLT}, {"SIGIO", SIGIO},         {"SIGPWR", SIGPWR},
  };
  // Under valgrind the highest real-time signal is valgrind's own: it never reaches the
  // program (valgrind keeps the environment's preload of its own library).
  const char* preload = std::getenv("LD_PRELOAD");
  const bool valgrind = preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
  for (int s = SIGRTMIN; s <= SIGRTMAX - (valgrind ? 1 : 0); ++s) {
    cases.push_back({"SIGRTMIN+" + std::to_string(s - SIGRTMIN), s});
  }
  return cases;
}

TEST(TerminalRestore, FatalSignalsUndoEverythingAndEndWith128PlusTheSignal) {
  for (const SignalCase& c : ending_signals()) {
    const auto [status, written] = sent_from_outside(c.signal);
    const std::string name = c.name + " (" + std::to_string(c.signal) + ")";
    EXPECT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << name;
    // The handler writes the bytes: it cannot run the normal undo.
    EXPECT_EQ(written, "[cursor shape][leave screen]") << name;
  }
  // Raised by the program itself, as Ctrl+C typed blind is.
  const auto [status, written] = in_child([](int) { ::raise(SIGINT); });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT);
  EXPECT_EQ(written, "[cursor shape][leave screen]");
}

// Linux's default actions, by x86 number: the signals that end the process and are no
// fault of the program, and those that report one.
TEST(FatalSignals, AreEverySignalWhoseDefaultActionEndsTheProcess) {
  if (SIGIO != 29 || SIGPWR != 30 || SIGSYS != 31) {
    GTEST_SKIP() << "signals numbered otherwise than on x86";
  }
  const sigset_t fatal = platform::fatal_signals();
  const sigset_t faults = platform::fault_signals();
  struct Expected {
    int signal;
    bool fatal;
    bool fault;
  };
  // clang-format off
  const Expected kCases[] = {
    { 1, true,  false }, { 2, true,  false }, { 3, true,  false }, { 4, false, true  },
    { 5, false, true  }, { 6, false, true  }, { 7, false, true  }, { 8, false, true  },
    { 9, false, false }, {10, true,  false }, {11, false, true  }, {12, true,  false },
    {13, true,  false }, {14, true,  false }, {15, true,  false }, {16, true,  false },
    {17, false, false }, {18, false, false }, {19, false, false }, {20, false, false },
    {21, false, false }, {22, false, false }, {23, false, false }, {24, true,  false },
    {25, true,  false }, {26, true,  false }, {27, true,  false }, {28, false, false },
    {29, true,  false }, {30, true,  false }, {31, false, true  },
  };
  // clang-format on
  for (const Expected& c : kCases) {
    EXPECT_EQ(sigismember(&fatal, c.signal) == 1, c.fatal) << "signal " << c.signal;
    EXPECT_EQ(sigismember(&faults, c.signal) == 1, c.fault) << "signal " << c.signal;
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    EXPECT_EQ(sigismember(&fatal, s), 1) << "SIGRTMIN+" << s - SIGRTMIN;
  }
}

TEST(TerminalRestore, CrashesUndoEverythingAndDieOfTheirSignal) {
  const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
  for (const int s : kSignals) {
    const auto [status, written] = in_child([s](int) { ::raise(s); });
    EXPECT_TRUE(WIFSIGNALED(status)) << "signal " << s;
    EXPECT_EQ(WTERMSIG(status), s) << "signal " << s;
    EXPECT_EQ(written, "[cursor shape][leave screen]") << "signal " << s;
  }
}

TEST(TerminalRestore, AWriteToAClosedPipeFailsAndEndsNothing) {
  const auto [status, written] = in_child([](int) {
    int fds[2];
    if (::pipe(fds) != 0) {
      ::_exit(2);
    }
    ::close(fds[0]);
    const ssize_t n = ::write(fds[1], "x", 1);
    ::_exit(n == -1 && errno == EPIPE ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(written, "");  // the child went on, to an _exit that undoes nothing
}

TEST(TerminalRestore, AnEndThatBypassesTheMachineStillUndoes) {
  const auto [status, written] = in_child([](int) { std::exit(7); });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  // Outside a handler the normal undo runs in place of the screen's bytes.
  EXPECT_EQ(written, "[cursor shape]");
}

TEST(TerminalRestore, FatalSignalsWaitWhileHeld) {
  const auto [status, written] = in_child([](int fd) {
    {
      const term::FatalSignalsHeld held;
      ::raise(SIGTERM);
      const std::string work = "[work done while held]";
      ASSERT_EQ(::write(fd, work.data(), work.size()), static_cast<ssize_t>(work.size()));
    }
    ::_exit(0);  // not reached: the signal ends the child as the hold ends
  });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(written, "[work done while held][cursor shape][leave screen]");
}

TEST(TerminalRestore, SignalsBecomeEvents) {
  const int fd = term::install_event_handlers();
  ASSERT_GE(fd, 0);
  while (term::next_event()) {
  }
  struct Case {
    int signal;
    term::Event event;
  };
  const Case kCases[] = {
      {SIGWINCH, term::Event::kResized},
      {SIGTSTP, term::Event::kStopRequested},
      {SIGCONT, term::Event::kContinued},
  };
  for (const Case& c : kCases) {
    ::raise(c.signal);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1) << "signal " << c.signal;
    EXPECT_EQ(term::next_event(), std::optional<term::Event>(c.event)) << "signal " << c.signal;
    EXPECT_FALSE(term::next_event().has_value()) << "signal " << c.signal;
  }
  signal(SIGWINCH, SIG_DFL);
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
}

}  // namespace
