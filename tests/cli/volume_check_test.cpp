// --check on FAT16 and FAT32 volumes made by bench/volumes/make_volume: the verdict, the
// volume's figures and findings, read-only; fsck.fat -n judges the verdict.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

// Makes `name` in `dir` from make_volume's `args`, 20 files in 3 directories.
fs::path volume(const cli::TempDir& dir, const std::string& name, std::vector<std::string> args) {
  const fs::path image = fs::path(dir.path()) / name;
  // The tree is the same for each volume. The cluster numbers, file names and free counts expected
  // in the tests below depend on these 20 files and 3 directories.
  std::vector<std::string> argv = {QUELBY_MAKE_VOLUME, "--files", "20", "--dirs", "3"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(image.string());
  const cli::Outcome o = cli::run(dir, argv, "");
  EXPECT_EQ(o.status, 0) << testing::PrintToString(args) << ": " << o.err;
  return image;
}

std::vector<std::string> type_args(const std::string& type) {
  // Anything but "16" gives FAT32. The sizes fit the types by their cluster counts: 16343 lies
  // below the 65525 at which FAT32 begins, and 128992 above it. 32M is also the 65536 sectors that
  // the two-partition test writes into its table.
  return type == "16" ? std::vector<std::string>{"--type", "16", "--size", "32M"}
                      : std::vector<std::string>{"--type", "32", "--size", "64M"};
}

cli::Outcome check(const cli::TempDir& dir, const fs::path& image,
                   const std::vector<std::string>& options = {"--check"}) {
  // Options come before the image, and the key script is empty because --check asks nothing.
  std::vector<std::string> argv = {QUELBY_BINARY};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(image.string());
  return cli::run(dir, argv, "");
}

// Returns the first line that begins with `start`, without its newline, or "" if there is none. In
// "a: 1\nb: 2\n" the start "b: " is found with its newline at 4 and the line ends at 9, so 9 - 4 -
// 1 = 4 characters are taken from 5: "b: 2".
std::string line_starting(const std::string& text, const std::string& start) {
  const std::size_t at = text.find("\n" + start);
  if (at == std::string::npos) {
    // The first line of the text has no newline before it, so the search above misses it. It is
    // looked at only when no later line matches.
    return text.starts_with(start) ? text.substr(0, text.find('\n')) : "";
  }
  // If the last line has no newline, the length becomes huge and substr stops at the end of the
  // text.
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// In one read: an image is tens of megabytes, too many to take a character at a time
// in the sanitizers' builds.
std::vector<char> bytes_of(const fs::path& image) {
  std::vector<char> bytes(fs::file_size(image));
  std::ifstream(image, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Writes FAT copy `from` (1 or 2) over both copies, as a repair by that copy would.
void copy_over_both(const fs::path& image, int from) {
  // Opening for reading and writing keeps the file's contents; for writing alone it would be
  // emptied.
  std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
  std::array<unsigned char, 512> boot{};
  f.read(reinterpret_cast<char*>(boot.data()), boot.size());
  // Two bytes, low byte first, as the boot sector stores its numbers: 00 02 at offset 11 is 512.
  const auto word = [&boot](std::size_t at) {
    return uint64_t{boot[at]} | uint64_t{boot[at + 1]} << 8;
  };
  const uint64_t sector = word(11);
  // FAT16 has its sectors per FAT in the 16 bits at 22. FAT32 leaves those zero and uses the 32
  // bits at 36, put together here from two words.
  const uint64_t per_fat = word(22) != 0 ? word(22) : word(36) | word(38) << 16;
  // Counted from the start of the file, so this works on a bare volume and not on a partitioned
  // disk.
  const uint64_t first = word(14) * sector;
  std::vector<char> fat(per_fat * sector);
  f.seekg(static_cast<std::streamoff>(first + (from - 1) * fat.size()));
  f.read(fat.data(), static_cast<std::streamsize>(fat.size()));
  // The copy is also written back over itself, which changes nothing and saves a special case. Two
  // FATs are taken for granted.
  for (uint64_t copy = 0; copy < 2; ++copy) {
    // A file stream needs a seek between reading and writing, so this one matters on the first
    // pass even apart from the position.
    f.seekp(static_cast<std::streamoff>(first + copy * fat.size()));
    f.write(fat.data(), static_cast<std::streamsize>(fat.size()));
  }
}

TEST(VolumeCheck, WholeVolumesAreCleanWithTheirFigures) {
  struct Case {
    const char* type;
    const char* volume_line;
  };
  const Case kCases[] = {
      {"16", "volume: FAT16, 16343 clusters of 2048 bytes"},
      {"32", "volume: FAT32, 128992 clusters of 512 bytes"},
  };
  for (const Case& c : kCases) {
    cli::TempDir dir;
    const fs::path image = volume(dir, "v.img", type_args(c.type));
    const cli::Outcome o = check(dir, image);
    EXPECT_EQ(o.status, 0) << c.type << ": " << o.out << o.err;
    EXPECT_EQ(o.err, "") << c.type;
    // The volume's line comes between the disk's and the verdict.
    EXPECT_NE(o.out.find("disk: " + image.string() + "\n" + c.volume_line + "\nverdict: none\n"),
              std::string::npos)
        << c.type << ": " << o.out;
    // An empty result means that the line is absent: a whole volume has no heading for findings at
    // all.
    EXPECT_EQ(line_starting(o.out, "findings:"), "") << c.type << ": " << o.out;
    EXPECT_NE(o.out.find("differences: 0 entries, 0 bytes past the last entry\n"),
              std::string::npos)
        << c.type;
  }
}

TEST(VolumeCheck, EachDamageGivesTheVerdictOfTheSoundCopyAndFsckAgrees) {
  // Without fsck.fat the verdicts are still checked; only the second opinion on them is left out.
  const auto fsck = cli::find_tool("fsck.fat");
  struct Case {
    const char* type;
    const char* damage;
    const char* verdict;
    int sound;  // the copy fsck.fat passes when written over both places; 0: neither
  };
  // The verdict names the copy to keep first, so damage to FAT 1 gives copy2-over-1 with 2 as the
  // sound copy. With both copies cut neither will do alone, so the verdict is merge and fsck.fat
  // must reject both trials.
  const Case kCases[] = {
      {"16", "1:cut", "copy2-over-1", 2},           {"16", "2:cut", "copy1-over-2", 1},
      {"16", "1:out-of-range", "copy2-over-1", 2},  {"16", "2:out-of-range", "copy1-over-2", 1},
      {"16", "1:loop", "copy2-over-1", 2},          {"16", "2:loop", "copy1-over-2", 1},
      {"16", "1:cross-link", "copy2-over-1", 2},    {"16", "2:cross-link", "copy1-over-2", 1},
      {"16", "2:never-updated", "copy1-over-2", 1}, {"16", "both:cut", "merge", 0},
      {"32", "1:cut", "copy2-over-1", 2},           {"32", "2:cut", "copy1-over-2", 1},
      {"32", "1:out-of-range", "copy2-over-1", 2},  {"32", "2:out-of-range", "copy1-over-2", 1},
      {"32", "1:loop", "copy2-over-1", 2},          {"32", "2:loop", "copy1-over-2", 1},
      {"32", "1:cross-link", "copy2-over-1", 2},    {"32", "2:cross-link", "copy1-over-2", 1},
      {"32", "2:never-updated", "copy1-over-2", 1}, {"32", "both:cut", "merge", 0},
  };
  for (const Case& c : kCases) {
    const std::string what = std::string("FAT") + c.type + " " + c.damage;
    cli::TempDir dir;
    std::vector<std::string> args = type_args(c.type);
    args.insert(args.end(), {"--damage", c.damage});
    const fs::path image = volume(dir, "v.img", args);
    const std::vector<char> before = bytes_of(image);
    const cli::Outcome o = check(dir, image);
    // Status 4 means that the copies need a repair. The JSON form must give the same status, so a
    // script can rely on either.
    EXPECT_EQ(o.status, 4) << what << ": " << o.out << o.err;
    EXPECT_EQ(line_starting(o.out, "verdict: "), std::string("verdict: ") + c.verdict) << what;
    EXPECT_TRUE(bytes_of(image) == before) << what << ": --check changed the image";

    const cli::Outcome j = check(dir, image, {"--check", "--json"});
    EXPECT_EQ(j.status, 4) << what;
    const nlohmann::json report = nlohmann::json::parse(j.out);
    EXPECT_EQ(report["verdict"], c.verdict) << what;
    EXPECT_EQ(report["type"], std::string("FAT") + c.type) << what;
    EXPECT_EQ(report["clusters"], std::string(c.type) == "16" ? 16343 : 128992) << what;
    EXPECT_EQ(report["cluster_bytes"], std::string(c.type) == "16" ? 2048 : 512) << what;
    EXPECT_TRUE(report["findings"].is_array()) << what;

    if (!fsck.has_value()) {
      continue;
    }
    // Each trial starts from a fresh copy of the damaged image and puts one FAT in both places.
    // The copies then agree, and fsck.fat judges that FAT and not the difference. For "1:cut" the
    // first trial must fail and the second pass.
    for (int copy = 1; copy <= 2; ++copy) {
      const fs::path repaired = fs::path(dir.path()) / ("by" + std::to_string(copy) + ".img");
      fs::copy_file(image, repaired);
      copy_over_both(repaired, copy);
      const cli::Outcome f = cli::run(dir, {*fsck, "-n", repaired.string()}, "");
      EXPECT_EQ(f.status == 0, copy == c.sound)
          << what << ": FAT " << copy << " over both: " << f.out << f.err;
    }
  }
}

// Entries are written with a digit for every four bits of the volume's width, and the
// advice, in the editor's words, as a floppy's.
TEST(VolumeCheck, EntriesHaveTheWidthOfTheVolumeAndTheAdviceIsTheEditors) {
  struct Case {
    const char* type;
    const char* damage;
    const char* difference;
    const char* advice;
    const char* json_advice;
  };
  // line_starting gives only the first differing entry. 0006 has four digits for 16 bits and
  // 00000007 eight for 32. The JSON advice is the action alone, without the reason before it or
  // the full stop.
  const Case kCases[] = {
      {"16", "2:cut",
       "  cluster 5: FAT 1 0006 next (/F0000000.TXT), FAT 2 0000 free (/F0000000.TXT)",
       "advice: FAT 1 is sound and FAT 2 is not; F3 copies FAT 1 over FAT 2.",
       "F3 copies FAT 1 over FAT 2"},
      {"32", "1:cut",
       "  cluster 6: FAT 1 00000000 free (/F0000000.TXT), FAT 2 00000007 next (/F0000000.TXT)",
       "advice: FAT 2 is sound and FAT 1 is not; F4 copies FAT 2 over FAT 1.",
       "F4 copies FAT 2 over FAT 1"},
  };
  for (const Case& c : kCases) {
    cli::TempDir dir;
    std::vector<std::string> args = type_args(c.type);
    args.insert(args.end(), {"--damage", c.damage});
    const fs::path image = volume(dir, "v.img", args);
    const cli::Outcome o = check(dir, image);
    EXPECT_EQ(line_starting(o.out, "  cluster "), c.difference) << c.type << ": " << o.out;
    EXPECT_EQ(line_starting(o.out, "advice: "), c.advice) << c.type;
    const cli::Outcome j = check(dir, image, {"--check", "--json"});
    EXPECT_EQ(nlohmann::json::parse(j.out)["advice"], c.json_advice) << c.type;

    // The drive A path has no file behind it, so the editor can get its disk only from the
    // operand.
    const cli::Outcome editor =
        cli::quelby(dir, {image.string()}, "Esc", fs::path(dir.path()) / "no-drive-a");
    // The editor opens the volume; Esc leaves it without a question.
    EXPECT_EQ(editor.status, 0) << c.type << ": " << editor.err;
    EXPECT_EQ(editor.err, "") << c.type;
  }
}

TEST(VolumeCheck, FindingsAreListedUnderTheirLineAndInJson) {
  // A damaged FAT 1 of a FAT32 volume no longer matches FSInfo's free count, which was
  // written for the whole tree.
  cli::TempDir dir;
  const fs::path image =
      volume(dir, "v.img", {"--type", "32", "--size", "64M", "--damage", "1:cut"});
  const cli::Outcome o = check(dir, image);
  // The text runs from the newline before "findings:" to "advice: ", so it also proves that
  // nothing else is listed in between. The cut turns one used entry of FAT 1 into a free one:
  // 128934 + 1 = 128935.
  EXPECT_NE(o.out.find("\nfindings:\n  FSInfo sector 1 says 128934 clusters free, FAT 1 has "
                       "128935\nadvice: "),
            std::string::npos)
      << o.out;
  const nlohmann::json j = nlohmann::json::parse(check(dir, image, {"--check", "--json"}).out);
  // An ASSERT, because indexing an empty array of a constant json value is undefined; the test
  // must stop before [0] is used.
  ASSERT_EQ(j["findings"].size(), 1U) << j.dump();
  EXPECT_EQ(j["findings"][0]["kind"], "fsinfo-free-count");
  EXPECT_EQ(j["findings"][0]["text"],
            "FSInfo sector 1 says 128934 clusters free, FAT 1 has 128935");
}

TEST(VolumeCheck, TheEditorOpensAVolumeAndEscLeavesItAsItWas) {
  for (const char* type : {"16", "32"}) {
    cli::TempDir dir;
    std::vector<std::string> args = type_args(type);
    // With a damaged FAT 1 there is a repair the editor could make, so the unchanged image shows
    // that opening and leaving does not make it unasked.
    args.insert(args.end(), {"--damage", "1:cut"});
    const fs::path image = volume(dir, "v.img", args);
    const std::vector<char> before = bytes_of(image);
    const cli::Outcome editor =
        cli::quelby(dir, {image.string()}, "Esc", fs::path(dir.path()) / "no-drive-a");
    EXPECT_EQ(editor.status, 0) << type << ": " << editor.err;
    EXPECT_EQ(editor.out.find("Unsupported disk format !"), std::string::npos) << type;
    EXPECT_TRUE(bytes_of(image) == before) << type << ": the image changed";
  }
}

TEST(VolumeCheck, APartitionedDiskIsCheckedAtItsOneFatPartition) {
  struct Case {
    const char* table;
    const char* type;
    const char* damage;
    const char* verdict;
    int status;
  };
  const Case kCases[] = {
      {"mbr", "16", "1:cut", "copy2-over-1", 4},
      {"gpt", "32", "2:loop", "copy1-over-2", 4},
      {"gpt", "16", "2:never-updated", "copy1-over-2", 4},
  };
  for (const Case& c : kCases) {
    const std::string what = std::string(c.table) + " FAT" + c.type + " " + c.damage;
    cli::TempDir dir;
    std::vector<std::string> args = type_args(c.type);
    args.insert(args.end(), {"--damage", c.damage, "--partition", c.table});
    const fs::path image = volume(dir, "p.img", args);
    const std::vector<char> before = bytes_of(image);
    // With a single FAT partition the number may be left out, and naming it must give the same
    // answer. The figures are those of the bare volume, so the volume was read from where its
    // partition starts.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--check"}, {"--check", "--partition", "1"}}) {
      const cli::Outcome o = check(dir, image, options);
      EXPECT_EQ(o.status, c.status) << what << ": " << o.out << o.err;
      EXPECT_EQ(line_starting(o.out, "verdict: "), std::string("verdict: ") + c.verdict) << what;
      EXPECT_EQ(line_starting(o.out, "volume: "),
                std::string("volume: FAT") + c.type +
                    (std::string(c.type) == "16" ? ", 16343 clusters of 2048 bytes"
                                                 : ", 128992 clusters of 512 bytes"))
          << what;
    }
    // A number beyond the table ends with 8, unlike the 4 of a damaged volume, and the message
    // says how many partitions there are.
    const cli::Outcome none = check(dir, image, {"--check", "--partition", "2"});
    EXPECT_EQ(none.status, 8) << what;
    EXPECT_EQ(none.err, "quelby: " + image.string() + ": the disk has no partition 2 (it has 1)\n")
        << what;
    // This has to come before the editor's run below, which does change the image.
    EXPECT_TRUE(bytes_of(image) == before) << what;

    // The editor opens the same partition, copies the sound FAT over the other and saves.
    const bool fat1_damaged = std::string(c.damage).starts_with("1:");
    // F4 copies FAT 2 over FAT 1 and F3 the other way, so the key depends on which one is damaged;
    // the wrong one would spread the damage to both. F2 saves before Esc leaves.
    const cli::Outcome editor =
        cli::quelby(dir, {image.string()}, fat1_damaged ? "F4 F2 Esc" : "F3 F2 Esc",
                    fs::path(dir.path()) / "no-drive-a");
    EXPECT_EQ(editor.status, 0) << what << ": " << editor.err;
    // A new check of the saved file shows that the repair went to the right place inside the
    // partition, with no difference left.
    const cli::Outcome after = check(dir, image);
    EXPECT_EQ(after.status, 0) << what << ": " << after.out;
    EXPECT_EQ(line_starting(after.out, "verdict: "), "verdict: none") << what;
  }
}

TEST(VolumeCheck, SeveralFatPartitionsAreListedAndOneMustBeNamed) {
  // An MBR of two FAT16 partitions (type 0Eh), each holding the same volume of 65536
  // sectors, the second whole and the first with a damaged FAT 1.
  cli::TempDir dir;
  const fs::path whole = volume(dir, "whole.img", type_args("16"));
  std::vector<std::string> args = type_args("16");
  args.insert(args.end(), {"--damage", "1:cut"});
  const fs::path damaged = volume(dir, "damaged.img", args);
  const fs::path disk = fs::path(dir.path()) / "disk.img";
  {
    // The braces around this close the stream, so everything is on the disk before the program
    // reads the file.
    std::ofstream out(disk, std::ios::binary);
    std::array<unsigned char, 512> mbr{};
    const auto entry = [&mbr](int slot, uint32_t first) {
      // The table starts at byte 446 with 16 bytes a slot, so slot 1 is at 462. Byte 4 is the
      // type, 8 to 11 the first sector and 12 to 15 the number of sectors, low byte first: 67584,
      // the second start, is 00 08 01 00. Slots 2 and 3 stay zero, which means unused.
      unsigned char* e = mbr.data() + 446 + 16 * slot;
      e[4] = 0x0E;
      for (int b = 0; b < 4; ++b) {
        e[8 + b] = static_cast<unsigned char>(first >> (8 * b));
        e[12 + b] = static_cast<unsigned char>(65536U >> (8 * b));
      }
    };
    entry(0, 2048);
    entry(1, 2048 + 65536);
    // The two signature bytes at the end of the sector mark it as holding a partition table.
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    out.write(reinterpret_cast<const char*>(mbr.data()), mbr.size());
    for (const fs::path& part : {damaged, whole}) {
      const std::vector<char> bytes = bytes_of(part);
      // The offsets must match the table: sector 2048 is byte 1048576, and sector 67584 is byte
      // 34603008, right behind the first volume. The gap after the table is never written and
      // reads as zeros.
      out.seekp(static_cast<std::streamoff>(part == damaged ? 2048 * 512 : (2048 + 65536) * 512));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  // No number is given and two partitions would fit, so the program must refuse with 16 and print
  // no verdict for either.
  const cli::Outcome ask = check(dir, disk);
  EXPECT_EQ(ask.status, 16) << ask.out << ask.err;
  EXPECT_EQ(ask.out, "");
  EXPECT_EQ(ask.err, "quelby: " + disk.string() +
                         ": the disk has several FAT partitions (1 and 2): name one with "
                         "--partition N\n");
  struct Case {
    const char* number;
    const char* verdict;
    int status;
  };
  // The two partitions give different answers, so a number that was ignored or counted from zero
  // would show up here.
  const Case kCases[] = {{"1", "verdict: copy2-over-1", 4}, {"2", "verdict: none", 0}};
  for (const Case& c : kCases) {
    const cli::Outcome o = check(dir, disk, {"--check", "--partition", c.number});
    EXPECT_EQ(o.status, c.status) << c.number << ": " << o.out << o.err;
    EXPECT_EQ(line_starting(o.out, "verdict: "), c.verdict) << c.number;
  }
}

}  // namespace
