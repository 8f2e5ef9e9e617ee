// --output FILE: with --repair of one disk, or the editor; never with a mode that writes
// nothing or writes elsewhere.
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

// Each row gives the arguments with the action, file name and message they must produce. An
// accepted line has an empty message.
TEST(OutputOption, GoesWithTheRepairOfOneDiskOrTheEditor) {
  using Action = editor::CommandLine::Action;
  struct Case {
    std::vector<std::string> args;
    Action action;
    // No value means the option was absent. An empty string means it was given without a name, as
    // in "--output=" or a trailing "--output".
    std::optional<std::string> output;
    const char* message;
  };
  // The long name may be shortened, as "--out" shows. A name that was read stays in the result
  // even when the combination is refused, so the error rows still expect "x.img".
  const Case kCases[] = {
      {{"--repair", "--output", "fixed.imd", "d.td0"}, Action::kRun, "fixed.imd", ""},
      {{"--output=x.img", "d.imd"}, Action::kRun, "x.img", ""},
      {{"--out", "x.img", "d.imd"}, Action::kRun, "x.img", ""},
      {{"d.imd"}, Action::kRun, std::nullopt, ""},
      {{"--check", "--output", "x.img", "d.imd"},
       Action::kError,
       "x.img",
       "--output goes with --repair or the editor"},
      {{"--restore", "b.img", "--output", "x.img", "d.imd"},
       Action::kError,
       "x.img",
       "--output goes with --repair or the editor"},
      {{"-r", "--output", "x.img", "d.imd"},
       Action::kError,
       "x.img",
       "--output cannot be used with --read-only"},
      {{"--output=", "d.imd"}, Action::kError, "", "--output takes the name of a file to write"},
      {{"--repair", "--output", "x.img", "d.imd", "e.imd"},
       Action::kError,
       "x.img",
       "--output FILE takes one DISK"},
      {{"--repair", "--output"}, Action::kError, "", "option '--output' requires an argument"},
  };
  for (const Case& c : kCases) {
    const editor::CommandLine line = editor::parse_command_line(c.args);
    // The arguments are printed with each failure, because the rows have no other label.
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(line.action, c.action) << what;
    EXPECT_EQ(line.output, c.output) << what;
    EXPECT_EQ(line.message, c.message) << what;
  }
}

}  // namespace
