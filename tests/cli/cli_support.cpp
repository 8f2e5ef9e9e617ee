#include "cli_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace cli {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Splits UTF-8 text into its characters, each as the bytes that encode it.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    if (lead >= 0xF0) {
      n = 4;
    } else if (lead >= 0xE0) {
      n = 3;
    } else if (lead >= 0xC0) {
      n = 2;
    }
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quelby-cli-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Outcome run(const TempDir& dir, const std::vector<std::string>& argv, const std::string& input,
            const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> vars = {
      {"QUELBY_DRIVE_A", (dir / "no-drive-a").string()},
      {"QUELBY_DRIVE_B", (dir / "no-drive-b").string()},
  };
  for (const auto& [name, value] : env) {
    vars[name] = value;
  }
  std::vector<std::string> envp_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (!starts_with(entry, "QUELBY_") && !starts_with(entry, "NO_COLOR=")) {
      envp_text.push_back(entry);
    }
  }
  for (const auto& [name, value] : vars) {
    std::string entry = name;
    entry += "=";
    entry += value;
    envp_text.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : envp_text) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = argv;
  std::vector<char*> args;
  for (std::string& a : argv_text) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);

  const std::filesystem::path in_path = dir / ".stdin";
  const std::filesystem::path out_path = dir / ".stdout";
  const std::filesystem::path err_path = dir / ".stderr";
  spit(in_path, input);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    // A run that hangs is ended by the alarm, which outlives exec, and shows as 128 + 14.
    ::alarm(120);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }
  Outcome outcome;
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  return outcome;
}

Outcome quelby(const TempDir& dir, const std::vector<std::string>& args, const std::string& keys,
               const std::filesystem::path& image) {
  std::vector<std::string> argv = {QUELBY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(dir, argv, keys, {{"QUELBY_DRIVE_A", image.string()}});
}

std::optional<std::string> find_tool(const std::string& name) {
  std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin";
  std::istringstream in(dirs);
  std::string d;
  while (std::getline(in, d, ':')) {
    if (d.empty()) {
      continue;
    }
    const std::filesystem::path candidate = std::filesystem::path(d) / name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return std::nullopt;
}

Outcome make_floppy(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(QUELBY_SOURCE_DIR) + "/scripts/make-floppy"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(dir, argv, "");
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  const std::string bytes = slurp(path);
  return {bytes.begin(), bytes.end()};
}

Layout layout_of(const std::vector<uint8_t>& image) {
  if (image.size() < 512) {
    throw std::runtime_error("no boot sector");
  }
  auto word = [&image](std::size_t at) {
    return static_cast<std::size_t>(image[at] | (image[at + 1] << 8));
  };
  Layout l;
  l.bytes_per_sector = word(11);
  l.reserved_sectors = word(14);
  l.fats = image[16];
  l.sectors_per_fat = word(22);
  return l;
}

std::vector<uint8_t> fat_copy(const std::vector<uint8_t>& image, int copy) {
  const Layout l = layout_of(image);
  const std::size_t at = l.fat_offset(copy);
  if (at + l.fat_bytes() > image.size()) {
    throw std::runtime_error("FAT copy past the end of the image");
  }
  return {image.begin() + static_cast<std::ptrdiff_t>(at),
          image.begin() + static_cast<std::ptrdiff_t>(at + l.fat_bytes())};
}

std::string Screen::text(int row, int first, int last) const {
  const std::vector<std::string> cells = characters(rows.at(static_cast<std::size_t>(row - 1)));
  std::string out;
  for (int col = first; col <= last && col <= static_cast<int>(cells.size()); ++col) {
    out += cells[static_cast<std::size_t>(col - 1)];
  }
  return out;
}

std::vector<Screen> read_screens(const std::filesystem::path& path) {
  std::istringstream in(slurp(path));
  std::vector<Screen> screens;
  std::string line;
  while (std::getline(in, line)) {
    if (!starts_with(line, "screen ")) {
      throw std::runtime_error("screen file: expected a screen header, got: " + line);
    }
    Screen s;
    s.header = line;
    for (int i = 0; i < 25 && std::getline(in, line); ++i) {
      s.rows.push_back(line);
    }
    if (!std::getline(in, line) || line != "attributes") {
      throw std::runtime_error("screen file: no attributes after " + s.header);
    }
    for (int i = 0; i < 25 && std::getline(in, line); ++i) {
      s.attributes.push_back(line);
    }
    if (!std::getline(in, s.cursor) || s.rows.size() != 25 || s.attributes.size() != 25) {
      throw std::runtime_error("screen file: " + s.header + " is cut short");
    }
    screens.push_back(s);
  }
  return screens;
}

}  // namespace cli
