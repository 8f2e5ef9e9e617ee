// Backup files: where they go, what they are called, and writing one so that it is whole
// on stable storage before the disk it keeps is touched, and only ever under its name once
// it is whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "descriptors.h"
#include "image.h"

namespace platform {
namespace {

// A disk's FAT copies end by sector 255, so no backup the program can use is longer.
constexpr std::size_t kLongestBackup = 255 * kSectorBytes;
// Backups of one disk within one second, before the folder is taken to be unusable.
constexpr int kAttemptsPerSecond = 1000;
// The bytes of one name in a folder, as Linux file systems hold them.
constexpr std::size_t kNameMax = NAME_MAX;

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
  std::string tail = stamp;
  if (attempt > 1) {
    tail += "-" + std::to_string(attempt);
  }
  tail += ".img";
  if (base.size() + tail.size() > kNameMax) {
    // The disk's name gives way, and never in the middle of a UTF-8 character.
    std::size_t keep = kNameMax - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0U) == 0x80U) {
      --keep;
    }
    base.resize(keep);
  }
  return base + tail;
}

std::string backup_folder_refusal(const std::string& folder, uid_t owner, mode_t mode, uid_t user) {
  if (owner != user) {
    return "the folder " + folder + " belongs to user " + std::to_string(owner) + ", not to you";
  }
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
    char octal[8] = {};
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777U));
    return "the folder " + folder + " can be written by others than you (mode " + octal + ")";
  }
  return {};
}

namespace {

// The backup folder and the folder that holds it (quelby's own below the state home),
// each opened and then judged by what was opened, so that what is judged is what the
// backup goes into. -1 with `why` set when either cannot be used.
int open_backup_folder(const std::string& dir, std::string& why) {
  const std::size_t slash = dir.rfind('/');
  const bool has_parent = slash != std::string::npos && slash != 0;
  const std::string parent = has_parent ? dir.substr(0, slash) : "";
  // The folders are there but for the first backup.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    const int made = make_folders(dir);
    fd = made != 0 ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made != 0) {
      errno = made;
    }
  }
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  const auto refusal = [&](int folder_fd, const std::string& name) -> std::string {
    struct stat st {};
    if (::fstat(folder_fd, &st) != 0) {
      return std::strerror(errno);
    }
    return backup_folder_refusal(name, st.st_uid, st.st_mode, ::geteuid());
  };
  why = refusal(fd, dir);
  if (why.empty() && has_parent) {
    // The holder is judged through the backup folder's own "..", the one it is in now.
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    why = up < 0 ? std::strerror(errno) : refusal(up, parent);
    if (up >= 0) {
      ::close(up);
    }
  }
  if (!why.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A new file for the bytes, under a name that is never a backup's, in the folder `dir_fd`.
int open_temporary(int dir_fd, std::string& name) {
  int fd = -1;
  for (int attempt = 1; attempt <= kAttemptsPerSecond && fd < 0; ++attempt) {
    name = ".quelby-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".partial";
    fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  return fd;
}

// Gives the file `from` the name `to`, never over an existing file; -1 with EEXIST when
// `to` is taken. File systems without RENAME_NOREPLACE take a hard link instead.
int rename_no_replace(int dir_fd, const std::string& from, const std::string& to) {
  if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return -1;
  }
  if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) {
    return -1;
  }
  ::unlinkat(dir_fd, from.c_str(), 0);
  return 0;
}

}  // namespace

BackupResult write_backup_file(const std::string& folder, const std::string& disk_path,
                               std::span<const uint8_t> bytes, const std::tm& when) {
  return write_backup_file(folder, disk_path, single_piece(bytes), when);
}

BackupResult write_backup_file(const std::string& folder, const std::string& disk_path,
                               const BackupPieces& pieces, const std::tm& when) {
  const std::string dir = without_trailing_slashes(folder);
  BackupResult result{dir + "/" + backup_file_name(disk_path, when, 1), ""};
  const int dir_fd = open_backup_folder(dir, result.error);
  if (dir_fd < 0) {
    return result;
  }
  std::string temporary;
  const int fd = open_temporary(dir_fd, temporary);
  if (fd < 0) {
    result.error = std::strerror(errno);
    ::close(dir_fd);
    return result;
  }
  // Each piece goes to the file as it comes, so that a backup of tens of megabytes is never
  // held whole.
  bool had = true;
  bool whole = true;
  std::span<const uint8_t> piece;
  do {
    had = pieces(piece);
    whole = had && write_all(fd, piece);
  } while (whole && !piece.empty());
  whole = whole && ::fsync(fd) == 0;
  int error = whole ? 0 : errno;
  if (::close(fd) != 0 && whole) {
    whole = false;
    error = errno;
  }
  // Only a whole file on stable storage gets a backup's name; the name is never one that
  // another backup holds, written by another run in the same second or at any time.
  std::string name;
  bool named = false;
  for (int attempt = 1; whole && !named && attempt <= kAttemptsPerSecond; ++attempt) {
    name = backup_file_name(disk_path, when, attempt);
    result.path = dir;
    result.path += '/';
    result.path += name;
    named = rename_no_replace(dir_fd, temporary, name) == 0;
    if (!named && errno != EEXIST) {
      break;
    }
  }
  if (whole && !named) {
    whole = false;
    error = errno;
  }
  if (whole && ::fsync(dir_fd) != 0) {
    whole = false;
    error = errno;
  }
  if (!whole) {
    // A backup not known to be on stable storage, or a part of one, restores nothing.
    ::unlinkat(dir_fd, (named ? name : temporary).c_str(), 0);
    result.error = had ? std::strerror(error) : "the bytes to back up could not be had";
  }
  ::close(dir_fd);
  return result;
}

BackupFile read_backup_file(const std::string& path, std::size_t limit) {
  BackupFile file;
  // Non-blocking, so that a FIFO is refused at once rather than waited on for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
  return write_dated_backup(disk_path, single_piece(bytes));
}

BackupResult write_dated_backup(const std::string& disk_path, const BackupPieces& pieces) {
  const std::optional<std::string> folder =
      backup_folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
  if (!folder) {
    return {"", "neither XDG_STATE_HOME nor HOME is an absolute path"};
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return write_backup_file(*folder, disk_path, pieces, local);
}

BackupResult ImageMachine::write_backup(const std::string& disk_path, const BackupPieces& pieces) {
  return write_dated_backup(disk_path, pieces);
}

BackupFile ImageMachine::read_backup(const std::string& path) {
  return read_backup_file(path, kLongestBackup);
}

}  // namespace platform
