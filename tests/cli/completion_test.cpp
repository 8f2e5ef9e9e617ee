// The bash completion: sourced into a plain bash, it completes quelby's options, the
// drives, floppy images in any case, folders and block devices, and nothing after the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kCompletion =
    std::string(QUELBY_SOURCE_DIR) + "/packaging/quelby.bash-completion";

// Runs bash without its start-up files: sources the completion, then `script` with the
// completion's folder in $1 and `args` after it.
cli::Outcome bash(const cli::TempDir& dir, const std::string& script,
                  const std::vector<std::string>& args = {}) {
  const std::optional<std::string> shell = cli::find_tool("bash");
  if (!shell) {
    return {};
  }
  std::vector<std::string> argv = {
      *shell, "--norc",   "--noprofile", "-c", "source \"$1\" || exit 9; shift; " + script,
      "bash", kCompletion};
  argv.insert(argv.end(), args.begin(), args.end());
  return cli::run(dir, argv, "");
}

// What the completion offers for the command line `words`, the last being the word under
// the cursor, in folder `dir`; sorted.
std::vector<std::string> complete(const cli::TempDir& dir, const std::vector<std::string>& words) {
  std::vector<std::string> args = {dir.path()};
  args.insert(args.end(), words.begin(), words.end());
  const cli::Outcome o =
      bash(dir,
           "cd \"$1\" || exit 9; shift; COMP_WORDS=(\"$@\"); "
           "COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; "
           "COMP_POINT=${#COMP_LINE}; _quelby; "
           "if ((${#COMPREPLY[@]})); then printf '%s\\n' \"${COMPREPLY[@]}\"; fi",
           args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  std::vector<std::string> offered;
  std::istringstream in(o.out);
  for (std::string line; std::getline(in, line);) {
    offered.push_back(line);
  }
  std::sort(offered.begin(), offered.end());
  return offered;
}

void touch(const fs::path& path) { std::ofstream(path, std::ios::binary).put('\0'); }

TEST(Completion, SourcingItCompletesQuelby) {
  if (!cli::find_tool("bash")) {
    GTEST_SKIP() << "bash is not installed";
  }
  cli::TempDir dir;
  const cli::Outcome o = bash(dir, "complete -p quelby");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "complete -F _quelby quelby\n");
}

TEST(Completion, OffersOptionsDrivesImagesAndFolders) {
  if (!cli::find_tool("bash")) {
    GTEST_SKIP() << "bash is not installed";
  }
  cli::TempDir dir;
  for (const char* name : {"disk.img", "OLD.IMA", "x.Vfd", "a.flp", "b.dsk", "notes.txt",
                           "backup.bin", "-odd.img", "image.img.txt"}) {
    touch(dir / name);
  }
  fs::create_directory(dir / "sub");
  touch(dir / "sub" / "inner.IMG");
  touch(dir / "sub" / "inner.doc");

  using List = std::vector<std::string>;
  const List kDisks = {"-odd.img", "A:",       "B:",  "OLD.IMA", "a.flp",
                       "b.dsk",    "disk.img", "sub", "x.Vfd"};
  struct Case {
    List words;
    List offered;
  };
  const Case kCases[] = {
      {{"quelby", ""}, kDisks},
      {{"quelby", "-r", ""}, kDisks},
      {{"quelby", "--read-only", "--no-backup", ""}, kDisks},
      {{"quelby", "-"},
       {"--check", "--force", "--format", "--help", "--json", "--no-backup", "--output",
        "--partition", "--read-only", "--repair", "--restore", "--version", "-V", "-h", "-r"}},
      {{"quelby", "--re"}, {"--read-only", "--repair", "--restore"}},
      {{"quelby", "-r", "--c"}, {"--check"}},
      {{"quelby", "--f"}, {"--force", "--format"}},
      {{"quelby", "--force", "--restore", "backup.bin", ""}, kDisks},
      {{"quelby", "A"}, {"A:"}},
      {{"quelby", "d"}, {"disk.img"}},
      {{"quelby", "o"}, {}},  // OLD.IMA: the case of a name is kept
      {{"quelby", "sub/"}, {"sub/inner.IMG"}},
      // The backup file of --restore is any file; the disk comes after it.
      {{"quelby", "--restore", ""},
       {"-odd.img", "OLD.IMA", "a.flp", "b.dsk", "backup.bin", "disk.img", "image.img.txt",
        "notes.txt", "sub", "x.Vfd"}},
      {{"quelby", "--restore", "backup.bin", ""}, kDisks},
      // After "--" a leading dash is a name's.
      {{"quelby", "--", "-"}, {"-odd.img"}},
      // One disk only.
      {{"quelby", "disk.img", ""}, {}},
      {{"quelby", "A:", "-"}, {}},
      {{"quelby", "--", "disk.img", ""}, {}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(complete(dir, c.words), c.offered) << testing::PrintToString(c.words);
  }
}

TEST(Completion, OffersBlockDevices) {
  if (!cli::find_tool("bash")) {
    GTEST_SKIP() << "bash is not installed";
  }
  cli::TempDir dir;
  // Device nodes made here, so the test does not depend on the machine's own devices.
  if (::mknod((dir / "floppy").c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0 ||
      ::mknod((dir / "faketty").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "device nodes can be made only as root";
  }
  touch(dir / "floppy.txt");
  EXPECT_EQ(complete(dir, {"quelby", "f"}), std::vector<std::string>{"floppy"});
}

}  // namespace
