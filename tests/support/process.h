// Running the real executable: arguments, environment additions, standard input.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

/// How the child's standard descriptors start; by default all three are pipes to the test.
struct Descriptors {
  std::array<bool, 3> closed{};  // the child starts without descriptor 0, 1 or 2
  bool output_unread = false;    // standard output is a pipe whose reading end is closed
};

/// Runs `program` with `args`, the current environment plus `env` (an empty value unsets
/// the variable), and `input` on standard input (a pipe, so never a terminal).
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          const Descriptors& descriptors = {});

/// The same for the quelby binary of this build.
ProcessResult run_quelby(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::string& input = "");

/// Where a tool is, looking also in /usr/sbin and /sbin, which Debian keeps off a user's
/// PATH; nothing when it is not installed.
std::optional<std::string> find_tool(const std::string& name);

/// A fresh folder under the system's temporary folder, removed with everything in it: the
/// one temporary folder of every test program.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name = "") const;
  std::filesystem::path operator/(const std::string& name) const { return path(name); }

 private:
  std::string dir_;
};

/// What the file at `path` holds, as bytes or as text; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace fixture
