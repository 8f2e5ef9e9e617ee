// The machine choice: the program's one entry from main().
#pragma once

#include <string>
#include <vector>

namespace platform {

using ProgramMain = void (*)(const std::vector<std::string>& args);

/// Chooses the machine (the terminal when standard input is one, headless otherwise),
/// installs it and runs `program` with the command-line words after the program name.
int run(int argc, char** argv, ProgramMain program);

}  // namespace platform
