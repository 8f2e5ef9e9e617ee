// The terminal machine's record of what it changed, and the signal handlers that undo it.
// A handler may only write bytes and set modes (async-signal-safe calls), so every change
// is kept in a form it can undo that way.
#include "terminal_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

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
int g_event_pipe[2] = {-1, -1};

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kEventSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};

sigset_t fatal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kFatalSignals) {
    sigaddset(&set, s);
  }
  return set;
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

void undo_step(const Step& step, bool in_handler) {
  if (!in_handler && step.normal_undo != nullptr) {
    step.normal_undo();
  } else if (step.is_modes) {
    ::tcsetattr(step.fd, TCSADRAIN, &step.modes);
  } else {
    write_all(step.fd, step.bytes, step.length);
  }
}

void undo_in_handler() {
  while (g_depth > 0) {
    undo_step(g_steps[g_depth - 1], true);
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

void on_fatal_signal(int signal_number) {
  undo_in_handler();
  ::_exit(128 + signal_number);
}

void on_crash_signal(int signal_number) {
  undo_in_handler();
  // The handler was reset on entry, so this ends the process the default way.
  ::raise(signal_number);
}

void on_event_signal(int signal_number) {
  const int saved_errno = errno;
  const Event event = signal_number == SIGWINCH  ? Event::kResized
                      : signal_number == SIGTSTP ? Event::kStopRequested
                                                 : Event::kContinued;
  const char byte = static_cast<char>(event);
  // A full pipe already holds events enough to wake the program.
  [[maybe_unused]] const ssize_t n = ::write(g_event_pipe[1], &byte, 1);
  errno = saved_errno;
}

void install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  // No other handler runs in the middle of an undo.
  sigemptyset(&action.sa_mask);
  for (const int s : kFatalSignals) {
    sigaddset(&action.sa_mask, s);
  }
  for (const int s : kEventSignals) {
    sigaddset(&action.sa_mask, s);
  }
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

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
  const FatalSignalsHeld held;
  while (g_depth > 0) {
    g_depth = g_depth - 1;
    undo_step(g_steps[g_depth], false);
  }
}

bool terminal_changed() { return g_depth > 0; }

void install_fatal_handlers() {
  for (const int s : kFatalSignals) {
    install(s, on_fatal_signal, 0);
  }
  for (const int s : kCrashSignals) {
    install(s, on_crash_signal, SA_RESETHAND | SA_NODEFER);
  }
  static const bool registered = std::atexit([] { undo_changes(); }) == 0;
  (void)registered;
}

int install_event_handlers() {
  if (g_event_pipe[0] < 0 && ::pipe2(g_event_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    return -1;
  }
  for (const int s : kEventSignals) {
    install(s, on_event_signal, SA_RESTART);
  }
  return g_event_pipe[0];
}

std::optional<Event> next_event() {
  char byte = 0;
  if (g_event_pipe[0] < 0 || ::read(g_event_pipe[0], &byte, 1) != 1) {
    return std::nullopt;
  }
  return static_cast<Event>(byte);
}

void stop_process() {
  struct sigaction stop {};
  struct sigaction ours {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  ::raise(SIGTSTP);
  ::sigaction(SIGTSTP, &ours, nullptr);
}

FatalSignalsHeld::FatalSignalsHeld() {
  const sigset_t set = fatal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

FatalSignalsHeld::~FatalSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void NestedSignalHold::begin() {
  if (depth_++ == 0) {
    held_.emplace();
  }
}

void NestedSignalHold::end() {
  if (depth_ > 0 && --depth_ == 0) {
    held_.reset();
  }
}

}  // namespace platform::terminal
