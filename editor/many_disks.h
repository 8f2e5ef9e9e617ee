// --check and --repair on several disks at once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace editor {

/// --check or --repair on each of COMMAND's operands, a run of the program each, up to
/// COMMAND.jobs at once (default: the processors): each report in the operands' order,
/// then the summary; a progress line on standard error while it works when that is a
/// terminal. Ends the program with the bitwise or of the runs' statuses. `args` are the
/// command line's words, as run_program got them.
[[noreturn]] void run_many_disks(const std::vector<std::string>& args);

/// The progress line: "120/2000 disks, 410.5/s, 0:04 left, 17 with findings".
std::string progress_text(std::size_t done, std::size_t total, double seconds,
                          std::size_t findings);

}  // namespace editor
