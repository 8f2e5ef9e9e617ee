// Each transfer of a run fails in turn, with every status the disk service can answer and
// part-way, and the program's answer is checked: its message and status, the editor
// never opening on a copy it did not read, the edit kept after a failed F2, and the disk
// holding exactly what was written. Then the saves' own faults: the backup that cannot
// be written, and another program changing the disk between the reads and a save.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "containers.h"
#include "editor.h"
#include "fixture.h"
#include "image.h"
#include "memory_machine.h"
#include "process.h"

namespace {

using platform::DiskOp;

// The transfers of a run, in the order the program asks them. A save reads the boot sector
// and both copies again before it writes them; the first also reads the root directory for
// its backup (and no reserved sector: there is only one).
enum class Step {
  kBoot1,
  kBoot2,
  kCopy1Read,
  kCopy2Read,
  kF2BootReread,
  kF2Copy1Reread,
  kF2Copy2Reread,
  kF2Root,
  kF2Copy1,
  kF2Copy2,
  kSaveBootReread,
  kSaveCopy1Reread,
  kSaveCopy2Reread,
  kSaveRoot,
  kSaveCopy1,
  kSaveCopy2
};

struct Transfer {
  const char* name;
  Step step;
  std::size_t number;  // counting every request of the run from 0
};
const Transfer kTransfers[] = {
    {"first boot read", Step::kBoot1, 0},
    {"second boot read", Step::kBoot2, 1},
    {"copy 1 read", Step::kCopy1Read, 2},
    {"copy 2 read", Step::kCopy2Read, 3},
    {"F2 boot sector read again", Step::kF2BootReread, 4},
    {"F2 copy 1 read again", Step::kF2Copy1Reread, 5},
    {"F2 copy 2 read again", Step::kF2Copy2Reread, 6},
    {"F2 root directory read for the backup", Step::kF2Root, 7},
    {"F2 copy 1 write", Step::kF2Copy1, 8},
    {"F2 copy 2 write", Step::kF2Copy2, 9},
    {"saved boot sector read again", Step::kSaveBootReread, 4},
    {"saved copy 1 read again", Step::kSaveCopy1Reread, 5},
    {"saved copy 2 read again", Step::kSaveCopy2Reread, 6},
    {"saved root directory read for the backup", Step::kSaveRoot, 7},
    {"saved copy 1 write", Step::kSaveCopy1, 8},
    {"saved copy 2 write", Step::kSaveCopy2, 9},
};

struct Fault {
  uint8_t status;
  uint8_t moved;       // sectors moved before the failure
  const char* reason;  // as a failed write of a copy names it
};
const Fault kFaults[] = {
    {platform::kDiskBadRequest, 0, "bad request"},
    {platform::kDiskWriteProtected, 0, "the disk is write-protected (open read-only)"},
    {platform::kDiskSectorNotFound, 0, "sector not found (past the end of the disk)"},
    {platform::kDiskBufferTooSmall, 0, "the transfer is larger than its buffer"},
    {platform::kDiskIoError, 0, "I/O error"},
    {platform::kDiskNotReady, 0, "the drive is not ready"},
    {platform::kDiskIoError, 1, "I/O error"},  // a medium that fails after its first sector
};

// A copy whose one-transfer read failed is read again sector by sector, which succeeds
// here: only the boot sector's read ends the run.
bool fatal_read(Step s) { return s == Step::kBoot2; }
bool copy_read(Step s) { return s == Step::kCopy1Read || s == Step::kCopy2Read; }
bool at_f2(Step s) { return s >= Step::kF2BootReread && s <= Step::kF2Copy2; }
bool at_question(Step s) { return s >= Step::kSaveBootReread; }
bool boot_reread(Step s) { return s == Step::kF2BootReread || s == Step::kSaveBootReread; }
bool rereads(Step s) {
  return boot_reread(s) || s == Step::kF2Copy1Reread || s == Step::kF2Copy2Reread ||
         s == Step::kSaveCopy1Reread || s == Step::kSaveCopy2Reread;
}
bool root_read(Step s) { return s == Step::kF2Root || s == Step::kSaveRoot; }
bool is_write(Step s) {
  return s == Step::kF2Copy1 || s == Step::kF2Copy2 || s == Step::kSaveCopy1 ||
         s == Step::kSaveCopy2;
}

bool page_shows(const std::vector<uint8_t>& page, const std::string& text) {
  for (int row = 1; row <= 25; ++row) {
    if (platform::page_row(page, row).find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Where the campaign's disk is held: drive A made afresh for each case, and the disk's
// sectors read back once the run is over.
struct Medium {
  virtual ~Medium() = default;
  virtual void load(fixture::Rig& rig) = 0;
  virtual std::vector<uint8_t> sectors_after(fixture::Rig& rig) = 0;
};

// The image as bytes in memory (the Rig's own drive).
struct BytesMedium : Medium {
  void load(fixture::Rig& /*rig*/) override {}
  std::vector<uint8_t> sectors_after(fixture::Rig& rig) override { return rig.drive_a().bytes(); }
};

// The image as an ImageDisk file made by dsktrans, opened by the libdsk drive under the
// memory drive that records the transfers and fails them; turned back to raw by dsktrans
// once the drive is closed.
struct ImageDiskMedium : Medium {
  fixture::TempDir dir;
  std::vector<uint8_t> imd;
  explicit ImageDiskMedium(const std::vector<uint8_t>& image) {
    fixture::write_file(dir / "disk.img", image);
    fixture::dsktrans(dir / "disk.img", dir / "made.imd", "imd");
    imd = fixture::read_file(dir / "made.imd");
  }
  void load(fixture::Rig& rig) override {
    fixture::write_file(dir / "disk.imd", imd);
    std::unique_ptr<platform::Drive> drive =
        platform::open_image_drive((dir / "disk.imd").string(), false);
    ASSERT_EQ(drive->format_name(), "imd") << drive->io_error();
    rig.machine.drives[0] = std::make_unique<platform::MemoryDrive>(std::move(drive));
  }
  std::vector<uint8_t> sectors_after(fixture::Rig& rig) override {
    rig.machine.drives[0].reset();  // closed, its lock let go
    std::filesystem::remove(dir / "back.img");
    fixture::dsktrans(dir / "disk.imd", dir / "back.img", "raw");
    return fixture::read_file(dir / "back.img");
  }
};

// Every transfer of a run fails in turn with every fault, on `medium`.
void every_failed_transfer_answered(Medium& medium) {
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
      fixture::Rig rig(original, script);
      medium.load(rig);
      rig.drive_a().fail_transfer(t.number, fault.status, fault.moved);
      bool copies_shown_as_read = true;
      bool editor_opened = false;
      rig.machine.on_key = [&](const platform::Display&) {
        if (!editor_opened) {
          editor_opened = true;
          // Nothing is written before the editor opens (the transfers are checked below).
          const auto& disk = original;
          copies_shown_as_read =
              std::equal(editor::FATBUF1.begin(), editor::FATBUF1.begin() + fat_bytes,
                         disk.begin() + copy1) &&
              std::equal(editor::FATBUF2.begin(), editor::FATBUF2.begin() + fat_bytes,
                         disk.begin() + copy2);
        }
      };
      const int status = rig.run();
      const auto& requests = rig.drive_a().requests();
      const auto& pages = rig.machine.pages_at_keys;

      ASSERT_GT(requests.size(), t.number) << what;
      EXPECT_EQ(requests[t.number].status, fault.status) << what;
      EXPECT_EQ(requests[t.number].op, is_write(t.step) ? DiskOp::kWrite : DiskOp::kRead) << what;

      bool edit_saved = true;
      std::size_t transfers = 9;
      if (fatal_read(t.step)) {
        EXPECT_EQ(status, 1) << what;
        EXPECT_EQ(rig.machine.output, std::vector<std::string>{"Error reading drive A: !"}) << what;
        EXPECT_FALSE(editor_opened) << what << ": the editor opened on a copy not read";
        EXPECT_EQ(platform::page_row(1), std::string(80, ' ')) << what;
        edit_saved = false;
        transfers = t.number + 1;
      } else if (at_f2(t.step)) {
        // The window says so, the edit stays marked changed, and the question saves it,
        // reading the boot sector and both copies again first, and the root directory when
        // no backup was made.
        EXPECT_EQ(status, 0) << what;
        ASSERT_GE(pages.size(), 9U) << what;
        EXPECT_TRUE(page_shows(pages[7], "Error writing FATs !")) << what;
        EXPECT_TRUE(page_shows(pages.back(), "FATs changed. Save")) << what;
        transfers = rereads(t.step) || root_read(t.step) ? t.number + 1 + 6 : 15;
      } else if (at_question(t.step)) {
        // The end says which drive failed; a copy not read again is not written, and of
        // the writes both copies are tried.
        EXPECT_EQ(status, 1) << what;
        EXPECT_EQ(rig.machine.output, std::vector<std::string>{"Error writing drive A: !"}) << what;
        EXPECT_EQ(platform::page_row(1), std::string(80, ' ')) << what;
        edit_saved = t.step == Step::kSaveCopy2 || (t.step == Step::kSaveCopy1 && fault.moved > 0);
        transfers = rereads(t.step) || root_read(t.step) ? t.number + 1 : 10;
      } else {
        // The second boot read is the one that counts; a copy's failed read is followed
        // by its nine sectors one by one.
        EXPECT_EQ(status, 0) << what;
        EXPECT_TRUE(rig.machine.output.empty()) << what;
        EXPECT_FALSE(page_shows(pages.back(), "FATs changed. Save")) << what;
        EXPECT_FALSE(page_shows(pages.front(), "could not be read")) << what;
        transfers = copy_read(t.step) ? 10 + 9 : 10;
      }
      EXPECT_EQ(requests.size(), transfers) << what;
      std::vector<std::string> reasons;
      if (boot_reread(t.step)) {
        reasons.emplace_back(
            "drive A: disk.img: the boot sector cannot be read again to check it; nothing written");
      } else if (rereads(t.step)) {
        const bool first_copy = t.step == Step::kF2Copy1Reread || t.step == Step::kSaveCopy1Reread;
        reasons.push_back(std::string("drive A: disk.img: FAT copy ") + (first_copy ? "1" : "2") +
                          " cannot be read again to check it; nothing written");
      }
      if (root_read(t.step)) {
        reasons.emplace_back(
            "drive A: disk.img: the root directory cannot be read for the backup; nothing "
            "written");
      }
      if (fatal_read(t.step)) {
        reasons.push_back(std::string("the boot sector of A: could not be read: ") + fault.reason);
      }
      if (is_write(t.step)) {
        const bool first_copy = t.step == Step::kF2Copy1 || t.step == Step::kSaveCopy1;
        reasons.push_back(std::string("FAT copy ") + (first_copy ? "1" : "2") +
                          " was not written to A:; " + fault.reason);
      }
      EXPECT_EQ(rig.machine.diagnostics, reasons) << what;
      EXPECT_TRUE(copies_shown_as_read) << what << ": the editor shows copies not on the disk";

      // One backup, before the first write and only when something was written: the boot
      // sector to the end of the root directory, 33 sectors, as they were.
      const auto first_write = std::find_if(requests.begin(), requests.end(),
                                            [](const auto& r) { return r.op == DiskOp::kWrite; });
      const auto& backups = rig.machine.backups;
      if (first_write == requests.end()) {
        EXPECT_TRUE(backups.empty()) << what << ": a backup without a write";
      } else {
        ASSERT_EQ(backups.size(), 1U) << what;
        EXPECT_LE(backups[0].transfers, static_cast<std::size_t>(first_write - requests.begin()))
            << what << ": written before its backup";
        EXPECT_TRUE(backups[0].bytes ==
                    std::vector<uint8_t>(original.begin(), original.begin() + 33 * 512))
            << what << ": the backup is not the disk as it was";
      }

      std::vector<uint8_t> expected = original;
      if (edit_saved) {
        expected[copy1 + 32] = 0x42;
      }
      const std::vector<uint8_t> disk = medium.sectors_after(rig);
      ASSERT_EQ(disk.size(), expected.size()) << what;
      const auto [at, _] = std::mismatch(disk.begin(), disk.end(), expected.begin());
      EXPECT_TRUE(at == disk.end())
          << what << ": byte " << (at - disk.begin()) << " of the disk is not what was saved";
    }
  }
}

TEST(FaultCampaign, EveryFailedTransferIsAnsweredAndNothingIsLost) {
  BytesMedium bytes;
  every_failed_transfer_answered(bytes);
}

// The same campaign on an ImageDisk image read and written through libdsk: its saves go
// through a copy beside the image, and a failed or part-way one must leave the image
// holding what was written, no more and no less.
TEST(FaultCampaign, OnAnImageDiskImageEveryFailedTransferIsAnsweredAndNothingIsLost) {
  ImageDiskMedium imd(fixture::make_image());
  every_failed_transfer_answered(imd);
}

// The backup before the first write cannot be written, at F2 or at the question: nothing is
// written, ever, and each save says why.
TEST(FaultCampaign, ABackupThatCannotBeWrittenStopsEverySave) {
  struct Case {
    const char* what;
    std::string script;
    std::size_t refusals;
  };
  const Case kCases[] = {
      {"F2, then the question", "Down Down Return 4 2 Return F2 Space Esc y", 2},
      {"the question", "Down Down Return 4 2 Return Esc y", 1},
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> original = fixture::make_image();
    fixture::Rig rig(original, c.script);
    rig.machine.backup_error = "Input/output error";
    EXPECT_EQ(rig.run(), 1) << c.what;
    EXPECT_EQ(rig.machine.output, std::vector<std::string>{"Error writing drive A: !"}) << c.what;
    EXPECT_EQ(rig.machine.diagnostics,
              std::vector<std::string>(
                  c.refusals,
                  "cannot write the backup backup-1.img: Input/output error; nothing written"))
        << c.what;
    EXPECT_TRUE(rig.machine.backups.empty()) << c.what;
    for (const auto& r : rig.drive_a().requests()) {
      EXPECT_EQ(r.op, DiskOp::kRead) << c.what;
    }
    EXPECT_EQ(rig.drive_a().bytes(), original) << c.what;
  }
}

// Another program changes the disk while the editor waits for a key, at every wait of a
// run with two saves by F2 and one at the question: from then on nothing is written, and
// the disk ends as that program left it.
TEST(FaultCampaign, AChangeFromOutsideStopsEveryLaterWrite) {
  enum class Change { kCopy1, kCopy2, kCutShort, kGrown, kReplaced };
  const Change kChanges[] = {Change::kCopy1, Change::kCopy2, Change::kCutShort, Change::kGrown,
                             Change::kReplaced};
  // A Space after each F2 closes its window when it is refused, and does nothing otherwise.
  const std::string script =
      "Down Down Return 4 2 Return F2 Space Return 4 3 Return F2 Space Esc y";
  constexpr std::size_t kFirstF2 = 7;  // the waits of the keys, from 1
  constexpr std::size_t kSecondF2 = 13;
  const fixture::Floppy floppy;
  for (const Change change : kChanges) {
    for (std::size_t wait = 1; wait <= kSecondF2 + 2; ++wait) {
      const std::string what =
          "change " + std::to_string(static_cast<int>(change)) + " at wait " + std::to_string(wait);
      fixture::Rig rig(fixture::make_image(floppy), script);
      std::size_t waits = 0;
      std::size_t requests_then = 0;
      std::vector<uint8_t> left;
      rig.machine.on_key = [&](const platform::Display&) {
        if (++waits != wait) {
          return;
        }
        platform::MemoryDrive& drive = rig.drive_a();
        requests_then = drive.requests().size();
        switch (change) {
          case Change::kCopy1:
            drive.bytes()[fixture::fat_offset(floppy, 1) + 2000] ^= 0x10;
            break;
          case Change::kCopy2:
            drive.bytes()[fixture::fat_offset(floppy, 2) + 3] ^= 0x10;
            break;
          case Change::kCutShort:
            drive.bytes().resize(fixture::fat_offset(floppy, 2) + 512);
            break;
          case Change::kGrown:
            drive.bytes().push_back(0);
            break;
          case Change::kReplaced:
            drive.replace();
            break;
        }
        left = drive.bytes();
      };
      const int status = rig.run();
      const auto& requests = rig.drive_a().requests();
      ASSERT_FALSE(left.empty()) << what;
      for (std::size_t i = requests_then; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].op, DiskOp::kRead) << what << ": transfer " << i;
      }
      EXPECT_EQ(rig.drive_a().bytes(), left) << what;
      // Unless both F2 saves came first, the run ends refusing the save at the question.
      EXPECT_EQ(status, wait <= kSecondF2 ? 1 : 0) << what;
      const std::size_t refused = wait <= kFirstF2 ? 3 : (wait <= kSecondF2 ? 2 : 0);
      EXPECT_EQ(
          rig.machine.diagnostics,
          std::vector<std::string>(
              refused, "drive A: disk.img changed on disk since it was read; nothing written"))
          << what;
    }
  }
}

// A sector of either copy that reads badly once (the copy's first read) or every time,
// with each status, in a terminal and from a key script: once, the copy reads whole sector
// by sector and nothing is said; always, a window names it (from a script, a line on
// standard error, and the window takes no key), and copying the other copy over it and F2
// leave the disk as it was before the sector went bad. Without the copy over it, F2 writes
// nothing and the run ends with status 1.
TEST(FaultCampaign, AnUnreadableSectorOfEitherCopyIsNamedAndRepaired) {
  const fixture::Floppy floppy;
  const std::vector<uint8_t> original = fixture::make_image(floppy);
  struct Copy {
    int number;
    uint64_t lba;        // its fifth sector
    const char* repair;  // the other copy over it
    const char* other;
  };
  const Copy kCopies[] = {{1, 5, "F4", "2"}, {2, 14, "F3", "1"}};
  for (const Copy& copy : kCopies) {
    for (const bool always : {false, true}) {
      for (const bool scripted : {false, true}) {
        for (const bool repaired : {true, false}) {
          for (const Fault& fault : kFaults) {
            const std::string what = "copy " + std::to_string(copy.number) + " sector " +
                                     std::to_string(copy.lba) + (always ? " always" : " once") +
                                     (scripted ? ", script" : ", terminal") +
                                     (repaired ? ", repaired" : ", F2 alone") + " answering " +
                                     std::to_string(fault.status);
            std::string keys = scripted ? "" : "Space ";
            keys += repaired ? std::string(copy.repair) + " F2 Esc" : "F2 Space Esc";
            fixture::Rig rig(original, keys);
            rig.machine.scripted = scripted;
            rig.drive_a().fail_read_at(copy.lba, fault.status, always ? 0 : 1);
            const bool refused = always && !repaired;
            EXPECT_EQ(rig.run(), refused ? 1 : 0) << what;
            const auto& pages = rig.machine.pages_at_keys;
            ASSERT_FALSE(pages.empty()) << what;
            const std::string named = "FAT " + std::to_string(copy.number) + ": sector " +
                                      std::to_string(copy.lba) + " could not be read";
            EXPECT_EQ(page_shows(pages.front(), named), always && !scripted) << what;
            EXPECT_EQ(page_shows(pages.back(), "Identical FATs"), !refused) << what;
            EXPECT_TRUE(rig.machine.output.empty()) << what;
            std::vector<std::string> reasons;
            if (always && scripted) {
              reasons.push_back(named + "; its bytes show as 00");
            }
            if (refused) {
              reasons.push_back("drive A: disk.img: " + named + " and was not replaced from FAT " +
                                copy.other + "; nothing written");
            }
            EXPECT_EQ(rig.machine.diagnostics, reasons) << what;
            if (refused) {
              EXPECT_TRUE(page_shows(pages[pages.size() - 2], "Error writing FATs !")) << what;
              for (const auto& r : rig.drive_a().requests()) {
                EXPECT_EQ(r.op, DiskOp::kRead) << what;
              }
            }
            const auto& disk = rig.drive_a().bytes();
            const auto [at, _] = std::mismatch(disk.begin(), disk.end(), original.begin());
            EXPECT_TRUE(at == disk.end()) << what << ": byte " << (at - disk.begin()) << " differs";
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// A FAT16 volume of 8 MB over a 1.44 MB image: one reserved sector, copies of 64 sectors at
// 1 and 65, a root directory of 32 sectors at 129, read and written by logical block.
std::vector<uint8_t> fat16_volume() {
  fixture::Floppy volume;
  volume.total_sectors = 16384;
  volume.sectors_per_fat = 64;
  volume.root_entries = 512;
  volume.media = 0xF8;
  return fixture::make_image(volume);
}

// A block transfer of F2's save on a FAT16 volume fails, once (the read is tried again and
// the save goes through) or every time (F2 says so, the edit stays and nothing on the disk
// changes): the boot sector and each copy read again, the root directory read for the
// backup (read once, as a floppy's is), and the write of the copy edited.
TEST(FaultCampaign, OnAFat16VolumeEveryFailedBlockTransferOfASaveIsAnswered) {
  struct Case {
    const char* what;
    DiskOp op;
    uint64_t lba;
    bool edit_copy2;
    bool tried_again;    // a read that fails once is tried again, and the save goes on
    const char* reason;  // the line on standard error when the save fails
  };
  const Case kCases[] = {
      {"boot sector read again", DiskOp::kRead, 0, false, true,
       "drive A: disk.img: the boot sector cannot be read again to check it; nothing written"},
      {"copy 1 read again", DiskOp::kRead, 1, false, true,
       "drive A: disk.img: FAT copy 1 cannot be read again to check it; nothing written"},
      {"copy 2 read again", DiskOp::kRead, 65, true, true,
       "drive A: disk.img: FAT copy 2 cannot be read again to check it; nothing written"},
      {"root directory read for the backup", DiskOp::kRead, 129, false, false,
       "drive A: disk.img: the root directory cannot be read for the backup; nothing written"},
      {"copy 1 write", DiskOp::kWrite, 1, false, false, nullptr},
      {"copy 2 write", DiskOp::kWrite, 65, true, false, nullptr},
  };
  const std::vector<uint8_t> original = fat16_volume();
  const std::size_t fat1 = 512;
  const std::size_t fat2 = 65 * 512;
  for (const Case& c : kCases) {
    for (const Fault& fault : kFaults) {
      for (const bool always : {true, false}) {
        if (c.op == DiskOp::kWrite && !always) {
          continue;  // a write is never tried again
        }
        const std::string what = std::string(c.what) + " answering " +
                                 std::to_string(fault.status) + (always ? " always" : " once");
        // Offset 32 of the copy edited to 42h, F2, then leaving without saving again.
        fixture::Rig rig(original, std::string(c.edit_copy2 ? "Tab " : "") +
                                       "Down Down Return 4 2 Return F2 Space Esc n");
        std::size_t waits = 0;
        rig.machine.on_key = [&](const platform::Display&) {
          // Before F2: the copies were read whole; the fault meets the save only.
          if (++waits == (c.edit_copy2 ? 6U : 5U)) {
            if (c.op == DiskOp::kWrite) {
              rig.drive_a().fail_write_at(c.lba, fault.status);
            } else {
              rig.drive_a().fail_read_at(c.lba, fault.status, always ? 0 : 1);
            }
          }
        };
        const int status = rig.run();
        ASSERT_TRUE(editor::on_volume()) << what;
        EXPECT_TRUE(std::any_of(rig.drive_a().block_requests().begin(),
                                rig.drive_a().block_requests().end(),
                                [&](const auto& r) {
                                  return r.op == c.op && r.lba <= c.lba &&
                                         c.lba < r.lba + r.count && r.status == fault.status;
                                }))
            << what << ": the fault was never met";
        std::vector<uint8_t> expected = original;
        const auto& pages = rig.machine.pages_at_keys;
        ASSERT_FALSE(pages.empty()) << what;
        if (always || !c.tried_again) {
          EXPECT_TRUE(std::any_of(pages.begin(), pages.end(), [](const auto& p) {
            return page_shows(p, "Error writing FATs !");
          })) << what;
          EXPECT_TRUE(page_shows(pages.back(), "FATs changed. Save")) << what;
          EXPECT_EQ(status, 1) << what;  // the run's last save failed
          ASSERT_EQ(rig.machine.diagnostics.size(), 1U) << what;
          if (c.reason != nullptr) {
            EXPECT_EQ(rig.machine.diagnostics[0], c.reason) << what;
          } else {
            EXPECT_EQ(rig.machine.diagnostics[0], std::string("FAT copy ") +
                                                      (c.edit_copy2 ? "2" : "1") +
                                                      " was not written whole to A:, from sector " +
                                                      std::to_string(c.lba) + "; " + fault.reason)
                << what;
          }
          EXPECT_EQ((c.edit_copy2 ? editor::FATBUF2 : editor::FATBUF1)[32], 0x42)
              << what << ": the edit was lost";
        } else {
          EXPECT_TRUE(rig.machine.diagnostics.empty())
              << what << testing::PrintToString(rig.machine.diagnostics);
          EXPECT_EQ(status, 0) << what;
          expected[(c.edit_copy2 ? fat2 : fat1) + 32] = 0x42;
        }
        const auto& disk = rig.drive_a().bytes();
        const auto [at, _] = std::mismatch(disk.begin(), disk.end(), expected.begin());
        EXPECT_TRUE(at == disk.end())
            << what << ": byte " << (at - disk.begin()) << " of the disk is not what was saved";
      }
    }
  }
}

}  // namespace
