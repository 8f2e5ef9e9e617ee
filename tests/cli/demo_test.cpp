// scripts/demo: a fresh demo floppy every time, and the README's picture is its first
// screen.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

// The lines of the README's first ```text block.
std::vector<std::string> readme_picture() {
  std::ifstream in(fs::path(QUELBY_SOURCE_DIR) / "README.md");
  std::vector<std::string> lines;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == "```text") {
      inside = true;
    } else if (inside && line == "```") {
      break;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string trimmed(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

TEST(Demo, MakesAFreshFloppyEachTimeAndShowsTheReadmePicture) {
  REQUIRE_MKFS_FAT();
  cli::TempDir dir;
  // A build folder of our own, so the demo image lands in the temporary folder.
  const fs::path build = dir / "build";
  fs::create_directories(build / "editor");
  fs::create_symlink(QUELBY_BINARY, build / "editor" / "quelby");
  const std::string demo = std::string(QUELBY_SOURCE_DIR) + "/scripts/demo";
  const fs::path image = build / "demo" / "demo-1.44M.img";

  // As a user runs it: no XDG_STATE_HOME, and a home whose backups the demo must not add to.
  const fs::path home = dir / "home";
  fs::create_directory(home);
  const cli::Outcome edited = cli::run(dir, {demo, build.string()}, "Return 0 0 Return F2 Esc",
                                       {{"XDG_STATE_HOME", ""}, {"HOME", home.string()}});
  ASSERT_EQ(edited.status, 0) << edited.out << edited.err;
  ASSERT_TRUE(fs::exists(image));
  const std::vector<uint8_t> saved = cli::read_file(image);
  EXPECT_EQ(saved[512], 0x00) << "the edit was saved";
  // F2's backup is the demo floppy as it was made, in the build folder.
  const fs::path backups = build / "demo" / "state" / "quelby" / "backups";
  ASSERT_TRUE(fs::is_directory(backups));
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(backups)) {
    made.push_back(entry.path());
  }
  ASSERT_EQ(made.size(), 1U);
  EXPECT_EQ(made[0].filename().string().rfind("demo-1.44M.img-", 0), 0U) << made[0];
  EXPECT_EQ(cli::read_file(made[0])[512], 0xF0) << made[0];
  EXPECT_TRUE(fs::is_empty(home)) << "the demo wrote into the home folder";

  const fs::path screens = dir / "screens.txt";
  const cli::Outcome shown =
      cli::run(dir, {demo, build.string()}, "Esc", {{"QUELBY_SCREEN", screens.string()}});
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  EXPECT_EQ(cli::read_file(image)[512], 0xF0) << "the demo floppy is made afresh";
  const std::vector<cli::Screen> pages = cli::read_screens(screens);
  ASSERT_FALSE(pages.empty());
  const std::vector<std::string> picture = readme_picture();
  ASSERT_EQ(picture.size(), 25U);
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(picture[static_cast<std::size_t>(row)],
              trimmed(pages[0].rows[static_cast<std::size_t>(row)]))
        << "row " << row + 1;
  }
}

}  // namespace
