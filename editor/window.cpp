/*
 * Copies the screen under a window into `saved_` before anything is drawn, then puts the same
 * bytes back when a key closes it. Saving and restoring must name the same rectangle, or the old
 * text returns out of place.
 */
#include "window.h"

#include <span>

#include "keyboard.h"
#include "vzscreen.h"

namespace editor {
namespace {

std::size_t saved_bytes(uint8_t rows, uint8_t cols) {
  // Two bytes a cell: an inside of 5 by 20 takes 8 * 24 * 2 = 384 bytes, which `saved_` must have
  // room for.
  return static_cast<std::size_t>(rows + 3) * static_cast<std::size_t>(cols + 4) * 2;
}

}  // namespace

ModalWindow::ModalWindow(uint8_t row, uint8_t col, uint8_t rows, uint8_t cols, uint8_t attr)
    : row_(row), col_(col), rows_(rows), cols_(cols) {
  using namespace vzscreen;  // NOLINT: the screen unit's names read as the program's own
  VZSTORETOMEM(static_cast<uint8_t>(row_ - 1), static_cast<uint8_t>(col_ - 1),
               static_cast<uint8_t>(rows_ + 3), static_cast<uint8_t>(cols_ + 4),
               std::span<uint8_t>(saved_).first(saved_bytes(rows_, cols_)));
  EXPLODE(row_, col_, rows_, cols_, attr, SINGLEBORDER);
  ADDSHADOW(row_, col_, rows_, cols_);
}

void ModalWindow::close_on_key() {
  keyboard::INKEY();
  vzscreen::VZSTORETOSCR(static_cast<uint8_t>(row_ - 1), static_cast<uint8_t>(col_ - 1),
                         static_cast<uint8_t>(rows_ + 3), static_cast<uint8_t>(cols_ + 4),
                         std::span<const uint8_t>(saved_).first(saved_bytes(rows_, cols_)));
  keyboard::KEY = keyboard::NULLKEY;
}

}  // namespace editor
