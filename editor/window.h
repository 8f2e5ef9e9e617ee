// A framed window opened over the editor's screen. Private to the editor.
#pragma once

#include <array>
#include <cstdint>

#include "platform.h"

namespace editor {

/// Saves the rectangle the window will cover (frame and shadow: the inside's rows + 3 by
/// its columns + 4 from the frame's corner), opens the window with the animation and
/// adds its shadow; `close_on_key` gives the screen back cell for cell.
class ModalWindow {
 public:
  ModalWindow(uint8_t row, uint8_t col, uint8_t rows, uint8_t cols, uint8_t attr);
  ModalWindow(const ModalWindow&) = delete;
  ModalWindow& operator=(const ModalWindow&) = delete;
  /// Waits for one key, restores the screen and forgets the key (KEY := NULLKEY), so that
  /// the key that closed the window does nothing in the editor.
  void close_on_key();

 private:
  uint8_t row_, col_, rows_, cols_;
  std::array<uint8_t, platform::kPageBytes> saved_{};
};

}  // namespace editor
