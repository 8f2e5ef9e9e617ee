// The fatal signals, those that end the program with 128 + the signal (every signal whose
// default action ends the process, but the program's own faults), and the holds that keep
// them back while a group of disk writes is made. For the machines on the system.
#pragma once

#include <signal.h>

#include <optional>

namespace platform {

/// Every signal whose default action ends the process, from the table of default actions,
/// but SIGKILL and the faults: SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
/// SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR and
/// SIGRTMIN..SIGRTMAX.
sigset_t fatal_signals();
/// The signals that report a fault of the program itself (SIGILL, SIGTRAP, SIGABRT, SIGBUS,
/// SIGFPE, SIGSEGV, SIGSYS): they end it too, but go on to their default action.
sigset_t fault_signals();

/// Holds the fatal signals (those that end the program with 128 + the signal) back for
/// its lifetime, so that a handler's undo never lands inside a group of disk writes.
class FatalSignalsHeld {
 public:
  FatalSignalsHeld();
  ~FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

/// The fatal signals held from the first begin() to the matching last end(), for holds
/// that nest; a signal that came meanwhile takes effect as the last one ends.
class NestedSignalHold {
 public:
  void begin();
  void end();
  bool active() const { return depth_ > 0; }

 private:
  int depth_ = 0;
  std::optional<FatalSignalsHeld> held_;
};

}  // namespace platform
