// What the analysis of both FAT copies costs, on disks built in memory: a full 1.44 MB
// disk of many fragmented files, a full 2.88 MB disk whose copy 2 is damaged all over
// (loops, cross-links, cut chains), and a tree nested as deep as the disk allows with a
// long name at every level. Prints, as medians over many runs, the time per analysis,
// per cluster, analyses per second, and the directory sectors read per analysis.
//
// Then a hostile disk: every cluster of a 1.44 MB disk a directory inside the one before
// (2847 deep), each named by 169 characters, and copy 2 free all over, so that every
// directory has a problem and every entry differs. For it: the analysis's time and peak
// heap, and, given the program, the time, peak memory and bytes of `quelby --check` and
// `quelby --check --json` on it as an image file (targets: under 1 s and 64 MB each).
//
//   analysis_bench [RUNS [QUELBY]]      (default 200 runs)
//
// Run by hand on an optimised build: the figures depend on the machine.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fat.h"

namespace {

// Heap bytes held (as malloc_usable_size counts them) and their peak since the last reset,
// for the analysis's memory.
std::size_t heap_in_use = 0;
std::size_t heap_peak = 0;

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  heap_in_use += malloc_usable_size(p);
  heap_peak = std::max(heap_peak, heap_in_use);
  return p;
}

void operator delete(void* p) noexcept {
  if (p != nullptr) {
    heap_in_use -= malloc_usable_size(p);
    std::free(p);
  }
}

void operator delete(void* p, std::size_t /*size*/) noexcept { operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;

// A disk image in memory with the standard figures of its size.
struct Disk {
  std::vector<uint8_t> bytes;
  fat::BootLayout layout;
  uint32_t next_slot = 0;  // root directory entries used

  Disk(uint16_t total, uint8_t sectors_per_cluster, uint16_t root_entries, uint16_t per_fat,
       uint8_t media) {
    bytes.assign(std::size_t{total} * 512, 0);
    auto put16 = [this](std::size_t at, uint16_t v) {
      bytes[at] = static_cast<uint8_t>(v);
      bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(11, 512);
    bytes[13] = sectors_per_cluster;
    put16(14, 1);
    bytes[16] = 2;
    put16(17, root_entries);
    put16(19, total);
    bytes[21] = media;
    put16(22, per_fat);
    layout = fat::read_layout(std::span<const uint8_t, 512>(bytes.data(), 512)).layout;
    set_both(0, static_cast<uint16_t>(0xF00 | media));
    set_both(1, 0xFFF);
  }

  std::span<uint8_t> fat(int copy) {
    return {bytes.data() + std::size_t{layout.fat_sector(copy)} * 512, layout.fat_bytes};
  }
  void set_both(uint32_t cluster, uint16_t value) {
    fat::set_entry(fat(1), cluster, value);
    fat::set_entry(fat(2), cluster, value);
  }
  uint8_t* cluster_bytes(uint32_t cluster) {
    return bytes.data() + std::size_t{layout.cluster_sector(cluster)} * 512;
  }
  static void put_entry(uint8_t* at, const char* name11, uint8_t attributes, uint16_t cluster,
                        uint32_t size) {
    std::memcpy(at, name11, 11);
    at[11] = attributes;
    at[26] = static_cast<uint8_t>(cluster);
    at[27] = static_cast<uint8_t>(cluster >> 8);
    std::memcpy(at + 28, &size, 4);  // little-endian machines only, as this bench runs on
  }
  void root_entry(const char* name11, uint8_t attributes, uint16_t cluster, uint32_t size) {
    put_entry(bytes.data() + std::size_t{layout.first_root_sector} * 512 + next_slot * 32, name11,
              attributes, cluster, size);
    ++next_slot;
  }

  fat::Analysis analyse(int* reads) {
    const fat::SectorReader reader = [this, reads](uint32_t lba, std::span<uint8_t, 512> out) {
      ++*reads;
      std::memcpy(out.data(), bytes.data() + std::size_t{lba} * 512, 512);
      return true;
    };
    return fat::analyse(layout, fat(1), fat(2), reader);
  }
};

std::string name11(const char* prefix, unsigned n) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%04u TXT", prefix, n % 10000);
  return text;
}

// 1.44 MB, every cluster used: 200 files in the root directory, their clusters dealt out
// in turn so that every chain is in pieces all over the disk.
Disk fragmented_full() {
  Disk d(2880, 1, 224, 9, 0xF0);
  constexpr unsigned kFiles = 200;
  const uint32_t last = d.layout.last_cluster;
  std::vector<std::vector<uint32_t>> chains(kFiles);
  for (uint32_t c = 2; c <= last; ++c) {
    chains[(c - 2) % kFiles].push_back(c);
  }
  for (unsigned f = 0; f < kFiles; ++f) {
    const std::vector<uint32_t>& chain = chains[f];
    for (std::size_t i = 0; i < chain.size(); ++i) {
      d.set_both(chain[i], i + 1 < chain.size() ? static_cast<uint16_t>(chain[i + 1]) : 0xFFF);
    }
    d.root_entry(name11("F", f).c_str(), 0x20, static_cast<uint16_t>(chain[0]),
                 static_cast<uint32_t>(chain.size() * 512));
  }
  return d;
}

// 2.88 MB full in 40 directories of 60 files each, then copy 2 damaged: every fifth file's
// chain cut, looped or cross-linked into its neighbour's.
Disk damaged_full() {
  Disk d(5760, 2, 240, 9, 0xF0);
  const uint32_t last = d.layout.last_cluster;
  uint32_t next = 2;
  std::vector<std::vector<uint32_t>> files;
  for (unsigned dir = 0; dir < 40 && next + 64 < last; ++dir) {
    const uint32_t dir_cluster = next++;
    const uint32_t dir_cluster2 = next++;  // 60 entries: two 1 KiB clusters
    d.set_both(dir_cluster, static_cast<uint16_t>(dir_cluster2));
    d.set_both(dir_cluster2, 0xFFF);
    d.root_entry(name11("D", dir).c_str(), 0x10, static_cast<uint16_t>(dir_cluster), 0);
    for (unsigned f = 0; f < 60 && next < last; ++f) {
      const uint32_t length = std::min<uint32_t>(1 + f % 3, last + 1 - next);
      std::vector<uint32_t> chain;
      for (uint32_t i = 0; i < length; ++i) {
        chain.push_back(next++);
      }
      for (std::size_t i = 0; i < chain.size(); ++i) {
        d.set_both(chain[i], i + 1 < chain.size() ? static_cast<uint16_t>(chain[i + 1]) : 0xFFF);
      }
      uint8_t* at = d.cluster_bytes(f < 32 ? dir_cluster : dir_cluster2) + (f % 32) * 32;
      Disk::put_entry(at, name11("F", f).c_str(), 0x20, static_cast<uint16_t>(chain[0]),
                      length * 1024);
      files.push_back(chain);
    }
  }
  for (std::size_t i = 0; i + 1 < files.size(); i += 5) {
    const std::vector<uint32_t>& chain = files[i];
    uint16_t value = 0x000;
    switch (i / 5 % 3) {
      case 0:
        value = 0x000;
        break;
      case 1:
        value = static_cast<uint16_t>(chain.front());
        break;
      default:
        value = static_cast<uint16_t>(files[i + 1].front());
        break;
    }
    fat::set_entry(d.fat(2), chain.back(), value);
  }
  return d;
}

// 1.44 MB holding one directory inside another as deep as the clusters go, each with a
// 195-character long name (15 VFAT parts and the 8.3 entry: one sector).
Disk deep_long_names() {
  Disk d(2880, 1, 224, 9, 0xF0);
  const uint32_t last = d.layout.last_cluster;
  const char* kShort = "DEEPDI~1   ";
  uint8_t checksum = 0;
  for (int i = 0; i < 11; ++i) {
    checksum = static_cast<uint8_t>(((checksum & 1) << 7) + (checksum >> 1) + kShort[i]);
  }
  auto write_named_entry = [&](uint8_t* at, uint16_t cluster) {
    static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int part = 15; part >= 1; --part, at += 32) {
      at[0] = static_cast<uint8_t>(part | (part == 15 ? 0x40 : 0));
      at[11] = 0x0F;
      at[13] = checksum;
      for (int k : kAt) {
        at[k] = static_cast<uint8_t>('a' + part % 26);
      }
    }
    Disk::put_entry(at, kShort, 0x10, cluster, 0);
  };
  write_named_entry(d.bytes.data() + std::size_t{d.layout.first_root_sector} * 512, 2);
  for (uint32_t c = 2; c <= last; ++c) {
    d.set_both(c, 0xFFF);
    if (c < last) {
      write_named_entry(d.cluster_bytes(c), static_cast<uint16_t>(c + 1));
    }
  }
  return d;
}

// 1.44 MB, every cluster a directory holding the next one, each with "." and "..", and a
// 169-character long name (13 VFAT parts and the 8.3 entry): one sector each. Copy 2 has
// every entry free.
Disk hostile_tree() {
  Disk d(2880, 1, 224, 9, 0xF0);
  const uint32_t last = d.layout.last_cluster;
  const char* kShort = "LONGNA~1   ";
  uint8_t checksum = 0;
  for (int i = 0; i < 11; ++i) {
    checksum = static_cast<uint8_t>(((checksum & 1) << 7) + (checksum >> 1) + kShort[i]);
  }
  // Letters, every fifth an e with an acute accent: two bytes in UTF-8, \u00e9 in JSON.
  auto unit = [](int k) { return static_cast<uint16_t>(k % 5 == 4 ? 0xE9 : 'a' + k % 26); };
  auto write_named_entry = [&](uint8_t* at, uint16_t cluster) {
    static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int part = 13; part >= 1; --part, at += 32) {
      at[0] = static_cast<uint8_t>(part | (part == 13 ? 0x40 : 0));
      at[11] = 0x0F;
      at[13] = checksum;
      for (int k = 0; k < 13; ++k) {
        const uint16_t u = unit((part - 1) * 13 + k);
        at[kAt[k]] = static_cast<uint8_t>(u);
        at[kAt[k] + 1] = static_cast<uint8_t>(u >> 8);
      }
    }
    Disk::put_entry(at, kShort, 0x10, cluster, 0);
  };
  write_named_entry(d.bytes.data() + std::size_t{d.layout.first_root_sector} * 512, 2);
  for (uint32_t c = 2; c <= last; ++c) {
    fat::set_entry(d.fat(1), c, 0xFFF);
    uint8_t* at = d.cluster_bytes(c);
    Disk::put_entry(at, ".          ", 0x10, static_cast<uint16_t>(c), 0);
    Disk::put_entry(at + 32, "..         ", 0x10, static_cast<uint16_t>(c == 2 ? 0 : c - 1), 0);
    if (c < last) {
      write_named_entry(at + 64, static_cast<uint16_t>(c + 1));
    }
  }
  return d;
}

// One run of the program on `image`: wall time, peak resident memory, bytes written to
// standard output, exit status.
struct ProgramRun {
  double seconds = 0;
  long max_rss_kib = 0;
  std::size_t output_bytes = 0;
  int status = -1;
};

ProgramRun run_program(const char* program, std::vector<std::string> args) {
  ProgramRun r;
  int out[2];
  if (pipe(out) != 0) {
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return r;
  }
  std::array<char, 65536> buffer{};
  for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) > 0;) {
    r.output_bytes += static_cast<std::size_t>(n);
  }
  close(out[0]);
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.max_rss_kib = usage.ru_maxrss;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

void measure_hostile(const char* program) {
  Disk disk = hostile_tree();
  int reads = 0;
  heap_peak = heap_in_use;
  const std::size_t before = heap_in_use;
  const Clock::time_point start = Clock::now();
  std::size_t problems = 0;
  std::size_t longest_path = 0;
  {
    const fat::Analysis a = disk.analyse(&reads);
    problems = a.copies[1].problems.size();
    for (std::size_t i = 0; i < a.copies[1].files.size(); ++i) {
      longest_path = std::max(longest_path, a.copies[1].path(static_cast<int32_t>(i)).size());
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf(
      "hostile tree, 2847 deep      analysis %8.1f ms  peak heap %6.2f MB  %5d sectors read  "
      "%5zu problems in copy 2  longest path %zu bytes\n",
      ms, static_cast<double>(heap_peak - before) / 1e6, reads, problems, longest_path);
  if (program == nullptr) {
    return;
  }
  char path[] = "/tmp/quelby-hostile-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 ||
      write(fd, disk.bytes.data(), disk.bytes.size()) != static_cast<ssize_t>(disk.bytes.size())) {
    std::printf("hostile tree: the image cannot be written to %s\n", path);
    return;
  }
  close(fd);
  const struct {
    const char* name;
    std::vector<std::string> args;
  } kRuns[] = {
      {"quelby --check", {"--check", path}},
      {"quelby --check --json", {"--check", "--json", path}},
  };
  for (const auto& run : kRuns) {
    const ProgramRun r = run_program(program, run.args);
    std::printf(
        "  %-26s %8.1f ms  peak memory %6.1f MB  %9zu bytes out  status %d  (target: under "
        "1 s and 64 MB: %s)\n",
        run.name, r.seconds * 1000.0, static_cast<double>(r.max_rss_kib) / 1024.0, r.output_bytes,
        r.status, r.seconds < 1.0 && r.max_rss_kib < 64 * 1024 ? "met" : "missed");
  }
  unlink(path);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void measure(const char* name, Disk disk, int runs) {
  std::vector<double> us;
  int reads = 0;
  std::size_t problems = 0;
  fat::Verdict verdict = fat::Verdict::kNone;
  for (int r = 0; r < runs; ++r) {
    reads = 0;
    const Clock::time_point start = Clock::now();
    const fat::Analysis a = disk.analyse(&reads);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    problems = a.copies[0].problems.size() + a.copies[1].problems.size();
    verdict = a.decision.verdict;
  }
  const double m = median(us);
  std::printf(
      "%-28s %6u clusters  %8.1f us/analysis  %6.1f ns/cluster  %8.0f analyses/s  "
      "%5d sectors read  %5zu problems  %s\n",
      name, disk.layout.cluster_count, m, m * 1000.0 / disk.layout.cluster_count, 1e6 / m, reads,
      problems, std::string(fat::verdict_name(verdict)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  std::printf("analysis: medians of %d runs\n", runs);
  measure("1.44M full, fragmented", fragmented_full(), runs);
  measure("2.88M full, copy 2 damaged", damaged_full(), runs);
  measure("1.44M deep long-name tree", deep_long_names(), runs);
  measure("1.44M hostile tree", hostile_tree(), runs);
  measure_hostile(argc > 2 ? argv[2] : nullptr);
  return 0;
}
