// Running the real executable and the image tools in a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace cli {

using fixture::TempDir;

using Outcome = fixture::ProcessResult;

/// Runs `argv` with `input` on standard input, in an environment without the program's
/// settings (QUELBY_SCREEN, QUELBY_VIDEO_MODE, NO_COLOR) unless `env` gives them. Both
/// drives point into `dir` unless `env` names them, so no test reaches a real floppy drive,
/// and backups go to `dir`/state/quelby/backups.
Outcome run(const TempDir& dir, const std::vector<std::string>& argv, const std::string& input,
            const std::map<std::string, std::string>& env = {});

/// Runs the program headless with `args`, the key script `keys` and drive A on `image`.
Outcome quelby(const TempDir& dir, const std::vector<std::string>& args, const std::string& keys,
               const std::filesystem::path& image);

/// Where a tool is, looking also in /usr/sbin and /sbin, which Debian keeps off a user's
/// PATH; nothing when it is not installed.
std::optional<std::string> find_tool(const std::string& name);

/// scripts/make-floppy with `args`.
Outcome make_floppy(const TempDir& dir, const std::vector<std::string>& args);
/// Makes `name` in `dir` with make-floppy's `args`; throws (ending the test) when it fails.
std::filesystem::path made_floppy(const TempDir& dir, const std::string& name,
                                  const std::vector<std::string>& args);

using fixture::read_file;

/// What mtools' minfo says about an image, label -> value ("sector size" -> "512 bytes",
/// "disk type" -> "\"FAT12   \"").
std::map<std::string, std::string> minfo(const TempDir& dir, const std::filesystem::path& image);

/// dosfstools' fsck.fat -n: status 0 when it finds nothing to mend.
Outcome check_filesystem(const TempDir& dir, const std::filesystem::path& image);

/// The figures of a boot record that say where the FAT copies are.
struct Layout {
  std::size_t bytes_per_sector = 0;
  std::size_t reserved_sectors = 0;
  std::size_t fats = 0;
  std::size_t sectors_per_fat = 0;
  std::size_t fat_bytes() const { return bytes_per_sector * sectors_per_fat; }
  /// Byte offset of FAT copy `copy` (1 or 2) in the image.
  std::size_t fat_offset(int copy) const {
    return (reserved_sectors + static_cast<std::size_t>(copy - 1) * sectors_per_fat) *
           bytes_per_sector;
  }
};
Layout layout_of(const std::vector<uint8_t>& image);
/// FAT copy `copy` (1 or 2) of `image`, whole.
std::vector<uint8_t> fat_copy(const std::vector<uint8_t>& image, int copy);

/// One page of a QUELBY_SCREEN file.
struct Screen {
  std::string header;             ///< "screen N" or "screen N end"
  std::vector<std::string> rows;  ///< 25 rows of UTF-8 text
  std::vector<std::string> attributes;
  std::string cursor;  ///< "cursor ROW COL SHAPE"
  /// Characters `first`..`last` (1-based) of row `row`, for rows of ASCII text.
  std::string text(int row, int first, int last) const;
};
std::vector<Screen> read_screens(const std::filesystem::path& path);

/// The standard sizes scripts/make-floppy knows.
inline const std::vector<std::string> kSizes = {"160K", "180K", "320K",  "360K",
                                                "720K", "1.2M", "1.44M", "2.88M"};

}  // namespace cli

/// Skips the current test when dosfstools is not installed.
#define REQUIRE_MKFS_FAT()                                                                 \
  do {                                                                                     \
    if (!cli::find_tool("mkfs.fat")) {                                                     \
      GTEST_SKIP() << "mkfs.fat is not installed (scripts/bootstrap installs dosfstools)"; \
    }                                                                                      \
  } while (false)
