// The command line: options in the GNU manner, then the operand that names the disk.
#include "command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace editor {
namespace {

// Each spelling of an option, long or short, is reduced to one of these values, and apply() alone
// turns the value into a change of the CommandLine. The long spellings come from kLongOptions
// through find_long(); the short letters are matched directly in parse_command_line(). A new
// option therefore needs a value here, a row in the table and a case in apply(), and a rule in
// conflict() when it does not go with the others.
enum class Option : uint8_t {
  kHelp,
  kVersion,
  kReadOnly,
  kNoBackup,
  kRestore,
  kForce,
  kCheck,
  kRepair,
  kJson,
  kPartition,
  kFormat,
  kJobs,
  kOutput
};

// One row of the table find_long() searches. The names view string literals, so a pointer to a row
// stays good for the whole run.
struct LongOption {
  std::string_view name;
  Option option;
  // Decides both refusals in parse_command_line(): a value given with "=" to an option that takes
  // none, and a value lacking where one is needed.
  bool takes_value;
};
// clang-format off
constexpr LongOption kLongOptions[] = {
  // name          option              value
  { "help",        Option::kHelp,      false },
  { "version",     Option::kVersion,   false },
  { "read-only",   Option::kReadOnly,  false },
  { "no-backup",   Option::kNoBackup,  false },
  { "restore",     Option::kRestore,   true  },
  { "force",       Option::kForce,     false },
  { "check",       Option::kCheck,     false },
  { "repair",      Option::kRepair,    false },
  { "json",        Option::kJson,      false },
  { "partition",   Option::kPartition, true  },
  { "format",      Option::kFormat,    true  },
  { "jobs",        Option::kJobs,      true  },
  { "output",      Option::kOutput,    true  },
};
// clang-format on

// 1 to 9999 as typed (no sign, no leading zero); 0 for anything else.
uint32_t positive_number(const std::string& value) {
  // The limit of 4 characters and the test for digits come before the conversion, so std::stoul
  // can neither throw nor overflow. "12" gives 12, while "012", "+5", "12a" and "12345" all give
  // 0.
  const bool digits = !value.empty() && value.size() <= 4 && value[0] != '0' &&
                      value.find_first_not_of("0123456789") == std::string::npos;
  return digits ? static_cast<uint32_t>(std::stoul(value)) : 0;
}

// Only records what was typed; nothing is refused here. A bad number is stored as 0 for conflict()
// to report, and a repeated option with a value keeps the last one.
void apply(CommandLine& line, Option option, const std::string& value) {
  switch (option) {
    case Option::kHelp:
      line.action = CommandLine::Action::kHelp;
      break;
    case Option::kVersion:
      // Help wins over version in either order: --help after --version replaces it, and --version
      // after --help changes nothing.
      if (line.action != CommandLine::Action::kHelp) {
        line.action = CommandLine::Action::kVersion;
      }
      break;
    case Option::kReadOnly:
      line.read_only = true;
      break;
    case Option::kNoBackup:
      line.no_backup = true;
      break;
    case Option::kRestore:
      line.restore = value;
      break;
    case Option::kForce:
      line.force = true;
      break;
    case Option::kCheck:
      line.check = true;
      break;
    case Option::kRepair:
      line.repair = true;
      break;
    case Option::kJson:
      line.json = true;
      break;
    case Option::kPartition: {
      // 1 to 9999: a partition's number as Linux gives it.
      const bool digits = !value.empty() && value.size() <= 4 && value[0] != '0' &&
                          value.find_first_not_of("0123456789") == std::string::npos;
      // 0 marks a value that was given but is no partition number. It differs from an option never
      // given, which leaves the field without a value, and conflict() relies on the difference.
      line.partition = digits ? std::stoul(value) : 0;
      break;
    }
    case Option::kFormat:
      line.format = value;
      break;
    case Option::kJobs:
      line.jobs = positive_number(value);
      break;
    case Option::kOutput:
      line.output = value;
      break;
  }
}

// The long option `text` names (without its "--"): an exact name, or a prefix of one name
// only. Empty when there is none; `ambiguous` lists the candidates of a shared prefix.
const LongOption* find_long(std::string_view text, std::string& ambiguous) {
  // Points to the last prefix match seen; it is returned only when it was the sole one.
  const LongOption* found = nullptr;
  int matches = 0;
  for (const LongOption& o : kLongOptions) {
    // An exact name ends the search at once, even after prefix matches have been added to
    // `ambiguous`. The caller must therefore test the returned pointer before it looks at that
    // text.
    if (o.name == text) {
      return &o;
    }
    // substr() stops at the end of the name, so a text longer than the name never matches. "rep"
    // finds only repair, while "re" matches read-only, restore and repair. An empty text, as from
    // "--=x", matches every row and so counts as ambiguous.
    if (o.name.substr(0, text.size()) == text) {
      found = &o;
      ++matches;
      ambiguous += " '--" + std::string(o.name) + "'";
    }
  }
  return matches == 1 ? found : nullptr;
}

// Why a combination of options cannot run, or "".
std::string conflict(const CommandLine& line) {
  // The tests run in order and the first that holds gives the message, so a line with several
  // conflicts reports one. With --restore and --partition 0, for example, it is the pairing that
  // is named, not the bad number.
  if (line.check && line.repair) {
    return "--check and --repair cannot be used together";
  }
  if (line.restore && (line.check || line.repair)) {
    return "--restore cannot be used with --check or --repair";
  }
  if (line.restore && line.read_only) {
    return "--restore cannot be used with --read-only";
  }
  if (line.repair && line.read_only) {
    return "--repair cannot be used with --read-only";
  }
  if (line.json && !line.check && !line.repair) {
    return "--json goes with --check or --repair";
  }
  if (line.force && !line.restore) {
    return "--force goes with --restore";
  }
  if (line.partition.has_value() && line.restore) {
    return "--partition cannot be used with --restore";
  }
  // An optional without a value never equals 0, so this holds only when --partition was given with
  // something apply() could not take as a number.
  if (line.partition == 0U) {
    return "--partition takes a partition number from 1";
  }
  if (line.jobs.has_value() && !line.check && !line.repair) {
    return "--jobs goes with --check or --repair";
  }
  // As for the partition: 0 means a value was typed but refused by positive_number(), such as "-j
  // 0" or "--jobs=many".
  if (line.jobs == 0U) {
    return "--jobs takes a number of disks at once from 1";
  }
  if (line.output && (line.check || line.restore)) {
    return "--output goes with --repair or the editor";
  }
  if (line.output && line.read_only) {
    return "--output cannot be used with --read-only";
  }
  // Reached by "--output=" or an empty next word. An --output with no word after it was already
  // refused during parsing.
  if (line.output && line.output->empty()) {
    return "--output takes the name of a file to write";
  }
  // One output file cannot hold several repaired disks. The count is tested only with --repair,
  // the one mode accepted with --output in which several disks can be named.
  if (line.output && line.repair && line.operands.size() > 1) {
    return "--output FILE takes one DISK";
  }
  return {};
}

// The whole word must match, so "A:x" or "AB" is no drive word, though name_disk() may still take
// it as a drive by its first letter.
bool is_drive_word(std::string_view s) {
  static constexpr std::array<std::string_view, 8> kDrives = {"A",  "B",  "a",  "b",
                                                              "A:", "B:", "a:", "b:"};
  for (const std::string_view d : kDrives) {
    if (s == d) {
      return true;
    }
  }
  return false;
}

// The words of the operands: runs of characters above code 32, as a DOS command tail
// is split.
std::vector<std::string> words_of(const std::vector<std::string>& operands) {
  std::vector<std::string> words;
  for (const std::string& operand : operands) {
    std::string word;
    for (const char c : operand) {
      // The cast matters where char is signed: a byte above 127, as in a UTF-8 name, would be
      // negative and would count as a separator.
      if (static_cast<unsigned char>(c) <= 32) {
        if (!word.empty()) {
          words.push_back(word);
        }
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    // The end of an operand also ends a word: {"a b", "c"} gives a, b and c. Empty words are never
    // added, so a caller may read the first character of any word.
    if (!word.empty()) {
      words.push_back(word);
    }
  }
  return words;
}

}  // namespace

// Reads options up to the first operand, then checks their combination. It does not throw for a
// wrong line: the result has action kError and a message, with the mode flags still set as typed.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  // The first refusal is the one said; the options after it are still read, so that the
  // status of the refusal is that of the mode asked for.
  std::string refusal;
  const auto refuse = [&refusal](std::string why) {
    if (refusal.empty()) {
      refusal = std::move(why);
    }
  };
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A lone "-" and an empty word are operands too. Options typed after the first operand are not
    // read as options; they join the operands.
    if (arg.size() < 2 || arg[0] != '-') {
      break;  // the operand: options end here
    }
    if (arg[1] == '-') {
      const std::string body = arg.substr(2);
      // Only the first "=" separates, so "--output=a=b" has the value "a=b". Without one, `equals`
      // is npos and the name is the whole body.
      const std::size_t equals = body.find('=');
      const std::string name = body.substr(0, equals);
      std::string ambiguous;
      const LongOption* o = find_long(name, ambiguous);
      // No row and no candidates means an unknown name; no row with candidates means a shared
      // prefix, refused below.
      if (o == nullptr && ambiguous.empty()) {
        refuse("unrecognized option '--" + name + "'");
        continue;
      }
      if (o == nullptr) {
        std::string why = "option '--" + name + "' is ambiguous; possibilities:";
        why += ambiguous;
        refuse(why);
        continue;
      }
      std::string value;
      if (equals != std::string::npos) {
        if (o->takes_value) {
          value = body.substr(equals + 1);
        } else {
          refuse("option '--" + std::string(o->name) + "' doesn't allow an argument");
        }
      } else if (o->takes_value) {
        // The next word is taken whatever it looks like: "--jobs --json" gives --jobs the value
        // "--json", which becomes 0, and JSON output is not switched on.
        if (i + 1 == args.size()) {
          refuse("option '--" + std::string(o->name) + "' requires an argument");
        } else {
          value = args[++i];
        }
      }
      // A refused option still says which mode was asked for.
      apply(line, o->option, value);
      continue;
    }
    // Letters may share a word: "-rj4" sets read-only and then 4 jobs.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      switch (arg[k]) {
        case 'h':
          apply(line, Option::kHelp, {});
          break;
        case 'V':
          apply(line, Option::kVersion, {});
          break;
        case 'r':
          apply(line, Option::kReadOnly, {});
          break;
        case 'j':
          // Its value is the rest of the word (-j4), or the next word (-j 4).
          if (k + 1 < arg.size()) {
            apply(line, Option::kJobs, arg.substr(k + 1));
          } else if (i + 1 < args.size()) {
            apply(line, Option::kJobs, args[++i]);
          } else {
            refuse("option requires an argument -- 'j'");
          }
          // The rest of the word was the value or there was none, so the loop over its letters
          // must end here; otherwise the 4 of "-j4" would be refused as an option.
          k = arg.size();
          break;
        default:
          // The letters after an unknown one are still applied, as with unknown long names.
          refuse(std::string("invalid option -- '") + arg[k] + "'");
          break;
      }
    }
  }
  // `i` is the first operand, the word after "--", or args.size() when only options were given,
  // which leaves the list empty.
  line.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // Help and version skip the check of combinations, so "--check --repair --help" shows the help.
  // A refusal from the loop is kept, and below it overrides even --help.
  if (refusal.empty() && line.action == CommandLine::Action::kRun) {
    refusal = conflict(line);
  }
  if (!refusal.empty()) {
    line.action = CommandLine::Action::kError;
    line.message = std::move(refusal);
  }
  return line;
}

// Tries the readings from the strictest to the loosest: a drive word, an existing image or block
// device, and, unless `naming` is kExact, a word whose first letter names a drive. The result
// holds a drive or a path to open, or has `missing` or `usage` set.
DiskName name_disk(const std::vector<std::string>& operands,
                   const std::function<platform::PathKind(const std::string&)>& kind_of,
                   Naming naming) {
  DiskName name;
  std::string about;  // the one operand, when there is one, for the note
  platform::PathKind kind = platform::PathKind::kMissing;
  if (operands.size() == 1) {
    about = operands[0];
    // Comes before any look at the file system, so a file named "A" is reached only by another
    // spelling, such as "./A".
    if (is_drive_word(about)) {
      name.drive = (about[0] == 'A' || about[0] == 'a') ? 0 : 1;
      name.shown = about;
      return name;
    }
    kind = kind_of(about);
    if (kind == platform::PathKind::kImage || kind == platform::PathKind::kBlockDevice) {
      name.path = about;
      name.shown = about;
      return name;
    }
  }
  // Without exactly one operand `kind` is still kMissing and `about` is empty; the text built from
  // them is then not used.
  const bool other = kind == platform::PathKind::kOther;
  const std::string not_found =
      about + (other ? ": not a disk image or block device" : ": No such file or directory");
  // With exact naming a mistyped path must not fall through to the drive letters below:
  // "backup.img" would otherwise become drive B:.
  if (naming == Naming::kExact) {
    if (operands.size() == 1) {
      name.missing = true;
      name.shown = about;
      name.note = not_found;
    } else {
      name.usage = true;
      name.note = operands.empty() ? "missing DISK operand"
                                   : "extra operand '" + operands[1] + "'; one DISK at a time";
    }
    return name;
  }
  // The operands are split again, so one operand "a b" is two words and a usage error, just like
  // two operands.
  const std::vector<std::string> words = words_of(operands);
  const char c = words.size() == 1 ? words[0][0] : '\0';
  const bool letter = c == 'A' || c == 'B' || c == 'a' || c == 'b';
  if (!letter) {
    name.usage = true;
    if (!about.empty()) {
      name.note = not_found;
    }
    return name;
  }
  // Only the first letter counts: a missing "a.img" becomes drive 0, shown as "a.img", with a note
  // that no such file exists and drive A: is taken.
  name.drive = (c == 'A' || c == 'a') ? 0 : 1;
  name.shown = words[0];
  // `about` is empty when there were no or several operands, so the note appears only when a
  // single name was looked up and not found.
  if (!about.empty()) {
    const std::string drive = name.drive == 0 ? "A:" : "B:";
    name.note = (other ? "'" + about + "' is not a disk image or block device"
                       : "no file '" + about + "'") +
                "; taking it as drive " + drive;
  }
  return name;
}

std::vector<std::string> help_text(const std::vector<std::string>& formats) {
  // The formats' names, as many to a line as fit the help's width.
  std::vector<std::string> format_lines;
  // "raw" heads the list whatever `formats` holds, so an empty list still gives one line.
  std::string line = "                       raw";
  for (const std::string& f : formats) {
    // The 1 is the space put before each name. A line may reach 79 characters exactly; a name that
    // would pass that starts the next line.
    if (line.size() + 1 + f.size() > 79) {
      format_lines.push_back(line);
      // One space short of the text column, since the name added next brings its own leading
      // space.
      line = "                      ";
    }
    line += " " + f;
  }
  // The loop stores a line only when the next name overflows it, so the last one is stored here.
  format_lines.push_back(line);
  std::vector<std::string> help = {
      "Usage: quelby [OPTION]... DISK",
      "  or:  quelby --check|--repair [OPTION]... DISK...",
      "Show, compare and repair the two FAT copies of a disk: a FAT12, FAT16 or FAT32",
      "volume, or a disk partitioned with MBR or GPT, or an image of one.",
      "",
      "DISK is, in this order,",
      "  A, A:, B or B:   a floppy drive (a, a:, b, b: too): the path in QUELBY_DRIVE_A",
      "                   or QUELBY_DRIVE_B, /dev/fd0 or /dev/fd1 when unset",
      "  PATH             an existing image file or block device, opened as drive A:",
      "  A... or B...     any other name starting with A, B, a or b: that drive",
      "                   (not with --check, --repair or --restore)",
      "",
      "Options:",
      "  -r, --read-only      open the disk read-only; nothing can be saved",
      "      --no-backup      do not copy the boot sector and FATs to a backup file",
      "                       before the first write",
      "      --restore BACKUP write the FAT copies of BACKUP back to DISK",
      "      --force          with --restore: even when DISK's root directory is not",
      "                       the one in BACKUP",
      "      --check          print which FAT copy is right; write nothing",
      "      --repair         apply the advice of --check when it is unambiguous",
      "      --json           with --check or --repair: one JSON object (several DISKs:",
      "                       one a line, then a line with the summary)",
      "  -j, --jobs N         with --check or --repair: N disks at once (default: as",
      "                       many as there are processors)",
      "      --partition N    the disk's partition N (FAT16 or FAT32)",
      "      --format TYPE    read DISK as an image of TYPE rather than the one found",
      "                       in it: a raw image or a floppy container (through libdsk),",
      "      --output FILE    save to the new file FILE, never to DISK: ImageDisk for a",
      "                       container, raw for a raw image or a FILE named .img",
      "  -h, --help           show this help and exit",
      "  -V, --version        show the version and exit",
      "",
      "Environment:",
      "  QUELBY_DRIVE_A, QUELBY_DRIVE_B  the image or device of drives A: and B:",
      "  QUELBY_SCREEN    without a terminal: append a text picture of the screen to it",
      "  QUELBY_VIDEO_MODE  without a terminal: the video mode offered (default 3)",
      "  XDG_STATE_HOME   backups go to $XDG_STATE_HOME/quelby/backups",
      "                   (default ~/.local/state/quelby/backups)",
      "  NO_COLOR         show no colour",
      "",
      "Without a terminal on standard input, keys are read from it as words (F3 F2 Esc).",
      "",
      "Exit status: 0 done, 1 usage, disk or save error, 3 key script unknown key or",
      "ended early, 128+N ended by signal N. --check and --repair, as fsck: 0 nothing",
      "wrong, 1 repaired, 4 findings left unrepaired, 8 disk cannot be read, refused,",
      "in use or save failed, 16 usage; several DISKs: the bitwise or of their statuses.",
      "--restore: 0 restored, 8 refused or failed, 16 usage.",
      "",
      "See quelby(1).",
  };
  // The types follow the --format line, inside the options.
  const auto after =
      std::find(
          help.begin(), help.end(),
          "                       in it: a raw image or a floppy container (through libdsk),") +
      1;
  // The place was found by comparing whole lines, so the text searched for must stay identical to
  // its line in `help`. With no match, std::find would give end() and the step past it would be
  // invalid.
  help.insert(after, format_lines.begin(), format_lines.end());
  return help;
}

// Built once, on the first call, and returned by reference that holds until the program ends.
// help_text() returns a new list instead, because its lines depend on the formats passed in.
const std::vector<std::string>& version_text() {
  static const std::vector<std::string> kVersionText = {
      "quelby 1.0",
      "Copyright (C) 2026 the quelby maintainers",
      "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.",
      "This is free software: you are free to change and redistribute it.",
      "There is NO WARRANTY, to the extent permitted by law.",
  };
  return kVersionText;
}

}  // namespace editor
