// Start-up: choose the machine from the environment and run the program on it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "headless_machine.h"
#include "platform.h"
#include "terminal.h"

namespace platform {
namespace {

// An unset variable (null) gives mode 3, but one set to an empty string is refused with nullopt,
// as is anything else that is not a number from 0 to 255.
std::optional<uint8_t> parse_mode(const char* text) {
  if (text == nullptr) {
    return 3;
  }
  const std::string s(text);
  // Digits only, since stoi would take a sign, leading spaces or trailing text; at most three, so
  // it cannot overflow and throw. "256" still passes here and is refused by the range test below.
  if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int value = std::stoi(s);
  return value <= 255 ? std::optional<uint8_t>(static_cast<uint8_t>(value)) : std::nullopt;
}

}  // namespace

int run(int argc, char** argv, ProgramMain program) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  if (::isatty(STDIN_FILENO) == 1) {
    // Static because install gets only a raw pointer, so the machine must outlive this block.
    static const std::unique_ptr<Machine> terminal =
        terminal::make_terminal_machine(ImageDrives::from_environment());
    install(terminal.get());
    program(args);
    end_program(0);
  }
  const std::optional<uint8_t> mode = parse_mode(std::getenv("QUELBY_VIDEO_MODE"));
  if (!mode) {
    std::fprintf(stderr, "quelby: QUELBY_VIDEO_MODE must be a number from 0 to 255\n");
    return 1;
  }
  std::FILE* screen_file = nullptr;
  // An empty path counts as unset, leaving screen_file null; "a" keeps what the file already
  // holds.
  if (const char* path = std::getenv("QUELBY_SCREEN"); path != nullptr && *path != '\0') {
    screen_file = std::fopen(path, "ae");
    if (screen_file == nullptr) {
      std::fprintf(stderr, "quelby: cannot write the screen file %s: %s\n", path,
                   std::strerror(errno));
      return 1;
    }
  }
  static HeadlessMachine headless(*mode, ImageDrives::from_environment(), screen_file);
  install(&headless);
  program(args);
  end_program(0);
}

}  // namespace platform
