// Start-up: choose the machine from the environment and run the program on it.
#include "run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "descriptors.h"
#include "headless_machine.h"
#include "programs.h"
#include "terminal.h"

namespace platform {
namespace {

std::optional<uint8_t> parse_mode(const char* text) {
  if (text == nullptr) {
    return 3;
  }
  const std::string s(text);
  if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int value = std::stoi(s);
  return value <= 255 ? std::optional<uint8_t>(static_cast<uint8_t>(value)) : std::nullopt;
}

}  // namespace

int run(int argc, char** argv, ProgramMain program) {
  if (!ensure_standard_descriptors()) {
    // Nothing else is open yet, so standard error is either itself or closed.
    std::fprintf(stderr, "quelby: cannot open /dev/null: %s\n", std::strerror(errno));
    return 1;
  }
  // Several disks in one run are each a fork of this process running `program` again.
  programs::set_program(program);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  if (::isatty(STDIN_FILENO) == 1) {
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
  // A closed pipe on standard output is a write error, reported at the end, not a death.
  ::signal(SIGPIPE, SIG_IGN);
  std::FILE* screen_file = nullptr;
  std::string screen_path;
  if (const char* path = std::getenv("QUELBY_SCREEN"); path != nullptr && *path != '\0') {
    screen_path = path;
    const int fd = open_above_standard(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY, 0666);
    screen_file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (screen_file == nullptr) {
      const std::string why = std::strerror(errno);
      if (fd >= 0) {
        ::close(fd);
      }
      std::fprintf(stderr, "quelby: cannot write the screen file %s: %s\n", printable(path).c_str(),
                   why.c_str());
      return 1;
    }
  }
  static HeadlessMachine headless(*mode, ImageDrives::from_environment(), screen_file, screen_path);
  install(&headless);
  program(args);
  end_program(0);
}

}  // namespace platform
