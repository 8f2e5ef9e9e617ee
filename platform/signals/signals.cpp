// The signals that end the program, and holding them back while a group of disk writes
// is made, for every machine that runs on the operating system.
#include "signals.h"

#include <cstdint>

namespace platform {
namespace {

enum class Default : uint8_t {
  kTerm,      // ends the process
  kCore,      // ends the process with a core dump
  kIgnore,    // nothing happens
  kStop,      // stops the process
  kContinue,  // continues a stopped process
};

struct StandardSignal {
  int number;
  Default action;
  bool fault;  // reports a fault of the program itself, which goes on to its default action
};

// clang-format off
// The default action of each standard signal, from the table "Standard signals" of
// signal(7) (Linux man-pages, POSIX.1-2008 and Linux's own); by x86 numbering, 1..31.
// Signals that Linux gives the same number (SIGIOT, SIGPOLL, SIGCLD) appear once.
constexpr StandardSignal kStandardSignals[] = {
  // signal      default             fault
  { SIGHUP,      Default::kTerm,     false },  //  1
  { SIGINT,      Default::kTerm,     false },  //  2
  { SIGQUIT,     Default::kCore,     false },  //  3
  { SIGILL,      Default::kCore,     true  },  //  4
  { SIGTRAP,     Default::kCore,     true  },  //  5
  { SIGABRT,     Default::kCore,     true  },  //  6
  { SIGBUS,      Default::kCore,     true  },  //  7
  { SIGFPE,      Default::kCore,     true  },  //  8
  { SIGKILL,     Default::kTerm,     false },  //  9
  { SIGUSR1,     Default::kTerm,     false },  // 10
  { SIGSEGV,     Default::kCore,     true  },  // 11
  { SIGUSR2,     Default::kTerm,     false },  // 12
  { SIGPIPE,     Default::kTerm,     false },  // 13
  { SIGALRM,     Default::kTerm,     false },  // 14
  { SIGTERM,     Default::kTerm,     false },  // 15
#ifdef SIGSTKFLT
  { SIGSTKFLT,   Default::kTerm,     false },  // 16
#endif
  { SIGCHLD,     Default::kIgnore,   false },  // 17
  { SIGCONT,     Default::kContinue, false },  // 18
  { SIGSTOP,     Default::kStop,     false },  // 19
  { SIGTSTP,     Default::kStop,     false },  // 20
  { SIGTTIN,     Default::kStop,     false },  // 21
  { SIGTTOU,     Default::kStop,     false },  // 22
  { SIGURG,      Default::kIgnore,   false },  // 23
  { SIGXCPU,     Default::kCore,     false },  // 24
  { SIGXFSZ,     Default::kCore,     false },  // 25
  { SIGVTALRM,   Default::kTerm,     false },  // 26
  { SIGPROF,     Default::kTerm,     false },  // 27
  { SIGWINCH,    Default::kIgnore,   false },  // 28
  { SIGIO,       Default::kTerm,     false },  // 29
#ifdef SIGPWR
  { SIGPWR,      Default::kTerm,     false },  // 30
#endif
  { SIGSYS,      Default::kCore,     true  },  // 31
};
// clang-format on

bool ends_the_process(Default action) {
  return action == Default::kTerm || action == Default::kCore;
}

}  // namespace

sigset_t fatal_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const StandardSignal& s : kStandardSignals) {
    // SIGKILL can be neither caught nor held.
    if (ends_the_process(s.action) && !s.fault && s.number != SIGKILL) {
      sigaddset(&set, s.number);
    }
  }
  // The real-time signals end the process by default; the C library keeps the lowest
  // ones for itself, so the range starts where it says.
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    sigaddset(&set, s);
  }
  return set;
}

sigset_t fault_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const StandardSignal& s : kStandardSignals) {
    if (s.fault) {
      sigaddset(&set, s.number);
    }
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
