// The signals that end the program, and holding them back while a group of disk writes
// is made, for every machine that runs on the operating system.
#include "signals.h"

namespace platform {
namespace {

// The signals whose default action ends the process, but for the faults of the program
// itself, which go on to their default action; the real-time signals from SIGRTMIN up are
// no constants.
constexpr int kFatalSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGPIPE,
    SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

}  // namespace

sigset_t fatal_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kFatalSignals) {
    sigaddset(&set, s);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    sigaddset(&set, s);
  }
  return set;
}

FatalSignalsHeld::FatalSignalsHeld() {
  const sigset_t set = fatal_signals();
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

}  // namespace platform
