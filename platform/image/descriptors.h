// Descriptors of the process: the three standard ones, and where every file the platform
// opens may land. Private to the platform.
#pragma once

#include <sys/types.h>

namespace platform {

/// Makes descriptors 0, 1 and 2 exist, /dev/null standing in for each one that is closed,
/// so that no file opened later becomes standard input, output or error. False when
/// /dev/null cannot be opened.
bool ensure_standard_descriptors();

/// open(2) with O_CLOEXEC added, never answering 0, 1 or 2: a descriptor that lands
/// there is moved above them. -1 with errno set when the file cannot be opened.
int open_above_standard(const char* path, int flags, mode_t mode = 0);

}  // namespace platform
