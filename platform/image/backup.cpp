// Backup files: where they go, what they are called, and writing one so that it is whole
// on stable storage before the disk it keeps is touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "image.h"

namespace platform {
namespace {

// A disk's FAT copies end by sector 255, so no backup the program can use is longer.
constexpr std::size_t kLongestBackup = 255 * kSectorBytes;
// Backups of one disk within one second, before the folder is taken to be unusable.
constexpr int kAttemptsPerSecond = 1000;

std::string without_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

bool sync_folder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Makes `folder` and whichever of its parents are missing, mode 0700, each one's entry
// on stable storage; 0 or the errno of the failure.
int make_folders(const std::string& folder) {
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') {
      continue;
    }
    const std::string prefix = folder.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      if (!sync_folder(prefix.substr(0, prefix.rfind('/')))) {
        return errno;
      }
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  return 0;
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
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

std::optional<std::string> backup_folder(const char* xdg_state_home, const char* home) {
  // Relative paths in these variables are not to be used.
  if (xdg_state_home != nullptr && xdg_state_home[0] == '/') {
    return without_trailing_slashes(xdg_state_home) + "/quelby/backups";
  }
  if (home != nullptr && home[0] == '/') {
    return without_trailing_slashes(home) + "/.local/state/quelby/backups";
  }
  return std::nullopt;
}

std::string backup_file_name(const std::string& disk_path, const std::tm& when, int attempt) {
  std::string base = disk_path.substr(disk_path.rfind('/') + 1);
  if (base.empty()) {
    base = "disk";
  }
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &when);
  std::string name = base + stamp;
  if (attempt > 1) {
    name += "-" + std::to_string(attempt);
  }
  return name + ".img";
}

BackupResult write_backup_file(const std::string& folder, const std::string& disk_path,
                               std::span<const uint8_t> bytes, const std::tm& when) {
  const std::string dir = without_trailing_slashes(folder);
  BackupResult result{dir + "/" + backup_file_name(disk_path, when, 1), ""};
  // The folder is there but for the first backup.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 && errno == ENOENT) {
    const int made = make_folders(dir);
    dir_fd = made != 0 ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made != 0) {
      errno = made;
    }
  }
  if (dir_fd < 0) {
    result.error = std::strerror(errno);
    return result;
  }
  int fd = -1;
  std::string name;
  for (int attempt = 1; attempt <= kAttemptsPerSecond && fd < 0; ++attempt) {
    name = backup_file_name(disk_path, when, attempt);
    result.path = dir;
    result.path += '/';
    result.path += name;
    fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    result.error = std::strerror(errno);
    ::close(dir_fd);
    return result;
  }
  bool whole = write_all(fd, bytes) && ::fsync(fd) == 0;
  int error = whole ? 0 : errno;
  if (::close(fd) != 0 && whole) {
    whole = false;
    error = errno;
  }
  if (whole && ::fsync(dir_fd) != 0) {
    whole = false;
    error = errno;
  }
  if (!whole) {
    // A part of a backup restores nothing, and under a backup's name it would mislead.
    ::unlinkat(dir_fd, name.c_str(), 0);
    result.error = std::strerror(error);
  }
  ::close(dir_fd);
  return result;
}

BackupFile read_backup_file(const std::string& path, std::size_t limit) {
  BackupFile file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    file.error = std::strerror(errno);
    return file;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    file.error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    file.error = "not a regular file";
  }
  if (!file.error.empty()) {
    ::close(fd);
    return file;
  }
  file.bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size)));
  std::size_t done = 0;
  while (done < file.bytes.size()) {
    const ssize_t n = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      file.error = std::strerror(errno);
      break;
    }
    if (n == 0) {
      break;  // shorter than it was a moment ago
    }
    done += static_cast<std::size_t>(n);
  }
  file.bytes.resize(done);
  ::close(fd);
  return file;
}

BackupResult write_dated_backup(const std::string& disk_path, std::span<const uint8_t> bytes) {
  const std::optional<std::string> folder =
      backup_folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
  if (!folder) {
    return {"", "neither XDG_STATE_HOME nor HOME is an absolute path"};
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return write_backup_file(*folder, disk_path, bytes, local);
}

BackupResult ImageMachine::write_backup(const std::string& disk_path,
                                        std::span<const uint8_t> bytes) {
  return write_dated_backup(disk_path, bytes);
}

BackupFile ImageMachine::read_backup(const std::string& path) {
  return read_backup_file(path, kLongestBackup);
}

}  // namespace platform
