// Other runs of this program, a process each, for the machines that run on the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace platform::programs {

/// The program's entry, which each run starts from (a run is this process forked).
using ProgramMain = void (*)(const std::vector<std::string>& args);
void set_program(ProgramMain program);
/// run_programs on this system: each run is this process forked (by one of N workers,
/// themselves forked once), running the program from its start, with its own
/// standard output and error in pipes read here, polled, never waited for busily. A
/// worker that dies costs the run it held (status 8) and is started anew for the next.
void run(const std::vector<ProgramRun>& runs, unsigned jobs, ProgramRunWatcher& watcher);
/// The processors this process may run on (sched_getaffinity), at least 1.
unsigned processor_count();
/// True when standard error is a terminal.
bool error_is_terminal();
/// True when standard output is a terminal.
bool output_is_terminal();
/// Writes "\r", erase to the end of the line, and `text` on standard error, after what
/// standard output holds.
void progress_line(std::string_view text);

}  // namespace platform::programs
