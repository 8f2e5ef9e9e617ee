// The command line: options in the GNU manner, and the operand rules that name the disk.
#include "command_line.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using editor::CommandLine;
using Action = CommandLine::Action;

// Each row goes through the parser alone and every field of the result is compared, so an option
// that also sets a flag it should not fails here, not only one that sets too little.
TEST(CommandLine, Options) {
  struct Case {
    // The words after the program name: the first element is already an option or an operand.
    std::vector<std::string> args;
    Action action;
    // The rows fill these five by position, and all are bool, so swapping two names here or two
    // values in a row still compiles and silently tests something else.
    bool read_only, no_backup, check, repair, json;
    const char* restore;  // nullptr: none
    std::vector<std::string> operands;
  };
  // Long options may be cut to an unambiguous beginning (--vers), short ones may share a dash
  // (-Vh, where help is the action that results), and an option's value may follow as its own word
  // or after "=". Help still collects the operands behind it, and a lone "-" is an operand, not an
  // option without a letter.
  const Case kCases[] = {
      {{"A:"}, Action::kRun, false, false, false, false, false, nullptr, {"A:"}},
      {{"-h"}, Action::kHelp, false, false, false, false, false, nullptr, {}},
      {{"--help", "A:"}, Action::kHelp, false, false, false, false, false, nullptr, {"A:"}},
      {{"-V"}, Action::kVersion, false, false, false, false, false, nullptr, {}},
      {{"--vers"}, Action::kVersion, false, false, false, false, false, nullptr, {}},
      {{"-Vh"}, Action::kHelp, false, false, false, false, false, nullptr, {}},
      {{"-r", "x.img"}, Action::kRun, true, false, false, false, false, nullptr, {"x.img"}},
      {{"--read-only", "--no-backup", "b"},
       Action::kRun,
       true,
       true,
       false,
       false,
       false,
       nullptr,
       {"b"}},
      {{"--check", "--json", "x"}, Action::kRun, false, false, true, false, true, nullptr, {"x"}},
      {{"--repair", "--json", "x"}, Action::kRun, false, false, false, true, true, nullptr, {"x"}},
      {{"--restore", "b.img", "x"},
       Action::kRun,
       false,
       false,
       false,
       false,
       false,
       "b.img",
       {"x"}},
      {{"--restore=b.img", "x"}, Action::kRun, false, false, false, false, false, "b.img", {"x"}},
      // Options end at the first operand and at "--".
      {{"x.img", "-r"}, Action::kRun, false, false, false, false, false, nullptr, {"x.img", "-r"}},
      {{"--", "-r"}, Action::kRun, false, false, false, false, false, nullptr, {"-r"}},
      {{"-r", "--", "--help"}, Action::kRun, true, false, false, false, false, nullptr, {"--help"}},
      {{"-"}, Action::kRun, false, false, false, false, false, nullptr, {"-"}},
  };
  for (const Case& c : kCases) {
    const CommandLine line = editor::parse_command_line(c.args);
    const std::string label = testing::PrintToString(c.args);
    // The message is added because an unexpected kError would otherwise show only two differing
    // actions and not which option was refused.
    EXPECT_EQ(line.action, c.action) << label << " " << line.message;
    EXPECT_EQ(line.read_only, c.read_only) << label;
    EXPECT_EQ(line.no_backup, c.no_backup) << label;
    EXPECT_EQ(line.check, c.check) << label;
    EXPECT_EQ(line.repair, c.repair) << label;
    EXPECT_EQ(line.json, c.json) << label;
    // Both sides turn absence into the same text, so one comparison covers set and unset. A row
    // must therefore not use "(none)" as its file name, or it could not be told from no --restore
    // at all.
    EXPECT_EQ(line.restore.value_or("(none)"), c.restore != nullptr ? c.restore : "(none)")
        << label;
    EXPECT_EQ(line.operands, c.operands) << label;
  }
}

// Two kinds of refusal are covered: words the parser cannot accept by themselves, and options that
// are each valid but do not go together.
TEST(CommandLine, RefusedOptionsSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The texts are compared whole. An unknown long option is quoted without its value (--x=1 gives
  // '--x'), a bundle names just the bad letter (-rq gives 'q'), and --re lists its three
  // candidates in a fixed order. In the rows with --restore "b", the word after it is taken as its
  // value, so the --check or -r behind that is still read as an option.
  const Case kCases[] = {
      {{"--x"}, "unrecognized option '--x'"},
      {{"--x=1", "A:"}, "unrecognized option '--x'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-rq"}, "invalid option -- 'q'"},
      {{"--re"}, "option '--re' is ambiguous; possibilities: '--read-only' '--restore' '--repair'"},
      {{"--restore"}, "option '--restore' requires an argument"},
      {{"--check=yes", "x"}, "option '--check' doesn't allow an argument"},
      {{"--check", "--repair", "x"}, "--check and --repair cannot be used together"},
      {{"--json", "x"}, "--json goes with --check or --repair"},
      {{"-r", "--repair", "x"}, "--repair cannot be used with --read-only"},
      {{"--restore", "b", "--check", "x"}, "--restore cannot be used with --check or --repair"},
      {{"--restore", "b", "-r", "x"}, "--restore cannot be used with --read-only"},
      {{"--force", "x"}, "--force goes with --restore"},
      {{"--force", "--check", "x"}, "--force goes with --restore"},
  };
  for (const Case& c : kCases) {
    const CommandLine line = editor::parse_command_line(c.args);
    EXPECT_EQ(line.action, Action::kError) << testing::PrintToString(c.args);
    EXPECT_EQ(line.message, c.message) << testing::PrintToString(c.args);
  }
}

// The status is 16 if --check, --repair or --restore is among the options, else 1. The parser thus
// has to go on reading after its first refusal: in "--x --check A:" the mode is seen only after
// --x has been refused, and the status is still 16.
TEST(CommandLine, ARefusalHasTheUsageStatusOfTheModeAskedFor) {
  struct Case {
    std::vector<std::string> args;
    const char* message;  // the first refusal is the one said
    int status;
  };
  // A mode option that is itself refused counts as asked for: --check=yes and --restore without a
  // value both give 16. --json, -r and --help select no such mode, and a --help after a refusal
  // does not turn the error into help.
  const Case kCases[] = {
      {{"--x", "A:"}, "unrecognized option '--x'", 1},
      {{"--x", "--check", "A:"}, "unrecognized option '--x'", 16},
      {{"--repair", "-q", "A:"}, "invalid option -- 'q'", 16},
      {{"--check=yes", "A:"}, "option '--check' doesn't allow an argument", 16},
      {{"--restore"}, "option '--restore' requires an argument", 16},
      {{"--x", "--y", "--restore", "b"}, "unrecognized option '--x'", 16},
      {{"--json", "A:"}, "--json goes with --check or --repair", 1},
      {{"-r", "--repair", "A:"}, "--repair cannot be used with --read-only", 16},
      // Options end at the operand, so a --check after it asks for nothing.
      {{"--x", "A:", "--check"}, "unrecognized option '--x'", 1},
      {{"--x", "--help"}, "unrecognized option '--x'", 1},
  };
  for (const Case& c : kCases) {
    const CommandLine line = editor::parse_command_line(c.args);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(line.action, Action::kError) << label;
    EXPECT_EQ(line.message, c.message) << label;
    EXPECT_EQ(line.usage_status(), c.status) << label;
  }
}

// --force is accepted on either side of --restore, so the check that they go together cannot be
// made until all options are read. It stays false unless given.
TEST(CommandLine, ForceGoesWithRestore) {
  struct Case {
    std::vector<std::string> args;
    bool force;
  };
  const Case kCases[] = {
      {{"--restore", "b.img", "x"}, false},
      {{"--force", "--restore", "b.img", "x"}, true},
      {{"--restore=b.img", "--forc", "x"}, true},
  };
  for (const Case& c : kCases) {
    const CommandLine line = editor::parse_command_line(c.args);
    EXPECT_EQ(line.action, Action::kRun) << testing::PrintToString(c.args) << " " << line.message;
    EXPECT_EQ(line.force, c.force) << testing::PrintToString(c.args);
    EXPECT_EQ(line.restore.value_or("(none)"), "b.img") << testing::PrintToString(c.args);
  }
}

// Without a naming argument, name_disk tries three readings in turn: a drive written exactly, an
// existing image or block device, then the first letter a or b of any other name, with a note
// saying so.
TEST(CommandLine, TheOperandNamesTheDisk) {
  using platform::PathKind;
  const std::map<std::string, PathKind> kFiles = {
      {"disk.img", PathKind::kImage},
      {"my disk.img", PathKind::kImage},
      {"/dev/loop0", PathKind::kBlockDevice},
      {"a", PathKind::kImage},
      {"bdir", PathKind::kOther},
      {"cdir", PathKind::kOther},
  };
  // Stands in for the file system, so the result does not depend on what lies in the directory the
  // tests run in. A name not in the map is kMissing.
  const auto kind_of = [&](const std::string& path) {
    const auto it = kFiles.find(path);
    return it == kFiles.end() ? PathKind::kMissing : it->second;
  };
  struct Case {
    std::vector<std::string> operands;
    bool usage;
    // 0 is drive A: and 1 is drive B:. It is 0 for an image or device as well, so only a non-empty
    // path tells disk.img from drive A:.
    uint8_t drive;
    const char* path;
    const char* shown;
    const char* note;
  };
  // "archive.img" is missing but begins with a, so it becomes drive A:, while "disk2.img" begins
  // with d and is refused. "bdir" exists yet is no disk, so its letter decides too. "a: " is taken
  // as drive A: and shown without the blank, but "A: B:" in one operand is refused. A wrong number
  // of operands is refused with an empty note.
  const Case kCases[] = {
      // A drive written exactly wins over a file of that name.
      {{"a"}, false, 0, "", "a", ""},
      {{"B:"}, false, 1, "", "B:", ""},
      {{"disk.img"}, false, 0, "disk.img", "disk.img", ""},
      {{"my disk.img"}, false, 0, "my disk.img", "my disk.img", ""},
      {{"/dev/loop0"}, false, 0, "/dev/loop0", "/dev/loop0", ""},
      {{"archive.img"},
       false,
       0,
       "",
       "archive.img",
       "no file 'archive.img'; taking it as drive A:"},
      {{"Bxyz"}, false, 1, "", "Bxyz", "no file 'Bxyz'; taking it as drive B:"},
      {{"bdir"},
       false,
       1,
       "",
       "bdir",
       "'bdir' is not a disk image or block device; taking it as drive B:"},
      {{"cdir"}, true, 0, "", "", "cdir: not a disk image or block device"},
      {{"disk2.img"}, true, 0, "", "", "disk2.img: No such file or directory"},
      {{"C:"}, true, 0, "", "", "C:: No such file or directory"},
      {{}, true, 0, "", "", ""},
      {{"A:", "B:"}, true, 0, "", "", ""},
      {{"disk.img", "A:"}, true, 0, "", "", ""},
      {{"A: B:"}, true, 0, "", "", "A: B:: No such file or directory"},
      {{"a: "}, false, 0, "", "a:", "no file 'a: '; taking it as drive A:"},
  };
  for (const Case& c : kCases) {
    const editor::DiskName name = editor::name_disk(c.operands, kind_of);
    const std::string label = testing::PrintToString(c.operands);
    EXPECT_EQ(name.usage, c.usage) << label;
    // In this naming a refusal is reported through usage alone, even for a file that does not
    // exist.
    EXPECT_FALSE(name.missing) << label;
    EXPECT_EQ(name.note, c.note) << label;
    if (!c.usage) {
      EXPECT_EQ(name.drive, c.drive) << label;
      EXPECT_EQ(name.path, c.path) << label;
      EXPECT_EQ(name.shown, c.shown) << label;
    }
  }
}

// With kExact the first letter is never used, and the two failures are told apart: usage for a
// wrong number of operands, missing for one operand that names no disk.
TEST(CommandLine, ExactNamingTakesNoNameByItsFirstLetter) {
  using platform::PathKind;
  const auto kind_of = [](const std::string& path) {
    return path == "disk.img" || path == "a" ? PathKind::kImage
           : path == "bdir"                  ? PathKind::kOther
                                             : PathKind::kMissing;
  };
  struct Case {
    std::vector<std::string> operands;
    bool usage, missing;
    uint8_t drive;
    const char* path;
    const char* shown;
    const char* note;
  };
  // "bdir" and "a: ", which the other naming takes as drives B: and A:, are missing here. A wrong
  // number of operands gets a note of its own, where the other naming leaves it empty.
  const Case kCases[] = {
      {{"a"}, false, false, 0, "", "a", ""},
      {{"B:"}, false, false, 1, "", "B:", ""},
      {{"disk.img"}, false, false, 0, "disk.img", "disk.img", ""},
      {{"abc-typo.img"},
       false,
       true,
       0,
       "",
       "abc-typo.img",
       "abc-typo.img: No such file or directory"},
      {{"bdir"}, false, true, 0, "", "bdir", "bdir: not a disk image or block device"},
      {{"a: "}, false, true, 0, "", "a: ", "a: : No such file or directory"},
      {{}, true, false, 0, "", "", "missing DISK operand"},
      {{"A:", "B:"}, true, false, 0, "", "", "extra operand 'B:'; one DISK at a time"},
  };
  for (const Case& c : kCases) {
    const editor::DiskName name = editor::name_disk(c.operands, kind_of, editor::Naming::kExact);
    const std::string label = testing::PrintToString(c.operands);
    EXPECT_EQ(name.usage, c.usage) << label;
    EXPECT_EQ(name.missing, c.missing) << label;
    EXPECT_EQ(name.note, c.note) << label;
    // Compared for failures too: a missing disk is shown exactly as typed, trailing blank
    // included, and a usage error shows nothing.
    EXPECT_EQ(name.shown, c.shown) << label;
    // Drive and path are compared only when a disk was named; the 0 and "" in the other rows are
    // fillers.
    if (!c.usage && !c.missing) {
      EXPECT_EQ(name.drive, c.drive) << label;
      EXPECT_EQ(name.path, c.path) << label;
    }
  }
}

}  // namespace
