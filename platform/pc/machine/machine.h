// What stands behind the services: the Machine a run is installed on (the terminal, the
// headless machine, the memory machine of the tests) and the BIOS drive they hand out.
// For machines only; the program sees platform.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace platform {

// ---------------------------------------------------------------------------------------
// Drives

enum class DiskOp : uint8_t { kRead, kWrite };

struct TransferResult {
  uint8_t status = kDiskOk;
  uint8_t moved = 0;
};
/// The outcome of a transfer by logical block (INT 13h AH=42h, 43h).
struct BlockResult {
  uint8_t status = kDiskOk;
  uint16_t moved = 0;
};

/// The shape of a drive's medium: how a CHS address becomes a logical sector, and what
/// INT 13h AH=08h reports.
struct Geometry {
  uint16_t heads;
  uint16_t sectors_per_track;
  uint32_t cylinders = 1;  // whole ones, at least 1
  uint16_t sector_bytes = kSectorBytes;
};
/// The geometry of a raw diskette image of `size_bytes`: heads and sectors per track by
/// the size (any size not a diskette's is taken as 1.44M), as many whole cylinders as fit.
Geometry geometry_for_size(uint64_t size_bytes);
/// Whether `size_bytes` is the size of a diskette in the raw image's geometry table.
bool known_raw_size(uint64_t size_bytes);

/// A BIOS diskette drive: CHS addressing, bounds, buffer capacity and status codes.
/// Subclasses provide the medium.
class Drive {
 public:
  virtual ~Drive() = default;
  /// Moves `count` sectors from (cylinder, head, sector) to or from `buffer`; never
  /// touches a byte of `buffer` past its size. A read that reaches a sector of known
  /// status moves the sectors before it, as a BIOS does, and answers that status with
  /// their number; a write that would reach one writes nothing and answers it.
  virtual TransferResult transfer(DiskOp op, uint8_t cylinder, uint8_t head, uint8_t sector,
                                  uint8_t count, std::span<uint8_t> buffer);
  /// Reads `count` blocks from logical block `lba` into `buffer`, with the bounds, buffer
  /// capacity and statuses of transfer(): the blocks before the first of known status are
  /// moved and counted.
  virtual BlockResult read_blocks(uint64_t lba, uint16_t count, std::span<uint8_t> buffer);
  /// Writes `count` blocks from `buffer` (which it does not change) to logical block `lba`
  /// (INT 13h AH=43h), with the bounds, buffer capacity and statuses of transfer(): a
  /// write that would reach a block of known status writes nothing.
  virtual BlockResult write_blocks(uint64_t lba, uint16_t count, std::span<uint8_t> buffer);
  /// Ready, but every write answers 03h.
  bool read_only() const { return ready() && !writable(); }
  /// INT 13h AH=00h: brings the drive back to a known state after a failed transfer.
  virtual void reset() {}
  /// The system's words for why the latest read or write of the medium failed, or why
  /// there is no medium (a drive that answers 80h), or "".
  virtual std::string io_error() const { return {}; }
  /// The medium's size in bytes; nothing when there is no medium.
  std::optional<uint64_t> medium_bytes() const {
    return ready() ? std::optional<uint64_t>(size_bytes()) : std::nullopt;
  }
  /// The medium's geometry; nothing when there is no medium, or when the drive answers a
  /// geometry no sector can be addressed by (no head, no sector a track, empty sectors).
  std::optional<Geometry> parameters() const;
  /// On a block device (a real floppy drive, slow enough to watch), not a file.
  virtual bool block_device() const { return false; }
  /// The path the drive was opened from, as named.
  virtual std::string name() const = 0;
  /// Whether the medium is still the one opened, of the size it had then (drive_unchanged).
  virtual bool unchanged() const = 0;
  /// The container format of the image (libdsk's name for it, such as "imd"); "" for a
  /// raw image or a device.
  virtual std::string format_name() const { return {}; }
  /// Why a write answers 03h, when the drive can say more than that it is read-only.
  virtual std::string read_only_reason() const { return {}; }
  /// What the medium records of logical sector `lba` without it being read: the status a
  /// read of it answers for certain (a container's CRC error or missing sector), or
  /// nothing, as for every sector of a raw image.
  std::optional<uint8_t> recorded_status(uint64_t lba) const {
    return ready() ? known_status(DiskOp::kRead, lba) : std::nullopt;
  }

 protected:
  virtual bool ready() const = 0;
  virtual bool writable() const = 0;
  /// The medium's size in bytes: of the sectors as a transfer sees them, one after the
  /// other, which for a container format is not the size of its file.
  virtual uint64_t size_bytes() const = 0;
  /// Asked only while ready(). A raw image's is the one of its size (geometry_for_size);
  /// a container format answers what it records.
  virtual Geometry geometry() const { return geometry_for_size(size_bytes()); }
  /// The status a transfer of kind `op` is known to answer at logical sector `lba` without
  /// the medium being touched: a container's record of a sector read with a CRC error
  /// (kDiskDataError), or of one missing (kDiskSectorNotFound). Nothing when none is
  /// known, as on a raw image, whose every sector is asked of the medium.
  virtual std::optional<uint8_t> known_status(DiskOp /*op*/, uint64_t /*lba*/) const {
    return std::nullopt;
  }
  /// Reads or writes bytes at `offset`; false on an I/O error. A write returns true only
  /// once the data is on stable storage.
  virtual bool read_at(uint64_t offset, std::span<uint8_t> data) = 0;
  virtual bool write_at(uint64_t offset, std::span<const uint8_t> data) = 0;

 private:
  // The work of both addressings once the first logical sector is known.
  BlockResult move_blocks(DiskOp op, const Geometry& g, uint64_t lba, uint32_t count,
                          std::span<uint8_t> buffer);
};

// ---------------------------------------------------------------------------------------
// Machines

/// What the machine shows: the visible page and the cursor, as the services left them.
struct Display {
  std::span<const uint8_t> page;  // kPageBytes: character, attribute per cell
  uint8_t mode = 3;
  uint8_t cursor_row = 0;    // from 0
  uint8_t cursor_col = 0;    // from 0
  uint8_t cursor_start = 6;  // scan lines
  uint8_t cursor_end = 7;
  uint8_t drive = 0;  // Moment::kDisk: the drive about to transfer
};

/// Why the page is being shown: a key is awaited, a delay, a transfer of Display::drive
/// is about to start (the drive already opened), the program ends.
enum class Moment : uint8_t { kKey, kDelay, kDisk, kEnd };

/// Cursor appearance: hidden when its start line is above its end line, block when it
/// covers more than half the character cell of the mode, underline otherwise.
enum class CursorLook : uint8_t { kHidden, kUnderline, kBlock };
CursorLook cursor_look(uint8_t mode, uint8_t start, uint8_t end);

class Machine {
 public:
  virtual ~Machine() = default;
  /// Video mode the machine offers: 2, 3 or 7, or 0 when it cannot show a text page.
  virtual uint8_t video_mode() const = 0;
  virtual uint16_t equipment() const = 0;
  /// Drive 0 (A:) or 1 (B:), or nullptr when there is none (status 80h).
  virtual Drive* drive(uint8_t number) = 0;
  /// How drive `number` is to be opened; called before the drive is first addressed.
  virtual void choose_drive(uint8_t number, const DriveChoice& choice) = 0;
  /// Shows the page; called whenever the program is about to wait, and at its end.
  virtual void show(const Display& display, Moment moment) = 0;
  /// The next key word (scan code high, character low); may end the program.
  virtual uint16_t read_key() = 0;
  /// True when read_key() reads a script, not a person (keys_from_script).
  virtual bool keys_from_script() const { return false; }
  virtual void wait(uint32_t microseconds) = 0;
  virtual void print_line(std::string_view text) = 0;
  /// One line of platform diagnostics, without the "quelby: " prefix.
  virtual void diagnostic(std::string_view text) = 0;
  /// One line on standard error as it stands (the continuation of a diagnostic).
  virtual void error_line(std::string_view text) = 0;
  /// Why video_mode() is not a text mode the program can use; "" when it cannot say.
  virtual std::string video_mode_problem() const { return {}; }
  /// The image file or device of drive `number`; "" when it has none by name.
  virtual std::string drive_path(uint8_t /*number*/) const { return {}; }
  /// The status of a run whose standard output lost lines (set_output_error_status).
  virtual void set_output_error_status(int /*status*/) {}
  /// Restores what the machine changed and ends the process (or, in tests, unwinds).
  [[noreturn]] virtual void exit(int status) = 0;
  /// From hold_signals() to the matching release_signals() (they nest), a signal that
  /// would end the program waits, and ends it as the outermost hold is released. The
  /// page is not shown meanwhile.
  virtual void hold_signals() = 0;
  virtual void release_signals() = 0;
  /// What a name on the command line is (path_kind).
  virtual PathKind path_kind(const std::string& path) const = 0;
  /// The disk image formats the machine opens besides raw images (image_formats).
  virtual std::vector<std::string> image_formats() const { return {}; }
  /// Writes a backup of the disk at `disk_path`, its bytes from `pieces` (write_backup).
  virtual BackupResult write_backup(const std::string& disk_path, const BackupPieces& pieces) = 0;
  /// Reads the backup at `path` (read_backup).
  virtual BackupFile read_backup(const std::string& path) = 0;
  /// Runs the program once for each of `runs` (run_programs); a machine that cannot start
  /// processes hands back each as not started.
  virtual void run_programs(const std::vector<ProgramRun>& runs, unsigned jobs,
                            ProgramRunWatcher& watcher);
  /// processor_count, error_is_terminal, progress_line.
  virtual unsigned processor_count() const { return 1; }
  virtual bool error_is_terminal() const { return false; }
  virtual bool output_is_terminal() const { return false; }
  virtual void progress_line(std::string_view /*text*/) {}
};

/// Installs the machine behind the services and resets the PC state: both text segments
/// blank in attribute 07h, cursor at row 1, column 1, underline shape of the mode.
void install(Machine* machine);
Machine& machine();

/// The page and cursor as the services left them.
Display current_display();

}  // namespace platform
