/*
 * Keeps descriptors 0 to 2 occupied, opens files above them, transfers whole spans and locks
 * images. The three transfer functions hand their system call to move_all, which repeats it until
 * the span is done. They report failure through errno, so a caller must read it before another
 * call changes it.
 */
#include "descriptors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // open(2) takes the lowest free number, which is `fd` itself: those below it exist.
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null != fd) {
      if (null >= 0) {
        ::close(null);
      }
      return false;
    }
  }
  return true;
}

int open_above_standard(const char* path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  // Takes the lowest free number from 3 up; the low descriptor is then closed.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // close() may change errno, and the caller needs the reason if the duplication failed.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

namespace {

// Moves a whole span by `step` (the bytes moved by one call at `done`, or -1 with errno),
// going on after short transfers and interruptions.
template <typename Step>
bool move_all(std::size_t size, Step step) {
  std::size_t done = 0;
  // An empty span succeeds without a call.
  while (done < size) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A call that moves nothing sets no errno, and repeating it could loop forever.
      if (n == 0) {
        errno = EIO;
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool write_all(int fd, std::span<const uint8_t> bytes) {
  return move_all(bytes.size(), [&](std::size_t done) {
    return ::write(fd, bytes.data() + done, bytes.size() - done);
  });
}

bool pwrite_all(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
  return move_all(bytes.size(), [&](std::size_t done) {
    // The offset advances with the bytes done: after 200 bytes at 1024, the next call writes at
    // 1224.
    return ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                    static_cast<off_t>(offset + done));
  });
}

bool pread_all(int fd, std::span<uint8_t> bytes, uint64_t offset) {
  return move_all(bytes.size(), [&](std::size_t done) {
    return ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
  });
}

std::string errno_text(int error) { return std::strerror(error); }

std::string lock_image(int fd, const std::string& path, bool shared) {
  // The lock belongs to the open file, so it lasts until its last descriptor is closed.
  if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) {
    return {};
  }
  return errno == EWOULDBLOCK ? path + " is in use by another program"
                              : "cannot lock " + path + ": " + errno_text(errno);
}

}  // namespace platform
