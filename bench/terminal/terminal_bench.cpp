// What the terminal costs: the program runs in a pseudo-terminal of 80x25, and of 80x24
// (the page without its title row), on a 1.44 MB image, and this prints, as medians over
// several runs, the bytes the terminal receives and the time to the last of them for the
// first screen and for single keys, the peak memory of the program, and the processor
// time it uses while it waits for a key.
//
//   terminal_bench QUELBY [RUNS] [VOLUME...]   (TERM for the program: QUELBY_BENCH_TERM,
//                                               default xterm-256color; its COLORTERM:
//                                               QUELBY_BENCH_COLORTERM, default none)
//
// Each VOLUME (a FAT16 or FAT32 image, e.g. from bench/volumes/make_volume) is measured the
// same way after the floppies, with End, Home, F8 (over the whole FAT when the copies agree)
// and F6 (every byte compared) too, and headless: start to exit, and F8 and F6 a key each.
//
// Where vbindiff, dhex or hexedit are installed, the same keys go to them too and the
// ratios are printed. Run by hand: the figures depend on the machine.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 25;
constexpr int kTitlelessRows = 24;
constexpr int kCols = 80;
constexpr int kQuietMs = 100;  // longer than any pause inside one screen update
constexpr int kIdleSeconds = 5;

// Keys as xterm sends them.
// Cursor keys as a terminal sends them once a curses program has turned on its keypad
// mode, as every program measured here does.
constexpr const char* kRight = "\x1bOC";
constexpr const char* kDown = "\x1bOB";
constexpr const char* kPgDn = "\x1b[6~";
constexpr const char* kF1 = "\x1bOP";
constexpr const char* kClose = " ";  // any key closes the help window
constexpr const char* kEsc = "\x1b";
constexpr const char* kEnd = "\x1bOF";
constexpr const char* kHome = "\x1bOH";
constexpr const char* kF6 = "\x1b[17~";
constexpr const char* kF8 = "\x1b[19~";

// Sets FAT12 entry `cluster` of the FAT at `fat` to `value`: entries are 12 bits, two to
// three bytes, the even one first.
void set_entry(uint8_t* fat, int cluster, int value) {
  uint8_t* at = fat + cluster * 3 / 2;
  if (cluster % 2 == 0) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>((at[1] & 0xF0) | ((value >> 8) & 0x0F));
  } else {
    at[0] = static_cast<uint8_t>((at[0] & 0x0F) | ((value & 0x0F) << 4));
    at[1] = static_cast<uint8_t>((value >> 4) & 0xFF);
  }
}

// A 1.44 MB FAT12 image whose files lie in chains of consecutive clusters, as a disk
// written once and never fragmented has them: a nearly full one uses 95% of its 2847
// clusters, a mostly empty one a few dozen.
std::vector<uint8_t> make_image(bool nearly_full) {
  std::vector<uint8_t> image(1474560, 0);
  const uint8_t boot[] = {0xEB, 0x3C, 0x90};
  std::memcpy(image.data(), boot, sizeof boot);
  auto put16 = [&](std::size_t at, uint16_t v) {
    image[at] = static_cast<uint8_t>(v & 0xFF);
    image[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(11, 512);
  image[13] = 1;
  put16(14, 1);
  image[16] = 2;
  put16(17, 224);
  put16(19, 2880);
  image[21] = 0xF0;
  put16(22, 9);
  put16(24, 18);
  put16(26, 2);
  image[510] = 0x55;
  image[511] = 0xAA;
  constexpr int kClusters = 2847;
  const int used = nearly_full ? kClusters * 95 / 100 : 40;
  for (int copy = 0; copy < 2; ++copy) {
    uint8_t* fat = image.data() + (1 + static_cast<std::size_t>(copy) * 9) * 512;
    fat[0] = 0xF0;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
    uint32_t seed = 12345;
    int cluster = 2;
    while (cluster < 2 + used) {
      seed = seed * 1103515245 + 12345;
      const int length = std::min(1 + static_cast<int>((seed >> 16) % 24), 2 + used - cluster);
      for (int i = 0; i < length - 1; ++i) {
        set_entry(fat, cluster + i, cluster + i + 1);
      }
      set_entry(fat, cluster + length - 1, 0xFFF);
      cluster += length;
    }
  }
  return image;
}

struct Child {
  pid_t pid = -1;
  int master = -1;
  Clock::time_point started;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int rows = kRows) {
  Child child;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = kCols;
  child.started = Clock::now();
  child.pid = ::forkpty(&child.master, nullptr, nullptr, &size);
  if (child.pid == 0) {
    for (const std::string& e : env) {
      ::putenv(const_cast<char*>(e.c_str()));
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return child;
}

struct Burst {
  std::size_t bytes = 0;
  double ms = 0;  // to the last byte
};

// Reads until the terminal has been quiet for kQuietMs.
Burst read_burst(const Child& child, Clock::time_point since) {
  Burst burst;
  Clock::time_point last = since;
  char buffer[65536];
  while (true) {
    pollfd p{child.master, POLLIN, 0};
    if (::poll(&p, 1, kQuietMs) <= 0) {
      break;
    }
    const ssize_t n = ::read(child.master, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    burst.bytes += static_cast<std::size_t>(n);
    last = Clock::now();
  }
  burst.ms = std::chrono::duration<double, std::milli>(last - since).count();
  return burst;
}

Burst key(const Child& child, const std::string& bytes) {
  const Clock::time_point sent = Clock::now();
  if (::write(child.master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    return {};
  }
  return read_burst(child, sent);
}

std::optional<long> status_field_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return std::nullopt;
}

// Processor time the process has used, in nanoseconds (the scheduler's own count).
std::optional<double> cpu_ns(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  if (in >> ns) {
    return ns;
  }
  return std::nullopt;
}

void finish(Child& child, const std::string& quit) {
  if (!quit.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(child.master, quit.data(), quit.size());
    read_burst(child, Clock::now());
  }
  int status = 0;
  if (::waitpid(child.pid, &status, WNOHANG) == 0) {
    ::kill(child.pid, SIGTERM);
    ::waitpid(child.pid, &status, 0);
  }
  ::close(child.master);
}

// One run from start to end: the time to the first full screen plus the time from the
// quit key until the program has closed the terminal (the quiet wait that tells the first
// screen is whole is not counted).
std::optional<double> start_to_exit(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env, const std::string& quit) {
  Child child = spawn(argv, env);
  const Burst first = read_burst(child, child.started);
  std::optional<double> ms;
  const Clock::time_point sent = Clock::now();
  if (::write(child.master, quit.data(), quit.size()) == static_cast<ssize_t>(quit.size())) {
    char buffer[65536];
    while (true) {
      pollfd p{child.master, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) {
        break;  // still running: not counted
      }
      if (::read(child.master, buffer, sizeof buffer) <= 0) {
        ms = first.ms + std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        break;
      }
    }
  }
  finish(child, "");
  return ms;
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Samples of bytes and milliseconds per measurement.
struct Samples {
  std::vector<double> bytes;
  std::vector<double> ms;
  void add(const Burst& b) {
    bytes.push_back(static_cast<double>(b.bytes));
    ms.push_back(b.ms);
  }
};

using Results = std::map<std::string, Samples>;

const char* const kOrder[] = {
    "first full screen",
    "Right inside the window",
    "Down inside the window",
    "Down that scrolls",
    "PgDn",
    "F1 (help opens)",
    "closing key (help closes)",
    "End",
    "Home",
    "F8 (to the next difference)",
    "F6 (every byte compared)",
    "closing key (F6 closes)",
};

std::vector<std::string> quelby_env(const std::string& image, const std::string& term) {
  // COLORTERM=truecolor draws in 24-bit colour, with longer sequences.
  const char* colorterm = std::getenv("QUELBY_BENCH_COLORTERM");
  return {"QUELBY_DRIVE_A=" + image,
          "QUELBY_DRIVE_B=/nonexistent",
          "TERM=" + term,
          "LC_ALL=C.UTF-8",
          "ESCDELAY=25",
          std::string("COLORTERM=") + (colorterm != nullptr ? colorterm : "")};
}

// One run of quelby on a terminal of `rows` rows: the first screen, then the keys, each
// measured on its own.
void run_quelby(const std::string& binary, const std::string& image, const std::string& term,
                int rows, bool measure_idle, Results& results, std::vector<double>& hwm_kb,
                std::vector<double>& idle_ms) {
  Child child = spawn({binary, "A:"}, quelby_env(image, term), rows);
  results["first full screen"].add(read_burst(child, child.started));
  if (measure_idle) {
    const std::optional<double> before = cpu_ns(child.pid);
    ::sleep(kIdleSeconds);
    const std::optional<double> after = cpu_ns(child.pid);
    if (before && after) {
      idle_ms.push_back((*after - *before) / 1e6);
    }
  }
  for (int i = 0; i < 5; ++i) {
    results["Right inside the window"].add(key(child, kRight));
  }
  // The cursor is on the first of the window's eight lines: seven Downs stay inside it.
  for (int i = 0; i < 7; ++i) {
    results["Down inside the window"].add(key(child, kDown));
  }
  for (int i = 0; i < 5; ++i) {
    results["Down that scrolls"].add(key(child, kDown));
  }
  for (int i = 0; i < 5; ++i) {
    results["PgDn"].add(key(child, kPgDn));
  }
  for (int i = 0; i < 3; ++i) {
    results["F1 (help opens)"].add(key(child, kF1));
    results["closing key (help closes)"].add(key(child, kClose));
  }
  if (const std::optional<long> hwm = status_field_kb(child.pid, "VmHWM")) {
    hwm_kb.push_back(static_cast<double>(*hwm));
  }
  finish(child, kEsc);
}

// The same keys on another program, where it is installed.
struct Other {
  const char* name;
  bool two_files;    // shown the two FAT copies as two files, else the image
  const char* quit;  // the key that ends it
};

bool installed(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The two FAT copies of a 1.44 MB image as files of their own, for a two-file viewer.
std::vector<std::string> fat_copy_files(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  std::vector<std::string> files;
  for (int copy = 1; copy <= 2; ++copy) {
    std::vector<char> fat(9 * 512);
    in.seekg((1 + (copy - 1) * 9) * 512);
    in.read(fat.data(), static_cast<std::streamsize>(fat.size()));
    const std::string path = image + ".fat" + std::to_string(copy);
    std::ofstream(path, std::ios::binary)
        .write(fat.data(), static_cast<std::streamsize>(fat.size()));
    files.push_back(path);
  }
  return files;
}

std::vector<std::string> other_argv(const Other& other, const std::string& image) {
  std::vector<std::string> argv{other.name};
  if (other.two_files) {
    const std::vector<std::string> files = fat_copy_files(image);
    argv.insert(argv.end(), files.begin(), files.end());
  } else {
    argv.push_back(image);
  }
  return argv;
}

void run_other(const Other& other, const std::string& image, const std::string& term,
               Results& results, std::vector<double>& exit_ms) {
  const std::vector<std::string> env{"TERM=" + term, "LC_ALL=C.UTF-8"};
  if (const std::optional<double> ms = start_to_exit(other_argv(other, image), env, other.quit)) {
    exit_ms.push_back(*ms);
  }
  Child child = spawn(other_argv(other, image), env);
  results["first full screen"].add(read_burst(child, child.started));
  for (int i = 0; i < 5; ++i) {
    results["Right inside the window"].add(key(child, kRight));
  }
  for (int i = 0; i < 7; ++i) {
    results["Down inside the window"].add(key(child, kDown));
  }
  for (int i = 0; i < 5; ++i) {
    results["PgDn"].add(key(child, kPgDn));
  }
  finish(child, "");
}

void print(const char* title, const Results& results, const Results* against) {
  std::printf("\n%s\n", title);
  std::printf("  %-28s %10s %12s%s\n", "", "bytes", "ms to last", against ? "   bytes ratio" : "");
  for (const char* name : kOrder) {
    const auto it = results.find(name);
    if (it == results.end()) {
      continue;
    }
    std::printf("  %-28s %10.0f %12.3f", name, median(it->second.bytes), median(it->second.ms));
    if (against != nullptr) {
      const auto other = against->find(name);
      if (other != against->end() && median(other->second.bytes) > 0) {
        std::printf("   %6.2f", median(it->second.bytes) / median(other->second.bytes));
      }
    }
    std::printf("\n");
  }
}

// One run on a volume: the floppy's keys, then End, Home, F8 and F6, each on its own.
void run_quelby_volume(const std::string& binary, const std::string& image, const std::string& term,
                       Results& results, std::vector<double>& hwm_kb) {
  Child child = spawn({binary, "A:"}, quelby_env(image, term), kRows);
  results["first full screen"].add(read_burst(child, child.started));
  for (int i = 0; i < 5; ++i) {
    results["Right inside the window"].add(key(child, kRight));
  }
  for (int i = 0; i < 7; ++i) {
    results["Down inside the window"].add(key(child, kDown));
  }
  for (int i = 0; i < 5; ++i) {
    results["Down that scrolls"].add(key(child, kDown));
  }
  for (int i = 0; i < 5; ++i) {
    results["PgDn"].add(key(child, kPgDn));
  }
  for (int i = 0; i < 3; ++i) {
    results["End"].add(key(child, kEnd));
    results["Home"].add(key(child, kHome));
    results["F8 (to the next difference)"].add(key(child, kF8));
    results["F6 (every byte compared)"].add(key(child, kF6));
    results["closing key (F6 closes)"].add(key(child, kClose));
  }
  if (const std::optional<long> hwm = status_field_kb(child.pid, "VmHWM")) {
    hwm_kb.push_back(static_cast<double>(*hwm));
  }
  finish(child, kEsc);
}

// Milliseconds of one headless run of `script` on `image`, start to exit.
std::optional<double> headless_ms(const std::string& binary, const std::string& image,
                                  const std::string& script) {
  int in[2];
  if (::pipe(in) != 0) {
    return std::nullopt;
  }
  const Clock::time_point started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string drive = "QUELBY_DRIVE_A=" + image;
    ::putenv(const_cast<char*>(drive.c_str()));
    ::execl(binary.c_str(), binary.c_str(), "A:", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  [[maybe_unused]] const ssize_t n = ::write(in[1], script.data(), script.size());
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

std::string repeated(const std::string& keys, int times) {
  std::string script;
  for (int i = 0; i < times; ++i) {
    script += keys;
  }
  return script;
}

void measure_volume(const std::string& binary, const std::string& image, const std::string& term,
                    int runs) {
  Results results;
  std::vector<double> hwm_kb;
  std::vector<double> start_ms;
  std::vector<double> f8_ms;
  std::vector<double> f6_ms;
  constexpr int kKeys = 20;
  for (int run = 0; run < runs; ++run) {
    run_quelby_volume(binary, image, term, results, hwm_kb);
    const std::optional<double> alone = headless_ms(binary, image, "Esc\n");
    const std::optional<double> f8 = headless_ms(binary, image, repeated("F8 ", kKeys) + "Esc\n");
    const std::optional<double> f6 =
        headless_ms(binary, image, repeated("F6 Space ", kKeys) + "Esc\n");
    if (alone && f8 && f6) {
      start_ms.push_back(*alone);
      f8_ms.push_back((*f8 - *alone) / kKeys);
      f6_ms.push_back((*f6 - *alone) / kKeys);
    }
  }
  print(("volume " + image).c_str(), results, nullptr);
  std::printf("  %-28s %10s %12.3f\n", "headless start to exit", "", median(start_ms));
  std::printf("  %-28s %10s %12.3f\n", "headless F8, a key", "", median(f8_ms));
  std::printf("  %-28s %10s %12.3f\n", "headless F6 and Space, a pair", "", median(f6_ms));
  std::printf("  %-28s %8.0f kB\n", "peak memory (VmHWM)", median(hwm_kb));
}

std::string write_image(const std::string& dir, const char* name, bool nearly_full) {
  const std::string path = dir + "/" + name;
  const std::vector<uint8_t> bytes = make_image(nearly_full);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: terminal_bench QUELBY [RUNS]\n");
    return 2;
  }
  const std::string binary = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const char* term_env = std::getenv("QUELBY_BENCH_TERM");
  const std::string term = term_env != nullptr ? term_env : "xterm-256color";
  char dir_template[] = "/tmp/quelby-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const char* colorterm = std::getenv("QUELBY_BENCH_COLORTERM");
  std::printf(
      "quelby terminal benchmark: %d runs, TERM=%s COLORTERM=%s, 80x25 and 80x24, medians\n", runs,
      term.c_str(), colorterm != nullptr ? colorterm : "");

  struct Image {
    const char* title;
    const char* file;
    bool nearly_full;
  };
  const Image kImages[] = {
      {"1.44 MB, mostly empty FAT (40 of 2847 clusters in use)", "empty.img", false},
      {"1.44 MB, nearly full FAT (95% of the clusters in use)", "full.img", true},
  };
  // dhex is left out: on its first start it asks for its key bindings, one by one.
  const Other kOthers[] = {
      {"vbindiff", true, "q"}, {"hexedit", false, "\x18"},  // Ctrl+X
  };
  std::vector<double> hwm_kb;
  std::vector<double> idle_ms;
  for (const Image& image : kImages) {
    Results results;
    Results titleless;  // 80x24
    std::vector<double> exit_ms;
    for (int run = 0; run < runs; ++run) {
      // Each run edits nothing, but starts from a fresh image all the same.
      const std::string path = write_image(dir, image.file, image.nearly_full);
      run_quelby(binary, path, term, kRows, run == 0, results, hwm_kb, idle_ms);
      std::vector<double> unused_kb;
      std::vector<double> unused_ms;
      run_quelby(binary, path, term, kTitlelessRows, false, titleless, unused_kb, unused_ms);
      if (const std::optional<double> ms =
              start_to_exit({binary, "A:"}, quelby_env(path, term), kEsc)) {
        exit_ms.push_back(*ms);
      }
    }
    print(image.title, results, nullptr);
    std::printf("  %-28s %10s %12.3f\n", "start to exit", "", median(exit_ms));
    print("  80x24, and its bytes / 80x25's", titleless, &results);
    for (const Other& other : kOthers) {
      if (!installed(other.name)) {
        std::printf("  (%s is not installed: no comparison)\n", other.name);
        continue;
      }
      Results theirs;
      std::vector<double> their_exit_ms;
      for (int run = 0; run < runs; ++run) {
        run_other(other, write_image(dir, image.file, image.nearly_full), term, theirs,
                  their_exit_ms);
      }
      const std::string title = std::string("  ") + other.name + ", and quelby's bytes / theirs";
      print(title.c_str(), theirs, nullptr);
      std::printf("  %-28s %10s %12.3f\n", "start to exit", "", median(their_exit_ms));
      print("  quelby against it", results, &theirs);
    }
  }
  std::printf("\npeak memory (VmHWM)            %8.0f kB\n", median(hwm_kb));
  std::printf("processor time idle for %d s    %8.3f ms\n", kIdleSeconds, median(idle_ms));
  for (int i = 3; i < argc; ++i) {
    measure_volume(binary, argv[i], term, runs);
  }
  std::remove((dir + "/empty.img").c_str());
  std::remove((dir + "/full.img").c_str());
  ::rmdir(dir.c_str());
  return 0;
}
