// The real program's refusals on real images: the program's own line on standard output,
// then one line on standard error that says why, byte for byte, and the image untouched.
#include <gtest/gtest.h>

#include <fstream>

#include "cli_support.h"
#include "concurrent.h"

namespace {

namespace fs = std::filesystem;

// How a case's image is made in `dir`; returns its path.
using MakeImage = fs::path (*)(const cli::TempDir& dir);

fs::path floppy(const cli::TempDir& dir, const std::vector<std::string>& options,
                const std::string& size = "1.44M") {
  const fs::path image = dir / "disk.img";
  std::vector<std::string> args = options;
  args.push_back(size);
  args.push_back(image.string());
  const cli::Outcome made = cli::make_floppy(dir, args);
  EXPECT_EQ(made.status, 0) << made.err;
  return image;
}

// A standard floppy whose boot record has the 16-bit figure at `offset` set to `value`.
fs::path with_word(const cli::TempDir& dir, std::streamoff offset, uint16_t value) {
  const fs::path image = floppy(dir, {});
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(bytes, 2);
  return image;
}

fs::path cut_to(const cli::TempDir& dir, std::uintmax_t bytes) {
  const fs::path image = floppy(dir, {});
  fs::resize_file(image, bytes);
  return image;
}

// A disk image with a partition table: one FAT12 partition from sector 2048, made by
// sfdisk, formatted in place by mkfs.fat.
fs::path partitioned(const cli::TempDir& dir) {
  const fs::path image = dir / "disk.img";
  { std::ofstream(image, std::ios::binary).put('\0'); }
  fs::resize_file(image, 3 * 1024 * 1024);
  const std::optional<std::string> sfdisk = cli::find_tool("sfdisk");
  const std::optional<std::string> mkfs = cli::find_tool("mkfs.fat");
  if (!sfdisk || !mkfs) {
    ADD_FAILURE() << "sfdisk or mkfs.fat is missing (scripts/bootstrap installs fdisk)";
    return image;
  }
  const cli::Outcome table =
      cli::run(dir, {*sfdisk, "--quiet", image.string()}, "start=2048, size=2880, type=1\n");
  EXPECT_EQ(table.status, 0) << table.err;
  const cli::Outcome format =
      cli::run(dir, {*mkfs, "-F", "12", "--offset", "2048", image.string(), "1440"}, "");
  EXPECT_EQ(format.status, 0) << format.err;
  return image;
}

TEST(Refusal, EachRefusalSaysWhyOnStandardError) {
  REQUIRE_MKFS_FAT();
  struct Case {
    const char* name;
    MakeImage make;
    const char* out;
    // The reason, with "{}" where the image's path goes.
    const char* err;
  };
  const Case kCases[] = {
      {"one FAT",
       [](const cli::TempDir& d) {
         return floppy(d, {"--fats", "1"});
       },
       "Wrong number of FATs !\n", "quelby: the boot record says 1 FAT copy; quelby needs 2\n"},
      {"three FATs",
       [](const cli::TempDir& d) {
         return floppy(d, {"--fats", "3"});
       },
       "Wrong number of FATs !\n", "quelby: the boot record says 3 FAT copies; quelby needs 2\n"},
      // The editor opens a FAT16 or FAT32 partition, as --check reads one.
      {"partitioned disk", partitioned, "Unsupported disk format !\n",
       "quelby: {}: partition 1 is no FAT16 or FAT32 volume of 2 FAT copies\n"},
      {"zeros",
       [](const cli::TempDir& d) {
         const fs::path image = floppy(d, {});
         std::fstream(image, std::ios::in | std::ios::out | std::ios::binary)
             .write(std::string(512, '\0').data(), 512);
         return image;
       },
       "Wrong number of FATs !\n",
       "quelby: the boot record says 0 FAT copies; quelby needs 2; this does not look like a "
       "FAT file system\n"},
      {"1024-byte sectors",
       [](const cli::TempDir& d) {
         return floppy(d, {"--sector-size", "1024"});
       },
       "Unsupported disk format !\n", "quelby: sectors of 1024 bytes\n"},
      {"FAT of 12 sectors",
       [](const cli::TempDir& d) {
         return floppy(d, {"--cluster", "1", "--fs-size", "2000"}, "2.88M");
       },
       "Unsupported disk format !\n", "quelby: FAT of 12 sectors (6144 bytes, at most 4608)\n"},
      {"copy 2 past sector 255",
       [](const cli::TempDir& d) {
         return floppy(d, {"--reserved", "240"});
       },
       "Unsupported disk format !\n", "quelby: FAT copy 2 ends at sector 256, past sector 255\n"},
      {"no reserved sector", [](const cli::TempDir& d) { return with_word(d, 14, 0); },
       "Unsupported disk format !\n", "quelby: no reserved sector\n"},
      {"an empty FAT", [](const cli::TempDir& d) { return with_word(d, 22, 0); },
       "Unsupported disk format !\n", "quelby: an empty FAT\n"},
      {"image of 4096 bytes", [](const cli::TempDir& d) { return cut_to(d, 4096); },
       "Error reading drive {} !\n",
       "quelby: drive A: {} is 4096 bytes; FAT copy 2 ends at byte 9728\n"},
      // Copy 1 one byte short of whole, copy 2 missing: neither can be repaired from.
      {"image of 5119 bytes", [](const cli::TempDir& d) { return cut_to(d, 5119); },
       "Error reading drive {} !\n",
       "quelby: drive A: {} is 5119 bytes; FAT copy 2 ends at byte 9728\n"},
      {"image of 100 bytes", [](const cli::TempDir& d) { return cut_to(d, 100); },
       "Error reading drive {} !\n",
       "quelby: drive A: {} is 100 bytes; the boot sector ends at byte 512\n"},
  };
  auto with_path = [](std::string text, const std::string& path) {
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at)) {
      text.replace(at, 2, path);
      at += path.size();
    }
    return text;
  };
  fixture::for_each_case_concurrently(kCases, [&](const Case& c) {
    cli::TempDir dir;
    const fs::path image = c.make(dir);
    const std::vector<uint8_t> before = cli::read_file(image);
    const cli::Outcome o = cli::quelby(dir, {image.string()}, "Esc", dir / "no-drive-a");
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.out, with_path(c.out, image.string())) << c.name;
    EXPECT_EQ(o.err, with_path(c.err, image.string())) << c.name;
    EXPECT_EQ(cli::read_file(image), before) << c.name;
  });
}

TEST(Refusal, DrivesThatAreNotThereSayWhy) {
  cli::TempDir dir;
  const std::string b = (dir / "no-drive-b").string();
  const cli::Outcome no_b = cli::run(dir, {QUELBY_BINARY, "B:"}, "Esc");
  EXPECT_EQ(no_b.status, 1);
  EXPECT_EQ(no_b.out, "Error reading drive B: !\n");
  EXPECT_EQ(no_b.err, "quelby: there is no drive B: (no file or device " + b + ")\n");

  const std::string a = (dir / "no-drive-a").string();
  const cli::Outcome no_a = cli::run(dir, {QUELBY_BINARY, "a"}, "Esc");
  EXPECT_EQ(no_a.status, 1);
  EXPECT_EQ(no_a.out, "Error reading drive a !\n");
  EXPECT_EQ(no_a.err, "quelby: the boot sector of a could not be read: cannot open " + a +
                          ": No such file or directory\n");
}

}  // namespace
