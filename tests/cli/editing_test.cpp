// The editor on real images, run headless: what F5 shows against what mtools reads, and
// repairs and edits checked byte for byte and by fsck.fat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "cli_support.h"
#include "concurrent.h"

namespace {

namespace fs = std::filesystem;

// Copy 2 of a floppy with sample files, damaged: LOG.TXT's chain cut at cluster 6 (byte
// 9), the free cluster 40 marked bad (bytes 60 and 61) and the last byte of the FAT, past
// the last cluster entry, changed.
fs::path damaged(const cli::TempDir& dir, const std::string& size,
                 const std::vector<std::string>& options = {}) {
  // Both builds share these arguments, so the FAT measured on plain.img has the same length in
  // damaged.img. The options go before the size, which stays last.
  std::vector<std::string> args = {"--sample"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(size);
  const fs::path plain = cli::made_floppy(dir, "plain.img", args);
  // The poke offsets count from the start of copy 2, so its last byte is the FAT length less one:
  // 9 sectors of 512 bytes on a 1.44M disk are 4608 bytes, which gives 4607.
  const std::size_t last = cli::layout_of(cli::read_file(plain)).fat_bytes() - 1;
  // A 12-bit entry for cluster n starts at byte n * 3 / 2. Cluster 6 starts at byte 9, so 00 there
  // clears the low eight bits of its link. Cluster 40 starts at byte 60, where F7 0F reads as
  // FF7h, the bad-cluster mark, and the zero high half of byte 61 leaves cluster 41 free.
  std::vector<std::string> poked = {"--poke",  "9=00",   "--poke",
                                    "60=F70F", "--poke", std::to_string(last) + "=AB"};
  poked.insert(poked.end(), args.begin(), args.end());
  return cli::made_floppy(dir, "damaged.img", poked);
}

// The same, with only changes fsck.fat accepts in either copy: the bad cluster and the
// byte past the last entry.
fs::path benign(const cli::TempDir& dir, const std::string& size) {
  // The plain image is built just to learn the FAT length. Byte 9 is left alone here, so the file
  // chains are the same in both copies and either copy may overwrite the other without losing a
  // file.
  const fs::path plain = cli::made_floppy(dir, "plain.img", {"--sample", size});
  const std::size_t last = cli::layout_of(cli::read_file(plain)).fat_bytes() - 1;
  return cli::made_floppy(
      dir, "benign.img",
      {"--sample", "--poke", "60=F70F", "--poke", std::to_string(last) + "=AB", size});
}

// Runs quelby with the image behind drive A and a snapshot of each page going to `screens`, which
// boot_window and cli::read_screens take apart afterwards.
cli::Outcome quelby_screens(const cli::TempDir& dir, const std::string& arg,
                            const std::string& keys, const fs::path& image,
                            const fs::path& screens) {
  return cli::run(dir, {QUELBY_BINARY, arg}, keys,
                  {{"QUELBY_DRIVE_A", image.string()}, {"QUELBY_SCREEN", screens.string()}});
}

// The boot record window's eleven lines, label -> value, from the first page that shows it.
std::map<std::string, std::string> boot_window(const fs::path& screens) {
  // Columns are counted from 1 and both ends are included: 29 to 51 are the 23 characters of the
  // title. Pages before the window opened are skipped by this comparison.
  for (const cli::Screen& s : cli::read_screens(screens)) {
    if (s.text(7, 29, 51) != "BOOT RECORD INFORMATION") {
      continue;
    }
    std::map<std::string, std::string> lines;
    for (int row = 9; row <= 19; ++row) {
      std::string label = s.text(row, 27, 46);
      // Cuts the padding. On a blank field find_last_not_of gives npos, and npos + 1 wraps to 0,
      // so the whole string is erased and the label is empty.
      label.erase(label.find_last_not_of(' ') + 1);
      std::string value = s.text(row, 49, 55);
      value.erase(value.find_last_not_of(' ') + 1);
      // A misplaced separator is reported with its row, but the loop goes on so that the other
      // rows are still collected.
      EXPECT_EQ(s.text(row, 47, 48), ": ") << "row " << row;
      lines[label] = value;
    }
    return lines;
  }
  // The empty map lets the caller carry on; its own comparisons then fail as well instead of the
  // test crashing.
  ADD_FAILURE() << "no page shows the boot record window";
  return {};
}

// Strips a unit such as " bytes", turning "512 bytes" into "512". Text that does not end in the
// suffix comes back unchanged, so an unexpected unit shows up as a mismatch. The length test comes
// first because the subtraction would wrap for a text shorter than the suffix.
std::string without_suffix(std::string text, const std::string& suffix) {
  if (text.size() >= suffix.size() &&
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    text.erase(text.size() - suffix.size());
  }
  return text;
}

TEST(Editing, BootRecordWindowShowsWhatMinfoReads) {
  REQUIRE_MKFS_FAT();
  // Pairs a line of the window with the line of minfo's output that must carry the same number.
  // The suffix is empty where minfo prints a bare number.
  struct Field {
    const char* label;
    const char* minfo_key;
    const char* minfo_suffix;
  };
  // clang-format off
  const Field kFields[] = {
    // window label           minfo's name                          minfo's unit
    {"Bytes per sector",      "sector size",                        " bytes"},
    {"Sectors per cluster",   "cluster size",                       " sectors"},
    {"Reserved sectors",      "reserved (boot) sectors",            ""},
    {"FAT copies",            "fats",                               ""},
    {"Root dir.entries",      "max available root directory slots", ""},
    {"Total sectors",         "small size",                         " sectors"},
    {"Sectors per FAT",       "sectors per fat",                    ""},
    {"Sectors per track",     "sectors per track",                  ""},
    {"Sides",                 "heads",                              ""},
    {"Hidden sectors",        "hidden sectors",                     ""},
  };
  // clang-format on
  std::vector<std::vector<std::string>> variants;
  for (const std::string& size : cli::kSizes) {
    variants.push_back({size});
  }
  // The standard sizes have one reserved sector and one or two sectors per cluster. Fours in both
  // places show that the window reads these fields from the disk and does not assume the usual
  // values.
  variants.push_back({"--reserved", "4", "--cluster", "4", "1.44M"});
  // Cases run at the same time, so each one has its own directory for image and snapshots. An
  // ASSERT inside the lambda ends that case and leaves the others running.
  fixture::for_each_case_concurrently(variants, [&](const std::vector<std::string>& variant) {
    cli::TempDir dir;
    const std::string label = testing::PrintToString(variant);
    std::vector<std::string> args = {"--sample"};
    args.insert(args.end(), variant.begin(), variant.end());
    const fs::path image = cli::made_floppy(dir, "disk.img", args);
    const fs::path screens = dir / "screens.txt";
    // F5 opens the window, the first Esc closes it and the second leaves the program.
    const cli::Outcome o = quelby_screens(dir, "A:", "F5 Esc Esc", image, screens);
    ASSERT_EQ(o.status, 0) << label << ": " << o.out << o.err;
    // Neither map is const because operator[] is used for the lookups; a missing key gives an
    // empty string and is added to the map.
    std::map<std::string, std::string> shown = boot_window(screens);
    std::map<std::string, std::string> info = cli::minfo(dir, image);
    for (const Field& f : kFields) {
      EXPECT_EQ(shown[f.label], without_suffix(info[f.minfo_key], f.minfo_suffix))
          << label << " " << f.label;
    }
    // minfo writes the media byte as 0xf0, the window as F0.
    std::string media = info["media descriptor byte"].substr(2);
    // The lambda takes an unsigned char because toupper is undefined for negative values other
    // than EOF. With this, f9 becomes F9.
    std::transform(media.begin(), media.end(), media.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(shown["Media descriptor"], media) << label;
    // Ten fields and the media descriptor make eleven. Since a failed lookup adds its key, a
    // misspelt label in the window would leave twelve entries here.
    EXPECT_EQ(shown.size(), 11U) << label;
  });
}

// What fsck.fat -n says about the FAT copies of `image`.
void expect_fat_copies_differ(const cli::TempDir& dir, const fs::path& image, bool differ,
                              const std::string& label) {
  // The verdict rests on fsck.fat's own wording, so this string must match what the tool prints.
  const cli::Outcome fsck = cli::check_filesystem(dir, image);
  EXPECT_EQ(fsck.out.find("FATs differ") != std::string::npos, differ) << label << fsck.out;
  if (!differ) {
    // A zero status is asked for only when the copies should agree, since fsck.fat also ends with
    // a nonzero status when it finds differing FATs.
    EXPECT_EQ(fsck.status, 0) << label << ": " << fsck.out;
  }
}

TEST(Editing, F3ThenF2RepairsCopy2FromCopy1) {
  REQUIRE_MKFS_FAT();
  std::vector<std::vector<std::string>> variants;
  for (const std::string& size : cli::kSizes) {
    variants.push_back({size});
  }
  // Four reserved sectors move copy 1 from image offset 512 to 2048. The size comes first in a
  // variant because the body takes variant[0] as the size and the rest as options.
  variants.push_back({"1.44M", "--reserved", "4"});
  fixture::for_each_case_concurrently(variants, [&](const std::vector<std::string>& variant) {
    cli::TempDir dir;
    const std::string label = testing::PrintToString(variant);
    const fs::path image = damaged(dir, variant[0], {variant.begin() + 1, variant.end()});
    const std::vector<uint8_t> before = cli::read_file(image);
    // Confirms that the damage is visible to fsck.fat before the repair; without this the check
    // after it could pass on a disk that was never broken.
    expect_fat_copies_differ(dir, image, true, label);

    // F3 replaces copy 2 with copy 1 in the editor and F2 writes it to the disk. No answer to a
    // save question follows Esc, as nothing is left unsaved.
    const cli::Outcome o = cli::quelby(dir, {"A:"}, "F3 F2 Esc", image);
    ASSERT_EQ(o.status, 0) << label << ": " << o.out << o.err;
    const std::vector<uint8_t> after = cli::read_file(image);
    expect_fat_copies_differ(dir, image, false, label);
    // Compared with copy 1 as it was before the run, so a repair that spoiled both copies alike
    // would not pass.
    EXPECT_EQ(cli::fat_copy(after, 2), cli::fat_copy(before, 1)) << label;
    // Copy 2 is the only part of the disk that changed.
    const cli::Layout l = cli::layout_of(after);
    // Equal sizes are required first because the loop uses one index for both images.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (i < l.fat_offset(2) || i >= l.fat_offset(2) + l.fat_bytes()) {
        // ASSERT stops at the first stray byte; a shifted write would otherwise print thousands of
        // failures.
        ASSERT_EQ(after[i], before[i]) << label << " image offset " << i;
      }
    }
  });
}

TEST(Editing, F4ThenF2RepairsCopy1FromCopy2) {
  REQUIRE_MKFS_FAT();
  fixture::for_each_case_concurrently(cli::kSizes, [&](const std::string& size) {
    cli::TempDir dir;
    // Copy 2 is the source here, so it must be sound. With the cut chain from damaged(), copying
    // it over copy 1 would make the copies equal and still leave errors for fsck.fat.
    const fs::path image = benign(dir, size);
    const std::vector<uint8_t> before = cli::read_file(image);
    ASSERT_NE(cli::fat_copy(before, 1), cli::fat_copy(before, 2)) << size;

    const cli::Outcome o = cli::quelby(dir, {"A:"}, "F4 F2 Esc", image);
    ASSERT_EQ(o.status, 0) << size << ": " << o.out << o.err;
    const std::vector<uint8_t> after = cli::read_file(image);
    expect_fat_copies_differ(dir, image, false, size);
    EXPECT_EQ(cli::fat_copy(after, 1), cli::fat_copy(before, 2)) << size;
    // The source must come through untouched: both copies are held against the old copy 2.
    EXPECT_EQ(cli::fat_copy(after, 2), cli::fat_copy(before, 2)) << size;
  });
}

TEST(Editing, OneEditedByteIsTheOnlyChangeOnTheDisk) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* keys;
    const char* reserved;
    int copy;  // the copy that gets 42h at offset 32; 0: nothing is written
  };
  // Two Downs reach offset 32, so a row holds 16 bytes, and Tab moves to copy 2. Leaving with
  // unsaved changes asks first: y writes them, n drops them, and Esc straight after the digits
  // still keeps the byte. G is not a hex digit, so that edit changes nothing and F2 has nothing
  // new to write.
  const Case kCases[] = {
      {"Down Down Return 4 2 Return F2 Esc", "1", 1},
      {"Down Down Return 4 2 Return F2 Esc", "4", 1},
      {"Down Down Tab Return 4 2 Return F2 Esc", "1", 2},
      {"Down Down Return 4 2 Return Esc y", "1", 1},
      {"Down Down Return 4 2 Esc y", "1", 1},
      {"Down Down Return 4 2 Return Esc n", "1", 0},
      {"Down Down Return 4 G Return F2 Esc", "1", 0},
  };
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    cli::TempDir dir;
    const fs::path image =
        cli::made_floppy(dir, "disk.img", {"--sample", "--reserved", c.reserved, "1.44M"});
    const std::vector<uint8_t> before = cli::read_file(image);
    const cli::Layout l = cli::layout_of(before);
    const std::string label = std::string(c.keys) + " reserved " + c.reserved;
    // If the byte were 42h already, the edit would leave no trace and the count below could not
    // reach 1.
    ASSERT_NE(before[l.fat_offset(1) + 32], 0x42) << label;

    const cli::Outcome o = cli::quelby(dir, {"A:"}, c.keys, image);
    ASSERT_EQ(o.status, 0) << label << ": " << o.out << o.err;
    std::vector<uint8_t> expected = before;
    if (c.copy != 0) {
      // With one reserved sector, offset 32 of copy 1 is image offset 544; with four it is 2080.
      expected[l.fat_offset(c.copy) + 32] = 0x42;
    }
    const std::vector<uint8_t> after = cli::read_file(image);
    ASSERT_EQ(after.size(), expected.size());
    // Counts against the old image, while the comparison in the loop uses the expected one. The
    // count proves that the edit really altered a byte, in copy 2 as well, where the old value is
    // not checked beforehand.
    int changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i] != before[i]) {
        ++changed;
      }
      EXPECT_EQ(after[i], expected[i]) << label << " image offset " << i;
    }
    EXPECT_EQ(changed, c.copy != 0 ? 1 : 0) << label;
  });
}

TEST(Editing, AnArgumentStartingWithBOpensDriveB) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  // The two drives hold different sizes so that the sector count tells them apart: 1440 for A and
  // 2880 for B.
  const fs::path a = cli::made_floppy(dir, "a.img", {"--sample", "720K"});
  const fs::path b = cli::made_floppy(dir, "b.img", {"--sample", "1.44M"});
  const fs::path screens = dir / "screens.txt";
  const cli::Outcome o = cli::run(dir, {QUELBY_BINARY, "Bxyz"}, "F5 Esc Esc",
                                  {{"QUELBY_DRIVE_A", a.string()},
                                   {"QUELBY_DRIVE_B", b.string()},
                                   {"QUELBY_SCREEN", screens.string()}});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(boot_window(screens)["Total sectors"], "2880");
  const std::vector<cli::Screen> pages = cli::read_screens(screens);
  ASSERT_FALSE(pages.empty());
  // The first page shows the argument as it was typed, not shortened to the drive letter.
  EXPECT_EQ(pages[0].text(22, 3, 18), "Floppy disk Bxyz");
}

// Makes a file unwritable even for root, for as long as the guard lives.
class Immutable {
 public:
  // A read-only descriptor is enough for the flag calls, and it stays open so that the destructor
  // can undo the flag on the same file.
  explicit Immutable(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY)) {
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      // The flags are read, changed and written back, which keeps the file's other attributes. If
      // either call fails, set_ stays false and the test finds out by trying to open the file.
      flags |= FS_IMMUTABLE_FL;
      set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  ~Immutable() {
    int flags = 0;
    // Clears the flag only if this guard set it, and reads the flags afresh to keep the others as
    // they are now.
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // A copy would clear the flag early and close the same descriptor twice.
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;

 private:
  int fd_;
  bool set_ = false;
};

TEST(Editing, FailedSavesSayExactlyThatAndEndWithStatus1) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  const fs::path image = cli::made_floppy(dir, "disk.img", {"--sample", "1.44M"});
  const std::vector<uint8_t> before = cli::read_file(image);
  // Declared after `dir`, so it is destroyed first. An immutable file cannot be deleted, and the
  // directory could not be cleaned up the other way round. It is optional because only root needs
  // it.
  std::optional<Immutable> immutable;
  if (::geteuid() == 0) {
    immutable.emplace(image);
  } else {
    // Mode bits are enough for an ordinary user; root passes over them, hence the other branch.
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read);
  }
  // Tries the open for real, since some file systems and containers do not honour the flag.
  // Without this the save would succeed and the test would fail for a reason outside quelby.
  if (const int fd = ::open(image.c_str(), O_WRONLY); fd >= 0) {
    ::close(fd);
    GTEST_SKIP() << "this file system cannot make " << image << " unwritable";
  }
  const fs::path screens = dir / "screens.txt";
  // F2 fails and says so; Space closes that window; leaving still asks, and y tries again.
  const cli::Outcome o =
      quelby_screens(dir, "A:", "Down Down Return 4 2 Return F2 Space Esc y", image, screens);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "Error writing drive A: !\n");
  const std::vector<cli::Screen> pages = cli::read_screens(screens);
  // Looks through the rows of each page, so the test does not depend on where the error window is
  // drawn.
  const bool error_window = std::any_of(pages.begin(), pages.end(), [](const cli::Screen& s) {
    return std::any_of(s.rows.begin(), s.rows.end(), [](const std::string& row) {
      return row.find("Error writing FATs !") != std::string::npos;
    });
  });
  EXPECT_TRUE(error_window);
  // The question proves that the failed F2 left the change marked as unsaved.
  const bool asked = std::any_of(pages.begin(), pages.end(), [](const cli::Screen& s) {
    return s.text(12, 28, 51) == "FATs changed. Save (Y/N)";
  });
  EXPECT_TRUE(asked);
  immutable.reset();
  // Neither of the two failed attempts may have written part of a FAT.
  EXPECT_EQ(cli::read_file(image), before);
}

}  // namespace
