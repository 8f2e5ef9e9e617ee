// The headless machine: keys from a script on standard input, the page as snapshots in
// the screen file. For the machine choice (run) and the tests of the script and snapshots.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "bios_keys.h"
#include "image.h"
#include "signals.h"

namespace platform {

/// One snapshot of the headless screen file.
std::string snapshot_text(int number, bool at_end, const Display& display);

class HeadlessMachine : public ImageMachine {
 public:
  /// `screen_file`, opened from `screen_path`, receives the snapshots; nullptr: none.
  HeadlessMachine(uint8_t mode, ImageDrives drives, std::FILE* screen_file,
                  std::string screen_path);

  uint8_t video_mode() const override { return mode_; }
  void show(const Display& display, Moment moment) override;
  uint16_t read_key() override;
  bool keys_from_script() const override { return true; }
  void wait(uint32_t) override {}
  void print_line(std::string_view text) override;
  void diagnostic(std::string_view text) override;
  void error_line(std::string_view text) override;
  std::string video_mode_problem() const override;
  void set_output_error_status(int status) override { output_error_status_ = status; }
  [[noreturn]] void exit(int status) override;
  // Without handlers of its own, a signal held back ends the process the default way.
  void hold_signals() override { signal_hold_.begin(); }
  void release_signals() override { signal_hold_.end(); }

 private:
  std::optional<std::string> next_token();
  // Ends a run that the machine itself stops, with its last snapshot.
  [[noreturn]] void end(int status);
  // Ends the run when the screen file is the disk of a drive, one of the files under a
  // drive's loop device, or any block device: a snapshot would go onto a disk.
  void refuse_screen_file_on_a_drive();
  // Flushes standard output, keeping the first failure to report at the end.
  void flush_output();

  uint8_t mode_;
  std::FILE* screen_file_;
  std::string screen_path_;
  struct stat screen_identity_ {};
  int output_error_ = 0;  // errno of the first failed write to standard output
  std::optional<int> output_error_status_;
  int snapshots_ = 0;
  char buffer_[4096] = {};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  NestedSignalHold signal_hold_;
};

}  // namespace platform
