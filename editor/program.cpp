// The program's run: command line, drive check, boot record, editor, end.
#include "command_line.h"
#include "editor.h"
#include "keyboard.h"
#include "many_disks.h"
#include "platform.h"
#include "refusals.h"
#include "vzscreen.h"

namespace editor {

std::vector<std::string> ARGS;
CommandLine COMMAND;

namespace {

platform::Registers REGS;

// A fresh run starts from the state a freshly loaded program has.
void reset_state() {
  BOOTBUFFER.fill(0);
  OFFSET = 0;
  WINDOFFSET = 0;
  CHANGED = false;
  SAVEFAILED = false;
  ACTIVEFAT = 1;
  EQUAL = true;
  STATUS = 0;
  unreadable_sectors = {};
  open_volume.reset();
}

}  // namespace

ShortString first_argument() { return ARGS.empty() ? ShortString() : ShortString(ARGS[0]); }

ShortString read_error_message() {
  return ShortString("Error reading drive ") + first_argument() + " !";
}

std::string failed_read_reason(int copy) {
  FailedRead read;
  read.what = copy == 0 ? "the boot sector" : "FAT copy " + std::to_string(copy);
  read.disk = std::string(first_argument().view());
  read.letter = static_cast<char>('A' + DRIVE);
  read.status = STATUS;
  read.status_text = platform::disk_failure_text(DRIVE, STATUS);
  read.path = platform::drive_path(DRIVE);
  read.medium_bytes = platform::medium_bytes(DRIVE);
  if (copy == 0) {
    read.needed_bytes = BUFSIZE;
    read.needed_end = "the boot sector";
  } else {
    // The FAT copies are read only from a disk of 512-byte sectors.
    read.needed_bytes = (static_cast<uint64_t>(RESERVEDSECTORS) + 2U * SECTORSPERFAT) * BUFSIZE;
    read.needed_end = "FAT copy 2";
  }
  return read_failure_reason(read);
}

void WRITEINFO() {
  static constexpr std::string_view kUsage[] = {
      "", "USAGE : QUELBY Drive", "", "        where Drive is the name of the floppy drive",
      "", "Ex :    QUELBY A:",    "",
  };
  for (const std::string_view line : kUsage) {
    platform::print_line(line);
  }
  platform::end_program(1);
}

bool DRIVEOK(uint8_t drive) {
  REGS = {};
  platform::equipment_service(REGS);
  // Bits 7-6: the number of the last diskette drive. Bit 0 is not consulted.
  const auto NUMDRIVES = static_cast<uint8_t>((REGS.ax >> 6) & 0x03);
  return drive <= NUMDRIVES;
}

void GETPARAM(uint8_t& drive) {
  const bool batch = COMMAND.batch();
  const DiskName name =
      name_disk(ARGS, platform::path_kind, batch ? Naming::kExact : Naming::kFirstLetter);
  if (batch && name.usage) {
    platform::diagnostic(name.note);
    platform::error_line("Try 'quelby --help' for more information.");
    platform::end_program(kBatchUsage);
  }
  if (name.missing) {
    ARGS = {name.shown};
    refuse_batch_disk("", name.note);
  }
  if (!name.note.empty()) {
    platform::diagnostic(name.note);
  }
  if (name.usage) {
    WRITEINFO();
  }
  ARGS = {name.shown};
  drive = name.drive;
  // A check writes nothing, so it shares the disk with other readers.
  platform::choose_drive(drive, {name.path, COMMAND.read_only || COMMAND.check, COMMAND.format,
                                 COMMAND.output.value_or("")});
  if (!DRIVEOK(drive)) {
    fatal(read_error_message(),
          missing_drive_reason(static_cast<char>('A' + drive), platform::drive_path(drive)));
  }
}

void INITFATS() {
  // A floppy's buffers, whatever an earlier run in the same process held.
  FATBUF1 = FATTYPE();
  FATBUF2 = FATTYPE();
}

void fatal(const ShortString& message) { fatal(message, {}); }

void fatal(const ShortString& message, const std::string& reason) {
  if (COMMAND.batch()) {
    refuse_batch_disk(message.str(), reason);
  }
  vzscreen::SETCURSOR(vzscreen::CURSORUNDERLINE);
  vzscreen::VZCLRSCR();
  platform::print_line(message.view());
  if (!reason.empty()) {
    platform::diagnostic(reason);
  }
  platform::end_program(1);
}

// --help, --version and a refused option end the run before the screen is looked at.
void answer_at_once(const CommandLine& line) {
  switch (line.action) {
    case CommandLine::Action::kRun:
      return;
    case CommandLine::Action::kHelp:
      for (const std::string& text : help_text(platform::image_formats())) {
        platform::print_line(text);
      }
      platform::end_program(0);
    case CommandLine::Action::kVersion:
      for (const std::string& text : version_text()) {
        platform::print_line(text);
      }
      platform::end_program(0);
    case CommandLine::Action::kError:
      platform::diagnostic(line.message);
      platform::error_line("Try 'quelby --help' for more information.");
      platform::end_program(line.usage_status());
  }
}

void run_program(const std::vector<std::string>& args) {
  reset_state();
  COMMAND = parse_command_line(args);
  answer_at_once(COMMAND);
  if (COMMAND.batch()) {
    // Whatever the run was to end with, a report that did not arrive is a failure.
    platform::set_output_error_status(kBatchFailed);
  }
  if ((COMMAND.check || COMMAND.repair) && COMMAND.operands.size() > 1) {
    run_many_disks(args);
  }
  if (COMMAND.check || COMMAND.repair) {
    // A report needs no screen: the terminal is never taken, nor its video mode asked.
    keyboard::KEYBOARDINIT();
    ARGS = COMMAND.operands;
    run_check();
  }
  if (COMMAND.restore) {
    ARGS = COMMAND.operands;
    restore_fats(*COMMAND.restore);
  }
  vzscreen::VZINIT();
  keyboard::KEYBOARDINIT();
  ARGS = COMMAND.operands;
  GETPARAM(DRIVE);
  INITFATS();
  vzscreen::SETCURSOR(vzscreen::CURSOROFF);
  MAINBACKGROUND();
  READING();
  // Twice, as the DOS program did: a floppy drive's first read after the diskette was
  // changed may fail with "disk changed", and the second reading is the one that counts.
  GETBOOTINFO();
  GETBOOTINFO();
  if (STATUS != platform::kDiskOk) {
    fatal(read_error_message(), failed_read_reason(0));
  }
  if (open_volume_if_any()) {
    EDITFATS();
  } else if (NUMBEROFFATS == 2) {
    if (!FORMATSUPPORTED()) {
      fatal("Unsupported disk format !",
            unsupported_format_reason(BYTESPERSECTOR, RESERVEDSECTORS, SECTORSPERFAT));
    }
    EDITFATS();
  }
  vzscreen::SETCURSOR(vzscreen::CURSORUNDERLINE);
  vzscreen::VZCLRSCR();
  if (NUMBEROFFATS != 2 && !on_volume()) {
    platform::print_line("Wrong number of FATs !");
    platform::diagnostic(fat_count_reason(BOOTBUFFER));
    platform::end_program(1);
  }
  platform::end_program(SAVEFAILED ? 1 : 0);
}

}  // namespace editor
