// Test fixtures: tiny floppy images made in code, and program runs on the memory machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bios_keys.h"
#include "memory_machine.h"

namespace fixture {

/// The boot record figures of a FAT12 diskette; the defaults are a 1.44 MB disk.
struct Floppy {
  uint16_t bytes_per_sector = 512;
  uint8_t sectors_per_cluster = 1;
  uint16_t reserved_sectors = 1;
  uint8_t fats = 2;
  uint16_t root_entries = 224;
  uint16_t total_sectors = 2880;
  uint8_t media = 0xF0;
  uint16_t sectors_per_fat = 9;
  uint16_t sectors_per_track = 18;
  uint16_t heads = 2;
  uint32_t hidden_sectors = 0;
  uint32_t large_total_sectors = 0;  // offset 32, for disks whose total_sectors is 0
  /// Size of the image; 0 means total_sectors x 512.
  std::size_t image_bytes = 0;
};

/// An image with the boot record of `f` and both FAT copies starting with the media byte,
/// FFh, FFh; every other FAT byte holds a pattern derived from its offset, the same in
/// both copies, so that misplaced reads show.
std::vector<uint8_t> make_image(const Floppy& f = {});
/// Byte offset of FAT copy `copy` (1 or 2) of `f` in the image.
std::size_t fat_offset(const Floppy& f, int copy);

/// The image file at `path` as sparse bytes: only its data ranges (SEEK_DATA, SEEK_HOLE)
/// are read, so a volume of gigabytes made by bench/volumes/make_volume costs what it holds.
platform::SparseBytes load_sparse(const std::string& path);

/// The BIOS key words of a key script ("Down Down Return 4 2").
std::vector<uint16_t> keys(std::string_view script);

/// A memory machine with drive A holding `image`, keys queued from `script`.
struct Rig {
  platform::MemoryMachine machine;
  explicit Rig(std::vector<uint8_t> image = make_image(), std::string_view script = "");
  /// Drive A holding a disk of any size sparsely (load_sparse).
  explicit Rig(platform::SparseBytes image, std::string_view script = "");
  platform::MemoryDrive& drive_a() { return *machine.drives[0]; }
  void queue(std::string_view script);
  /// Runs the whole program with `args`; returns its exit status, or -1 when the program
  /// waited for a key and the queue was empty.
  int run(std::vector<std::string> args = {"A:"});
};

}  // namespace fixture
