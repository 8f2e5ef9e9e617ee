// The BIOS services: each handler decodes its registers and hands the work to the PC
// state (video memory, cursor) or to the machine (keys, waits, drives).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "machine.h"
#include "platform.h"

namespace platform {
namespace {

// Free functions here act on one process-wide PC state: two text segments, the cursor and a
// pointer to the installed machine. install() has to run first, because the services call the
// machine through that pointer. A request travels in a register record, is decoded by function
// number and answered in the same record. The program writes the page straight into a segment, so
// nothing is displayed until a wait, a key request, a disk transfer or the program's end passes
// current_display() to the machine.
constexpr uint16_t kMonoSegment = 0xB000;

// The machine is borrowed: install() only stores the pointer and nothing here deletes it. Both
// segments exist whatever the video mode is, so a write to the one not displayed is kept but does
// not appear.
struct PcState {
  Machine* machine = nullptr;
  Segment colour{};
  Segment mono{};
  uint8_t cursor_row = 0;
  uint8_t cursor_col = 0;
  uint8_t cursor_start = 6;  // BIOS data area 0061h
  uint8_t cursor_end = 7;    // BIOS data area 0060h
};

// Built on first use, so the state is ready even for a caller that runs during static
// initialisation.
PcState& pc() {
  static PcState state;
  return state;
}

// Asked of the machine each time rather than cached. Without a machine it is 3, which lets the
// page be looked up before install().
uint8_t current_mode() { return pc().machine != nullptr ? pc().machine->video_mode() : 3; }

Segment& page_segment() { return current_mode() == 7 ? pc().mono : pc().colour; }

// Blanks the whole 64 KiB, not just the visible page. The segment's size is even, so i + 1 stays
// inside it.
void blank_segment(Segment& segment) {
  for (std::size_t i = 0; i < segment.size(); i += 2) {
    segment[i] = ' ';
    segment[i + 1] = 0x07;
  }
}

// Scrolls the window (top, left)..(bottom, right), from 0, by `lines` (0 blanks it).
void scroll(bool up, uint8_t lines, uint8_t attr, int top, int left, int bottom, int right) {
  // The corners come from 8-bit registers and may be as large as 255; a bottom row of 255 becomes
  // 24. Top and left need no clamp, since a value past the page then exceeds the clamped edge and
  // the window counts as empty.
  bottom = std::min(bottom, kPageRows - 1);
  right = std::min(right, kPageColumns - 1);
  if (top > bottom || left > right) {
    return;
  }
  Segment& seg = page_segment();
  const int height = bottom - top + 1;
  const int width = right - left + 1;
  // From here a shift equal to the height means that no row survives, so the copy is skipped and
  // the fill below covers the whole window.
  const int shift = (lines == 0 || lines >= height) ? height : lines;
  auto cell = [&](int row, int col) { return cell_offset(row + 1, col + 1); };
  if (shift < height) {
    // Rows are copied starting at the edge the text moves towards, so each is read before it is
    // overwritten. With rows 5 to 9 scrolled up by 2, rows 7, 8, 9 go to 5, 6, 7, and then 9 and 8
    // are blanked. Going down, 7, 6, 5 go to 9, 8, 7. Copying row by row leaves the cells beside
    // the window alone.
    for (int i = 0; i < height - shift; ++i) {
      const int to = up ? top + i : bottom - i;
      const int from = up ? to + shift : to - shift;
      std::memmove(&seg[cell(to, left)], &seg[cell(from, left)],
                   static_cast<std::size_t>(width) * 2);
    }
  }
  for (int i = 0; i < shift; ++i) {
    const int row = up ? bottom - i : top + i;
    for (int col = left; col <= right; ++col) {
      seg[cell(row, col)] = ' ';
      seg[cell(row, col) + 1] = attr;
    }
  }
}

void show(Moment moment) { pc().machine->show(current_display(), moment); }

void drive_parameters(Registers& r) {
  Drive* drive = pc().machine->drive(r.dl());
  // Bits 7-6 hold the number of drives less one and count only when bit 0 is set: 0041h gives 1 +
  // 1 = 2 drives, 0040h gives 0.
  const uint16_t drives =
      pc().machine->equipment() & 0x0001 ? ((pc().machine->equipment() >> 6) & 0x03) + 1 : 0;
  // Clears the inputs too, so DL has to be read before this. On failure CX and DX are thereby
  // already 0.
  r = Registers{};
  const std::optional<Geometry> g = drive != nullptr ? drive->parameters() : std::nullopt;
  if (!g.has_value()) {
    r.set_ah(kDiskNotReady);
    return;
  }
  // The last cylinder has to fit ten bits, hence the cap at 1023. Its low eight bits go to CH and
  // its top two to bits 6-7 of CL: 300 cylinders of 18 sectors give last = 299 = 12Bh, so CH = 2Bh
  // and CL = 12h | 40h = 52h.
  const uint32_t last = std::min<uint32_t>(g->cylinders - 1, 1023);
  r.set_ch(static_cast<uint8_t>(last & 0xFF));
  r.set_cl(static_cast<uint8_t>((g->sectors_per_track & 0x3F) | ((last >> 2) & 0xC0)));
  // Cannot wrap below 0, as parameters() gives no geometry for a medium without heads.
  r.set_dh(static_cast<uint8_t>(g->heads - 1));
  r.set_dl(static_cast<uint8_t>(drives));
  r.set_ah(kDiskOk);
}

// AH=41h, 42h, 43h, 48h: the answer is in AH and the carry flag.
void extended_disk_service(Registers& r) {
  Drive* drive = pc().machine->drive(r.dl());
  uint8_t status = kDiskOk;
  switch (r.ah()) {
    case 0x41:  // installation check
      // A missing drive is a bad request here, while the transfer and parameter functions below
      // answer it with not ready.
      if (r.bx != 0x55AA || drive == nullptr) {
        status = kDiskBadRequest;
        break;
      }
      r.bx = 0xAA55;
      r.cx = 0x0001;   // packet access (42h, 43h, 44h, 47h, 48h); no locking, no EDD
      r.set_ah(0x21);  // version 1.1
      r.carry = false;
      // Returns past the common ending, which would overwrite the version in AH with a status.
      return;
    case 0x42:    // extended read
    case 0x43: {  // extended write; AL 0 or 1 (no verify), as this BIOS offers no verify
      DiskAddressPacket* p = r.packet;
      const bool write = r.ah() == 0x43;
      // The packet is tested for null before its size is read. A refused request sets the count to
      // 0, so the caller cannot take the number it asked for as blocks moved, and the page is not
      // shown.
      if (p == nullptr || p->size < 0x10 || (write && r.al() > 1)) {
        if (p != nullptr) {
          p->count = 0;
        }
        status = kDiskBadRequest;
        break;
      }
      Display display = current_display();
      display.drive = r.dl();
      pc().machine->show(display, Moment::kDisk);
      // A null buffer gets length 0 whatever capacity the packet claims, so the drive's capacity
      // check works on what is really there.
      const std::span<uint8_t> buffer(p->buffer, p->buffer == nullptr ? 0 : p->buffer_capacity);
      // This answer stands when there is no drive.
      BlockResult result{kDiskNotReady, 0};
      if (drive != nullptr) {
        result = write ? drive->write_blocks(p->lba, p->count, buffer)
                       : drive->read_blocks(p->lba, p->count, buffer);
      }
      // The count is both request and answer, so it is replaced only after the transfer has used
      // it.
      p->count = result.moved;
      status = result.status;
      break;
    }
    case 0x48: {  // drive parameters
      DriveParameterBuffer* p = r.parameters;
      // The caller's size is checked before the buffer is refilled from defaults, which sets size
      // to 1Ah even if more was offered.
      if (p == nullptr || p->size < 0x1A) {
        status = kDiskBadRequest;
        break;
      }
      const std::optional<Geometry> g = drive != nullptr ? drive->parameters() : std::nullopt;
      const std::optional<uint64_t> bytes = drive != nullptr ? drive->medium_bytes() : std::nullopt;
      if (!g.has_value() || !bytes.has_value()) {
        status = kDiskNotReady;
        break;
      }
      *p = DriveParameterBuffer{};
      p->flags = 0x0002;  // the geometry is valid
      p->cylinders = g->cylinders;
      p->heads = g->heads;
      p->sectors_per_track = g->sectors_per_track;
      // A partial sector at the end is dropped: 1,474,560 bytes of 512-byte sectors give 2880. The
      // total can exceed cylinders x heads x sectors, because the geometry counts whole cylinders
      // only.
      p->total_sectors = *bytes / g->sector_bytes;
      p->sector_bytes = g->sector_bytes;
      break;
    }
    default:
      status = kDiskBadRequest;
      break;
  }
  r.set_ah(status);
  r.carry = status != kDiskOk;
}

}  // namespace

// The pointer is stored before anything else, and null is accepted, giving the colour cursor
// shape. Installing again discards the page and cursor of the previous machine.
void install(Machine* machine) {
  PcState& state = pc();
  state.machine = machine;
  blank_segment(state.colour);
  blank_segment(state.mono);
  state.cursor_row = 0;
  state.cursor_col = 0;
  const bool mono = machine != nullptr && machine->video_mode() == 7;
  // Two scan lines near the foot of the cell, which cursor_look() classes as an underline in
  // either mode.
  state.cursor_start = mono ? 11 : 6;
  state.cursor_end = mono ? 12 : 7;
}

Machine& machine() { return *pc().machine; }

Segment& video_segment(uint16_t segment) {
  return segment == kMonoSegment ? pc().mono : pc().colour;
}

uint8_t bios_data(uint16_t offset) {
  switch (offset) {
    case 0x60:
      return pc().cursor_end;
    case 0x61:
      return pc().cursor_start;
    default:
      return 0;
  }
}

// The page is a view of live video memory, not a copy, so later writes show through it. The drive
// stays 0 unless the caller fills it in, as the disk services do.
Display current_display() {
  const PcState& state = pc();
  Display d;
  d.page = std::span<const uint8_t>(page_segment().data(), kPageBytes);
  d.mode = current_mode();
  d.cursor_row = state.cursor_row;
  d.cursor_col = state.cursor_col;
  d.cursor_start = state.cursor_start;
  d.cursor_end = state.cursor_end;
  return d;
}

// Cursor values are stored as given, without a range check. A function not handled here leaves the
// registers as they were.
void video_service(Registers& r) {
  PcState& state = pc();
  switch (r.ah()) {
    case 0x01:  // set cursor shape
      state.cursor_start = r.ch();
      state.cursor_end = r.cl();
      break;
    case 0x02:  // set cursor position
      state.cursor_row = r.dh();
      state.cursor_col = r.dl();
      break;
    case 0x03:  // read cursor position and shape
      r.set_dh(state.cursor_row);
      r.set_dl(state.cursor_col);
      r.set_ch(state.cursor_start);
      r.set_cl(state.cursor_end);
      break;
    case 0x06:  // scroll window up
    case 0x07:  // scroll window down
      scroll(r.ah() == 0x06, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
      break;
    case 0x0F:  // current video mode
      r.set_al(current_mode());
      r.set_ah(kPageColumns);
      r.set_bh(0);
      break;
    case 0x11:  // character generator: AL=30h font information
      if (r.al() == 0x30) {
        r.set_dl(kPageRows - 1);
        r.cx = current_mode() == 7 ? 14 : 16;
      }
      break;
    default:
      break;
  }
}

void equipment_service(Registers& r) { r.ax = pc().machine->equipment(); }

// Reads and writes leave the switch for the shared code below it; the other functions answer and
// return inside it.
void disk_service(Registers& r) {
  switch (r.ah()) {
    case 0x00:  // reset
      // Reset answers status 0 even when there is no drive to reset.
      if (Drive* drive = pc().machine->drive(r.dl()); drive != nullptr) {
        drive->reset();
      }
      r.set_ah(kDiskOk);
      return;
    case 0x08:  // drive parameters
      drive_parameters(r);
      return;
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x48:
      extended_disk_service(r);
      return;
    case 0x02:  // read sectors
    case 0x03:  // write sectors
      break;
    default:
      r.set_ah(kDiskBadRequest);
      r.set_al(0);
      return;
  }
  Drive* drive = pc().machine->drive(r.dl());
  Display display = current_display();
  display.drive = r.dl();
  // Shown before the transfer starts, as the call may block for a while, and also when no drive
  // answers.
  pc().machine->show(display, Moment::kDisk);
  TransferResult result{kDiskNotReady, 0};
  if (drive != nullptr) {
    const DiskOp op = r.ah() == 0x02 ? DiskOp::kRead : DiskOp::kWrite;
    const std::span<uint8_t> buffer(r.buffer, r.buffer == nullptr ? 0 : r.buffer_capacity);
    result = drive->transfer(op, r.ch(), r.dh(), r.cl(), r.al(), buffer);
  }
  // AH selected the operation and AL held the sector count, so both are overwritten only after the
  // transfer.
  r.set_ah(result.status);
  r.set_al(result.moved);
}

void wait_service(Registers& r) {
  if (r.ah() != 0x86) {
    return;
  }
  show(Moment::kDelay);
  // CX is the high word: CX = 000Fh and DX = 4240h make 000F4240h, which is 1,000,000
  // microseconds.
  pc().machine->wait((static_cast<uint32_t>(r.cx) << 16) | r.dx);
}

void keyboard_service(Registers& r) {
  if (r.ah() != 0x00 && r.ah() != 0x10) {
    return;
  }
  // Shows what the program has written to video memory before the wait for a key begins.
  show(Moment::kKey);
  r.ax = pc().machine->read_key();
}

bool keys_from_script() { return pc().machine->keys_from_script(); }

// Escaping happens here, before the machine is called, so a machine receives text that is already
// printable.
void print_line(std::string_view text) { pc().machine->print_line(printable(text)); }

void diagnostic(std::string_view text) { pc().machine->diagnostic(printable(text)); }

std::string disk_failure_text(uint8_t number, uint8_t status) {
  switch (status) {
    case kDiskOk:
      return "done";
    case kDiskBadRequest:
      return "bad request";
    case kDiskWriteProtected: {
      const Drive* drive = pc().machine->drive(number);
      const std::string why = drive != nullptr ? drive->read_only_reason() : std::string();
      return why.empty() ? "the disk is write-protected (open read-only)" : why;
    }
    case kDiskSectorNotFound:
      return "sector not found (past the end of the disk)";
    case kDiskBufferTooSmall:
      return "the transfer is larger than its buffer";
    default:
      break;
  }
  // Statuses without a fixed text use the drive's own words. Those describe its latest failure, so
  // ask before another transfer replaces them.
  Drive* drive = pc().machine->drive(number);
  const std::string detail = drive != nullptr ? drive->io_error() : std::string();
  if (status == kDiskNotReady) {
    return detail.empty() ? "the drive is not ready" : detail;
  }
  return detail.empty() ? "I/O error" : "I/O error: " + detail;
}

std::optional<uint64_t> medium_bytes(uint8_t number) {
  const Drive* drive = pc().machine->drive(number);
  return drive != nullptr ? drive->medium_bytes() : std::nullopt;
}

std::string video_mode_problem() { return pc().machine->video_mode_problem(); }

void error_line(std::string_view text) { pc().machine->error_line(printable(text)); }

void choose_drive(uint8_t number, const DriveChoice& choice) {
  pc().machine->choose_drive(number, choice);
}

std::string drive_path(uint8_t number) {
  // The machine knows its paths without opening a drive; a drive it made itself (the
  // memory machine's) carries its own name.
  if (std::string path = pc().machine->drive_path(number); !path.empty()) {
    return path;
  }
  const Drive* drive = pc().machine->drive(number);
  return drive != nullptr ? drive->name() : std::string();
}

std::vector<std::string> image_formats() { return pc().machine->image_formats(); }

std::string drive_format(uint8_t number) {
  const Drive* drive = pc().machine->drive(number);
  return drive != nullptr ? drive->format_name() : std::string();
}

std::optional<uint8_t> sector_known_status(uint8_t number, uint64_t lba) {
  const Drive* drive = pc().machine->drive(number);
  return drive != nullptr ? drive->recorded_status(lba) : std::nullopt;
}

// A missing drive counts as changed.
bool drive_unchanged(uint8_t number) {
  const Drive* drive = pc().machine->drive(number);
  return drive != nullptr && drive->unchanged();
}

// The first call hands over the bytes and the next an empty piece, which marks the end. The flag
// lives in the function object, so the same object cannot supply the bytes a second time. Empty
// input signals the end on the first call.
BackupPieces single_piece(std::span<const uint8_t> bytes) {
  return [bytes, given = false](std::span<const uint8_t>& piece) mutable {
    piece = given ? std::span<const uint8_t>() : bytes;
    given = true;
    return true;
  };
}

BackupResult write_backup(const std::string& disk_path, std::span<const uint8_t> bytes) {
  return write_backup(disk_path, single_piece(bytes));
}

BackupResult write_backup(const std::string& disk_path, const BackupPieces& pieces) {
  return pc().machine->write_backup(disk_path, pieces);
}

BackupFile read_backup(const std::string& path) { return pc().machine->read_backup(path); }

void Machine::run_programs(const std::vector<ProgramRun>& runs, unsigned /*jobs*/,
                           ProgramRunWatcher& watcher) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ProgramResult result;
    result.status = 8;
    result.error = "this machine starts no other process";
    // ended() borrows the result and finished() takes it over, so this order is required. Runs are
    // reported in sequence and progress() is not called.
    watcher.ended(i, result);
    watcher.finished(i, std::move(result));
  }
}

void run_programs(const std::vector<ProgramRun>& runs, unsigned jobs, ProgramRunWatcher& watcher) {
  pc().machine->run_programs(runs, jobs, watcher);
}

unsigned processor_count() { return std::max(1U, pc().machine->processor_count()); }

bool error_is_terminal() { return pc().machine->error_is_terminal(); }

bool output_is_terminal() { return pc().machine->output_is_terminal(); }

void progress_line(std::string_view text) { pc().machine->progress_line(text); }

PathKind path_kind(const std::string& path) { return pc().machine->path_kind(path); }

// Paired with the destructor's release; since the class cannot be copied, each hold is released
// once.
SignalHold::SignalHold() { pc().machine->hold_signals(); }

SignalHold::~SignalHold() { pc().machine->release_signals(); }

// False also when there is no drive or no medium, so false does not mean that a write would
// succeed.
bool drive_read_only(uint8_t number) {
  const Drive* drive = pc().machine->drive(number);
  return drive != nullptr && drive->read_only();
}

void set_output_error_status(int status) { pc().machine->set_output_error_status(status); }

void end_program(int status) {
  // The last page has to be shown before exit(), which restores what the machine changed and does
  // not come back.
  show(Moment::kEnd);
  pc().machine->exit(status);
  std::abort();  // Machine::exit does not return
}

CursorLook cursor_look(uint8_t mode, uint8_t start, uint8_t end) {
  if (start > end) {
    return CursorLook::kHidden;
  }
  const int cell_lines = mode == 7 ? 14 : 8;
  return (end - start + 1) * 2 > cell_lines ? CursorLook::kBlock : CursorLook::kUnderline;
}

}  // namespace platform
