// Thousands of random sessions, each a whole program run on the memory machine, checked
// against the program's promises about the disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "process.h"
#include "session.h"

namespace {

TEST(RandomSessions, KeepEveryPromiseAboutTheDisk) {
  constexpr int kSessions = 4000;
  std::mt19937 random(20261222);
  session::Tally tally;
  int broken = 0;
  for (int n = 1; n <= kSessions && broken < 5; ++n) {
    const session::Input input = session::random_session(random);
    const std::string problem = session::check(input, &tally);
    if (!problem.empty()) {
      ++broken;
      ADD_FAILURE() << "session " << n << ": " << problem << "\n" << session::describe(input);
    }
  }
  std::printf(
      "refused %d edited %d f2 %d asked %d saved %d ran out %d backed up %d changed %d "
      "saves refused %d unreadable %d placeholders refused %d unreadable repaired %d told %d "
      "copy asked %d copied at yes %d unreadable judged %d\n",
      tally.refused, tally.edited, tally.saved_by_f2, tally.asked, tally.saved_at_end,
      tally.ran_out, tally.backed_up, tally.changed, tally.saves_refused, tally.unreadable,
      tally.placeholders_refused, tally.unreadable_repaired, tally.told, tally.copy_asked,
      tally.copied_at_yes, tally.unreadable_judged);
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
