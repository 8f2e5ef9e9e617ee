// Thousands of random sessions, each a whole program run on the memory machine, checked
// against the program's promises about the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "session.h"

namespace {

// The program keeps its state in globals, so a process runs one session at a time: the
// sessions are shared out among this many processes, which run at once.
constexpr int kProcesses = 8;
// A process stops after this many broken sessions, and so does the report.
constexpr int kMostBroken = 5;

void add(session::Tally& into, const session::Tally& t) {
  static_assert(sizeof(session::Tally) == 18 * sizeof(int), "a count is missing here");
  into.refused += t.refused;
  into.edited += t.edited;
  into.saved_by_f2 += t.saved_by_f2;
  into.asked += t.asked;
  into.saved_at_end += t.saved_at_end;
  into.ran_out += t.ran_out;
  into.backed_up += t.backed_up;
  into.changed += t.changed;
  into.saves_refused += t.saves_refused;
  into.unreadable += t.unreadable;
  into.placeholders_refused += t.placeholders_refused;
  into.unreadable_repaired += t.unreadable_repaired;
  into.copy_asked += t.copy_asked;
  into.copied_at_yes += t.copied_at_yes;
  into.told += t.told;
  into.unreadable_judged += t.unreadable_judged;
  into.volume_saved += t.volume_saved;
  into.merged += t.merged;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// What one process found: its tally, then each broken session's number and report.
struct Found {
  session::Tally tally;
  std::vector<std::pair<int, std::string>> broken;
  bool whole = false;  // the process ended well and said all of it
};

// Checks sessions `first` to `last` (numbered from 1) of `inputs` in a child process.
pid_t check_in_child(const std::vector<session::Input>& inputs, int first, int last, int& out) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(ends[1]);
    out = ends[0];
    return pid;
  }
  ::close(ends[0]);
  session::Tally tally;
  std::string reports;
  int broken = 0;
  for (int n = first; n <= last && broken < kMostBroken; ++n) {
    const session::Input& input = inputs[static_cast<std::size_t>(n - 1)];
    const std::string problem = session::check(input, &tally);
    if (!problem.empty()) {
      ++broken;
      const std::string report = problem + "\n" + session::describe(input);
      const std::size_t size = report.size();
      reports.append(reinterpret_cast<const char*>(&n), sizeof n);
      reports.append(reinterpret_cast<const char*>(&size), sizeof size);
      reports += report;
    }
  }
  const bool said = write_all(ends[1], &tally, sizeof tally) &&
                    write_all(ends[1], reports.data(), reports.size());
  ::_exit(said ? 0 : 1);
}

Found read_found(int fd, pid_t pid) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t n = 0; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno != EINTR) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Found found;
  if (bytes.size() < sizeof found.tally) {
    return found;
  }
  std::memcpy(&found.tally, bytes.data(), sizeof found.tally);
  std::size_t at = sizeof found.tally;
  while (at + sizeof(int) + sizeof(std::size_t) <= bytes.size()) {
    int n = 0;
    std::size_t size = 0;
    std::memcpy(&n, bytes.data() + at, sizeof n);
    std::memcpy(&size, bytes.data() + at + sizeof n, sizeof size);
    at += sizeof n + sizeof size;
    found.broken.emplace_back(n, bytes.substr(at, size));
    at += size;
  }
  found.whole = at == bytes.size() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return found;
}

// The sessions `inputs` checked in kProcesses child processes: their tally together, and
// the broken ones by number.
struct Checked {
  session::Tally tally;
  std::vector<std::pair<int, std::string>> broken;
};
Checked check_in_processes(const std::vector<session::Input>& inputs) {
  const int sessions = static_cast<int>(inputs.size());
  std::vector<std::pair<pid_t, int>> children;
  for (int p = 0; p < kProcesses; ++p) {
    int fd = -1;
    const pid_t pid =
        check_in_child(inputs, p * sessions / kProcesses + 1, (p + 1) * sessions / kProcesses, fd);
    EXPECT_GT(pid, 0) << "cannot start process " << p + 1;
    if (pid > 0) {
      children.emplace_back(pid, fd);
    }
  }
  Checked checked;
  for (std::size_t p = 0; p < children.size(); ++p) {
    const Found found = read_found(children[p].second, children[p].first);
    EXPECT_TRUE(found.whole) << "process " << p + 1 << " of the sessions ended before it said all";
    add(checked.tally, found.tally);
    checked.broken.insert(checked.broken.end(), found.broken.begin(), found.broken.end());
  }
  std::sort(checked.broken.begin(), checked.broken.end());
  return checked;
}

// The first kMostBroken of `broken`, each a failure of its own.
void report_broken(const std::vector<std::pair<int, std::string>>& broken, const char* what) {
  for (std::size_t i = 0; i < broken.size() && i < static_cast<std::size_t>(kMostBroken); ++i) {
    ADD_FAILURE() << what << broken[i].first << ": " << broken[i].second;
  }
}

TEST(RandomSessions, KeepEveryPromiseAboutTheDisk) {
  constexpr int kSessions = 4000;
  std::mt19937 random(20261222);
  std::vector<session::Input> inputs;
  for (int n = 1; n <= kSessions; ++n) {
    inputs.push_back(session::random_session(random));
  }
  const Checked checked = check_in_processes(inputs);
  session::Tally tally = checked.tally;
  report_broken(checked.broken, "session ");
  std::printf(
      "refused %d edited %d f2 %d asked %d saved %d ran out %d backed up %d changed %d "
      "saves refused %d unreadable %d placeholders refused %d unreadable repaired %d told %d "
      "copy asked %d copied at yes %d unreadable judged %d volume saved %d merged %d\n",
      tally.refused, tally.edited, tally.saved_by_f2, tally.asked, tally.saved_at_end,
      tally.ran_out, tally.backed_up, tally.changed, tally.saves_refused, tally.unreadable,
      tally.placeholders_refused, tally.unreadable_repaired, tally.told, tally.copy_asked,
      tally.copied_at_yes, tally.unreadable_judged, tally.volume_saved, tally.merged);
  // The sessions must reach every outcome, or the checks above proved little.
  EXPECT_GT(tally.refused, kSessions / 10);
  EXPECT_GT(tally.edited, kSessions / 2);
  EXPECT_GT(tally.saved_by_f2, kSessions / 20);
  EXPECT_GT(tally.asked, kSessions / 50);
  EXPECT_GT(tally.saved_at_end, kSessions / 100);
  EXPECT_GT(tally.ran_out, kSessions / 10);
  EXPECT_GT(tally.backed_up, kSessions / 25);
  EXPECT_GT(tally.changed, kSessions / 20);
  EXPECT_GT(tally.saves_refused, kSessions / 100);
  EXPECT_GT(tally.unreadable, kSessions / 10);
  EXPECT_GT(tally.placeholders_refused, kSessions / 100);
  EXPECT_GT(tally.unreadable_repaired, kSessions / 200);
  EXPECT_GT(tally.told, kSessions / 8);
  EXPECT_GT(tally.copy_asked, kSessions / 40);
  EXPECT_GT(tally.copied_at_yes, kSessions / 100);
  EXPECT_GT(tally.unreadable_judged, kSessions / 100);
  EXPECT_GT(tally.volume_saved, 0);
}

// Sessions on a FAT16 volume: the editor reads and saves it by logical block, and the
// volume's checks hold whatever the keys and another program do.
TEST(RandomSessions, OnAFat16VolumeKeepEveryPromiseAboutTheDisk) {
  constexpr int kSessions = 400;
  std::mt19937 random(20261226);
  std::vector<session::Input> inputs;
  for (int n = 1; n <= kSessions; ++n) {
    inputs.push_back(session::random_volume_session(random));
  }
  const Checked checked = check_in_processes(inputs);
  const session::Tally& tally = checked.tally;
  report_broken(checked.broken, "volume session ");
  std::printf("volume sessions: edited %d volume saved %d backed up %d changed %d\n", tally.edited,
              tally.volume_saved, tally.backed_up, tally.changed);
  // Every session opens the volume but for those whose image another program replaced or
  // cut before the first key.
  EXPECT_GT(tally.edited, kSessions * 9 / 10);
  EXPECT_GT(tally.volume_saved, kSessions / 10);
  EXPECT_GT(tally.backed_up, kSessions / 20);
  EXPECT_GT(tally.changed, kSessions / 25);
}

// Sessions on an ImageDisk image opened by the libdsk drive: its sectors recorded with a
// data error are the ones that cannot be read, its saves go through a copy beside the
// image, and another program's change is one to the file.
TEST(RandomSessions, OnAnImageDiskImageKeepEveryPromiseAboutTheDisk) {
  constexpr int kSessions = 240;
  std::mt19937 random(20261230);
  std::vector<session::Input> inputs;
  for (int n = 1; n <= kSessions; ++n) {
    inputs.push_back(session::random_container_session(random));
  }
  const Checked checked = check_in_processes(inputs);
  const session::Tally& tally = checked.tally;
  report_broken(checked.broken, "ImageDisk session ");
  std::printf(
      "ImageDisk sessions: edited %d f2 %d saved %d backed up %d changed %d saves refused %d "
      "unreadable %d unreadable repaired %d copied at yes %d\n",
      tally.edited, tally.saved_by_f2, tally.saved_at_end, tally.backed_up, tally.changed,
      tally.saves_refused, tally.unreadable, tally.unreadable_repaired, tally.copied_at_yes);
  EXPECT_EQ(tally.refused, 0);
  EXPECT_EQ(tally.edited, kSessions);
  EXPECT_GT(tally.saved_by_f2, kSessions / 20);
  EXPECT_GT(tally.backed_up, kSessions / 25);
  EXPECT_GT(tally.changed, kSessions / 20);
  EXPECT_GT(tally.saves_refused, kSessions / 100);
  EXPECT_GT(tally.unreadable, kSessions / 10);
  EXPECT_GT(tally.placeholders_refused, 0);
  EXPECT_GT(tally.unreadable_repaired, 0);
}

// The fuzzer's seeds for the copy question and the unreadable sector get there.
TEST(RandomSessions, SeedsReachWhatTheyAreNamedFor) {
  const struct {
    const char* name;
    int copy_asked, copied_at_yes, saved_by_f2, unreadable_judged, unreadable_repaired;
  } kCases[] = {
      // F3 asks; F2 is no answer; Y copies the damaged FAT 1 over FAT 2; F2 saves.
      {"copy-question-f2-then-y", 1, 1, 1, 0, 0},
      // F4 asks; Alt+F7 and Shift+F6 (the scan codes of n and Y) are no answer; n is.
      {"copy-question-scan-codes", 1, 0, 1, 0, 0},
      // F7 on a sector shown as 00s, F4 fills it from FAT 2, F2 writes it, F7 again.
      {"unreadable-f7", 0, 0, 1, 1, 1},
  };
  for (const auto& c : kCases) {
    const std::vector<uint8_t> bytes =
        fixture::read_file(std::string(QUELBY_SOURCE_DIR) + "/tests/fuzz/corpus/" + c.name);
    ASSERT_GT(bytes.size(), 512U) << c.name;
    session::Tally tally;
    EXPECT_EQ(session::check(session::decode(bytes), &tally), "") << c.name;
    EXPECT_EQ(tally.told, 1) << c.name;
    EXPECT_EQ(tally.copy_asked, c.copy_asked) << c.name;
    EXPECT_EQ(tally.copied_at_yes, c.copied_at_yes) << c.name;
    EXPECT_EQ(tally.saved_by_f2, c.saved_by_f2) << c.name;
    EXPECT_EQ(tally.unreadable_judged, c.unreadable_judged) << c.name;
    EXPECT_EQ(tally.unreadable_repaired, c.unreadable_repaired) << c.name;
  }
}

TEST(RandomSessions, FuzzerBytesDecodeToTheSessionTheyEncode) {
  std::mt19937 random(7);
  for (int n = 0; n < 200; ++n) {
    const session::Input input = session::random_session(random);
    const session::Input again = session::decode(session::encode(input));
    ASSERT_EQ(again.boot, input.boot) << n;
    ASSERT_EQ(again.keys, input.keys) << n;
    ASSERT_EQ(again.no_backup, input.no_backup) << n;
    ASSERT_EQ(again.change.has_value(), input.change.has_value()) << n;
    ASSERT_EQ(again.unreadable.has_value(), input.unreadable.has_value()) << n;
    ASSERT_EQ(again.story.has_value(), input.story.has_value()) << n;
    if (input.story) {
      ASSERT_EQ(again.story->damaged, input.story->damaged) << n;
      ASSERT_EQ(again.story->damage, input.story->damage) << n;
      ASSERT_EQ(again.story->subdirectory, input.story->subdirectory) << n;
    }
    if (input.unreadable) {
      ASSERT_EQ(again.unreadable->copy, input.unreadable->copy) << n;
      ASSERT_EQ(again.unreadable->sector, input.unreadable->sector) << n;
    }
    if (input.change) {
      ASSERT_EQ(again.change->before_key, input.change->before_key) << n;
      ASSERT_EQ(again.change->kind, input.change->kind) << n;
      ASSERT_EQ(again.change->where, input.change->where) << n;
    }
  }
  // Too few bytes for a raw key word: the last bytes are table keys of their own.
  const std::vector<uint8_t> bytes(514, 0xFF);
  EXPECT_EQ(session::decode(bytes).keys.size(), 2U);
  EXPECT_TRUE(session::decode({}).keys.empty());
}

}  // namespace
