// The command line: GNU-style options before one operand that names the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace editor {

/// What the command line asks for.
struct CommandLine {
  enum class Action : uint8_t {
    kRun,      // the editor (or --check, --repair, --restore) on `disk`
    kHelp,     // -h, --help: the usage on standard output, status 0
    kVersion,  // -V, --version: "quelby 1.0", status 0
    kError,    // a bad option: `message`, then "Try 'quelby --help'...", status 1
  };
  Action action = Action::kRun;
  bool read_only = false;
  bool no_backup = false;
  bool check = false;
  bool repair = false;
  bool json = false;
  std::optional<std::string> restore;  // the backup file of --restore
  bool force = false;                  // --restore without comparing root directories
  /// The operands after the options, as typed.
  std::vector<std::string> operands;
  /// Why the options were refused (kError), without the "quelby: " prefix.
  std::string message;
};

/// Reads `args` (the words after the program's name). Options end at the first operand
/// or at "--"; long options may be shortened to any unambiguous prefix.
CommandLine parse_command_line(const std::vector<std::string>& args);

/// The disk an operand names.
struct DiskName {
  bool usage = false;  // no disk named: the usage text, status 1
  uint8_t drive = 0;   // 0 for A:, 1 for B:
  std::string path;    // the image or device itself; empty: the drive's own path
  std::string shown;   // the operand as typed, for "Floppy disk ..." and the messages
  /// A line for standard error (without "quelby: ") when a name that is no existing path
  /// was taken by its first letter or refused; empty otherwise.
  std::string note;
};

/// Decides the disk, in this order: a drive written exactly A, B, a, b with or without a
/// colon; the path of an existing image file or block device, as drive A:; else a single
/// word whose first character is A, B, a or b names that drive, whatever follows.
DiskName name_disk(const std::vector<std::string>& operands,
                   const std::function<platform::PathKind(const std::string&)>& kind_of);

/// The usage that --help writes on standard output, line by line.
const std::vector<std::string>& help_text();

}  // namespace editor
