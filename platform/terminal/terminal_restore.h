// What the terminal machine changed on the terminal, kept so that every way out of the
// program puts it back: the normal end, a fatal message, a signal, a crash.
#pragma once

#include <signal.h>
#include <termios.h>

#include <optional>
#include <string_view>

#include "signals.h"

namespace platform::terminal {

/// Remembers `modes` as the modes to give back to terminal `fd`.
void push_modes(int fd, const termios& modes);
/// Remembers `bytes`, which undo a change when written to `fd`. `normal_undo`, when given,
/// is called instead outside a signal handler (it may do more than a handler can).
void push_bytes(int fd, std::string_view bytes, void (*normal_undo)() = nullptr);
/// Undoes every remembered change, the last first, and forgets them.
void undo_changes();
/// Whether a change is remembered: the terminal is not as the program found it.
bool terminal_changed();

/// Installs the handlers that undo the changes before the program dies: every fatal
/// signal (fatal_signals(), SIGPIPE but the one answering the program's own write) ends it
/// with status 128 + the signal number, writing nothing else; the faults (fault_signals())
/// go on to their default action. A handler gives up writing to a terminal that takes
/// nothing for a second. An atexit handler covers ends that bypass the machine.
void install_fatal_handlers();

/// The signals that become events of the terminal machine (terminal_events.h).
inline constexpr int kEventSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};
/// The mask every handler of the terminal runs under: the fatal and the event signals, so
/// that no other handler runs in the middle of an undo.
sigset_t handler_mask();
/// Installs `handler` for `signal_number` with `flags`, under handler_mask().
void install_handler(int signal_number, void (*handler)(int), int flags);

// The holds live with the signals (signals.h); the terminal's tests name them here.
using platform::FatalSignalsHeld;
using platform::NestedSignalHold;

}  // namespace platform::terminal
