// Why a terminal's video mode is refused: the terminal type, and what it lacks.
#include <gtest/gtest.h>

#include "terminal.h"

namespace {

namespace term = platform::terminal;
using Missing = term::TerminalLookup::Missing;

// Runs pairs of terminal facts and lookup results through video_mode_problem and compares the
// message that comes back. An empty message means the terminal is accepted: both usable rows
// expect it although their lookup still says kEntry, so the facts outweigh that reason. For a
// refusal, the lookup supplies the name after TERM=, and a missing name and an empty one read the
// same.
TEST(VideoModeProblem, NamesTheTerminalTypeAndWhatItLacks) {
  struct Case {
    const char* name;
    term::TerminalFacts facts;
    term::TerminalLookup lookup;
    const char* problem;
  };
  const term::TerminalFacts kNoEntry{false, false, -1, -1, false};
  // With the first flag true and the second false, the message blames the cursor, although the
  // lookup says kEntry here just as for the unknown terminal.
  const term::TerminalFacts kNoCursor{true, false, 8, 64, false};
  const Case kCases[] = {
      {"dumb", kNoCursor, {"dumb", Missing::kEntry}, "TERM=dumb cannot place the cursor"},
      {"unknown", kNoEntry, {"xyz", Missing::kEntry}, "TERM=xyz is unknown to terminfo"},
      {"unset", kNoEntry, {std::nullopt, Missing::kEntry}, "TERM is not set"},
      {"empty", kNoEntry, {"", Missing::kEntry}, "TERM is not set"},
      {"hardcopy",
       kNoEntry,
       {"tty33", Missing::kHardcopy},
       "TERM=tty33 is a hardcopy terminal, which cannot place the cursor"},
      {"no database",
       kNoEntry,
       {"xterm", Missing::kDatabase},
       "TERM=xterm cannot be looked up: no terminfo database was found"},
      {"no terminal", kNoEntry, {"xterm", Missing::kTerminal}, "the terminal could not be opened"},
      {"a usable terminal", {true, true, 256, 65536, false}, {"xterm", Missing::kEntry}, ""},
      {"a usable terminal, NO_COLOR", {true, true, -1, -1, true}, {"vt100", Missing::kEntry}, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(term::video_mode_problem(c.facts, c.lookup), c.problem) << c.name;
  }
}

}  // namespace
