// Drives over image files and block devices.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "descriptors.h"
#include "image.h"
#include "new_file.h"

namespace platform {
namespace {

// The file behind a loop device, as the kernel names it; empty for any other device.
std::string loop_backing_file(dev_t device) {
  const std::string name = "/sys/dev/block/" + std::to_string(major(device)) + ":" +
                           std::to_string(minor(device)) + "/loop/backing_file";
  const int fd = open_above_standard(name.c_str(), O_RDONLY);
  if (fd < 0) {
    return "";
  }
  std::string text(4096, '\0');
  ssize_t n = 0;
  do {
    n = ::read(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

// Loop devices stand on each other no deeper than this; a longer chain is a name that
// changed while it was followed.
constexpr int kMostLoopSteps = 16;

}  // namespace

std::vector<std::string> loop_backing_files(dev_t device) {
  std::vector<std::string> files;
  for (int step = 0; step < kMostLoopSteps; ++step) {
    std::string backing = loop_backing_file(device);
    struct stat st {};
    // A file that cannot be found by its name (deleted, out of reach) is one no other
    // program can open by it either, nor anything it stands on.
    if (backing.empty() || ::stat(backing.c_str(), &st) != 0) {
      break;
    }
    files.push_back(std::move(backing));
    if (!S_ISBLK(st.st_mode)) {
      break;
    }
    device = st.st_rdev;
  }
  return files;
}

ImageDrive::ImageDrive(std::string path, bool read_only, std::string output)
    : path_(std::move(path)), output_(std::move(output)) {
  if (!output_.empty()) {
    // The disk is only read: its repaired copy is the file written.
    open_error_ = new_file_refusal(output_);
    const int fd =
        open_error_.empty() ? open_above_standard(path_.c_str(), O_RDONLY | O_NOCTTY) : -1;
    if (open_error_.empty() && fd < 0) {
      open_error_ = "cannot open " + path_ + ": " + errno_text(errno);
    }
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_bytes_ = static_cast<uint64_t>(st.st_size);
    } else if (fd >= 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &size_bytes_) == 0) {
      block_device_ = true;
    } else if (fd >= 0) {
      open_error_ = "cannot open " + path_ + ": not a disk image or block device";
    }
    if (fd >= 0 && open_error_.empty() &&
        ::flock(fd, (read_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      open_error_ = path_ + " is in use by another program";
    }
    if (!open_error_.empty()) {
      if (fd >= 0) {
        ::close(fd);
      }
      return;
    }
    fd_ = fd;
    writable_ = !read_only;
    return;
  }
  // O_EXCL claims a block device for this drive alone: one that is mounted, or that
  // another program claimed, answers EBUSY, as mkfs.fat finds. Without O_CREAT, Linux
  // does not look at it for other files.
  int fd = read_only ? -1 : open_above_standard(path_.c_str(), O_RDWR | O_EXCL | O_NOCTTY);
  if (fd < 0 && !read_only && errno == EBUSY) {
    open_error_ = path_ + " is in use (mounted or held by another program): " + errno_text(EBUSY);
    return;
  }
  bool writable = fd >= 0;
  if (fd < 0 && (read_only || errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = open_above_standard(path_.c_str(), O_RDONLY | O_NOCTTY);
  }
  if (fd < 0) {
    open_error_ = "cannot open " + path_ + ": " + errno_text(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    open_error_ = "cannot open " + path_ + ": " + errno_text(errno);
    ::close(fd);
    return;
  }
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
      open_error_ = "cannot read the size of " + path_ + ": " + errno_text(errno);
      ::close(fd);
      return;
    }
    size_bytes_ = bytes;
    block_device_ = true;
  } else if (S_ISREG(st.st_mode)) {
    size_bytes_ = static_cast<uint64_t>(st.st_size);
  } else {
    open_error_ = "cannot open " + path_ + ": not a disk image or block device";
    ::close(fd);
    return;
  }
  // Asked to be read-only, the drive shares the image with other readers; otherwise it
  // has it to itself, even when only reading was allowed.
  if (std::string why = lock_image(fd, path_, read_only); !why.empty()) {
    open_error_ = std::move(why);
    ::close(fd);
    return;
  }
  // A loop device and its backing file are one disk under two names: the file is locked
  // too, so that a program holding either name keeps out one opening the other. A loop
  // device over a loop device is one disk under three, and so on down.
  if (S_ISBLK(st.st_mode)) {
    for (const std::string& backing : loop_backing_files(st.st_rdev)) {
      const int backing_fd = open_above_standard(backing.c_str(), O_RDONLY | O_NOCTTY);
      if (backing_fd < 0) {
        break;  // not to be opened by its name by any other program either
      }
      backing_fds_.push_back(backing_fd);
      if (::flock(backing_fd, (read_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        open_error_ = errno == EWOULDBLOCK
                          ? path_ + " is in use: another program holds its backing file " + backing
                          : "cannot lock " + backing + ": " + errno_text(errno);
        close_backing_files();
        ::close(fd);
        return;
      }
    }
    // A write-protected medium (a USB floppy drive's tab, `blockdev --setro`) opens for
    // writing all the same, and refuses each write with EPERM.
    int read_only_device = 0;
    if (writable && ::ioctl(fd, BLKROGET, &read_only_device) == 0 && read_only_device != 0) {
      writable = false;
    }
  }
  fd_ = fd;
  writable_ = writable;
}

void ImageDrive::close_backing_files() {
  for (const int fd : backing_fds_) {
    ::close(fd);
  }
  backing_fds_.clear();
}

ImageDrive::~ImageDrive() {
  close_backing_files();
  if (fd_ >= 0) {
    ::close(fd_);  // also releases the lock
  }
}

bool ImageDrive::unchanged() const {
  if (fd_ < 0) {
    return true;  // nothing was opened, so nothing can be written behind a change
  }
  struct stat open_file {};
  struct stat named {};
  const std::string& medium = output_written_ ? output_ : path_;
  if (::fstat(fd_, &open_file) != 0 || ::stat(medium.c_str(), &named) != 0) {
    return false;
  }
  if (named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino) {
    return false;
  }
  uint64_t size = static_cast<uint64_t>(open_file.st_size);
  // A device's size is its medium's, which a media change or a resized loop device alters.
  if (block_device_ && ::ioctl(fd_, BLKGETSIZE64, &size) != 0) {
    return false;
  }
  return size == size_bytes_;
}

// Calls `step(done)`, a pread or pwrite of the bytes from `done` on, until all `size`
// bytes are moved; false, with the reason in io_error_, once a step fails or moves
// nothing (`nothing_moved` then).
template <typename Step>
bool ImageDrive::move_whole(std::size_t size, const char* nothing_moved, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      io_error_ = n == 0 ? nothing_moved : errno_text(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ImageDrive::read_at(uint64_t offset, std::span<uint8_t> data) {
  return move_whole(data.size(), "the image ends early", [&](std::size_t done) {
    return ::pread(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
  });
}

bool ImageDrive::write_output(uint64_t offset, std::span<const uint8_t> data) {
  if (!unchanged()) {
    io_error_ = path_ + " was changed by another program";
    return false;
  }
  const NewFile made = write_file_whole(
      output_, false, [&](int fd, const std::string& /*temporary*/, std::string& why) {
        std::vector<uint8_t> chunk(std::size_t{1} << 16);
        for (uint64_t at = 0; at < size_bytes_;) {
          const std::span<uint8_t> piece = std::span<uint8_t>(chunk).first(
              static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), size_bytes_ - at)));
          if (!read_at(at, piece)) {
            why = "cannot read " + path_ + ": " + io_error_;
            return false;
          }
          if (!pwrite_all(fd, piece, at)) {
            why = "cannot write " + output_ + ": " + errno_text(errno);
            return false;
          }
          at += piece.size();
        }
        std::vector<uint8_t> back(data.size());
        if (!pwrite_all(fd, data, offset) || !pread_all(fd, back, offset)) {
          why = "cannot write " + output_ + ": " + errno_text(errno);
          return false;
        }
        if (!std::equal(back.begin(), back.end(), data.begin())) {
          why = "the sectors written to " + output_ + " did not read back as written";
          return false;
        }
        return true;
      });
  if (made.fd >= 0) {
    // The copy has its name, whole: the drive is over it from now on.
    close_backing_files();
    ::close(fd_);
    fd_ = made.fd;
    output_written_ = true;
    block_device_ = false;
  }
  io_error_ = made.error;
  return made.error.empty();
}

bool ImageDrive::write_at(uint64_t offset, std::span<const uint8_t> data) {
  if (!output_.empty() && !output_written_) {
    return write_output(offset, data);
  }
  if (!move_whole(data.size(), "nothing could be written", [&](std::size_t done) {
        return ::pwrite(fd_, data.data() + done, data.size() - done,
                        static_cast<off_t>(offset + done));
      })) {
    return false;
  }
  // The data must be on stable storage before the write is reported done; the size of
  // the image never changes, so fdatasync is enough.
  if (::fdatasync(fd_) != 0) {
    io_error_ = errno_text(errno);
    return false;
  }
  return true;
}

OutputKind output_kind(const std::string& output, bool container) {
  std::string tail = output.size() >= 4 ? output.substr(output.size() - 4) : "";
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return !container || tail == ".img" || tail == ".ima" ? OutputKind::kRaw : OutputKind::kImageDisk;
}

std::unique_ptr<Drive> open_image_drive(const std::string& path, bool read_only,
                                        const std::string& format, const std::string& output) {
  if (!format.empty() && format != "raw") {
    return open_container_drive(path, read_only, format, output);
  }
  struct stat st {};
  // A diskette's size is taken at its word, even when a container could be that long:
  // raw images are what quelby has always opened.
  if (format.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      !known_raw_size(static_cast<uint64_t>(st.st_size))) {
    if (std::unique_ptr<Drive> container = open_container_drive(path, read_only, {}, output)) {
      return container;
    }
  }
  return std::make_unique<ImageDrive>(path, read_only, output);
}

ImageDrives::ImageDrives(std::string path_a, std::string path_b)
    : paths_{std::move(path_a), std::move(path_b)} {}

ImageDrives ImageDrives::from_environment() {
  const char* a = std::getenv("QUELBY_DRIVE_A");
  const char* b = std::getenv("QUELBY_DRIVE_B");
  return ImageDrives(a != nullptr ? a : "/dev/fd0", b != nullptr ? b : "/dev/fd1");
}

void ImageDrives::choose(uint8_t number, const DriveChoice& choice) {
  if (number >= paths_.size()) {
    return;
  }
  if (!choice.path.empty()) {
    paths_[number] = choice.path;
  }
  read_only_[number] = choice.read_only;
  formats_[number] = choice.format;
  outputs_[number] = choice.output;
}

PathKind file_path_kind(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    return PathKind::kMissing;
  }
  if (S_ISREG(st.st_mode)) {
    return PathKind::kImage;
  }
  return S_ISBLK(st.st_mode) ? PathKind::kBlockDevice : PathKind::kOther;
}

uint16_t ImageDrives::equipment() const {
  auto exists = [](const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
  };
  const bool a = exists(paths_[0]);
  const bool b = exists(paths_[1]);
  uint16_t word = 0;
  if (a || b) {
    word |= 0x0001;
  }
  if (b) {
    word |= 0x0040;  // bits 7-6: number of the last diskette drive
  }
  return word;
}

Drive* ImageDrives::drive(uint8_t number) {
  if (number >= drives_.size()) {
    return nullptr;
  }
  if (!drives_[number]) {
    // A drive that cannot be opened says why when a transfer fails (disk_failure_text).
    drives_[number] =
        open_image_drive(paths_[number], read_only_[number], formats_[number], outputs_[number]);
  }
  return drives_[number].get();
}

}  // namespace platform
