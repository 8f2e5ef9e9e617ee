// The events of the terminal machine: SIGWINCH, SIGTSTP and SIGCONT, taken at its next
// wait rather than in a handler.
#pragma once

#include <optional>

namespace platform::terminal {

/// Events the program handles at its next wait, in place of the signals behind them.
enum class Event : char { kResized = 'W', kStopRequested = 'T', kContinued = 'C' };
/// Makes SIGWINCH, SIGTSTP and SIGCONT into events; returns the descriptor that becomes
/// readable when one is waiting.
int install_event_handlers();
/// The next waiting event, if any; never blocks.
std::optional<Event> next_event();
/// Stops the process as SIGTSTP would; returns once it is continued.
void stop_process();

}  // namespace platform::terminal
