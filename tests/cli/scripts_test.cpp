// The set-up and check scripts say what they did and what they want: scripts/bootstrap,
// scripts/check-package and scripts/lint, each run with stand-ins on PATH for the tools
// it drives (dpkg-query, apt-get, clang-tidy), so that nothing is installed or built.
#include <gtest/gtest.h>

#include <fstream>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource(QUELBY_SOURCE_DIR);

// Writes an executable shell script `name` into `bin`.
void stand_in(const fs::path& bin, const std::string& name, const std::string& body) {
  fs::create_directories(bin);
  std::ofstream(bin / name) << "#!/bin/sh\n" << body;
  fs::permissions(bin / name, fs::perms::owner_all);
}

// Runs `script` of the repository with `args`, `bin` first on PATH.
cli::Outcome run_script(const cli::TempDir& dir, const std::string& script,
                        const std::vector<std::string>& args, const fs::path& bin) {
  std::vector<std::string> argv = {(kSource / script).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const char* path = std::getenv("PATH");
  return cli::run(dir, argv, "",
                  {{"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
}

TEST(Scripts, BootstrapSaysWhatItInstalledAndWhenEverythingWasThere) {
  struct Case {
    const char* missing;  // the package dpkg-query does not know, or none
    const char* out;
    const char* installed;  // what apt-get was asked to install
  };
  const Case kCases[] = {
      {"", "bootstrap: everything is installed (24 packages)\n", ""},
      {"lintian",
       "bootstrap: installing lintian\n"
       "bootstrap: installed lintian\n",
       "install -y -q --no-install-recommends lintian\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.missing);
    cli::TempDir dir;
    const fs::path bin = dir / "bin";
    stand_in(
        bin, "dpkg-query",
        std::string("[ \"$3\" = '") + c.missing + "' ] && exit 1\nprintf 'install ok installed'\n");
    // apt-get records what it is asked; sudo, when the test is not root, only runs it.
    stand_in(bin, "apt-get",
             "[ \"$1\" = update ] && exit 0\necho \"$*\" >> \"" + (dir / "apt-get.log").string() +
                 "\"\n");
    stand_in(bin, "sudo", "exec \"$@\"\n");
    const cli::Outcome o = run_script(dir, "scripts/bootstrap", {}, bin);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
    const fs::path log = dir / "apt-get.log";
    EXPECT_EQ(fs::exists(log) ? fixture::read_text(log) : "", c.installed);
  }
}

TEST(Scripts, CheckPackageGivesItsUsageForAnythingButABuildFolder) {
  cli::TempDir dir;
  const fs::path deb = dir / "quelby_1.0_amd64.deb";
  std::ofstream(deb) << "not a build folder";
  const std::vector<std::string> kCases[] = {
      {"--help"},
      {"-x"},
      {"build", "more"},
      {deb.string()},
  };
  for (const std::vector<std::string>& args : kCases) {
    const cli::Outcome o = run_script(dir, "scripts/check-package", args, dir / "bin");
    const std::string label = testing::PrintToString(args);
    EXPECT_EQ(o.status, 2) << label;
    EXPECT_EQ(o.out, "") << label;
    EXPECT_EQ(o.err,
              "usage: scripts/check-package [BUILD]\n"
              "Builds the Debian package in the build folder BUILD (default: build) and checks "
              "it.\n")
        << label;
  }
}

// clang-tidy's counts of what it generated and suppressed in other code, on standard error
// for every source, are left out; a finding and a failing status are not.
TEST(Scripts, LintShowsClangTidysFindingsWithoutItsWarningCounts) {
  if (!cli::find_tool("git") || !fs::exists(kSource / ".git")) {
    GTEST_SKIP() << "scripts/lint lists the sources with git";
  }
  const std::string noise =
      "echo '25654 warnings generated.' >&2\n"
      "echo '3 warnings and 1 error generated.' >&2\n"
      "echo 'Suppressed 25654 warnings (25654 in non-user code).' >&2\n"
      "echo 'Use -header-filter=.* to display errors from all non-system headers. Use "
      "-system-headers to display errors from system headers as well.' >&2\n";
  struct Case {
    const char* name;
    std::string tidy;  // the stand-in clang-tidy's body
    int status;
    bool finding_shown;
  };
  const Case kCases[] = {
      {"clean", noise, 0, false},
      {"a finding",
       noise + "case \" $* \" in *' editor/program.cpp '*)\n"
               "  echo 'editor/program.cpp:1:1: warning: a fault [bugprone-fault]'; exit 1 ;;\n"
               "esac\n",
       1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    cli::TempDir dir;
    const fs::path bin = dir / "bin";
    stand_in(bin, "clang-format", "exit 0\n");
    stand_in(bin, "clang-tidy", c.tidy);
    const cli::Outcome o = run_script(dir, "scripts/lint", {"build"}, bin);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    const std::string all = o.out + o.err;
    for (const char* count : {"generated.", "Suppressed", "-header-filter"}) {
      EXPECT_EQ(all.find(count), std::string::npos) << count << " in:\n" << all;
    }
    EXPECT_EQ(all.find("editor/program.cpp:1:1: warning: a fault [bugprone-fault]\n") !=
                  std::string::npos,
              c.finding_shown)
        << all;
    EXPECT_EQ(o.out.find("sources clean under clang-tidy\n") != std::string::npos, c.status == 0)
        << o.out;
  }
}

}  // namespace
