// Real FAT12 images for the analysis: made with scripts/make-floppy, filled with mtools,
// checked against dosfstools' fsck.fat, in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fat.h"
#include "process.h"

namespace images {

/// The tools the image tests need; nothing when one is missing (its name in `missing`).
struct Tools {
  std::string mcopy, mmd, mdel, mdir, mshowfat, fsck;
};
std::optional<Tools> find_tools(std::string& missing);

/// An image file in a temporary folder and the mtools commands on it.
class Image {
 public:
  /// Makes a fresh image of `size` ("1.44M") with scripts/make-floppy and `options`.
  Image(const Tools& tools, const std::string& size, const std::vector<std::string>& options = {});

  const std::string& path() const { return path_; }
  /// The folder the image lives in, for more files.
  const fixture::TempDir& dir() const { return dir_; }

  /// mmd ::`dos_path`.
  void make_directory(const std::string& dos_path);
  /// Puts a file of `size` bytes (a pattern) at ::`dos_path` with mcopy.
  void put_file(const std::string& dos_path, std::size_t size);
  /// mdel ::`dos_path`.
  void remove(const std::string& dos_path);

  /// Every file and directory, as mdir -/ -b -a lists them without "::" ("/DOCS/" for a
  /// directory), long names where mtools made them.
  std::vector<std::string> listing() const;
  /// The clusters of ::`dos_path` as mshowfat gives them.
  std::vector<uint32_t> chain(const std::string& dos_path) const;

  std::vector<uint8_t> bytes() const;
  void write(const std::vector<uint8_t>& bytes) const;

 private:
  fixture::ProcessResult mtools(const std::string& tool,
                                const std::vector<std::string>& args) const;

  const Tools& tools_;
  fixture::TempDir dir_;
  std::string path_;
};

/// Where the FAT copies of an image are, from its boot sector.
fat::BootLayout layout_of(const std::vector<uint8_t>& image);

/// FAT copy `copy` (1 or 2) of `image`.
std::vector<uint8_t> fat_copy(const std::vector<uint8_t>& image, int copy);

/// The analysis of `image`; sectors in `unreadable` fail, and every read is counted in
/// `reads` when it is given.
fat::Analysis analyse(const std::vector<uint8_t>& image,
                      const std::vector<uint32_t>& unreadable = {},
                      std::map<uint32_t, int>* reads = nullptr);

/// What fsck.fat -n says about the tree FAT copy `copy` describes: it checks a copy of the
/// image with that copy in both FAT positions, so that it sees no difference between
/// the copies and judges that copy alone.
struct FsckReport {
  int status = -1;                 ///< 0: nothing to mend
  std::string output;              ///< standard output and error
  uint32_t reclaimed = 0;          ///< "Reclaimed N unused clusters"
  std::vector<std::string> paths;  ///< the paths it names, each once
};
FsckReport fsck_copy(const Tools& tools, const fixture::TempDir& dir,
                     const std::vector<uint8_t>& image, int copy);

/// The tests of real images: each is skipped when mtools or dosfstools is missing.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    found_ = find_tools(missing);
    if (!found_) {
      GTEST_SKIP() << missing << " is not installed (scripts/bootstrap installs mtools and "
                   << "dosfstools)";
    }
  }
  const Tools& tools() const { return *found_; }

 private:
  std::optional<Tools> found_;
};

}  // namespace images
