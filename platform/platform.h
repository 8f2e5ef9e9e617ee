// The PC services the program is written against, and the machines behind them.
//
// The program fills a register record cleared to zero and raises one service, as it
// would on a PC; it reads and writes the text page in video memory directly. Behind the
// services sits a Machine: the terminal, the headless machine (key script on standard
// input) or the in-memory machine of the tests.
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

namespace platform {

// ---------------------------------------------------------------------------------------
// Register record

/// The registers of one service request; a request starts from `Registers{}`.
struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  /// ES:BX of a disk transfer: the buffer and how many bytes it holds.
  uint8_t* buffer = nullptr;
  std::size_t buffer_capacity = 0;

  uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx & 0xFF); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx & 0xFF); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx & 0xFF); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
};

// ---------------------------------------------------------------------------------------
// Services

/// INT 10h. AH=01h cursor shape (CH start, CL end line); AH=02h cursor position (DH row,
/// DL column, from 0); AH=06h/07h scroll the window CH,CL..DH,DL up/down by AL lines (0:
/// blank it), new lines blank in attribute BH; AX=1130h font: DL = text rows - 1, CX =
/// scan lines per character; AH=0Fh: AL = video mode, AH = 80 columns, BH = page 0.
void video_service(Registers& r);
/// INT 11h. AX = equipment word: bit 0 any diskette drive, bits 7-6 the last drive number.
void equipment_service(Registers& r);
/// INT 13h. AH=02h read / 03h write AL sectors from CH cylinder, CL sector (from 1), DH
/// head, DL drive into/from `buffer`. AH returns the status (see DiskStatus), AL the
/// sectors moved. AH=00h resets drive DL: status 0. AH=08h drive parameters: CH the last
/// cylinder's low 8 bits, CL sectors per track (bits 0-5) and the last cylinder's bits 8-9
/// (bits 6-7), DH the last head, DL the number of drives; AH 80h (CX, DX 0) when the drive
/// has no medium.
void disk_service(Registers& r);
/// INT 15h AH=86h: wait CX:DX microseconds.
void wait_service(Registers& r);
/// INT 16h AH=00h (or 10h): wait for a key; AL character, AH scan code.
void keyboard_service(Registers& r);

/// Why a transfer of drive `number` (0 or 1) ended with `status`, in a user's words: the
/// status's meaning and, for an I/O error, the system's own text.
std::string disk_failure_text(uint8_t number, uint8_t status);
/// The size in bytes of the medium in drive `number`, opening the drive if it is not yet
/// open; nothing when it has no medium.
std::optional<uint64_t> medium_bytes(uint8_t number);
/// Why the video mode the machine offers is not one the program can use, in a user's
/// words ("TERM=dumb cannot place the cursor"); "" when the machine cannot say.
std::string video_mode_problem();

/// BIOS disk status codes, as INT 13h returns them in AH.
enum DiskStatus : uint8_t {
  kDiskOk = 0x00,
  kDiskBadRequest = 0x01,      // sector 0 or count 0
  kDiskWriteProtected = 0x03,  // the drive is open read-only
  kDiskSectorNotFound = 0x04,  // a sector past the end of the medium: nothing is moved
  kDiskBufferTooSmall = 0x09,  // the transfer is larger than the buffer it names
  kDiskIoError = 0x20,
  kDiskNotReady = 0x80,  // no medium, or the drive could not be opened or locked
};

// ---------------------------------------------------------------------------------------
// Video memory and BIOS data area

inline constexpr std::size_t kSegmentBytes = 65536;
inline constexpr std::size_t kPageBytes = 4000;  // 80 x 25 cells of character, attribute
using Segment = std::array<uint8_t, kSegmentBytes>;

/// Byte offset of the cell at `row`, `col` (from 1) in the page.
constexpr std::size_t cell_offset(int row, int col) {
  return (static_cast<std::size_t>(row - 1) * 80 + static_cast<std::size_t>(col - 1)) * 2;
}

/// The 64 KiB text segment of the adapter at `segment`: 0xB000 is the monochrome adapter,
/// every other value the colour adapter at 0xB800. A 16-bit offset cannot leave it.
Segment& video_segment(uint16_t segment);
/// A byte of the BIOS data area (segment 0040h): 60h cursor end line, 61h cursor start
/// line, as last set through INT 10h AH=01h; every other byte reads 0.
uint8_t bios_data(uint16_t offset);

// ---------------------------------------------------------------------------------------
// Program environment

/// Writes one line (text and a line end) on standard output, through `printable`.
void print_line(std::string_view text);
/// Writes "quelby: " + `text` as one line on standard error, through `printable` (the
/// machine may hold it back until the terminal is restored).
void diagnostic(std::string_view text);
/// Writes `text` as one line on standard error, through `printable` and without a prefix.
void error_line(std::string_view text);
/// `text` safe to send to a terminal: bytes below 20h, 7Fh, the C1 controls U+0080..U+009F
/// and bytes that are not part of valid UTF-8 become `\xNN`; a backslash stays itself.
std::string printable(std::string_view text);
/// Ends the program with `status`; the machine shows the page a last time and restores
/// whatever it changed. Never returns.
[[noreturn]] void end_program(int status);

// ---------------------------------------------------------------------------------------
// Drives

enum class DiskOp : uint8_t { kRead, kWrite };

/// What a name on the command line is on this system.
enum class PathKind : uint8_t {
  kMissing,      // nothing by that name (or it cannot be looked at)
  kImage,        // a regular file
  kBlockDevice,  // a block device
  kOther,        // a directory, character device, fifo, socket
};
PathKind path_kind(const std::string& path);

/// How the program wants a drive opened; given before the drive is first addressed.
struct DriveChoice {
  std::string path;        // empty: the machine's own path for the drive
  bool read_only = false;  // open read-only under a shared lock; writes answer 03h
};
/// Passes `choice` for drive `number` (0 or 1) to the machine.
void choose_drive(uint8_t number, const DriveChoice& choice);
/// The image file or device of drive `number`, as named (without opening it when the
/// machine knows its paths); empty when there is no such drive.
std::string drive_path(uint8_t number);
/// False once drive `number` is no longer the medium it opened, as it was: another file
/// put in its place, a device node now naming another device, or a size other than at
/// opening. Its bytes are the caller's to compare.
bool drive_unchanged(uint8_t number);
/// True when drive `number` is open for reading only (by choice, or because it could not
/// be opened for writing), so that every write answers 03h. Opens the drive if need be.
bool drive_read_only(uint8_t number);

struct TransferResult {
  uint8_t status = kDiskOk;
  uint8_t moved = 0;
};

/// Heads and sectors per track of a diskette image, taken from its size in bytes.
struct Geometry {
  uint16_t heads;
  uint16_t sectors_per_track;
};
Geometry geometry_for_size(uint64_t size_bytes);

inline constexpr std::size_t kSectorBytes = 512;

/// A BIOS diskette drive: CHS addressing, bounds, buffer capacity and status codes.
/// Subclasses provide the medium.
class Drive {
 public:
  virtual ~Drive() = default;
  /// Moves `count` sectors from (cylinder, head, sector) to or from `buffer`; never
  /// touches a byte of `buffer` past its size.
  virtual TransferResult transfer(DiskOp op, uint8_t cylinder, uint8_t head, uint8_t sector,
                                  uint8_t count, std::span<uint8_t> buffer);
  /// Ready, but every write answers 03h.
  bool read_only() const { return ready() && !writable(); }
  /// INT 13h AH=00h: brings the drive back to a known state after a failed transfer.
  virtual void reset() {}
  /// The system's words for why the latest read or write of the medium failed, or "".
  virtual std::string io_error() const { return {}; }
  /// The medium's size in bytes; nothing when there is no medium.
  std::optional<uint64_t> medium_bytes() const {
    return ready() ? std::optional<uint64_t>(size_bytes()) : std::nullopt;
  }
  /// The medium's geometry and its number of cylinders (whole ones, at least 1); false
  /// when there is no medium.
  bool parameters(Geometry& geometry, uint32_t& cylinders) const;
  /// The path the drive was opened from, as named.
  virtual std::string name() const = 0;
  /// Whether the medium is still the one opened, of the size it had then (drive_unchanged).
  virtual bool unchanged() const = 0;

 protected:
  virtual bool ready() const = 0;
  virtual bool writable() const = 0;
  virtual uint64_t size_bytes() const = 0;
  /// Reads or writes bytes at `offset`; false on an I/O error. A write returns true only
  /// once the data is on stable storage.
  virtual bool read_at(uint64_t offset, std::span<uint8_t> data) = 0;
  virtual bool write_at(uint64_t offset, std::span<const uint8_t> data) = 0;
};

/// A drive over an image file or a block device, opened read-write when it can be and
/// read-only otherwise, and held under an exclusive lock. A block device opened for
/// writing is claimed with O_EXCL (a mounted one is refused), and a loop device's backing
/// file is locked with it. A path that cannot be opened, claimed or locked gives a drive
/// that answers 80h; `open_error()` says why.
class ImageDrive : public Drive {
 public:
  /// `read_only`: never opened for writing, and locked shared rather than exclusive.
  explicit ImageDrive(std::string path, bool read_only = false);
  ~ImageDrive() override;
  ImageDrive(const ImageDrive&) = delete;
  ImageDrive& operator=(const ImageDrive&) = delete;
  const std::string& path() const { return path_; }
  const std::string& open_error() const { return open_error_; }
  std::string io_error() const override { return io_error_; }
  std::string name() const override { return path_; }
  bool unchanged() const override;

 protected:
  bool ready() const override { return fd_ >= 0; }
  bool writable() const override { return writable_; }
  uint64_t size_bytes() const override { return size_bytes_; }
  bool read_at(uint64_t offset, std::span<uint8_t> data) override;
  bool write_at(uint64_t offset, std::span<const uint8_t> data) override;

 private:
  std::string path_;
  std::string open_error_;
  std::string io_error_;
  int fd_ = -1;
  int backing_fd_ = -1;  // a loop device's backing file, held under the same lock
  bool writable_ = false;
  bool block_device_ = false;
  uint64_t size_bytes_ = 0;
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

 private:
  std::array<std::string, 2> paths_;
  std::array<bool, 2> read_only_{};
  std::array<std::unique_ptr<ImageDrive>, 2> drives_;
};

// ---------------------------------------------------------------------------------------
// Backups

/// A backup written, or why it was not.
struct BackupResult {
  std::string path;   // the backup file (empty when no folder for it could be found)
  std::string error;  // empty when the backup is whole on stable storage
};
/// The bytes of a backup file, or why they cannot be read.
struct BackupFile {
  std::vector<uint8_t> bytes;
  std::string error;  // empty when the file was read
};
/// Writes `bytes` as a new backup of the disk at `disk_path` (Machine::write_backup).
BackupResult write_backup(const std::string& disk_path, std::span<const uint8_t> bytes);
/// The backup file at `path` (Machine::read_backup).
BackupFile read_backup(const std::string& path);

/// The folder of the backups: $XDG_STATE_HOME/quelby/backups when XDG_STATE_HOME is an
/// absolute path, else $HOME/.local/state/quelby/backups when HOME is one; else nothing.
std::optional<std::string> backup_folder(const char* xdg_state_home, const char* home);
/// The name of the `attempt`-th backup (from 1) of `disk_path` in the second `when`:
/// the disk's base name, "-YYYYMMDD-HHMMSS", "-N" from the second attempt on, ".img".
std::string backup_file_name(const std::string& disk_path, const std::tm& when, int attempt);
/// Writes `bytes` as a new file in `folder` (made with its missing parents, mode 0700),
/// named by backup_file_name and never over an existing file; returns once the file and
/// its folder are on stable storage. A file that cannot be written whole is removed.
BackupResult write_backup_file(const std::string& folder, const std::string& disk_path,
                               std::span<const uint8_t> bytes, const std::tm& when);
/// The first `limit` bytes at most of the regular file at `path`.
BackupFile read_backup_file(const std::string& path, std::size_t limit);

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
};

/// Why the page is being shown.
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
  /// Restores what the machine changed and ends the process (or, in tests, unwinds).
  [[noreturn]] virtual void exit(int status) = 0;
  /// From hold_signals() to the matching release_signals() (they nest), a signal that
  /// would end the program waits, and ends it as the outermost hold is released. The
  /// page is not shown meanwhile.
  virtual void hold_signals() = 0;
  virtual void release_signals() = 0;
  /// Writes a backup of the disk at `disk_path`: by default a file in the backup_folder()
  /// of the environment, named at the local time.
  virtual BackupResult write_backup(const std::string& disk_path, std::span<const uint8_t> bytes);
  /// Reads the backup at `path`; by default the file there.
  virtual BackupFile read_backup(const std::string& path);
};

/// Installs the machine behind the services and resets the PC state: both text segments
/// blank in attribute 07h, cursor at row 1, column 1, underline shape of the mode.
void install(Machine* machine);
Machine& machine();

/// Holds the signals that would end the program for its lifetime, so that a group of
/// disk writes is done whole: a signal that came meanwhile ends the program (terminal
/// restored, status 128 + the signal) right after it.
class SignalHold {
 public:
  SignalHold() { machine().hold_signals(); }
  ~SignalHold() { machine().release_signals(); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

// ---------------------------------------------------------------------------------------
// The in-memory machine of the tests

/// Thrown by the memory machine when the program ends.
struct ProgramEnded {
  int status;
};
/// Thrown by the memory machine when the program waits for a key and none is queued.
struct KeysExhausted {};

/// A drive held as bytes, with a switch that fails the next read or write.
class MemoryDrive : public Drive {
 public:
  explicit MemoryDrive(std::vector<uint8_t> bytes, std::string name = "disk.img")
      : bytes_(std::move(bytes)), size_at_open_(bytes_.size()), name_(std::move(name)) {}
  std::vector<uint8_t>& bytes() { return bytes_; }
  std::string name() const override { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  /// Unchanged while the bytes keep their first size and replace() was not called.
  bool unchanged() const override { return !replaced_ && bytes_.size() == size_at_open_; }
  /// Another program puts a file of its own in the drive's place.
  void replace() { replaced_ = true; }
  /// The next transfer of kind `op` answers `status` and moves nothing.
  void fail_next(DiskOp op, uint8_t status) { failures_[static_cast<int>(op)] = status; }
  /// Transfer `number` (counting every request from 0) moves at most its first `moved`
  /// sectors and then answers `status`, as a medium that fails part-way does.
  void fail_transfer(std::size_t number, uint8_t status, uint8_t moved = 0) {
    planned_ = PlannedFailure{number, status, moved};
  }
  void set_read_only(bool read_only) { read_only_ = read_only; }
  /// Each read that reaches logical sector `lba` moves the sectors before it and answers
  /// `status`: the next `times` reads of it, or every one when `times` is 0. Writes to it
  /// go through, as on a medium whose sector rewriting mends.
  void fail_read_at(uint64_t lba, uint8_t status, int times = 0) {
    bad_sectors_.push_back({lba, status, times});
  }
  void reset() override { resets_.push_back(requests_.size()); }
  /// How many transfers had been asked before each reset, in order.
  const std::vector<std::size_t>& resets() const { return resets_; }

  /// Every transfer asked of this drive, answered or not.
  struct Request {
    DiskOp op;
    uint8_t cylinder, head, sector, count;
    uint8_t status;
  };
  const std::vector<Request>& requests() const { return requests_; }
  TransferResult transfer(DiskOp op, uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                          std::span<uint8_t> buffer) override;

 protected:
  bool ready() const override { return true; }
  bool writable() const override { return !read_only_; }
  uint64_t size_bytes() const override { return bytes_.size(); }
  bool read_at(uint64_t offset, std::span<uint8_t> data) override;
  bool write_at(uint64_t offset, std::span<const uint8_t> data) override;

 private:
  std::vector<uint8_t> bytes_;
  struct PlannedFailure {
    std::size_t number;
    uint8_t status;
    uint8_t moved;
  };
  std::array<std::optional<uint8_t>, 2> failures_;
  std::optional<PlannedFailure> planned_;
  struct BadSector {
    uint64_t lba;
    uint8_t status;
    int times_left;  // 0: for ever; below 0: mended
  };
  std::vector<BadSector> bad_sectors_;
  uint64_t lba_of(uint8_t cylinder, uint8_t head, uint8_t sector) const;
  // The first bad sector a read of `count` sectors from `lba` reaches, if any.
  BadSector* first_bad_sector(DiskOp op, uint64_t lba, uint8_t count);
  std::vector<Request> requests_;
  std::vector<std::size_t> resets_;
  bool read_only_ = false;
  std::size_t size_at_open_;
  std::string name_;
  bool replaced_ = false;
};

class MemoryMachine : public Machine {
 public:
  MemoryMachine() = default;

  uint8_t mode = 3;
  uint16_t equipment_word = 0x0001;  // one diskette drive
  std::array<std::unique_ptr<MemoryDrive>, 2> drives;
  std::deque<uint16_t> keys;
  std::array<std::optional<DriveChoice>, 2> choices;  // as the program gave them
  std::vector<std::string> output;                    // lines on standard output
  std::vector<std::string> diagnostics;               // lines for standard error
  std::vector<uint32_t> waits;                        // microseconds asked, in order
  std::vector<std::vector<uint8_t>> pages_at_keys;    // the page each time a key was awaited
  bool keep_pages = true;                             // false: pages_at_keys stays empty
  std::vector<Display> displays_at_keys;              // with these cursors (page not kept)
  /// Called when the program waits for a key, before the key is taken.
  std::function<void(const Display&)> on_key;
  int signal_holds = 0;  // holds begun
  int signals_held = 0;  // holds in force now
  /// A backup the program wrote (or one a test puts here for the program to read), and
  /// how many transfers the drives had been asked before it.
  struct Backup {
    std::string path;
    std::string disk_path;
    std::vector<uint8_t> bytes;
    std::size_t transfers = 0;
  };
  std::vector<Backup> backups;
  /// When set, every backup fails with this text.
  std::optional<std::string> backup_error;

  uint8_t video_mode() const override { return mode; }
  uint16_t equipment() const override { return equipment_word; }
  Drive* drive(uint8_t number) override;
  /// Keeps the choice; a read-only choice makes the memory drive read-only.
  void choose_drive(uint8_t number, const DriveChoice& choice) override;
  void show(const Display& display, Moment moment) override;
  uint16_t read_key() override;
  void wait(uint32_t microseconds) override { waits.push_back(microseconds); }
  void print_line(std::string_view text) override { output.emplace_back(text); }
  void diagnostic(std::string_view text) override { diagnostics.emplace_back(text); }
  void error_line(std::string_view text) override { diagnostics.emplace_back(text); }
  /// What video_mode_problem() answers.
  std::string mode_problem;
  std::string video_mode_problem() const override { return mode_problem; }
  [[noreturn]] void exit(int status) override { throw ProgramEnded{status}; }
  void hold_signals() override {
    ++signal_holds;
    ++signals_held;
  }
  void release_signals() override { --signals_held; }
  /// Keeps the backup in `backups` as "backup-N.img", or fails with `backup_error`.
  BackupResult write_backup(const std::string& disk_path, std::span<const uint8_t> bytes) override;
  /// One of `backups`, by its path.
  BackupFile read_backup(const std::string& path) override;
};

/// The visible page as `MemoryMachine` tests read it.
uint8_t page_char(int row, int col);  // row and column from 1
uint8_t page_attr(int row, int col);
/// Row `row` (from 1) of the visible page as text, character codes taken as bytes.
std::string page_row(int row);
/// Row `row` (from 1) of a page kept earlier (`pages_at_keys`, `Display::page`).
std::string page_row(std::span<const uint8_t> page, int row);
Display current_display();

// ---------------------------------------------------------------------------------------
// Code page 437

/// The UTF-8 glyph of a code page 437 character; 0 gives a blank.
std::string_view cp437_glyph(uint8_t code);
/// The Unicode code point of that glyph.
char32_t cp437_code_point(uint8_t code);
/// The code page 437 character whose glyph is the Unicode code point `cp`, if any.
std::optional<uint8_t> cp437_from_unicode(char32_t cp);
/// UTF-8 text as code page 437 characters: a character the code page lacks, a control
/// character and a byte that is not valid UTF-8 each become '?'.
std::string cp437_from_utf8(std::string_view text);

// ---------------------------------------------------------------------------------------
// UTF-8

/// Decodes the character at byte `at` of `text` into `cp`; returns its length in bytes,
/// or 0 when the bytes there are not valid UTF-8 (overlong forms and surrogates included).
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& cp);

// ---------------------------------------------------------------------------------------
// Key script (headless machine)

/// The BIOS key word for one key-script token, or nothing when the token is unknown.
std::optional<uint16_t> key_from_token(std::string_view token);

/// One snapshot of the headless screen file.
std::string snapshot_text(int number, bool at_end, const Display& display);

// ---------------------------------------------------------------------------------------
// Running the program

using ProgramMain = void (*)(const std::vector<std::string>& args);

/// Chooses the machine (the terminal when standard input is one, headless otherwise),
/// installs it and runs `program` with the command-line words after the program name.
int run(int argc, char** argv, ProgramMain program);

}  // namespace platform
