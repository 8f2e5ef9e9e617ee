// The headless machine: keys from a script on standard input, the page as snapshots.
#include "headless_machine.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace platform {

// Lays a snapshot out as a numbered heading, 25 rows of glyphs, 25 rows of attributes and a cursor
// line. In the page each cell's character byte comes just before its attribute byte. cell_offset()
// is given rows and columns counted from 1, hence the additions in both loops.
std::string snapshot_text(int number, bool at_end, const Display& display) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "screen " + std::to_string(number) + (at_end ? " end\n" : "\n");
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      out += cp437_glyph(display.page[cell_offset(row + 1, col + 1)]);
    }
    out += '\n';
  }
  out += "attributes\n";
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      const uint8_t attr = display.page[cell_offset(row + 1, col + 1) + 1];
      // High half first: attribute 1Eh comes out as "1E", so a row is 160 digits with no
      // separators.
      out += kHex[attr >> 4];
      out += kHex[attr & 0x0F];
    }
    out += '\n';
  }
  static constexpr std::string_view kLooks[] = {"hidden", "underline", "block"};
  const CursorLook look = cursor_look(display.mode, display.cursor_start, display.cursor_end);
  out += "cursor " + std::to_string(display.cursor_row + 1) + " " +
         std::to_string(display.cursor_col + 1) + " ";
  // The look's numeric value picks the word, so kLooks must keep the order of CursorLook's values.
  out += kLooks[static_cast<int>(look)];
  out += '\n';
  return out;
}

HeadlessMachine::HeadlessMachine(uint8_t mode, ImageDrives drives, std::FILE* screen_file)
    : mode_(mode), drives_(std::move(drives)), screen_file_(screen_file) {}

std::string HeadlessMachine::video_mode_problem() const {
  if (mode_ == 2 || mode_ == 3 || mode_ == 7) {
    return {};
  }
  return "QUELBY_VIDEO_MODE=" + std::to_string(mode_) +
         " is not a text mode quelby can use (2, 3 or 7)";
}

void HeadlessMachine::show(const Display& display, Moment moment) {
  // Other moments leave before the counter moves, so the snapshot numbers have no gaps.
  if (screen_file_ == nullptr || (moment != Moment::kKey && moment != Moment::kEnd)) {
    return;
  }
  ++snapshots_;
  const std::string text = snapshot_text(snapshots_, moment == Moment::kEnd, display);
  std::fwrite(text.data(), 1, text.size(), screen_file_);
  std::fflush(screen_file_);
}

std::optional<std::string> HeadlessMachine::next_token() {
  std::string token;
  while (true) {
    // Equal positions mean the buffer is used up, which is also how a new machine starts.
    if (pos_ == len_) {
      ssize_t n = 0;
      do {
        n = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        // A last key with no whitespace after it still counts; the end is reported once no
        // characters are pending.
        return token.empty() ? std::nullopt : std::optional<std::string>(token);
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const char c = buffer_[pos_++];
    // The cast matters because isspace() is undefined for a negative char.
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!token.empty()) {
        return token;
      }
    } else {
      token.push_back(c);
    }
  }
}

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
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void HeadlessMachine::diagnostic(std::string_view text) {
  // Flushed first, so that earlier printed lines come before this one when both streams share a
  // destination.
  std::fflush(stdout);
  std::fprintf(stderr, "quelby: %.*s\n", static_cast<int>(text.size()), text.data());
}

void HeadlessMachine::error_line(std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void HeadlessMachine::end(int status) {
  // The snapshot has to come before exit(), which closes the screen file.
  show(current_display(), Moment::kEnd);
  HeadlessMachine::exit(status);
}

void HeadlessMachine::exit(int status) {
  std::fflush(stdout);
  if (screen_file_ != nullptr) {
    std::fclose(screen_file_);
    // Cleared because std::exit still runs exit handlers and static destructors; show() then
    // returns early rather than writing to a closed file.
    screen_file_ = nullptr;
  }
  std::exit(status);
}

}  // namespace platform
