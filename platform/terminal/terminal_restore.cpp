// The terminal machine's record of what it changed, and the signal handlers that undo it.
// A handler may only write bytes and set modes (async-signal-safe calls), so every change
// is kept in a form it can undo that way.
#include "terminal_restore.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "terminal_events.h"

namespace platform::terminal {
namespace {

struct Step {
  int fd = -1;
  bool is_modes = false;
  termios modes{};
  char bytes[256] = {};
  std::size_t length = 0;
  void (*normal_undo)() = nullptr;
};

constexpr int kMostSteps = 8;
Step g_steps[kMostSteps];
volatile sig_atomic_t g_depth = 0;

// How long a handler goes on writing to a terminal that does not take its bytes, so that
// the program ends within a second all the same.
constexpr long long kUndoDeadlineNs = 500000000LL;

long long now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;  // the terminal is gone: nothing left to restore on it
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Writes as much of `data` as the terminal takes before `deadline_ns`: a terminal that
// has stopped reading must not keep the process from ending. The descriptor may be
// shared with the shell, so it is non-blocking only for these writes.
void write_before(int fd, const char* data, std::size_t size, long long deadline_ns) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    const long long left_ns = deadline_ns - now_ns();
    if (n == 0 || errno != EAGAIN || left_ns <= 0) {
      break;
    }
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left_ns / 1000000 + 1));
  }
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
    ::fcntl(fd, F_SETFL, flags);
  }
}

void undo_in_handler() {
  const long long deadline_ns = now_ns() + kUndoDeadlineNs;
  while (g_depth > 0) {
    const Step& step = g_steps[g_depth - 1];
    if (step.is_modes) {
      // TCSADRAIN would wait for output the terminal may never read.
      ::tcsetattr(step.fd, TCSANOW, &step.modes);
    } else {
      write_before(step.fd, step.bytes, step.length, deadline_ns);
    }
    g_depth = g_depth - 1;
  }
}

void push(const Step& step) {
  const FatalSignalsHeld held;
  if (g_depth == kMostSteps) {
    std::abort();  // more changes than the machine ever makes
  }
  g_steps[g_depth] = step;
  // The step is complete before a handler can see it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_depth = g_depth + 1;
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* /*context*/) {
  // The kernel answers the program's own write to a pipe nobody reads with SIGPIPE, sent
  // as if by the program itself: that write fails (EPIPE) and the program says so, as a
  // closed standard output is an error, not an end by signal. A SIGPIPE sent by anyone
  // else ends the program as any other signal does.
  if (signal_number == SIGPIPE && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == ::getpid()) {
    return;
  }
  undo_in_handler();
  ::_exit(128 + signal_number);
}

void on_crash_signal(int signal_number) {
  undo_in_handler();
  // The handler was reset on entry, so this ends the process the default way.
  ::raise(signal_number);
}

void install_fatal(int signal_number) {
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // A write the handler lets go on (the program's own SIGPIPE) goes on as it was.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  action.sa_mask = handler_mask();
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

sigset_t handler_mask() {
  sigset_t mask = fatal_signals();
  for (const int s : kEventSignals) {
    sigaddset(&mask, s);
  }
  return mask;
}

void install_handler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = handler_mask();
  ::sigaction(signal_number, &action, nullptr);
}

void push_modes(int fd, const termios& modes) {
  Step step;
  step.fd = fd;
  step.is_modes = true;
  step.modes = modes;
  push(step);
}

void push_bytes(int fd, std::string_view bytes, void (*normal_undo)()) {
  Step step;
  if (bytes.size() > sizeof step.bytes) {
    std::abort();  // longer than any terminal's sequences for leaving a mode
  }
  step.fd = fd;
  std::memcpy(step.bytes, bytes.data(), bytes.size());
  step.length = bytes.size();
  step.normal_undo = normal_undo;
  push(step);
}

void undo_changes() {
  // The fatal signals are not held meanwhile, as the undo may wait for the terminal; a
  // signal that comes during a step's undo undoes that step again, and every step bears
  // being undone twice.
  while (g_depth > 0) {
    const Step& step = g_steps[g_depth - 1];
    if (step.normal_undo != nullptr) {
      step.normal_undo();
    } else if (step.is_modes) {
      ::tcsetattr(step.fd, TCSADRAIN, &step.modes);
    } else {
      write_all(step.fd, step.bytes, step.length);
    }
    g_depth = g_depth - 1;
  }
}

bool terminal_changed() { return g_depth > 0; }

void install_fatal_handlers() {
  const sigset_t fatal = fatal_signals();
  // Faults of the program itself go on to their default action, which can leave a core
  // dump behind.
  const sigset_t faults = fault_signals();
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&fatal, s) == 1) {
      install_fatal(s);
    } else if (sigismember(&faults, s) == 1) {
      install_handler(s, on_crash_signal, SA_RESETHAND | SA_NODEFER);
    }
  }
  static const bool registered = std::atexit([] { undo_changes(); }) == 0;
  (void)registered;
}

}  // namespace platform::terminal
