/*
 * Attaches an image file to a loop device by running losetup, and detaches it in the destructor.
 * Where root, the tool or a device is missing, the constructor keeps the reason and leaves path_
 * empty, which tells the destructor that there is nothing to detach.
 */
#include "loop_device.h"

#include <unistd.h>

#include "process.h"

namespace fixture {
namespace {

std::optional<std::string> losetup() {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string candidate = std::string(dir) + "/losetup";
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

LoopDevice::LoopDevice(const std::string& image, bool read_only) {
  if (::geteuid() != 0) {
    why_not_ = "loop devices need root";
    return;
  }
  const std::optional<std::string> tool = losetup();
  if (!tool) {
    why_not_ = "losetup is not installed";
    return;
  }
  std::vector<std::string> args = {"--find", "--show"};
  if (read_only) {
    args.emplace_back("--read-only");
  }
  args.push_back(image);
  const ProcessResult made = run_process(*tool, args, {}, "");
  // With --show the tool prints the device's path as a line; the line end must not become part of
  // path_.
  std::string device = made.out.substr(0, made.out.find('\n'));
  if (made.status != 0 || device.empty()) {
    why_not_ = "no loop device could be made: " + made.err;
    return;
  }
  path_ = device;
}

LoopDevice::~LoopDevice() {
  if (!path_.empty()) {
    run_process(*losetup(), {"--detach", path_}, {}, "");
  }
}

}  // namespace fixture
