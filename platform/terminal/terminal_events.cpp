// The terminal machine's events: a resize, a stop asked for at the keyboard and the
// continuation after it come from signals, and wait in a pipe until the machine's next
// wait, where it handles them as it can outside a handler.
#include "terminal_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "terminal_restore.h"

namespace platform::terminal {
namespace {

int g_event_pipe[2] = {-1, -1};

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

}  // namespace

int install_event_handlers() {
  if (g_event_pipe[0] < 0 && ::pipe2(g_event_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    return -1;
  }
  for (const int s : kEventSignals) {
    install_handler(s, on_event_signal, SA_RESTART);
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

}  // namespace platform::terminal
