// Damage to one FAT copy of an image, one way at a time, for the analysis to find. The
// entries are written here with their own few lines, not with the library's.
#pragma once

#include <cstdint>
#include <vector>

namespace damage {

enum class Kind {
  kFreeMidChain,  ///< the victim's second entry set free
  kIntoBad,       ///< the victim's second entry marked bad
  kLoop,          ///< the victim's last entry points back to its first cluster
  kCrossLink,     ///< the other file's last entry points into the victim's second cluster
  kOutOfRange,    ///< the victim's second entry points past the last cluster (FEFh)
  kTruncate,      ///< the victim's chain ends at its second cluster
  kExtend,        ///< the victim's chain goes on into a spare cluster
  kLostChain,     ///< two spare clusters made a chain no file owns
  kMediaByte,     ///< entry 0 says media F8h
  kEndMark,       ///< entry 1 is free
};

/// What the damage is done to: chains of two files (the victim's at least three
/// clusters long) and two free clusters.
struct Target {
  std::vector<uint32_t> victim;
  std::vector<uint32_t> other;
  uint32_t spare = 0;  ///< spare and spare + 1 are free
};

/// Damages FAT copy `copy` (1 or 2) of the image `image` the way `kind` says.
void apply(std::vector<uint8_t>& image, int copy, Kind kind, const Target& target);

}  // namespace damage
