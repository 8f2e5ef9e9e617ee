// Other runs of this program: each a process of its own, its standard output and error
// read through pipes while up to N run at once, handed back in order.
#include "programs.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace platform::programs {
namespace {

using Clock = std::chrono::steady_clock;

// The progress is told at most this often.
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

// What names one disk: a block device by its device number, a file by its inode, so that
// two names of one file are one disk.
struct DiskIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
  bool operator==(const DiskIdentity& o) const {
    return known && o.known && device == o.device && inode == o.inode;
  }
};

DiskIdentity identity_of(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    return {};
  }
  if (S_ISBLK(st.st_mode)) {
    return {st.st_rdev, 0, true};
  }
  return {st.st_dev, st.st_ino, true};
}

struct Child {
  std::size_t index = 0;
  pid_t pid = -1;
  int out = -1;  // the read ends of its standard output and error; -1 once at their end
  int err = -1;
  ProgramResult result;
};

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

ProgramMain the_program = nullptr;

// Starts `run` as a child of its own, standard input from /dev/null, standard output and
// error into pipes; false with `why` when it could not be started. The child is a fork of
// this process that runs the program again from its start, without loading it anew: the
// program's run begins by setting all its state afresh. `others` are the pipes of the
// runs under way, which the child has no business holding.
bool start(const ProgramRun& run, const std::vector<int>& others, Child& child, std::string& why) {
  if (the_program == nullptr) {
    why = "no program to run";
    return false;
  }
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    why = std::string("cannot make a pipe: ") + std::strerror(errno);
    close_fd(out[0]);
    close_fd(out[1]);
    return false;
  }
  // What this process holds in its buffers is written once, by itself.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool placed = null >= 0 && ::dup2(null, STDIN_FILENO) == STDIN_FILENO &&
                        ::dup2(out[1], STDOUT_FILENO) == STDOUT_FILENO &&
                        ::dup2(err[1], STDERR_FILENO) == STDERR_FILENO;
    for (const int fd : {null, out[0], out[1], err[0], err[1]}) {
      if (fd > STDERR_FILENO) {
        ::close(fd);
      }
    }
    for (const int fd : others) {
      ::close(fd);
    }
    if (!placed) {
      ::_exit(8);
    }
    // A run starts as one from a shell would: no signal held.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    the_program(run.args);
    ::_exit(8);  // the program ends through end_program, never by returning
  }
  close_fd(out[1]);
  close_fd(err[1]);
  if (pid < 0) {
    why = std::string("cannot start a process: ") + std::strerror(errno);
    close_fd(out[0]);
    close_fd(err[0]);
    return false;
  }
  child.pid = pid;
  child.out = out[0];
  child.err = err[0];
  return true;
}

// Reads what `fd` holds into `into`; closes it at its end.
void drain(int& fd, std::string& into) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close_fd(fd);
  }
}

// The exit of a child whose output has ended.
void reap(Child& child) {
  int wait_status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(child.pid, &wait_status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    child.result.status = 8;
    child.result.error = std::string("cannot wait for the run: ") + std::strerror(errno);
  } else if (WIFSIGNALED(wait_status)) {
    child.result.status = 8;
    child.result.signal = WTERMSIG(wait_status);
  } else {
    child.result.status = WEXITSTATUS(wait_status);
  }
}

}  // namespace

void set_program(ProgramMain program) { the_program = program; }

void run(const std::vector<ProgramRun>& runs, unsigned jobs, ProgramRunWatcher& watcher) {
  const std::size_t n = runs.size();
  const std::size_t at_once = std::max(1U, jobs);
  std::vector<DiskIdentity> identities;
  identities.reserve(n);
  for (const ProgramRun& r : runs) {
    identities.push_back(identity_of(r.disk_path));
  }
  std::vector<std::size_t> waiting(n);
  for (std::size_t i = 0; i < n; ++i) {
    waiting[i] = i;
  }
  std::vector<Child> running;
  std::vector<std::optional<ProgramResult>> ended(n);
  std::size_t next_finished = 0;
  std::size_t done = 0;
  const Clock::time_point first = Clock::now();
  Clock::time_point told = first;

  const auto end_of = [&](std::size_t index, ProgramResult result) {
    ++done;
    watcher.ended(index, result);
    ended[index] = std::move(result);
    while (next_finished < n && ended[next_finished].has_value()) {
      ProgramResult r = std::move(*ended[next_finished]);
      ended[next_finished].reset();
      watcher.finished(next_finished, std::move(r));
      ++next_finished;
    }
  };
  // Starts the first waiting runs whose disk no running one has, up to `at_once`.
  const auto start_more = [&]() {
    for (auto it = waiting.begin(); it != waiting.end() && running.size() < at_once;) {
      const std::size_t index = *it;
      const bool busy = std::any_of(running.begin(), running.end(), [&](const Child& c) {
        return identities[c.index] == identities[index];
      });
      if (busy) {
        ++it;
        continue;
      }
      it = waiting.erase(it);
      Child child;
      child.index = index;
      std::string why;
      std::vector<int> others;
      for (const Child& c : running) {
        others.push_back(c.out);
        others.push_back(c.err);
      }
      if (start(runs[index], others, child, why)) {
        running.push_back(std::move(child));
      } else {
        ProgramResult failed;
        failed.status = 8;
        failed.error = why;
        end_of(index, std::move(failed));
      }
    }
  };

  start_more();
  std::vector<pollfd> fds;
  while (!running.empty()) {
    fds.clear();
    for (const Child& c : running) {
      for (const int fd : {c.out, c.err}) {
        if (fd >= 0) {
          fds.push_back({fd, POLLIN, 0});
        }
      }
    }
    const auto until_told = std::chrono::duration_cast<std::chrono::milliseconds>(
        told + kProgressPeriod - Clock::now());
    const int timeout = static_cast<int>(std::clamp<int64_t>(until_told.count(), 0, 100));
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) {
        continue;
      }
      for (Child& c : running) {
        if (c.out == p.fd) {
          drain(c.out, c.result.out);
        } else if (c.err == p.fd) {
          drain(c.err, c.result.err);
        }
      }
    }
    for (auto it = running.begin(); it != running.end();) {
      if (it->out >= 0 || it->err >= 0) {
        ++it;
        continue;
      }
      reap(*it);
      const std::size_t index = it->index;
      ProgramResult result = std::move(it->result);
      it = running.erase(it);
      end_of(index, std::move(result));
    }
    start_more();
    const Clock::time_point now = Clock::now();
    if (now - told >= kProgressPeriod && !running.empty()) {
      told = now;
      watcher.progress(done, std::chrono::duration<double>(now - first).count());
    }
  }
  // poll itself failed: what still runs is waited for, its output as far as it came.
  for (Child& c : running) {
    close_fd(c.out);
    close_fd(c.err);
    reap(c);
    end_of(c.index, std::move(c.result));
  }
}

unsigned processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1U;
}

bool error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

void progress_line(std::string_view text) {
  std::fflush(stdout);
  std::fputs("\r\033[K", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform::programs
