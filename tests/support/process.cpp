/*
 * Runs programs as child processes for the tests and gives back their output and exit status,
 * along with helpers for tools, temporary directories and files. run_process lays the caller's
 * variables over the current environment, spawns the child on three pipes, feeds it input while
 * collecting its outputs, and waits for it only after they have ended. run_quelby does the same
 * for the binary under test.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fixture {

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          const Descriptors& descriptors) {
  // A program that ends before reading all its input must not take the test with it.
  ::signal(SIGPIPE, SIG_IGN);
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  // An empty value removes the variable from the child's environment instead of setting it to
  // nothing.
  for (const auto& [name, value] : env) {
    if (value.empty()) {
      vars.erase(name);
    } else {
      vars[name] = value;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : vars) {
    std::string entry = name;
    entry += '=';
    entry += value;
    env_strings.push_back(std::move(entry));
  }
  // The pointers are taken only once env_strings is complete: growing it could move the strings
  // and leave them dangling. The same holds for argv below, and both lists must outlive the spawn.
  std::vector<char*> envp;
  for (std::string& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings;
  // QUELBY_TEST_WRAPPER runs the program under a checker (valgrind): its words go first.
  const char* wrapper = std::getenv("QUELBY_TEST_WRAPPER");
  if (wrapper != nullptr && program == QUELBY_BINARY) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) {
      argv_strings.push_back(word);
    }
  }
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  int in[2];
  int out[2];
  int err[2];
  // Close-on-exec keeps these ends out of children that other threads spawn meanwhile; the dup2 in
  // the child makes copies without the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int ends[3] = {in[0], out[1], err[1]};
  for (int fd = 0; fd < 3; ++fd) {
    if (descriptors.closed[static_cast<std::size_t>(fd)]) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_adddup2(&actions, ends[fd], fd);
    }
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The cases of a table may run side by side: a child takes none of the files another
  // case has open meanwhile (a script still open for writing in a child cannot be run).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  if (descriptors.output_unread) {
    // Every write to standard output then fails with EPIPE, whenever it comes.
    ::close(out[0]);
  }
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so rc and not errno goes to strerror.
  const int rc =
      posix_spawnp(&pid, argv_strings[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's copies of the child's ends are closed next, failed spawn or not; while it held a
  // write end open, its own reads would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  ProcessResult result;
  std::size_t written = 0;
  bool in_open = true;
  // With nothing to send, closing at once lets a child that reads its input see the end.
  if (input.empty()) {
    ::close(in[1]);
    in_open = false;
  }
  bool out_open = !descriptors.output_unread;
  bool err_open = true;
  // Both outputs are read as they come, so a child that fills one pipe is not stuck while the test
  // waits on the other. poll skips entries whose descriptor is -1.
  while (out_open || err_open) {
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0},
                     {in_open ? in[1] : -1, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      continue;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can come without POLLIN when the writer has gone; the read then returns 0 and this
      // output counts as ended.
      if ((fds[i].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          (i == 0 ? out_open : err_open) = false;
          fds[i].fd = -1;
        } else {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
    // POLLERR means the child's reading end is gone: the write fails and the rest of the input is
    // dropped.
    if (in_open && (fds[2].revents & (POLLOUT | POLLERR)) != 0) {
      const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      }
      if (n <= 0 || written == input.size()) {
        ::close(in[1]);
        in_open = false;
      }
    }
  }
  if (in_open) {
    ::close(in[1]);
  }
  if (!descriptors.output_unread) {
    ::close(out[0]);
  }
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal counts as in a shell: SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult run_quelby(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input) {
  return run_process(QUELBY_BINARY, args, env, input);
}

// The PATH directories come first, then two system ones that a user's PATH may lack; an empty
// entry is skipped, not taken as the current directory.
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

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quelby-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
}

TempDir::~TempDir() {
  // The error code form is used so that a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string TempDir::path(const std::string& name) const {
  return name.empty() ? dir_ : dir_ + "/" + name;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  // In one read: a volume's image is tens of megabytes, too many to take a character at a
  // time in the sanitizers' builds. A file that is not regular (a pipe) is read as text.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || !std::filesystem::is_regular_file(path)) {
    const std::string bytes = read_text(path);
    return {bytes.begin(), bytes.end()};
  }
  std::vector<uint8_t> bytes(size);
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // Opening for writing empties a file that is already there, so nothing of a longer old one
  // remains.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fixture
