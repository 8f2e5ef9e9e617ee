// The headless machine: keys from a script on standard input, the page as snapshots.
#include "headless_machine.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

// Builds one snapshot as text: a header line, the page's characters, its attributes as two hex
// digits per cell, then the cursor. Both grids have kPageRows lines, so a cell's attribute is on
// the same row as its glyph, at twice its column.
std::string snapshot_text(int number, bool at_end, const Display& display) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "screen " + std::to_string(number) + (at_end ? " end\n" : "\n");
  for (int row = 0; row < kPageRows; ++row) {
    for (int col = 0; col < kPageColumns; ++col) {
      out += cp437_glyph(display.page[cell_offset(row + 1, col + 1)]);
    }
    out += '\n';
  }
  out += "attributes\n";
  for (int row = 0; row < kPageRows; ++row) {
    for (int col = 0; col < kPageColumns; ++col) {
      // A cell is two bytes, the character and then its attribute, hence the + 1. An attribute of
      // 0x1F comes out as "1F".
      const uint8_t attr = display.page[cell_offset(row + 1, col + 1) + 1];
      out += kHex[attr >> 4];
      out += kHex[attr & 0x0F];
    }
    out += '\n';
  }
  // Indexed by the numeric value of CursorLook, so the order of these names must follow that
  // enumeration.
  static constexpr std::string_view kLooks[] = {"hidden", "underline", "block"};
  const CursorLook look = cursor_look(display.mode, display.cursor_start, display.cursor_end);
  // Display counts the cursor from 0, the snapshot from 1: row 0, column 4 is written as "1 5".
  out += "cursor " + std::to_string(display.cursor_row + 1) + " " +
         std::to_string(display.cursor_col + 1) + " ";
  out += kLooks[static_cast<int>(look)];
  out += '\n';
  return out;
}

HeadlessMachine::HeadlessMachine(uint8_t mode, ImageDrives drives, std::FILE* screen_file,
                                 std::string screen_path)
    : ImageMachine(std::move(drives)),
      mode_(mode),
      screen_file_(screen_file),
      screen_path_(std::move(screen_path)) {
  // The identity comes from the open descriptor rather than the path, so it stays that of the file
  // really written to, even if the path is later renamed or replaced.
  if (screen_file_ != nullptr && ::fstat(::fileno(screen_file_), &screen_identity_) != 0) {
    screen_identity_ = {};
  }
}

// Ends the program when a snapshot would land on a drive's disk; returns only if no match was
// found.
void HeadlessMachine::refuse_screen_file_on_a_drive() {
  const auto refuse = [this](const std::string& why) {
    // Cleared after closing because exit() closes screen_file_ too, and a second fclose on it
    // would be undefined.
    std::fclose(screen_file_);
    screen_file_ = nullptr;
    platform::diagnostic("the screen file " + screen_path_ + " is " + why +
                         "; no pictures are written on a disk");
    HeadlessMachine::exit(1);
  };
  const auto same_file = [this](const struct stat& other) {
    return other.st_dev == screen_identity_.st_dev && other.st_ino == screen_identity_.st_ino;
  };
  for (uint8_t number = 0; number < 2; ++number) {
    struct stat drive {};
    // A drive without a path, or whose path cannot be examined, offers nothing to compare with.
    if (drive_path(number).empty() || ::stat(drive_path(number).c_str(), &drive) != 0) {
      continue;
    }
    const std::string disk =
        std::string("the disk of drive ") + static_cast<char>('A' + number) + ":";
    // Two device nodes of one block device are one disk too.
    const bool same_device = S_ISBLK(drive.st_mode) && S_ISBLK(screen_identity_.st_mode) &&
                             drive.st_rdev == screen_identity_.st_rdev;
    if (same_file(drive) || same_device) {
      refuse(disk);
    }
    // A loop device writes through to the files it stands on.
    if (S_ISBLK(drive.st_mode)) {
      // With the drive on a loop device over an image and the screen file being that image, the
      // inodes differ above; only the backing file's identity matches.
      for (const std::string& backing : loop_backing_files(drive.st_rdev)) {
        struct stat file {};
        if (::stat(backing.c_str(), &file) == 0 && same_file(file)) {
          refuse(disk);
        }
      }
    }
  }
  // Any block device may be another name of a disk (a loop device over an image, a
  // partition of the drive): a picture would overwrite its first sectors.
  if (S_ISBLK(screen_identity_.st_mode)) {
    // Comes after the loop so that a match with a drive is reported by its letter first.
    refuse("a block device");
  }
}

std::string HeadlessMachine::video_mode_problem() const {
  if (mode_ == 2 || mode_ == 3 || mode_ == 7) {
    return {};
  }
  return "QUELBY_VIDEO_MODE=" + std::to_string(mode_) +
         " is not a text mode quelby can use (2, 3 or 7)";
}

// Writes a picture only for a key or the end; other moments neither write nor advance the number.
void HeadlessMachine::show(const Display& display, Moment moment) {
  if (screen_file_ == nullptr || (moment != Moment::kKey && moment != Moment::kEnd)) {
    return;
  }
  // Looked at before every snapshot, as the command line may name the disk after start.
  refuse_screen_file_on_a_drive();
  ++snapshots_;
  const std::string text = snapshot_text(snapshots_, moment == Moment::kEnd, display);
  // Flushed each time, so a write error shows up at this snapshot and not at some later one.
  const bool written = std::fwrite(text.data(), 1, text.size(), screen_file_) == text.size() &&
                       std::fflush(screen_file_) == 0;
  if (!written) {
    // Copied before fclose, which may change errno.
    const std::string why = std::strerror(errno);
    std::fclose(screen_file_);
    screen_file_ = nullptr;
    // Ended here, before the next key is taken, so nothing more reaches the disk.
    platform::diagnostic("cannot write the screen file " + screen_path_ + ": " + why);
    HeadlessMachine::exit(1);
  }
}

// Gives the next whitespace-separated word of standard input. Unread bytes stay in buffer_ between
// calls, and a word split over two reads ("F" then "1") is joined in token.
std::optional<std::string> HeadlessMachine::next_token() {
  std::string token;
  while (true) {
    if (pos_ == len_) {
      ssize_t n = 0;
      do {
        n = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        // End of input or a read error also ends a word, so a last one without a newline still
        // counts; the call after it gives nullopt.
        return token.empty() ? std::nullopt : std::optional<std::string>(token);
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const char c = buffer_[pos_++];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!token.empty()) {
        return token;
      }
    } else {
      token.push_back(c);
    }
  }
}

// Relies on end() not returning: token and key are dereferenced right after their checks.
uint16_t HeadlessMachine::read_key() {
  const std::optional<std::string> token = next_token();
  if (!token) {
    platform::diagnostic("the key script ended");
    end(3);
  }
  const std::optional<uint16_t> key = key_from_token(*token);
  if (!key) {
    platform::diagnostic("unknown key '" + *token + "'");
    end(3);
  }
  return *key;
}

void HeadlessMachine::print_line(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fputc('\n', stdout) == EOF) {
    // Keeps the first error, as later ones may only follow from it; exit() reports it.
    output_error_ = output_error_ != 0 ? output_error_ : errno;
  }
}

void HeadlessMachine::flush_output() {
  if (std::fflush(stdout) != 0 && output_error_ == 0) {
    output_error_ = errno;
  }
}

void HeadlessMachine::diagnostic(std::string_view text) {
  // Pushes out pending standard output first, so that lines keep their order when both streams go
  // to one place.
  flush_output();
  std::fprintf(stderr, "quelby: %.*s\n", static_cast<int>(text.size()), text.data());
}

void HeadlessMachine::error_line(std::string_view text) {
  flush_output();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

// Takes a last snapshot before leaving. If that snapshot fails, show() exits with 1 and `status`
// is lost.
void HeadlessMachine::end(int status) {
  show(current_display(), Moment::kEnd);
  HeadlessMachine::exit(status);
}

void HeadlessMachine::exit(int status) {
  // Must precede the output_error_ check, since buffered lines may fail only when flushed.
  flush_output();
  if (screen_file_ != nullptr) {
    std::fclose(screen_file_);
    screen_file_ = nullptr;
  }
  if (output_error_ != 0) {
    // Lines that did not arrive are a failure even of a run that went well otherwise.
    std::fprintf(stderr, "quelby: cannot write standard output: %s\n",
                 std::strerror(output_error_));
    // output_error_status_ wins when set; otherwise status 0 becomes 1 and a failure such as 3
    // stays 3.
    status = output_error_status_.value_or(status == 0 ? 1 : status);
  }
  std::exit(status);
}

}  // namespace platform
