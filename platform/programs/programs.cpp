// Other runs of this program: each a process of its own, forked by one of N workers, its
// standard output and error read through pipes while up to N run at once, handed back in
// order.
#include "programs.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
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
  std::size_t worker = 0;  // the worker that started it
  int out = -1;            // the read ends of its standard output and error; -1 once at their end
  int err = -1;
  bool exited = false;  // its worker has told how it ended
  ProgramResult result;
};

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

ProgramMain the_program = nullptr;

// A worker is a process forked once, before the runs, that forks the run of each disk it
// is handed and tells how that run ended. Forking a run costs the kernel a copy of the
// process's page tables; with the workers, N processes share that work instead of one
// parent doing it for every disk. The parent hands over a run's index (the worker holds
// the runs already, as a copy of the parent) with the write ends of the run's pipes; the
// worker answers with the index and how the run ended.
struct Order {
  uint64_t index = 0;
};
enum class EndKind : uint32_t { kExited, kSignalled, kNotStarted, kNotWaited };
struct Answer {
  uint64_t index = 0;
  EndKind kind = EndKind::kExited;
  int32_t value = 0;  // the exit status, the signal, or the errno of the failed call
};

struct Worker {
  pid_t pid = -1;
  int socket = -1;  // -1 once it is gone
  bool busy = false;
};

// Sends `order` with the descriptors `out` and `err`; false when the worker is gone.
bool send_order(int socket, const Order& order, int out, int err) {
  iovec part{const_cast<Order*>(&order), sizeof order};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(2 * sizeof(int));
  const int fds[2] = {out, err};
  std::memcpy(CMSG_DATA(header), fds, sizeof fds);
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof order);
}

// The next order and its two descriptors; false at the parent's end (or when what came
// is not an order, which only a parent gone wrong could send).
bool receive_order(int socket, Order& order, int& out, int& err) {
  iovec part{&order, sizeof order};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = 0;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  out = -1;
  err = -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header != nullptr && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
      header->cmsg_len == CMSG_LEN(2 * sizeof(int))) {
    int fds[2];
    std::memcpy(fds, CMSG_DATA(header), sizeof fds);
    out = fds[0];
    err = fds[1];
  }
  if (got != static_cast<ssize_t>(sizeof order) || out < 0 || err < 0) {
    close_fd(out);
    close_fd(err);
    return false;
  }
  return true;
}

// The run of `run` in a process of its own, its standard input /dev/null, its output and
// error `out` and `err`: a fork of the worker that runs the program again from its start,
// without loading it anew, since the program's run begins by setting all its state afresh.
[[noreturn]] void be_run(const ProgramRun& run, int socket, int out, int err) {
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const bool placed = null >= 0 && ::dup2(null, STDIN_FILENO) == STDIN_FILENO &&
                      ::dup2(out, STDOUT_FILENO) == STDOUT_FILENO &&
                      ::dup2(err, STDERR_FILENO) == STDERR_FILENO;
  for (const int fd : {null, out, err, socket}) {
    if (fd > STDERR_FILENO) {
      ::close(fd);
    }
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

// A run forked before its disk is known, waiting for its order, so that the fork is made
// while the worker's previous run goes on (waiting for its syncs, say) rather than after.
struct Spare {
  pid_t pid = -1;
  int socket = -1;
};

Spare fork_spare(const std::vector<ProgramRun>& runs, int worker_socket) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::close(worker_socket);
    Order order;
    int out = -1;
    int err = -1;
    if (!receive_order(ends[1], order, out, err) || order.index >= runs.size()) {
      ::_exit(0);
    }
    be_run(runs[order.index], ends[1], out, err);
  }
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return {};
  }
  return {pid, ends[0]};
}

// Ends a spare that got no order.
void drop_spare(Spare& spare) {
  if (spare.pid > 0) {
    close_fd(spare.socket);
    while (::waitpid(spare.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  spare = {};
}

[[noreturn]] void be_worker(const std::vector<ProgramRun>& runs, int socket) {
  Order order;
  int out = -1;
  int err = -1;
  Spare spare = fork_spare(runs, socket);
  while (receive_order(socket, order, out, err)) {
    Answer answer;
    answer.index = order.index;
    pid_t pid = -1;
    int fork_errno = EINVAL;
    if (order.index < runs.size()) {
      if (spare.pid > 0 && send_order(spare.socket, order, out, err)) {
        pid = spare.pid;
        close_fd(spare.socket);
        spare = {};
      } else {
        drop_spare(spare);
        pid = ::fork();
        if (pid == 0) {
          be_run(runs[order.index], socket, out, err);
        }
        fork_errno = errno;
      }
    }
    close_fd(out);
    close_fd(err);
    if (pid > 0) {
      spare = fork_spare(runs, socket);
    }
    if (pid < 0) {
      answer.kind = EndKind::kNotStarted;
      answer.value = fork_errno;
    } else {
      int wait_status = 0;
      pid_t got = 0;
      do {
        got = ::waitpid(pid, &wait_status, 0);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        answer.kind = EndKind::kNotWaited;
        answer.value = errno;
      } else if (WIFSIGNALED(wait_status)) {
        answer.kind = EndKind::kSignalled;
        answer.value = WTERMSIG(wait_status);
      } else {
        answer.kind = EndKind::kExited;
        answer.value = WEXITSTATUS(wait_status);
      }
    }
    ssize_t sent = 0;
    do {
      sent = ::send(socket, &answer, sizeof answer, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof answer)) {
      break;
    }
  }
  drop_spare(spare);
  ::_exit(0);
}

// Starts a worker; false with `why` when it could not be. `others` are the descriptors of
// the parent's that the worker has no business holding (other workers' sockets, pipes of
// the runs under way), which a run would otherwise keep open.
bool start_worker(const std::vector<ProgramRun>& runs, const std::vector<int>& others,
                  Worker& worker, std::string& why) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    why = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  // What this process holds in its buffers is written once, by itself.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    for (const int fd : others) {
      ::close(fd);
    }
    be_worker(runs, ends[1]);
  }
  ::close(ends[1]);
  if (pid < 0) {
    why = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(ends[0]);
    return false;
  }
  worker.pid = pid;
  worker.socket = ends[0];
  worker.busy = false;
  return true;
}

// Ends `worker`: its socket closed, which ends it, and its exit waited for.
void stop_worker(Worker& worker) {
  close_fd(worker.socket);
  if (worker.pid > 0) {
    while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
  }
  worker.busy = false;
}

// Hands `run` to `worker` with the pipes it writes to, filling `child`; false with `why`
// when it could not: no pipe, or the worker gone (then `worker_gone`).
bool hand_over(Worker& worker, std::size_t index, Child& child, std::string& why,
               bool& worker_gone) {
  worker_gone = false;
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    why = std::string("cannot make a pipe: ") + std::strerror(errno);
    close_fd(out[0]);
    close_fd(out[1]);
    return false;
  }
  const bool sent = send_order(worker.socket, Order{index}, out[1], err[1]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (!sent) {
    close_fd(out[0]);
    close_fd(err[0]);
    worker_gone = true;
    return false;
  }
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

// How a run ended, from its worker's answer.
void take_answer(const Answer& answer, ProgramResult& result) {
  switch (answer.kind) {
    case EndKind::kExited:
      result.status = answer.value;
      break;
    case EndKind::kSignalled:
      result.status = 8;
      result.signal = answer.value;
      break;
    case EndKind::kNotStarted:
      result.status = 8;
      result.error = std::string("cannot start a process: ") + std::strerror(answer.value);
      break;
    case EndKind::kNotWaited:
      result.status = 8;
      result.error = std::string("cannot wait for the run: ") + std::strerror(answer.value);
      break;
  }
}

}  // namespace

void set_program(ProgramMain program) { the_program = program; }

void run(const std::vector<ProgramRun>& runs, unsigned jobs, ProgramRunWatcher& watcher) {
  const std::size_t n = runs.size();
  const std::size_t at_once =
      std::min<std::size_t>(std::max(1U, jobs), std::max<std::size_t>(n, 1));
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
  // Started as the first runs need them, and again in the place of one that died.
  std::vector<Worker> workers(at_once);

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
  // The descriptors a worker started now must not keep: every other one's socket, every
  // running run's pipes.
  const auto held_here = [&]() {
    std::vector<int> fds;
    for (const Worker& w : workers) {
      if (w.socket >= 0) {
        fds.push_back(w.socket);
      }
    }
    for (const Child& c : running) {
      for (const int fd : {c.out, c.err}) {
        if (fd >= 0) {
          fds.push_back(fd);
        }
      }
    }
    return fds;
  };
  // An idle worker, started anew where one is gone; nullptr with `why` when none can be.
  const auto idle_worker = [&](std::string& why) -> Worker* {
    for (Worker& w : workers) {
      if (w.socket >= 0 && !w.busy) {
        return &w;
      }
    }
    for (Worker& w : workers) {
      if (w.socket < 0 && w.pid < 0) {
        return start_worker(runs, held_here(), w, why) ? &w : nullptr;
      }
    }
    why = "no process to run it";
    return nullptr;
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
      std::string why = the_program == nullptr ? "no program to run" : "";
      bool started = false;
      // A worker that died between runs is started anew, once.
      for (int attempt = 0; why.empty() && !started && attempt < 2; ++attempt) {
        Worker* worker = idle_worker(why);
        if (worker == nullptr) {
          break;
        }
        bool gone = false;
        started = hand_over(*worker, index, child, why, gone);
        if (started) {
          worker->busy = true;
          child.worker = static_cast<std::size_t>(worker - workers.data());
        } else if (gone) {
          stop_worker(*worker);
          if (attempt == 1) {
            why = "cannot hand the run to its process";
          }
        }
      }
      if (started) {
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
    for (const Worker& w : workers) {
      if (w.socket >= 0 && w.busy) {
        fds.push_back({w.socket, POLLIN, 0});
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
      for (std::size_t w = 0; w < workers.size(); ++w) {
        Worker& worker = workers[w];
        if (worker.socket != p.fd) {
          continue;
        }
        Answer answer;
        ssize_t got = 0;
        do {
          got = ::recv(worker.socket, &answer, sizeof answer, 0);
        } while (got < 0 && errno == EINTR);
        const auto mine = std::find_if(running.begin(), running.end(),
                                       [&](const Child& c) { return c.worker == w && !c.exited; });
        if (got == static_cast<ssize_t>(sizeof answer) && mine != running.end() &&
            answer.index == mine->index) {
          take_answer(answer, mine->result);
          mine->exited = true;
          worker.busy = false;
        } else {
          // The worker is gone with the run it had: that run's output is still read to
          // its end, but how it ended is not known.
          stop_worker(worker);
          if (mine != running.end()) {
            mine->exited = true;
            mine->result.status = 8;
            mine->result.error = "the process that ran it ended";
          }
        }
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
      if (it->out >= 0 || it->err >= 0 || !it->exited) {
        ++it;
        continue;
      }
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
  // poll itself failed: what still runs is given up, its output as far as it came.
  for (Child& c : running) {
    close_fd(c.out);
    close_fd(c.err);
    if (!c.exited) {
      c.result.status = 8;
      c.result.error = "cannot wait for the run: " + std::string(std::strerror(errno));
    }
    end_of(c.index, std::move(c.result));
  }
  for (Worker& w : workers) {
    stop_worker(w);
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
