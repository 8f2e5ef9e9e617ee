// The command line: GNU-style options before one operand that names the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace editor {

/// The exit statuses of --check, --repair and --restore, as fsck has them; several at once
/// are their bitwise or.
enum BatchStatus : uint8_t {
  kBatchClean = 0,     // nothing wrong; --restore: restored
  kBatchRepaired = 1,  // --repair wrote the repair
  kBatchFindings = 4,  // findings left unrepaired
  kBatchFailed = 8,    // cannot be read, refused, in use, the save failed, output lost
  kBatchUsage = 16,    // a bad option or operand
};

/// What the command line asks for.
struct CommandLine {
  enum class Action : uint8_t {
    kRun,      // the editor (or --check, --repair, --restore) on `disk` (or several disks)
    kHelp,     // -h, --help: the usage on standard output, status 0
    kVersion,  // -V, --version: "quelby 1.0", the copyright and licence, status 0
    kError,    // a bad option: `message`, then "Try 'quelby --help'...", usage_status()
  };
  Action action = Action::kRun;
  bool read_only = false;
  bool no_backup = false;
  bool check = false;
  bool repair = false;
  bool json = false;
  std::optional<std::string> restore;  // the backup file of --restore
  bool force = false;                  // --restore without comparing root directories
  std::optional<uint32_t> partition;   // --partition N: 0 when N is no number from 1
  std::string format;                  // --format TYPE: the image's format; empty: found
  std::optional<uint32_t> jobs;        // -j N, --jobs N: 0 when N is no number from 1
  std::optional<std::string> output;   // --output FILE: saves go to this new file
  /// The operands after the options, as typed.
  std::vector<std::string> operands;
  /// Why the options were refused (kError), without the "quelby: " prefix.
  std::string message;

  /// --check, --repair or --restore: no screen, and fsck's exit statuses.
  bool batch() const { return check || repair || restore.has_value(); }
  /// The status of a usage error: the editor's 1, or kBatchUsage.
  int usage_status() const { return batch() ? kBatchUsage : 1; }
};

/// Reads `args` (the words after the program's name). Options end at the first operand
/// or at "--"; long options may be shortened to any unambiguous prefix.
CommandLine parse_command_line(const std::vector<std::string>& args);

/// How a name that is neither a drive word nor an existing path is taken.
enum class Naming : uint8_t {
  kFirstLetter,  // the editor's: its first letter names the drive
  kExact,        // --check, --repair, --restore: it names no disk
};

/// The disk an operand names.
struct DiskName {
  bool usage = false;    // no disk named, or more than one: the usage text
  bool missing = false;  // kExact: the one operand is no drive word and no existing disk
  uint8_t drive = 0;     // 0 for A:, 1 for B:
  std::string path;      // the image or device itself; empty: the drive's own path
  std::string shown;     // the operand as typed, for "Floppy disk ..." and the messages
  /// A line for standard error (without "quelby: ") when a name that is no existing path
  /// was taken by its first letter or refused, and (kExact) why no disk is named; empty
  /// otherwise.
  std::string note;
};

/// Decides the disk, in this order: a drive written exactly A, B, a, b with or without a
/// colon; the path of an existing image file or block device, as drive A:; else, with
/// kFirstLetter, a single word whose first character is A, B, a or b names that drive,
/// whatever follows. With kExact, anything else is `missing` (one operand) or `usage`.
DiskName name_disk(const std::vector<std::string>& operands,
                   const std::function<platform::PathKind(const std::string&)>& kind_of,
                   Naming naming = Naming::kFirstLetter);

/// The usage that --help writes on standard output, line by line; `formats` are the image
/// formats the machine opens besides raw (platform::image_formats).
std::vector<std::string> help_text(const std::vector<std::string>& formats = {});

/// What --version writes on standard output, line by line: the version, the copyright
/// and the licence, in the GNU form.
const std::vector<std::string>& version_text();

}  // namespace editor
