// The process around the program: standard descriptors that were closed, the screen file,
// and a standard output nobody reads. In every case the disk holds exactly what the keys
// saved, and the status says how the run went.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"

namespace {

class ProcessStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copy 2 differs from copy 1 at offset 40, so that F3 F2 changes the disk.
    original_ = fixture::make_image(floppy_);
    original_[fixture::fat_offset(floppy_, 2) + 40] ^= 0xFF;
    fixture::write_file(image(), original_);
  }
  std::string image() const { return dir_.path("disk.img"); }
  // The image as F3 F2 leaves it: copy 2 equal to copy 1 again.
  std::vector<uint8_t> repaired() const {
    std::vector<uint8_t> bytes = original_;
    bytes[fixture::fat_offset(floppy_, 2) + 40] ^= 0xFF;
    return bytes;
  }
  fixture::ProcessResult run(const std::vector<std::string>& args, const std::string& keys,
                             std::map<std::string, std::string> env = {},
                             const fixture::Descriptors& descriptors = {}) const {
    env.emplace("QUELBY_DRIVE_A", image());
    env.emplace("QUELBY_DRIVE_B", dir_.path("none.img"));
    env.emplace("QUELBY_SCREEN", "");
    env.emplace("QUELBY_VIDEO_MODE", "");
    return fixture::run_process(QUELBY_BINARY, args, env, keys, descriptors);
  }

  fixture::Floppy floppy_;
  std::vector<uint8_t> original_;
  fixture::TempDir dir_;
};

fixture::Descriptors closing(int fd) {
  fixture::Descriptors d;
  d.closed[static_cast<std::size_t>(fd)] = true;
  return d;
}

TEST_F(ProcessStart, AClosedStandardDescriptorIsNeverTheDisk) {
  enum class Disk { kAsItWas, kRepaired, kOneFat };
  struct Case {
    const char* what;
    int closed;
    const char* keys;
    Disk disk;
    int status;
    const char* err;  // nullptr: standard error is the closed one
  };
  const Case kCases[] = {
      // Without a standard input there is no key script at all.
      {"standard input", 0, "F3 F2 Esc", Disk::kAsItWas, 3, "quelby: the key script ended\n"},
      {"standard output, a repair", 1, "F3 F2 Esc", Disk::kRepaired, 0, ""},
      // The refusal is a line on standard output.
      {"standard output, a refusal", 1, "Esc", Disk::kOneFat, 1,
       "quelby: the boot record says 1 FAT copy; quelby needs 2\n"},
      // The diagnostic of the unknown key is a line on standard error.
      {"standard error", 2, "F3 F2 Exc", Disk::kRepaired, 3, nullptr},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> start = original_;
    if (c.disk == Disk::kOneFat) {
      start[16] = 1;
    }
    fixture::write_file(image(), start);
    const fixture::ProcessResult r = run({"A:"}, c.keys, {}, closing(c.closed));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    if (c.err != nullptr) {
      EXPECT_EQ(r.err, c.err) << c.what;
    }
    const std::vector<uint8_t> expected = c.disk == Disk::kRepaired ? repaired() : start;
    EXPECT_TRUE(fixture::read_file(image()) == expected)
        << c.what << ": the disk holds more than the keys saved";
  }
}

TEST_F(ProcessStart, AScreenFileThatIsADriveIsRefusedBeforeItIsWritten) {
  ASSERT_EQ(::link(image().c_str(), dir_.path("link.img").c_str()), 0);
  fixture::write_file(dir_.path("b.img"), original_);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* err;
  };
  const Case kCases[] = {
      {"drive A:'s path", {"A:"}, {{"QUELBY_SCREEN", image()}}, "drive A:"},
      {"the disk named on the command line",
       {image()},
       {{"QUELBY_SCREEN", image()}, {"QUELBY_DRIVE_A", dir_.path("other.img")}},
       "drive A:"},
      {"another name of drive A:'s image",
       {"A:"},
       {{"QUELBY_SCREEN", dir_.path("link.img")}},
       "drive A:"},
      {"drive B:'s path, B: not used",
       {"A:"},
       {{"QUELBY_SCREEN", dir_.path("b.img")}, {"QUELBY_DRIVE_B", dir_.path("b.img")}},
       "drive B:"},
      {"drive A:'s path, --help", {"--help"}, {{"QUELBY_SCREEN", image()}}, "drive A:"},
  };
  for (const Case& c : kCases) {
    fixture::write_file(image(), original_);
    const fixture::ProcessResult r = run(c.args, "F3 F2 Esc", c.env);
    const std::string screen = c.env.at("QUELBY_SCREEN");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "quelby: the screen file " + screen + " is the disk of " + c.err +
                         "; no pictures are written on a disk\n")
        << c.what;
    EXPECT_TRUE(fixture::read_file(image()) == original_) << c.what << ": the disk was written";
    EXPECT_TRUE(fixture::read_file(dir_.path("b.img")) == original_) << c.what;
  }
}

TEST_F(ProcessStart, AFailedSnapshotEndsTheRunBeforeTheNextKey) {
  if (::access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full here";
  }
  const fixture::ProcessResult r = run({"A:"}, "F3 F2 Esc", {{"QUELBY_SCREEN", "/dev/full"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quelby: cannot write the screen file /dev/full: No space left on device\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fixture::read_file(image()) == original_) << "keys were taken after the failure";
}

TEST_F(ProcessStart, AStandardOutputNobodyReadsIsAnErrorNotADeathBySignal) {
  fixture::Descriptors unread;
  unread.output_unread = true;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* keys;
  };
  const Case kCases[] = {
      {"--help", {"--help"}, ""},
      {"--version", {"--version"}, ""},
      {"the usage text", {}, ""},
      {"a refusal", {"B:"}, "Esc"},
  };
  for (const Case& c : kCases) {
    const fixture::ProcessResult r = run(c.args, c.keys, {}, unread);
    EXPECT_EQ(r.status, 1) << c.what;
    // The broken pipe is said last, after any reason for the refusal.
    const std::string err = r.err.substr(r.err.find("quelby: cannot write standard output"));
    EXPECT_EQ(err, "quelby: cannot write standard output: Broken pipe\n")
        << c.what << ": " << r.err;
  }
  // A run that writes nothing on standard output does not notice it.
  const fixture::ProcessResult r = run({"A:"}, "F3 F2 Esc", {}, unread);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fixture::read_file(image()) == repaired());
}

}  // namespace
