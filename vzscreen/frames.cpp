// Framed boxes, shadows, the opening animation and the wait between its steps.
#include <cmath>
#include <cstdint>

#include "platform.h"
#include "vzscreen.h"

namespace vzscreen {
namespace {

platform::Registers REGS;

// Top-left, horizontal, top-right, vertical, bottom-right, bottom-left (code page 437).
// clang-format off
constexpr uint8_t kBorders[5][6] = {
  //  TL    H     TR    V     BR    BL
  {  32,   32,   32,   32,   32,   32 },  // NOBORDER     EMPTYBORDER
  { 218,  196,  191,  179,  217,  192 },  // SINGLEBORDER SBORDER
  { 201,  205,  187,  186,  188,  200 },  // DOUBLEBORDER DBORDER
  { 213,  205,  184,  179,  190,  212 },  // DTOPSSIDE    DSBORDER
  { 214,  196,  183,  186,  189,  211 },  // STOPDSIDE    SDBORDER
};
// clang-format on

void put(int row, int col, uint8_t ATTR, uint8_t c) {
  VZWRITE(static_cast<uint8_t>(row), static_cast<uint8_t>(col), ATTR,
          ShortString(std::string(1, static_cast<char>(c))));
}

// The integer part of a step value, kept in 8 bits: near the bottom of the row range the
// centre lies past 255 and wraps, and a float beyond the byte's range must not be cast
// to it directly.
uint8_t low_byte(float value) { return static_cast<uint8_t>(static_cast<int>(value)); }

void shade(int row, int col) {
  const auto r = static_cast<uint8_t>(row);
  const auto c = static_cast<uint8_t>(col);
  VZATTR(r, c, 1, 1, SHADOWATTR(VZREADATTR(r, c)));
}

}  // namespace

void BOX(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t ATTR, uint8_t BORDER,
         uint8_t FILL) {
  if (FILL != 0) {
    VZFILL(ROW, COL, ROWS, COLS, ATTR, FILL);
  }
  const uint8_t* b = kBorders[BORDER % 5];
  if (ROWS == 0) {
    return;
  }
  for (int i = 0; i < ROWS; ++i) {
    put(ROW + i, COL - 1, ATTR, b[3]);
    put(ROW + i, COL + COLS, ATTR, b[3]);
  }
  if (COLS == 0) {
    return;
  }
  for (int i = 0; i < COLS; ++i) {
    put(ROW - 1, COL + i, ATTR, b[1]);
    put(ROW + ROWS, COL + i, ATTR, b[1]);
  }
  put(ROW - 1, COL - 1, ATTR, b[0]);
  put(ROW - 1, COL + COLS, ATTR, b[2]);
  put(ROW + ROWS, COL - 1, ATTR, b[5]);
  put(ROW + ROWS, COL + COLS, ATTR, b[4]);
}

uint8_t SHADOWATTR(uint8_t ATTR) {
  uint8_t TMP = ATTR % 16;
  if (TMP > 8) {
    TMP = static_cast<uint8_t>(TMP - 8);
  }
  return TMP;
}

void ADDSHADOW(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS) {
  const auto last_row = static_cast<uint8_t>(ROW + ROWS + 1);
  for (int i = ROW; i <= last_row; ++i) {
    shade(i, COL + COLS + 1);
    shade(i, COL + COLS + 2);
  }
  for (int i = COL + 1; i <= COL + COLS; ++i) {
    shade(ROW + ROWS + 1, i);
  }
}

void EXPLODE(uint8_t ROW, uint8_t COL, uint8_t ROWS, uint8_t COLS, uint8_t ATTR, uint8_t BORDER) {
  const float DR = static_cast<float>(ROWS) / 11.0F;
  const float DC = static_cast<float>(COLS) / 11.0F;
  const float MR = static_cast<float>(ROW) + static_cast<float>(ROWS) / 2.0F;
  const float MC = static_cast<float>(COL) + static_cast<float>(COLS) / 2.0F;
  for (int I = 1; I <= 5; ++I) {
    const float fi = static_cast<float>(I);
    const uint8_t R1 = low_byte(MR - fi * DR);
    const uint8_t R2 = low_byte(2.0F * fi * DR);
    const uint8_t C1 = low_byte(MC - fi * DC);
    const uint8_t C2 = low_byte(2.0F * fi * DC);
    BOX(R1, C1, R2, C2, ATTR, BORDER, ' ');
    VZDELAY(10);
  }
  BOX(ROW, COL, ROWS, COLS, ATTR, BORDER, ' ');
}

void VZDELAY(double MS) {
  // Whole microseconds, halves to even. No caller asks for a negative or endless wait;
  // such a request waits 0 or the longest 32-bit wait rather than overflowing.
  const double us = std::nearbyint(MS * 1000.0);
  int32_t M = 0;
  if (us >= static_cast<double>(INT32_MAX)) {
    M = INT32_MAX;
  } else if (us > 0) {
    M = static_cast<int32_t>(us);
  }
  const int32_t D1 = M / 65536;
  const int32_t D2 = M % 65536;
  REGS = {};
  REGS.set_ah(0x86);
  REGS.cx = static_cast<uint16_t>(D1);
  REGS.dx = static_cast<uint16_t>(D2);
  platform::wait_service(REGS);
}

}  // namespace vzscreen
