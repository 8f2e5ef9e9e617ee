// --partition N: a number from 1, with --check or --repair only.
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

// Each row is parsed on its own and checked for the action, the partition number, the message and
// the status for usage errors.
TEST(PartitionOption, TakesANumberFromOneForTheEditorAndTheBatchModes) {
  using Action = editor::CommandLine::Action;
  struct Case {
    std::vector<std::string> args;
    Action action;
    // No value means the option was not given. When its argument is missing or not accepted, the
    // value is 0, which is never a valid partition.
    std::optional<uint32_t> partition;
    const char* message;
    // The modes --check, --repair and --restore use 16 here, and the editor uses 1.
    int usage_status;
  };
  // A number must start with a digit from 1 to 9: "012" is refused although it would read as 12,
  // and so are "0" and "x1". With --restore the number itself is good and stays in the result; the
  // combination is what fails.
  const Case kCases[] = {
      {{"--check", "--partition", "2", "d.img"}, Action::kRun, 2, "", 16},
      {{"--check", "--partition=12", "d.img"}, Action::kRun, 12, "", 16},
      {{"--repair", "--part", "1", "d.img"}, Action::kRun, 1, "", 16},
      {{"--check", "--partition", "0", "d.img"},
       Action::kError,
       0,
       "--partition takes a partition number from 1",
       16},
      {{"--check", "--partition", "x1", "d.img"},
       Action::kError,
       0,
       "--partition takes a partition number from 1",
       16},
      {{"--check", "--partition", "012", "d.img"},
       Action::kError,
       0,
       "--partition takes a partition number from 1",
       16},
      // The editor opens a partition too; a restore writes back what its backup names.
      {{"--partition", "1", "d.img"}, Action::kRun, 1, "", 1},
      {{"--restore", "b.img", "--partition", "1", "d.img"},
       Action::kError,
       1,
       "--partition cannot be used with --restore",
       16},
      {{"--check", "--partition"},
       Action::kError,
       0,
       "option '--partition' requires an argument",
       16},
      {{"--check", "d.img"}, Action::kRun, std::nullopt, "", 16},
  };
  for (const Case& c : kCases) {
    const editor::CommandLine line = editor::parse_command_line(c.args);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(line.action, c.action) << what;
    EXPECT_EQ(line.partition, c.partition) << what;
    EXPECT_EQ(line.message, c.message) << what;
    // Checked for accepted lines too, as the status depends on the mode and not on whether parsing
    // failed.
    EXPECT_EQ(line.usage_status(), c.usage_status) << what;
  }
}

}  // namespace
