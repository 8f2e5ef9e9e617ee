// Machines of the platform that the program's own code never names.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform.h"
#include "terminal_restore.h"

namespace platform {

class HeadlessMachine : public Machine {
 public:
  /// `screen_file`, opened from `screen_path`, receives the snapshots; nullptr: none.
  HeadlessMachine(uint8_t mode, ImageDrives drives, std::FILE* screen_file,
                  std::string screen_path);

  uint8_t video_mode() const override { return mode_; }
  uint16_t equipment() const override { return drives_.equipment(); }
  Drive* drive(uint8_t number) override { return drives_.drive(number); }
  void choose_drive(uint8_t number, const DriveChoice& choice) override {
    drives_.choose(number, choice);
  }
  void show(const Display& display, Moment moment) override;
  uint16_t read_key() override;
  void wait(uint32_t) override {}
  void print_line(std::string_view text) override;
  void diagnostic(std::string_view text) override;
  void error_line(std::string_view text) override;
  std::string video_mode_problem() const override;
  std::string drive_path(uint8_t number) const override { return drives_.path(number); }
  [[noreturn]] void exit(int status) override;
  // Without handlers of its own, a signal held back ends the process the default way.
  void hold_signals() override { signal_hold_.begin(); }
  void release_signals() override { signal_hold_.end(); }

 private:
  std::optional<std::string> next_token();
  // Ends a run that the machine itself stops, with its last snapshot.
  [[noreturn]] void end(int status);
  // Ends the run when the screen file is the disk of a drive: a snapshot would go onto it.
  void refuse_screen_file_on_a_drive();
  // Flushes standard output, keeping the first failure to report at the end.
  void flush_output();

  uint8_t mode_;
  ImageDrives drives_;
  std::FILE* screen_file_;
  std::string screen_path_;
  struct stat screen_identity_ {};
  int output_error_ = 0;  // errno of the first failed write to standard output
  int snapshots_ = 0;
  char buffer_[4096] = {};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  terminal::NestedSignalHold signal_hold_;
};

}  // namespace platform
