// The manual page: it renders without a warning, and `cmake --install` puts it, compressed,
// beside the program with the README, the changelog and the bash completion.
#include <gtest/gtest.h>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

// grotty's bold and underline are a character, a backspace and another character.
std::string without_overstrikes(const std::string& text) {
  // Acts as a terminal that prints over the last character: "N", backspace, "N" becomes one "N",
  // and "_", backspace, "x" becomes "x".
  std::string plain;
  for (const char c : text) {
    if (c == '\b') {
      // Drop the whole UTF-8 character before the backspace.
      while (!plain.empty() && (static_cast<unsigned char>(plain.back()) & 0xC0) == 0x80) {
        // Continuation bytes have the form 10xxxxxx. They go first, and the pop after the loop
        // takes the lead byte, so a character of three bytes loses two here and one there.
        plain.pop_back();
      }
      // A backspace with nothing before it is dropped without effect.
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
  // -ww turns on all of groff's warnings. They do not change its exit status, so the empty
  // standard error is the check that counts.
  const cli::Outcome o = cli::run(
      dir, {*groff, "-ww", "-man", "-Tutf8", std::string(QUELBY_SOURCE_DIR) + "/quelby.1"}, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const std::string text = without_overstrikes(o.out);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "KEY SCRIPTS",
                              "BACKUPS", "ENVIRONMENT", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"}) {
    // A newline on both sides accepts the word only as a line of its own at the left margin, not
    // inside the text or in a longer heading such as "KEY SCRIPTS".
    EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
}

TEST(Manual, InstallPutsTheProgramTheManualPageTheDocsAndTheCompletion) {
  const std::optional<std::string> cmake = cli::find_tool("cmake");
  const std::optional<std::string> gzip = cli::find_tool("gzip");
  // Without these two tools the test fails; it does not skip as the one above does without groff.
  ASSERT_TRUE(cmake);
  ASSERT_TRUE(gzip);
  // The program is built at BUILD/editor/quelby.
  const fs::path build = fs::path(QUELBY_BINARY).parent_path().parent_path();
  // `cmake --install` runs this script, so its presence confirms that going two folders up from
  // the program did reach the build folder.
  ASSERT_TRUE(fs::exists(build / "cmake_install.cmake")) << build;
  cli::TempDir dir;
  const fs::path prefix = dir / "prefix";
  // The prefix sends everything into the temporary folder, so the system's own folders are not
  // touched.
  const cli::Outcome o = cli::run(
      dir, {*cmake, "--install", build.string(), "--prefix", prefix.string(), "--strip"}, "");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const fs::path program = prefix / "bin" / "quelby";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_LT(fs::file_size(program), fs::file_size(QUELBY_BINARY)) << "stripped";
  const cli::Outcome version = cli::run(dir, {program.string(), "--version"}, "");
  EXPECT_EQ(version.status, 0);
  // Compares the first line only. Without any newline npos + 1 wraps to 0, and the empty string
  // fails the comparison.
  EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "quelby 1.0\n");

  const fs::path source(QUELBY_SOURCE_DIR);
  struct Compressed {
    fs::path installed;
    fs::path source;
  };
  const Compressed kCompressed[] = {
      {prefix / "share" / "man" / "man1" / "quelby.1.gz", source / "quelby.1"},
      {prefix / "share" / "doc" / "quelby" / "changelog.gz", source / "packaging" / "changelog"},
  };
  for (const Compressed& c : kCompressed) {
    ASSERT_TRUE(fs::exists(c.installed)) << c.installed;
    const std::vector<uint8_t> packed = cli::read_file(c.installed);
    // gzip -9n: no file name (flags 0) and no time in the header, best compression.
    ASSERT_GE(packed.size(), 10U) << c.installed;
    // A fixed header keeps the compressed file the same from one build to the next; a stored name
    // or time would change it. The size check before this keeps begin() + 10 within the vector.
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 10),
              (std::vector<uint8_t>{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03}))
        << c.installed;
    // -dc writes the text to standard output and leaves the installed file in place.
    const cli::Outcome unpacked = cli::run(dir, {*gzip, "-dc", c.installed.string()}, "");
    const std::vector<uint8_t> text = cli::read_file(c.source);
    EXPECT_EQ(unpacked.out, std::string(text.begin(), text.end())) << c.installed;
  }
  EXPECT_EQ(cli::read_file(prefix / "share" / "doc" / "quelby" / "README.md"),
            cli::read_file(source / "README.md"));
  EXPECT_EQ(cli::read_file(prefix / "share" / "bash-completion" / "completions" / "quelby"),
            cli::read_file(source / "packaging" / "quelby.bash-completion"));
  // The page must be there in its compressed form only, not a second time as plain text.
  EXPECT_FALSE(fs::exists(prefix / "share" / "man" / "man1" / "quelby.1"));
}

}  // namespace
