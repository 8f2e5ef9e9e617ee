// A drive opened read-only, by --read-only or because it could not be opened for
// writing: row 22 says so, and every save fails as on a write-protected disk.
#include <gtest/gtest.h>

#include "editor.h"
#include "fixture.h"

namespace {

// Row 22 up to the column before "Status : ", which starts at column 55.
std::string disk_name_part(const std::vector<uint8_t>& page) {
  return platform::page_row(page, 22).substr(0, 54);
}

std::string padded(std::string text) {
  text.resize(54, ' ');
  return text;
}

TEST(ReadOnly, Row22MarksADriveOpenedReadOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool drive_read_only;  // the drive could only be opened for reading
    std::string row22;
  };
  const std::string long_name = "A" + std::string(45, 'x');
  const Case kCases[] = {
      {"--read-only", {"--read-only", "A:"}, false, "  Floppy disk A: (read-only)"},
      {"-r, drive B:", {"-r", "b"}, false, "  Floppy disk b (read-only)"},
      {"a drive that is read-only itself", {"A:"}, true, "  Floppy disk A: (read-only)"},
      {"a drive that could be written", {"A:"}, false, "  Floppy disk A:"},
      // The mark stays clear of the status, the name giving way to it; a name without it
      // ends at column 52 too.
      {"a long name",
       {"-r", long_name},
       false,
       "  Floppy disk A" + std::string(25, 'x') + " (read-only)"},
      {"a long name, written", {long_name}, false, "  Floppy disk A" + std::string(37, 'x')},
      {"a name longer than the row",
       {"A" + std::string(150, 'x')},
       false,
       "  Floppy disk A" + std::string(37, 'x')},
  };
  for (const Case& c : kCases) {
    fixture::Rig rig(fixture::make_image(), "Esc");
    rig.machine.drives[1] = std::make_unique<platform::MemoryDrive>(fixture::make_image());
    rig.machine.equipment_word = 0x0041;
    for (const auto& drive : rig.machine.drives) {
      drive->set_read_only(c.drive_read_only);
    }
    EXPECT_EQ(rig.run(c.args), 0) << c.what;
    ASSERT_EQ(rig.machine.pages_at_keys.size(), 1U) << c.what;
    const std::vector<uint8_t>& page = rig.machine.pages_at_keys[0];
    EXPECT_EQ(disk_name_part(page), padded(c.row22)) << c.what;
    // However long the name, the status and row 23 stay as they are.
    EXPECT_EQ(platform::page_row(page, 22).substr(54, 23), "Status : Identical FATs") << c.what;
    EXPECT_EQ(platform::page_row(page, 23).substr(0, 64), std::string(54, ' ') + "Offset : 0")
        << c.what;
  }
}

TEST(ReadOnly, EverySaveFailsAsOnAWriteProtectedDisk) {
  const std::vector<uint8_t> image = fixture::make_image();
  fixture::Rig rig(image, "Return 4 2 Return F2 Space Esc y");
  EXPECT_EQ(rig.run({"--read-only", "A:"}), 1);
  EXPECT_EQ(rig.machine.output, std::vector<std::string>{"Error writing drive A: !"});
  const auto& pages = rig.machine.pages_at_keys;
  ASSERT_GE(pages.size(), 2U);
  // The F2 window waited for the Space; the mark is still on row 22 behind it.
  EXPECT_EQ(platform::page_row(pages[pages.size() - 3], 13).substr(27, 20), "Error writing FATs !");
  EXPECT_EQ(disk_name_part(pages.back()), padded("  Floppy disk A: (read-only)"));
  std::size_t writes = 0;
  for (const auto& r : rig.drive_a().requests()) {
    if (r.op == platform::DiskOp::kWrite) {
      ++writes;
      EXPECT_EQ(r.status, platform::kDiskWriteProtected);
    }
  }
  EXPECT_EQ(writes, 4U) << "both copies tried at F2 and at the question";
  EXPECT_EQ(rig.drive_a().bytes(), image);
}

}  // namespace
