// The manual page: it renders without a warning, and `cmake --install` puts it beside the
// program.
#include <gtest/gtest.h>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

// grotty's bold and underline are a character, a backspace and another character.
std::string without_overstrikes(const std::string& text) {
  std::string plain;
  for (const char c : text) {
    if (c == '\b') {
      // Drop the whole UTF-8 character before the backspace.
      while (!plain.empty() && (static_cast<unsigned char>(plain.back()) & 0xC0) == 0x80) {
        plain.pop_back();
      }
      if (!plain.empty()) {
        plain.pop_back();
      }
    } else {
      plain.push_back(c);
    }
  }
  return plain;
}

TEST(Manual, RendersWithoutWarnings) {
  const std::optional<std::string> groff = cli::find_tool("groff");
  if (!groff) {
    GTEST_SKIP() << "groff is not installed (scripts/bootstrap installs groff-base)";
  }
  cli::TempDir dir;
  const cli::Outcome o = cli::run(
      dir, {*groff, "-ww", "-man", "-Tutf8", std::string(QUELBY_SOURCE_DIR) + "/quelby.1"}, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const std::string text = without_overstrikes(o.out);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "KEY SCRIPTS", "BACKUPS",
                              "ENVIRONMENT", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"}) {
    EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
}

TEST(Manual, InstallPutsTheProgramAndTheManualPage) {
  const std::optional<std::string> cmake = cli::find_tool("cmake");
  ASSERT_TRUE(cmake);
  // The program is built at BUILD/editor/quelby.
  const fs::path build = fs::path(QUELBY_BINARY).parent_path().parent_path();
  ASSERT_TRUE(fs::exists(build / "cmake_install.cmake")) << build;
  cli::TempDir dir;
  const fs::path prefix = dir / "prefix";
  const cli::Outcome o =
      cli::run(dir, {*cmake, "--install", build.string(), "--prefix", prefix.string()}, "");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(fs::exists(prefix / "bin" / "quelby"));
  const fs::path page = prefix / "share" / "man" / "man1" / "quelby.1";
  ASSERT_TRUE(fs::exists(page));
  EXPECT_EQ(cli::read_file(page), cli::read_file(fs::path(QUELBY_SOURCE_DIR) / "quelby.1"));
}

}  // namespace
