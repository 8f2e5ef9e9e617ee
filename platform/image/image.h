// Image files and block devices: the drives over them, what a name on the command line
// is, and the backup files. For the machines that run on the operating system.
#pragma once

#include <sys/types.h>

#include <array>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"

namespace platform {

/// A drive over an image file or a block device, opened read-write when it can be and
/// read-only otherwise, and held under an exclusive lock. A block device opened for
/// writing is claimed with O_EXCL (a mounted one is refused), a read-only one (BLKROGET) is
/// a read-only drive, and every file under a loop device (loop_backing_files) is locked
/// with it. A path that cannot be opened, claimed or locked gives a drive
/// that answers 80h; `open_error()` says why, and so does `io_error()`.
class ImageDrive : public Drive {
 public:
  /// `read_only`: never opened for writing, and locked shared rather than exclusive.
  /// `output`: opened for reading only, and the first write makes `output` a copy of the
  /// whole medium with that write in it, written whole before it has its name; from then
  /// on the drive is over that copy.
  explicit ImageDrive(std::string path, bool read_only = false, std::string output = {});
  ~ImageDrive() override;
  ImageDrive(const ImageDrive&) = delete;
  ImageDrive& operator=(const ImageDrive&) = delete;
  const std::string& path() const { return path_; }
  const std::string& open_error() const { return open_error_; }
  bool block_device() const override { return block_device_; }
  std::string io_error() const override { return ready() ? io_error_ : open_error_; }
  std::string name() const override { return path_; }
  bool unchanged() const override;

 protected:
  bool ready() const override { return fd_ >= 0; }
  bool writable() const override { return writable_; }
  uint64_t size_bytes() const override { return size_bytes_; }
  bool read_at(uint64_t offset, std::span<uint8_t> data) override;
  bool write_at(uint64_t offset, std::span<const uint8_t> data) override;

 private:
  void close_backing_files();
  // The first write with an output: the copy made, and the drive moved onto it.
  bool write_output(uint64_t offset, std::span<const uint8_t> data);
  template <typename Step>
  bool move_whole(std::size_t size, const char* nothing_moved, Step step);

  std::string path_;
  std::string open_error_;
  std::string io_error_;
  int fd_ = -1;
  // The files under a loop device, held under the same lock.
  std::vector<int> backing_fds_;
  bool writable_ = false;
  bool block_device_ = false;
  uint64_t size_bytes_ = 0;
  std::string output_;
  bool output_written_ = false;  // the drive is over the copy at output_ now
};

/// The drives of the image-file machines: `QUELBY_DRIVE_A` and `QUELBY_DRIVE_B`, or
/// /dev/fd0 and /dev/fd1. A drive is opened the first time the program addresses it.
class ImageDrives {
 public:
  ImageDrives(std::string path_a, std::string path_b);
  /// From the environment.
  static ImageDrives from_environment();
  /// The path of drive `number` (0 or 1), as chosen; "" for any other number.
  std::string path(uint8_t number) const { return number < paths_.size() ? paths_[number] : ""; }
  /// Bit 0 when either path exists; bits 7-6 = 1 when drive B's path exists.
  uint16_t equipment() const;
  /// Replaces drive `number`'s path (when `choice.path` is not empty) and how it opens.
  void choose(uint8_t number, const DriveChoice& choice);
  /// Drive 0 or 1, opened on first use (a diagnostic on standard error when that
  /// fails); nullptr for any other number.
  Drive* drive(uint8_t number);
  /// Drive `number` if it was opened, without opening it; nullptr otherwise.
  const Drive* opened(uint8_t number) const {
    return number < drives_.size() ? drives_[number].get() : nullptr;
  }

 private:
  std::array<std::string, 2> paths_;
  std::array<bool, 2> read_only_{};
  std::array<std::string, 2> formats_;
  std::array<std::string, 2> outputs_;
  std::array<std::unique_ptr<Drive>, 2> drives_;
};

/// The drive over the image file or block device at `path`, of the disk image format it
/// holds: where a format is chosen. `format` names it ("raw" or one of
/// container_formats()); empty, a block device or a regular file of a size in the raw
/// geometry table is a raw image (ImageDrive), and any other file a container when libdsk
/// recognises one in it (open_container_drive), a raw image otherwise.
/// `output`: saves go to that new file instead (output_kind), the image opened for
/// reading only; a drive whose `output` exists already answers 80h and says so.
std::unique_ptr<Drive> open_image_drive(const std::string& path, bool read_only,
                                        const std::string& format = {},
                                        const std::string& output = {});

/// How a repaired copy named `output` is written: raw when its name ends in ".img" or
/// ".ima" (any case) or the disk is a raw image, ImageDisk otherwise.
enum class OutputKind : uint8_t { kRaw, kImageDisk };
OutputKind output_kind(const std::string& output, bool container);

/// The floppy container formats libdsk offers this program, by libdsk's type names, in
/// libdsk's order (raw images, host drives and libdsk's own store left out).
std::vector<std::string> container_formats();
/// The drive over the container image at `path` in `format` (one of container_formats();
/// empty: the one libdsk finds in it, and nullptr when it finds none, its raw drivers
/// taking any file), through libdsk: its geometry from libdsk, its sectors recorded with a data
/// error or missing answering 10h and 04h, held under the lock as an ImageDrive is, read-only for a
/// format libdsk cannot write back. A file that libdsk cannot read in `format`, or whose
/// sectors are not of 512 bytes, gives a drive that answers 80h and says why.
std::unique_ptr<Drive> open_container_drive(const std::string& path, bool read_only,
                                            const std::string& format,
                                            const std::string& output = {});

/// The folder of the backups: $XDG_STATE_HOME/quelby/backups when XDG_STATE_HOME is an
/// absolute path, else $HOME/.local/state/quelby/backups when HOME is one; else nothing.
std::optional<std::string> backup_folder(const char* xdg_state_home, const char* home);
/// The name of the `attempt`-th backup (from 1) of `disk_path` in the second `when`:
/// the disk's base name, "-YYYYMMDD-HHMMSS", "-N" from the second attempt on, ".img"; the
/// base name cut short (at a UTF-8 character's start) so that the whole fits NAME_MAX.
std::string backup_file_name(const std::string& disk_path, const std::tm& when, int attempt);
/// Why a backup folder `folder` owned by `owner` with `mode` is not to be used by `user`:
/// another's, or writable by its group or others; "" when it may be used.
std::string backup_folder_refusal(const std::string& folder, uid_t owner, mode_t mode, uid_t user);
/// Writes `bytes` as a new file in `folder` (made with its missing parents, mode 0700),
/// named by backup_file_name and never over an existing file; returns once the file and
/// its folder are on stable storage. The bytes go to a temporary name (".quelby-*.partial",
/// never a backup's) and get the backup's name only once whole on stable storage; a file
/// that cannot be written whole is removed. The folder and the one that holds it are
/// refused (backup_folder_refusal) unless they are the user's and only the user's to write.
BackupResult write_backup_file(const std::string& folder, const std::string& disk_path,
                               std::span<const uint8_t> bytes, const std::tm& when);
/// The same, the bytes taken from `pieces` as they come; when `pieces` fails, the part
/// written is removed and the error says the bytes could not be had.
BackupResult write_backup_file(const std::string& folder, const std::string& disk_path,
                               const BackupPieces& pieces, const std::tm& when);
/// Writes `bytes` as a new backup of the disk at `disk_path` in the backup_folder() of the
/// environment, named at the local time (ImageMachine::write_backup).
BackupResult write_dated_backup(const std::string& disk_path, std::span<const uint8_t> bytes);
/// The same, the bytes taken from `pieces`.
BackupResult write_dated_backup(const std::string& disk_path, const BackupPieces& pieces);
/// The first `limit` bytes at most of the regular file at `path`.
BackupFile read_backup_file(const std::string& path, std::size_t limit);

/// The files under the loop device `device`, by name: the one it is over, and on down
/// while that is a loop device itself, to the last; those past one that cannot be found
/// by its name are left out. Empty for a device that is no loop device.
std::vector<std::string> loop_backing_files(dev_t device);

/// What `path` names on this system (the path_kind of the machines that run on it).
PathKind file_path_kind(const std::string& path);

/// A machine on the operating system: its drives are image files or block devices
/// (ImageDrives), its backups files in the backup_folder() of the environment.
class ImageMachine : public Machine {
 public:
  explicit ImageMachine(ImageDrives drives) : drives_(std::move(drives)) {}
  uint16_t equipment() const override { return drives_.equipment(); }
  Drive* drive(uint8_t number) override { return drives_.drive(number); }
  void choose_drive(uint8_t number, const DriveChoice& choice) override {
    drives_.choose(number, choice);
  }
  std::string drive_path(uint8_t number) const override { return drives_.path(number); }
  PathKind path_kind(const std::string& path) const override { return file_path_kind(path); }
  std::vector<std::string> image_formats() const override { return container_formats(); }
  /// A new file in the backup folder, named at the local time.
  BackupResult write_backup(const std::string& disk_path, const BackupPieces& pieces) override;
  BackupFile read_backup(const std::string& path) override;
  /// Each run a process of this program's executable (platform/programs).
  void run_programs(const std::vector<ProgramRun>& runs, unsigned jobs,
                    ProgramRunWatcher& watcher) override;
  unsigned processor_count() const override;
  bool error_is_terminal() const override;
  bool output_is_terminal() const override;
  void progress_line(std::string_view text) override;

 protected:
  ImageDrives& drives() { return drives_; }

 private:
  ImageDrives drives_;
};

}  // namespace platform
