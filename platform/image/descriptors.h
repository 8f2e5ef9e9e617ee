// Descriptors of the process: the three standard ones, and where every file the platform
// opens may land. Private to the platform.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace platform {

/// Makes descriptors 0, 1 and 2 exist, /dev/null standing in for each one that is closed,
/// so that no file opened later becomes standard input, output or error. False when
/// /dev/null cannot be opened.
bool ensure_standard_descriptors();

/// open(2) with O_CLOEXEC added, never answering 0, 1 or 2: a descriptor that lands
/// there is moved above them. -1 with errno set when the file cannot be opened.
int open_above_standard(const char* path, int flags, mode_t mode = 0);

/// All of `bytes` written to `fd` at its position, or at `offset` (pwrite_all), or read
/// from `offset` (pread_all), through short transfers and interruptions; false, errno
/// set (EIO where the file ended first), when it cannot be done.
bool write_all(int fd, std::span<const uint8_t> bytes);
bool pwrite_all(int fd, std::span<const uint8_t> bytes, uint64_t offset);
bool pread_all(int fd, std::span<uint8_t> bytes, uint64_t offset);

/// The system's words for `error` (strerror).
std::string errno_text(int error);

/// Locks the image `path` open on `fd` against other programs that lock it, without
/// waiting: `shared` among readers, else for this program alone. "" when it is locked,
/// else why not ("disk.img is in use by another program").
std::string lock_image(int fd, const std::string& path, bool shared);

}  // namespace platform
