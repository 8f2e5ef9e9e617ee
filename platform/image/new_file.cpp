// A new file written whole before it has its name.
#include "new_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptors.h"

namespace platform {
namespace {

// Gives `temporary` the name `path` unless `path` exists; 0 or the errno.
int rename_no_replace(const std::string& temporary, const std::string& path) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    return errno;
  }
  ::unlink(temporary.c_str());
  return 0;
}

}  // namespace

std::string new_file_refusal(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    return path + " already exists; --output writes a new file and never over another";
  }
  return {};
}

NewFile write_file_whole(
    const std::string& path, bool replace,
    const std::function<bool(int fd, const std::string& temporary, std::string& why)>& fill) {
  NewFile result;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = folder + "/.quelby-" + base.substr(0, 180) + "-XXXXXX.partial";
  const int fd = ::mkostemps(temporary.data(), 8, O_CLOEXEC);
  if (fd < 0) {
    result.error = "cannot write beside " + path + ": " + errno_text(errno);
    return result;
  }
  const auto give_up = [&](std::string why) {
    ::unlink(temporary.c_str());
    ::close(fd);
    result.error = std::move(why);
    return result;
  };
  // The copy is locked before it has the name, so no other program takes it between.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return give_up("cannot lock the copy of " + path + ": " + errno_text(errno));
  }
  std::string why;
  if (!fill(fd, temporary, why)) {
    return give_up(why);
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    return give_up("cannot write " + path + ": " + errno_text(errno));
  }
  if (replace) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      return give_up("cannot write " + path + ": " + errno_text(errno));
    }
  } else if (const int error = rename_no_replace(temporary, path); error != 0) {
    return give_up(error == EEXIST ? new_file_refusal(path)
                                   : "cannot write " + path + ": " + errno_text(error));
  }
  const int folder_fd = open_above_standard(folder.c_str(), O_RDONLY | O_DIRECTORY);
  const bool synced = folder_fd >= 0 && ::fsync(folder_fd) == 0;
  const int error = errno;
  if (folder_fd >= 0) {
    ::close(folder_fd);
  }
  result.fd = fd;
  if (!synced) {
    // The file has its name, whole; only its entry may not be on stable storage yet.
    result.error = "cannot write the folder of " + path + ": " + errno_text(error);
  }
  return result;
}

}  // namespace platform
