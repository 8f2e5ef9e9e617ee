// The PC services the program is written against: the register record, the five BIOS
// services, the text page in video memory, the BIOS data area and the program's way to
// the outside (lines on standard output and error, the end, the drives by number).
//
// The program fills a register record cleared to zero and raises one service, as it
// would on a PC; it reads and writes the text page in video memory directly. What is
// behind the services (machine.h) is no concern of the program's.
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

/// The disk address packet of INT 13h AH=42h and 43h (DS:SI): `size` 10h or more, `count` blocks
/// asked (on return, the blocks moved), the transfer buffer and how many bytes it holds,
/// and the first block's logical number.
struct DiskAddressPacket {
  uint8_t size = 0x10;
  uint8_t reserved = 0;
  uint16_t count = 0;
  uint8_t* buffer = nullptr;
  std::size_t buffer_capacity = 0;
  uint64_t lba = 0;
};
/// The result buffer of INT 13h AH=48h (DS:SI): `size` the bytes the caller gave (at
/// least 1Ah), on return the bytes filled.
struct DriveParameterBuffer {
  uint16_t size = 0x1A;
  uint16_t flags = 0;
  uint32_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectors_per_track = 0;
  uint64_t total_sectors = 0;
  uint16_t sector_bytes = 0;
};

/// The registers of one service request; a request starts from `Registers{}`.
struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  /// ES:BX of a disk transfer: the buffer and how many bytes it holds.
  uint8_t* buffer = nullptr;
  std::size_t buffer_capacity = 0;
  /// DS:SI of the extended disk services: the packet of AH=42h and 43h, the buffer of AH=48h.
  DiskAddressPacket* packet = nullptr;
  DriveParameterBuffer* parameters = nullptr;
  /// The carry flag, as the extended disk services return it: set on failure.
  bool carry = false;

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
/// Extended services, for disks past CHS reach: AH=41h with BX=55AAh answers BX=AA55h, CX
/// bit 0 (packet access) and carry clear; AH=42h reads `packet->count` blocks from
/// `packet->lba` into the packet's buffer, AH the status as for AH=02h and the count the
/// blocks moved; AH=43h with AL 0 or 1 writes them from the buffer, as AH=03h does (AL 2,
/// write with verify, is a bad request); AH=48h fills `parameters`. Each sets carry when
/// AH is not 00h.
void disk_service(Registers& r);
/// INT 15h AH=86h: wait CX:DX microseconds.
void wait_service(Registers& r);
/// INT 16h AH=00h (or 10h): wait for a key; AL character, AH scan code.
void keyboard_service(Registers& r);
/// True when the keys come from a script rather than a person at a keyboard: a window that
/// opens by itself then takes no key, as no one is there to read it.
bool keys_from_script();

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
  kDiskBadRequest = 0x01,      // sector 0 or count 0, or a packet or buffer too short
  kDiskWriteProtected = 0x03,  // the drive is open read-only
  kDiskSectorNotFound = 0x04,  // past the end of the medium (nothing is moved), or missing
  kDiskBufferTooSmall = 0x09,  // the transfer is larger than the buffer it names
  kDiskDataError = 0x10,       // a sector whose data did not read back whole (CRC error)
  kDiskIoError = 0x20,
  kDiskNotReady = 0x80,  // no medium, or the drive could not be opened or locked
};

// ---------------------------------------------------------------------------------------
// Video memory and BIOS data area

inline constexpr std::size_t kSegmentBytes = 65536;
/// The text page: 80 columns by 25 rows, each cell a character and an attribute byte.
inline constexpr int kPageColumns = 80;
inline constexpr int kPageRows = 25;
inline constexpr std::size_t kPageBytes = std::size_t{kPageColumns} * kPageRows * 2;
using Segment = std::array<uint8_t, kSegmentBytes>;

/// Byte offset of the cell at `row`, `col` (from 1) in the page.
constexpr std::size_t cell_offset(int row, int col) {
  return (static_cast<std::size_t>(row - 1) * kPageColumns + static_cast<std::size_t>(col - 1)) * 2;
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
/// From now on, a run whose lines did not all reach standard output ends with `status`
/// whatever it was to end with (otherwise such a run ends with 1 in place of 0).
void set_output_error_status(int status);
/// Ends the program with `status`; the machine shows the page a last time and restores
/// whatever it changed. Never returns.
[[noreturn]] void end_program(int status);

// ---------------------------------------------------------------------------------------
// Other runs of this program, one disk each

/// One run of this program in a process of its own.
struct ProgramRun {
  std::vector<std::string> args;  // the words after the program's name
  std::string disk_path;          // its disk; two runs on the same file never overlap
};
/// What a run left behind.
struct ProgramResult {
  std::string out;    // its standard output, whole
  std::string err;    // its standard error, whole
  int status = 0;     // its exit status; 8 when it could not start or a signal ended it
  int signal = 0;     // the signal that ended it; 0 when it exited
  std::string error;  // why it could not be started; "" when it ran
};
/// Told about the runs of run_programs as they go.
class ProgramRunWatcher {
 public:
  virtual ~ProgramRunWatcher() = default;
  /// Run `index` ended with `status`, in whatever order the runs end.
  virtual void ended(std::size_t index, const ProgramResult& result) = 0;
  /// Run `index` ended; called in the runs' order, once every run before it was.
  virtual void finished(std::size_t index, ProgramResult result) = 0;
  /// At most ten times a second while runs go on: `done` runs ended so far, `seconds`
  /// since the first started.
  virtual void progress(std::size_t done, double seconds) = 0;
};
/// Runs this program once for each of `runs`, up to `jobs` at once, standard input from
/// /dev/null; returns when every run has ended and was handed to `watcher`.
void run_programs(const std::vector<ProgramRun>& runs, unsigned jobs, ProgramRunWatcher& watcher);
/// How many processors this process may run on (at least 1).
unsigned processor_count();
/// True when standard error is a terminal, where a progress line may be drawn.
bool error_is_terminal();
/// True when standard output is a terminal.
bool output_is_terminal();
/// Draws `text` over the progress line on standard error (carriage return and erase to the
/// end of the line, nothing else); "" erases it.
void progress_line(std::string_view text);

// ---------------------------------------------------------------------------------------
// Drives

/// What a name on the command line is on this system.
enum class PathKind : uint8_t {
  kMissing,      // nothing by that name (or it cannot be looked at)
  kImage,        // a regular file
  kBlockDevice,  // a block device
  kOther,        // a directory, character device, fifo, socket
};
/// What `path` is, as the machine sees it.
PathKind path_kind(const std::string& path);

/// How the program wants a drive opened; given before the drive is first addressed.
struct DriveChoice {
  std::string path;        // empty: the machine's own path for the drive
  bool read_only = false;  // open read-only under a shared lock; writes answer 03h
  std::string format;      // the image's format by name ("raw", "imd", ...); empty: found
  std::string output;      // saves go to this new file, the disk itself never written
};
/// The image formats a drive can be opened in besides "raw" (libdsk's type names), in the
/// order the machine lists them; empty on a machine without image files.
std::vector<std::string> image_formats();
/// The container format drive `number` was opened in ("imd", ...); "" for a raw image, a
/// device or no drive.
std::string drive_format(uint8_t number);
/// The status a read of logical sector `lba` of drive `number` is recorded to answer
/// (kDiskDataError, kDiskSectorNotFound) by its container image; nothing for a sector
/// without such a record, a raw image, a device or no drive.
std::optional<uint8_t> sector_known_status(uint8_t number, uint64_t lba);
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

inline constexpr std::size_t kSectorBytes = 512;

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
/// The bytes of a backup handed over in pieces, for a backup too large to be held whole:
/// each call sets `piece` to the next bytes and returns true, an empty piece once all are
/// given; false when the bytes cannot be had, and then no backup is left.
using BackupPieces = std::function<bool(std::span<const uint8_t>& piece)>;
/// `bytes` as the one piece of a backup; they must outlive the pieces.
BackupPieces single_piece(std::span<const uint8_t> bytes);
/// Writes `bytes` as a new backup of the disk at `disk_path` (Machine::write_backup).
BackupResult write_backup(const std::string& disk_path, std::span<const uint8_t> bytes);
/// The same, the bytes taken from `pieces` one after another.
BackupResult write_backup(const std::string& disk_path, const BackupPieces& pieces);
/// The backup file at `path` (Machine::read_backup).
BackupFile read_backup(const std::string& path);

/// Holds the signals that would end the program for its lifetime, so that a group of
/// disk writes is done whole: a signal that came meanwhile ends the program (terminal
/// restored, status 128 + the signal) right after it.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

// ---------------------------------------------------------------------------------------
// Code page 437

/// The UTF-8 glyph of a code page 437 character; 0 gives a blank.
std::string_view cp437_glyph(uint8_t code);
/// The code page 437 character whose glyph is the Unicode code point `cp`, if any.
std::optional<uint8_t> cp437_from_unicode(char32_t cp);
/// UTF-8 text as code page 437 characters: a character the code page lacks, a control
/// character and a byte that is not valid UTF-8 each become '?'.
std::string cp437_from_utf8(std::string_view text);

}  // namespace platform
