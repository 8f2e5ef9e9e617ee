// Loop devices over image files, for the tests of block devices. Making one needs root
// and a free loop device; where either is missing the test is skipped.
#pragma once

#include <optional>
#include <string>

namespace fixture {

/// A loop device attached to an image file, detached again with the object.
class LoopDevice {
 public:
  /// Attaches a free loop device to `image` (an image file or another loop device),
  /// read-only when asked; `path()` is empty when none could be made, and `why_not()` says
  /// why.
  explicit LoopDevice(const std::string& image, bool read_only = false);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string path_;
  std::string why_not_;
};

}  // namespace fixture

/// Declares `name`, a loop device made from the arguments of LoopDevice, or skips the current test
/// when there is none.
#define LOOP_DEVICE_OR_SKIP(name, ...)         \
  const fixture::LoopDevice name(__VA_ARGS__); \
  if ((name).path().empty()) {                 \
    GTEST_SKIP() << (name).why_not();          \
  }
