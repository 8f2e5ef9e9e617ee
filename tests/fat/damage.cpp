/*
 * Plants one chosen fault in one FAT copy of a FAT12 image held in memory. apply locates the copy
 * from the image's own boot sector, then overwrites one or two entries through put; the other copy
 * stays as it was.
 */
#include "damage.h"

#include <stdexcept>

namespace damage {
namespace {

// Entry n of a FAT12 table starting at `fat`: 12 bits at n * 3 / 2, the low ones for an
// even n.
void put(uint8_t* fat, uint32_t n, uint16_t value) {
  // The division rounds down, so entries 2 and 3 start at bytes 3 and 4 and share byte 4. Each
  // branch masks that byte to keep the neighbour's half.
  uint8_t* at = fat + n * 3 / 2;
  if (n % 2 == 0) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>((at[1] & 0xF0) | ((value >> 8) & 0x0F));
  } else {
    at[0] = static_cast<uint8_t>((at[0] & 0x0F) | ((value & 0x0F) << 4));
    at[1] = static_cast<uint8_t>((value >> 4) & 0xFF);
  }
}

}  // namespace

void apply(std::vector<uint8_t>& image, int copy, Kind kind, const Target& t) {
  if (t.victim.size() < 3 || t.other.empty() || t.spare < 2) {
    throw std::invalid_argument("damage needs a victim of three clusters, another file and spares");
  }
  const unsigned bytes_per_sector = image.at(11) | (image.at(12) << 8);
  const unsigned reserved = image.at(14) | (image.at(15) << 8);
  const unsigned sectors_per_fat = image.at(22) | (image.at(23) << 8);
  // With 512-byte sectors, 1 reserved sector and 9 sectors per FAT, copy 2 starts at (1 + 1 * 9) *
  // 512 = 5120.
  uint8_t* fat = image.data() +
                 (reserved + static_cast<unsigned>(copy - 1) * sectors_per_fat) * bytes_per_sector;
  const uint32_t second = t.victim[1];
  switch (kind) {
    case Kind::kFreeMidChain:
      put(fat, second, 0x000);
      break;
    case Kind::kIntoBad:
      put(fat, second, 0xFF7);
      break;
    case Kind::kLoop:
      put(fat, t.victim.back(), static_cast<uint16_t>(t.victim.front()));
      break;
    case Kind::kCrossLink:
      put(fat, t.other.back(), static_cast<uint16_t>(second));
      break;
    case Kind::kOutOfRange:
      put(fat, second, 0xFEF);
      break;
    case Kind::kTruncate:
      put(fat, second, 0xFFF);
      break;
    case Kind::kExtend:
      put(fat, t.victim.back(), static_cast<uint16_t>(t.spare));
      put(fat, t.spare, 0xFFF);
      break;
    case Kind::kLostChain:
      put(fat, t.spare, static_cast<uint16_t>(t.spare + 1));
      put(fat, t.spare + 1, 0xFFF);
      break;
    case Kind::kMediaByte:
      put(fat, 0, 0xFF8);
      break;
    case Kind::kEndMark:
      put(fat, 1, 0x000);
      break;
  }
}

}  // namespace damage
