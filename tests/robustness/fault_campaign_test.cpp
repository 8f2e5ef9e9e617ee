// Each transfer of a run fails in turn, with every status the disk service can answer and
// part-way, and the program's answer is checked: its message and status, the editor
// never opening on a copy it did not read, the edit kept after a failed F2, and the disk
// holding exactly what was written.
#include <gtest/gtest.h>

#include <algorithm>

#include "editor.h"
#include "fixture.h"
#include "platform.h"

namespace {

using platform::DiskOp;

// The transfers of a run, in the order the program asks them.
enum class Step {
  kBoot1,
  kBoot2,
  kCopy1Read,
  kCopy2Read,
  kF2Copy1,
  kF2Copy2,
  kSaveCopy1,
  kSaveCopy2
};

struct Transfer {
  const char* name;
  Step step;
  std::size_t number;  // counting every request of the run from 0
};
const Transfer kTransfers[] = {
    {"first boot read", Step::kBoot1, 0},        {"second boot read", Step::kBoot2, 1},
    {"copy 1 read", Step::kCopy1Read, 2},        {"copy 2 read", Step::kCopy2Read, 3},
    {"F2 copy 1 write", Step::kF2Copy1, 4},      {"F2 copy 2 write", Step::kF2Copy2, 5},
    {"saved copy 1 write", Step::kSaveCopy1, 4}, {"saved copy 2 write", Step::kSaveCopy2, 5},
};

struct Fault {
  uint8_t status;
  uint8_t moved;  // sectors moved before the failure
};
const Fault kFaults[] = {
    {platform::kDiskBadRequest, 0},     {platform::kDiskWriteProtected, 0},
    {platform::kDiskSectorNotFound, 0}, {platform::kDiskBufferTooSmall, 0},
    {platform::kDiskIoError, 0},        {platform::kDiskNotReady, 0},
    {platform::kDiskIoError, 1},  // a medium that fails after its first sector
};

// A copy whose one-transfer read failed is read again sector by sector, which succeeds
// here: only the boot sector's read ends the run.
bool fatal_read(Step s) { return s == Step::kBoot2; }
bool copy_read(Step s) { return s == Step::kCopy1Read || s == Step::kCopy2Read; }
bool at_f2(Step s) { return s == Step::kF2Copy1 || s == Step::kF2Copy2; }
bool at_question(Step s) { return s == Step::kSaveCopy1 || s == Step::kSaveCopy2; }

bool page_shows(const std::vector<uint8_t>& page, const std::string& text) {
  for (int row = 1; row <= 25; ++row) {
    if (platform::page_row(page, row).find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(FaultCampaign, EveryFailedTransferIsAnsweredAndNothingIsLost) {
  const fixture::Floppy floppy;
  const std::vector<uint8_t> original = fixture::make_image(floppy);
  const std::size_t copy1 = fixture::fat_offset(floppy, 1);
  const std::size_t copy2 = fixture::fat_offset(floppy, 2);
  const std::size_t fat_bytes = copy2 - copy1;
  ASSERT_NE(original[copy1 + 32], 0x42);
  for (const Transfer& t : kTransfers) {
    for (const Fault& fault : kFaults) {
      const std::string what = std::string(t.name) + " answering " + std::to_string(fault.status) +
                               " after " + std::to_string(fault.moved) + " sectors";
      // An edit of offset 32 of copy 1; saved by F2, or else at the question on leaving.
      std::string script = "Down Down Return 4 2 Return";
      if (!at_question(t.step)) {
        script += at_f2(t.step) ? " F2 Space" : " F2";
      }
      script += " Esc y";
      fixture::Bench bench(original, script);
      bench.drive_a().fail_transfer(t.number, fault.status, fault.moved);
      bool copies_shown_as_read = true;
      bool editor_opened = false;
      bench.machine.on_key = [&](const platform::Display&) {
        if (!editor_opened) {
          editor_opened = true;
          const auto& disk = bench.drive_a().bytes();
          copies_shown_as_read =
              std::equal(editor::FATBUF1.begin(), editor::FATBUF1.begin() + fat_bytes,
                         disk.begin() + copy1) &&
              std::equal(editor::FATBUF2.begin(), editor::FATBUF2.begin() + fat_bytes,
                         disk.begin() + copy2);
        }
      };
      const int status = bench.run();
      const auto& requests = bench.drive_a().requests();
      const auto& pages = bench.machine.pages_at_keys;

      ASSERT_GT(requests.size(), t.number) << what;
      EXPECT_EQ(requests[t.number].status, fault.status) << what;
      EXPECT_EQ(requests[t.number].op, t.step >= Step::kF2Copy1 ? DiskOp::kWrite : DiskOp::kRead)
          << what;

      bool edit_saved = true;
      std::size_t transfers = 6;
      if (fatal_read(t.step)) {
        EXPECT_EQ(status, 1) << what;
        EXPECT_EQ(bench.machine.output, std::vector<std::string>{"Error reading drive A: !"})
            << what;
        EXPECT_FALSE(editor_opened) << what << ": the editor opened on a copy not read";
        EXPECT_EQ(platform::page_row(1), std::string(80, ' ')) << what;
        edit_saved = false;
        transfers = t.number + 1;
      } else if (at_f2(t.step)) {
        // The window says so, the edit stays marked changed, and the question saves it.
        EXPECT_EQ(status, 0) << what;
        ASSERT_GE(pages.size(), 9U) << what;
        EXPECT_TRUE(page_shows(pages[7], "Error writing FATs !")) << what;
        EXPECT_TRUE(page_shows(pages.back(), "FATs changed. Save")) << what;
        transfers = 8;
      } else if (at_question(t.step)) {
        // Both copies are tried; the end says which drive failed.
        EXPECT_EQ(status, 1) << what;
        EXPECT_EQ(bench.machine.output, std::vector<std::string>{"Error writing drive A: !"})
            << what;
        EXPECT_EQ(platform::page_row(1), std::string(80, ' ')) << what;
        edit_saved = t.step == Step::kSaveCopy2 || fault.moved > 0;
      } else {
        // The second boot read is the one that counts; a copy's failed read is followed
        // by its nine sectors one by one.
        EXPECT_EQ(status, 0) << what;
        EXPECT_TRUE(bench.machine.output.empty()) << what;
        EXPECT_FALSE(page_shows(pages.back(), "FATs changed. Save")) << what;
        EXPECT_FALSE(page_shows(pages.front(), "could not be read")) << what;
        transfers = copy_read(t.step) ? 6 + 9 : 6;
      }
      EXPECT_EQ(requests.size(), transfers) << what;
      EXPECT_TRUE(copies_shown_as_read) << what << ": the editor shows copies not on the disk";

      std::vector<uint8_t> expected = original;
      if (edit_saved) {
        expected[copy1 + 32] = 0x42;
      }
      const auto& disk = bench.drive_a().bytes();
      const auto [at, _] = std::mismatch(disk.begin(), disk.end(), expected.begin());
      EXPECT_TRUE(at == disk.end())
          << what << ": byte " << (at - disk.begin()) << " of the disk is not what was saved";
    }
  }
}

// A sector of either copy that reads badly once (the copy's first read) or every time,
// with each status: once, the copy reads whole sector by sector and nothing is said;
// always, a window names it, and copying the other copy over it and F2 leave the disk as
// it was before the sector went bad.
TEST(FaultCampaign, AnUnreadableSectorOfEitherCopyIsNamedAndRepaired) {
  const fixture::Floppy floppy;
  const std::vector<uint8_t> original = fixture::make_image(floppy);
  struct Copy {
    int number;
    uint64_t lba;        // its fifth sector
    const char* repair;  // the other copy over it
  };
  const Copy kCopies[] = {{1, 5, "F4"}, {2, 14, "F3"}};
  for (const Copy& copy : kCopies) {
    for (const bool always : {false, true}) {
      for (const Fault& fault : kFaults) {
        const std::string what = "copy " + std::to_string(copy.number) + " sector " +
                                 std::to_string(copy.lba) + (always ? " always" : " once") +
                                 " answering " + std::to_string(fault.status);
        fixture::Bench bench(original, std::string("Space ") + copy.repair + " F2 Esc");
        bench.drive_a().fail_read_at(copy.lba, fault.status, always ? 0 : 1);
        EXPECT_EQ(bench.run(), 0) << what;
        const auto& pages = bench.machine.pages_at_keys;
        ASSERT_FALSE(pages.empty()) << what;
        const std::string named = "FAT " + std::to_string(copy.number) + ": sector " +
                                  std::to_string(copy.lba) + " could not be read";
        EXPECT_EQ(page_shows(pages.front(), named), always) << what;
        EXPECT_TRUE(page_shows(pages.back(), "Identical FATs")) << what;
        EXPECT_TRUE(bench.machine.output.empty()) << what;
        const auto& disk = bench.drive_a().bytes();
        const auto [at, _] = std::mismatch(disk.begin(), disk.end(), original.begin());
        EXPECT_TRUE(at == disk.end()) << what << ": byte " << (at - disk.begin()) << " differs";
      }
    }
  }
}

}  // namespace
