// The program: start-up, disk access, the editor loop and its displays, and the windows.
// Its state lives in module-level variables, as the tests read it after a run.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_line.h"
#include "differing_blocks.h"
#include "fat.h"
#include "platform.h"
#include "volume_save.h"
#include "vzstring.h"

namespace editor {

using vzstring::ShortString;

// ---- A FAT copy as the editor holds it --------------------------------------------------
/// The bytes of a floppy's FAT copy the editor holds: a 1.44 MB diskette's 9 sectors. A
/// floppy with a larger FAT is refused (FORMATSUPPORTED); a floppy's copy moves in one
/// transfer from cylinder 0, head 0, and its sectors are marked in 16-bit masks
/// (unreadable_sectors). A FAT16 or FAT32 volume's copies are held whole, whatever their
/// size, and move through the extended disk services (volume_access.cpp).
inline constexpr int FATSIZE = 4608;
inline constexpr int BUFSIZE = 512;
/// The buffer of one FAT copy: every copy the editor reads, shows, compares, copies or
/// writes is one. It holds at least FATSIZE bytes; the disk's FAT fills its first
/// fat_bytes_held() bytes, the rest is 00, never shown nor written.
class FatCopy {
 public:
  FatCopy() : bytes_(FATSIZE, 0) {}
  /// Makes room for a copy of `bytes` bytes (never fewer than FATSIZE), every byte 00.
  void resize(std::size_t bytes) { bytes_.assign(std::max<std::size_t>(bytes, FATSIZE), 0); }
  std::size_t size() const { return bytes_.size(); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* begin() { return bytes_.data(); }
  uint8_t* end() { return bytes_.data() + bytes_.size(); }
  const uint8_t* begin() const { return bytes_.data(); }
  const uint8_t* end() const { return bytes_.data() + bytes_.size(); }
  uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  void fill(uint8_t value) { std::fill(bytes_.begin(), bytes_.end(), value); }
  friend bool operator==(const FatCopy& a, const FatCopy& b) = default;

 private:
  std::vector<uint8_t> bytes_;
};
using FATTYPE = FatCopy;
using BUFTYPE = std::array<uint8_t, BUFSIZE>;
/// The bytes of a FATTYPE that hold the disk's FAT: MAXOFFSET + 1, within the buffer (0
/// when MAXOFFSET is negative). Every pass over a copy's bytes stops there.
std::size_t fat_bytes_held();

// ---- Disk access ------------------------------------------------------------------------
extern uint8_t DRIVE;
extern FATTYPE FATBUF1;
extern FATTYPE FATBUF2;
extern BUFTYPE BOOTBUFFER;
extern uint16_t BYTESPERSECTOR;
extern uint8_t SECTORSPERCLUSTER;
extern uint16_t RESERVEDSECTORS;
extern uint8_t NUMBEROFFATS;
extern uint16_t ROOTENTRIES;
extern uint16_t NUMBEROFSECTORS;
extern uint8_t MEDIADESCRIPTOR;
extern uint16_t SECTORSPERFAT;
extern uint16_t SECTORSPERTRACK;
extern uint16_t NUMBEROFHEADS;
/// The 32-bit field at offset 28.
extern uint32_t HIDDENSECTORS;
/// The 32-bit total at offset 32, which counts when NUMBEROFSECTORS is 0.
extern uint32_t large_total_sectors;
extern uint8_t FAT1ADDR;
extern uint8_t FAT2ADDR;
/// The last offset of a FAT copy: its size less 1. On a floppy it comes from a 16-bit
/// product as the DOS program had it (a FAT of 65536 bytes or none gives -1); a volume's
/// is its FAT's size less 1.
extern int32_t MAXOFFSET;
/// The boot sector as GETBOOTINFO last read it: its figures and the layout they give. The
/// figures above are set from it, and the analysis uses it.
extern fat::LayoutResult boot_layout;
/// Status of the latest transfer (00h: done).
extern uint8_t STATUS;

// The transfers below are all on drive DRIVE.
void READSECTOR(uint8_t SYLINDER, uint8_t SECTOR, uint8_t HEAD, BUFTYPE& BUFFER);
/// Reads the boot sector into BOOTBUFFER and boot_layout (fat::read_layout) and sets every
/// figure from it, whatever the sector holds; FAT1ADDR is the reserved-sector count and
/// FAT2ADDR follows copy 1.
void GETBOOTINFO();
/// Sets boot_layout and every figure from BOOTBUFFER, as GETBOOTINFO does after its read.
void set_figures_from_boot();
/// True when the figures describe FATs this program can hold and reach: 512-byte
/// sectors, at least one reserved sector, 1..4608 bytes a copy, copy 2 ending by sector 255.
bool FORMATSUPPORTED();
/// One transfer for the whole copy at logical sector FATADDR; STATUS tells how it went.
void READFAT(uint8_t FATADDR, FATTYPE& FATBUF);
/// INT 13h AH=00h.
void RESETDRIVE();
/// Tries of a sector that failed before it counts as unreadable, as PC floppy software does.
inline constexpr int kSectorTries = 3;
/// Reads the copy at logical sector FATADDR. When the one transfer fails, the drive is
/// reset after every failure and each sector read on its own, three tries each, as PC
/// floppy software does. Returns the sectors that could not be read (bit i: the copy's
/// sector i), whose bytes are 00 in FATBUF; STATUS is 00h when it returns 0.
uint16_t read_fat_copy(uint8_t FATADDR, FATTYPE& FATBUF);
void WRITEFAT(uint8_t FATADDR, const FATTYPE& FATBUF);
/// Reads `count` sectors from logical sector `first` (the boot sector is 0) into `buffer`.
void read_sectors(uint8_t first, uint8_t count, std::span<uint8_t> buffer);

// ---- FAT16 and FAT32 volumes ------------------------------------------------------------
/// The reader of a volume's sectors both the editor and --check use (volume_save.h).
using VolumeReader = VolumeDisk;
/// "FAT 1: sector 40" or "FAT 1: sectors 40, 41": the volume's sector numbers, the first
/// twenty and how many more.
std::string unreadable_named(const fat::BootLayout& l, int copy,
                             const std::vector<uint32_t>& sectors);
/// One block of drive DRIVE by the extended read.
bool read_block(uint64_t lba, std::span<uint8_t> out);

/// The FAT16 or FAT32 volume the editor holds (none: a floppy's FAT12).
struct OpenVolume {
  uint64_t window = 0;  ///< the volume's first block on the disk
  /// Per copy ([0] is FAT 1), its sectors that could not be read, from the copy's first
  /// (0), in order. Their bytes show as 00 and count as differing.
  std::array<std::vector<uint32_t>, 2> unreadable;
  /// Which blocks of FATBUF1 and FATBUF2 differ: counted again by every change to either.
  DifferingBlocks differing;
};
extern std::optional<OpenVolume> open_volume;
/// On a volume, counts again the differing blocks that hold a byte of [first, end) of
/// FATBUF1 and FATBUF2: every change to their bytes or unreadable sectors calls it.
void recount_differences(std::size_t first, std::size_t end);
/// True when the editor holds a FAT16 or FAT32 volume.
inline bool on_volume() { return open_volume.has_value(); }
/// The bytes of one of the open volume's sectors (512 to 4096), by which its unreadable
/// sectors are counted.
inline uint32_t volume_sector_bytes() { return boot_layout.layout.bytes_per_sector; }
/// The first sector of FAT copy `copy` (1 or 2), as the panes' titles number it.
uint32_t fat_first_sector(int copy);
/// For the editor: a disk whose boot record is a FAT16 or FAT32 volume's, one whose sector
/// 0 is a partition table, or one named with --partition. Reads its FAT copies into
/// FATBUF1 and FATBUF2 and sets the figures from its boot sector; refuses (fatal) what it
/// cannot open. False when the disk is none of these (a floppy).
bool open_volume_if_any();
/// Reads the open volume's copies into FATBUF1 and FATBUF2 and keeps their unreadable
/// sectors; with both copies incomplete, ends the run with the read error.
void read_volume_copies();
/// The save of a volume's two copies, the one place it is made; until the volume write
/// path is built it writes nothing, says why on standard error and returns false.
bool write_volume_fats(const FATTYPE& copy1, const FATTYPE& copy2);
/// F9: the offset a go-to text names: `4096`, `0x1000`, `#1234` (entry 1234's first byte)
/// or a path (`/DCIM/IMG_0001.JPG`: the first entry of its chain in the active copy).
/// Nothing when it names no offset of the FAT, with the reason in `why`.
std::optional<uint32_t> go_to_target(std::string_view text, std::string& why);
/// F9 in the editor: asks for the target on row 23 and moves the cursor there, the window
/// following as PgDn moves it; an unknown target says so on row 23 until the next key.
void GOTO();

// ---- Start-up and exit ------------------------------------------------------------------
/// The options and operands the program was started with.
extern CommandLine COMMAND;
/// The operands of the command line; once the disk is named, the one name as typed.
extern std::vector<std::string> ARGS;
/// The disk as typed (empty before there is one).
ShortString first_argument();
/// The program's run, from the command line to its end; never returns.
void run_program(const std::vector<std::string>& args);
void GETPARAM(uint8_t& drive);
bool DRIVEOK(uint8_t drive);
[[noreturn]] void WRITEINFO();
void INITFATS();
/// Ends the run after a failure: underline cursor, cleared screen, `message` on standard
/// output, status 1.
[[noreturn]] void fatal(const ShortString& message);
/// The same, with `reason` (when not empty) on standard error after the message.
[[noreturn]] void fatal(const ShortString& message, const std::string& reason);
/// "Error reading drive " + argument + " !"
ShortString read_error_message();
/// Why the read that just failed (STATUS) failed: `copy` 0 the boot sector, 1 or 2 a FAT
/// copy.
std::string failed_read_reason(int copy);

// ---- Hex text ---------------------------------------------------------------------------
ShortString BYTETOHEX(uint8_t B);
uint8_t HEXTOBYTE(ShortString H, bool& INORDER);
uint8_t HEXBYTE(char H);

// ---- Editor -----------------------------------------------------------------------------
extern int32_t OFFSET;
extern int32_t WINDOFFSET;
inline constexpr uint8_t HEXCOL = 5;
/// Column of the first hex digit of the byte at position p (0..15) of its line: the
/// second group of eight stands four columns further right, past the "-".
constexpr uint8_t hex_column(int p) {
  return static_cast<uint8_t>(HEXCOL + 3 * p + (p > 7 ? 4 : 0));
}
/// Row of the first line of FAT copy `fat`'s pane.
constexpr uint8_t pane_top(uint8_t fat) { return fat == 1 ? 3 : 13; }
inline constexpr uint8_t FATROWS = 8;
extern uint8_t HEXATTR;
extern uint8_t ACTIVEATTR;
extern uint32_t LOGSEC1;
extern uint32_t LOGSEC2;
/// EDITFATS' state, kept at module level so that tests can read it after a run.
extern uint8_t ACTIVEFAT;
extern bool EQUAL;
extern bool CHANGED;
/// The latest save failed and no good one followed: the run ends with status 1.
extern bool SAVEFAILED;
/// The sectors of each copy (index 0: copy 1; bit i: the copy's sector i) that could not
/// be read. Their bytes count as different from the other copy's until F3 or F4 puts the
/// other copy's bytes there or a save writes them.
extern std::array<uint16_t, 2> unreadable_sectors;
/// True when offset `offset` of the FAT lies in a sector either copy could not read.
bool unreadable_at(uint32_t offset);
/// Bytes where the copies differ, within the FAT: every byte of a sector either copy
/// could not read, and every other byte that is not the same in both.
std::size_t count_differences();
/// The nearest offset past `from` in `step`'s direction (1 or -1) where the copies
/// differ (or either could not read the sector), or -1 when there is none.
int64_t next_difference(int64_t from, int step);
/// Reads both copies into FATBUF1 and FATBUF2 (read_fat_copy), keeps their unreadable
/// sectors, and takes them as what the disk holds; with both copies incomplete, ends the
/// run with the read error.
void read_both_copies();
/// The disk's numbers of the sectors `sectors` (bit i: the copy's sector i) of copy
/// `copy` (1 or 2), in order.
std::vector<unsigned> unreadable_sector_numbers(uint8_t copy, uint16_t sectors);
/// "FAT 1: sector 3" or "FAT 1: sectors 3, 4", the start of every line that names them.
std::string unreadable_sectors_named(uint8_t copy, uint16_t sectors);

/// Copies FAT copy `from` (1 or 2) over the other one, the marks of its unreadable sectors
/// with it, as F3 and F4 do once allowed; a byte changed is a change to save.
void copy_fat_over(uint8_t from);

void EDITFATS();
bool CHECKEQUAL(const FATTYPE& copy1, const FATTYPE& copy2);
/// Draws the line holding `offset` on row ROW; a floppy's offsets wrap at 16 bits, as the
/// DOS program's did, so a window starting below 0 shows the line of offset 0 in place.
void WRITEFATHEXLINE(int64_t offset, uint16_t ROW, const FATTYPE& BUFFER);
void WRITEFATHEX(int64_t window_offset, uint8_t active_fat);
void WRITECURSOR(int32_t window_offset, int32_t offset, int16_t ATTR);
/// Scrolls both panes a line when OFFSET has left the window (WINDOFFSET follows it), then
/// draws the cursor there in the colour that says whether the copies agree.
void WRITEFATOFFSET();
void SHOWPOSITION(uint32_t offset, uint8_t active_fat);
void WRITEFATCOMMANDS(bool equal);
/// Edits the byte at OFFSET of the active copy in place; a byte taken sets CHANGED.
void EDITBYTE();
/// Writes both copies, copy 1 first; false when either write failed (both are tried),
/// with one line on standard error for each copy not written. Nothing is written, and
/// the reason is said on standard error, when a sector that could not be read was not
/// replaced from the other copy, the disk changed since this run last read or wrote it,
/// or the backup before the run's first write cannot be made. Sets SAVEFAILED.
bool write_both_fats(const FATTYPE& copy1, const FATTYPE& copy2);
/// On a floppy, as write_both_fats with the same checks, but only the copies given: a
/// repair that copies one copy over the other leaves the one it copied from as the disk
/// holds it, one write and one wait for the disk fewer.
bool write_fats(const FATTYPE* copy1, const FATTYPE* copy2);
/// A one-line notice on row 23 from column 3, in the status lines' colours, until the
/// editor's next key.
void show_notice_line(const ShortString& text);
void clear_notice_line();

// ---- Which copy is right ------------------------------------------------------------------
/// The analysis of the copies as the editor holds them; directory sectors are read through
/// the disk service, with the geometry the drive reports (INT 13h AH=08h).
fat::Analysis ANALYSEFATS();
/// F7: the verdict, each copy's state, the advice, the problems and the entries under the
/// cursor, in a window that one key closes.
void CHECKFATS();
/// Whether F3 (FROM = 1) or F4 (FROM = 2) may copy: asks first when the copy to be copied
/// is damaged and the one it would overwrite is not (lost clusters are no damage); only Y
/// or y then copies.
bool COPYFAT(uint8_t FROM);
/// F10: sets both copies to the merge of the copies (fat::Merge) when the verdict is
/// merge, marking the FATs changed; the line for row 23, "merged: 12 files from FAT 1, 3
/// from FAT 2", or why nothing was changed.
std::string MERGEFATS();
/// The merged table of `a` into both copies; a byte changed, or a sector that could not be
/// read now filled, is a change to save. `a` must have the verdict merge.
void take_merge(const fat::Analysis& a);
/// "merged: 12 files from FAT 1, 3 from FAT 2".
std::string merge_summary(const fat::Merge& merge);
/// "Offset 9: entries 6 and 7 ─ FAT 1 007 008, FAT 2 000 008" (UTF-8).
/// On a volume the values have the width's digits: "entry 1234 ─ FAT 1 0000_04D3, FAT 2
/// 0000_0000" (FAT32, in groups of four), "FAT 1 04D3" (FAT16).
std::string offset_text(int32_t offset);
/// "cluster 7: FAT 1 000 free (/A.TXT), FAT 2 008 next (/A.TXT)" (UTF-8).
std::string entry_difference_text(const fat::Analysis& a, const fat::EntryDifference& d);
/// --check and --repair on the disk the command line names: the report on standard output,
/// then the end of the run with a BatchStatus (0 nothing wrong, 1 repaired, 4 findings or
/// undecided, 8 a disk that cannot be read or is refused, or a repair whose save failed).
/// Never returns.
[[noreturn]] void run_check();
/// Ends --check, --repair or --restore on a disk that cannot be used: `message` (the
/// program's own line, may be empty) and `reason`, status 8; with --json the message goes
/// to standard error and standard output holds {"disk", "error", "reason"} alone.
[[noreturn]] void refuse_batch_disk(const std::string& message, const std::string& reason,
                                    int status = kBatchFailed);
/// "1 file", "2 files": `n` and the word that goes with it.
std::string count_text(std::size_t n, const char* one, const char* many);
/// "consistent" or "N problems", `separator`, then the copy's files, directories and
/// clusters in use.
std::string copy_summary(const fat::CopyReport& report, const char* separator);
/// The advice of a verdict in the editor's words ("F3 copies FAT 1 over FAT 2").
std::string_view short_advice(const fat::Analysis& a);
/// True when the copies differ and no directory of either names a file: there is nothing
/// to judge them by.
bool unjudged(const fat::Analysis& a);

// ---- Saving safely ----------------------------------------------------------------------
/// Takes `copy1` and `copy2` as what the disk holds, just read; the next write is the
/// run's first, which is preceded by a backup.
void remember_copies_read(const FATTYPE& copy1, const FATTYPE& copy2);
/// Before a save: true when no sector that could not be read still holds the 00s shown in
/// its place (F3 or F4 replaces it whole from the other copy). Otherwise a reason line on
/// standard error naming the copy and its sectors, and false.
bool no_placeholder_bytes();
/// Before a save: true when the drive is the medium opened, of its size, its boot sector
/// is the one read at start, and each copy
/// on the disk, read again, holds what this run last read or wrote there (after a failed
/// write, each byte may also be the one it tried to write). Otherwise a reason line on
/// standard error, and false.
bool disk_as_last_seen();
/// The sectors of each copy (bit n: sector n of the copy) that could not be read: their
/// bytes are not compared before a save, and may fail to be read again.
void remember_unreadable(const std::array<uint16_t, 2>& sectors);
/// Logical sectors `first` to `first + count - 1` of the disk (the boot sector is 0).
struct SectorRun {
  uint8_t first = 0;
  uint8_t count = 0;
};
/// The root directory, the sectors after copy 2 that a backup holds: none when the disk
/// has no root entries or the directory ends past sector 255, where the BIOS numbers no
/// sector of cylinder 0.
SectorRun backup_root_sectors();
/// Before the run's first write (unless --no-backup or --read-only): the disk from the
/// boot sector to the end of the root directory (backup_root_sectors), the copies as last
/// read, goes to a backup file. False with a reason line when it cannot be read or written.
bool backup_before_first_write();
/// After the write of copy `copy` (1 or 2) from `buffer`: what the disk now holds there.
void remember_copy_written(int copy, const FATTYPE& buffer, bool written);
/// True when the last write_both_fats wrote nothing because one of the checks above
/// refused (and said why).
bool save_refused();
/// The backup this run wrote, or "" when there is none.
const std::string& backup_path();
/// --restore: writes the FAT copies of the file `backup` to the disk named by ARGS, once
/// its boot sector is the disk's, it holds both copies and, when it holds the root
/// directory, that is the disk's too (unless --force); one line on standard output says
/// what was done, status 0, or one line on standard error why not, status 1.
[[noreturn]] void restore_fats(const std::string& backup);

// ---- Windows ----------------------------------------------------------------------------
void MAINBACKGROUND();
void READING();
/// The progress window while a volume's save writes, where READING's stands, shown at
/// once; the screen it covers is given back when the object goes.
class Writing {
 public:
  Writing();
  ~Writing();
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

 private:
  std::array<uint8_t, platform::kPageBytes> saved_{};
};
/// How the yes/no question was answered: N or n, Esc, or any other key.
enum class Answer : uint8_t { kYes, kNo, kBack };
/// Asks `MSG` (Y/N) and reads one key; the window stays until the caller redraws.
Answer ASK(const ShortString& MSG);
/// ASK, with Esc taken as yes.
bool CONFIRM(const ShortString& MSG);
/// Asks `MSG` (Y/N) until it is answered: true for Y or y, false for N, n or Esc; every
/// other key is ignored and the question stays. The window stays until the caller redraws.
bool ask_strictly(const ShortString& MSG);
/// Asks "FATs changed. Save": N or n leaves without writing; Esc gives the screen back
/// and returns false, to stay in the editor; any other key writes both copies. A failed
/// write ends the program with "Error writing drive " + argument + " !" and status 1.
/// True when the editor is to be left.
bool ASKSAVEFAT(const FATTYPE& copy1, const FATTYPE& copy2);
void SHOWBOOTINFO();
void HELP();
void FINDDIFFERENCE();
void SHOWEQUAL();
/// The one-line window "Error writing FATs !", placed like SHOWEQUAL's; one key.
void SHOWWRITEERROR();
/// The window that names the sectors copy `copy` (1 or 2) could not read (`sectors`, as in
/// unreadable_sectors) by their logical numbers, centred where SHOWEQUAL's is; one key.
void SHOWUNREADABLE(uint8_t copy, uint16_t sectors);
/// The same for a volume's copy, its sectors listed as in OpenVolume.
void SHOWUNREADABLE(uint8_t copy, const std::vector<uint32_t>& sectors);

}  // namespace editor
