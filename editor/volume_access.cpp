// FAT16 and FAT32 volumes through the BIOS extended disk services: the reader both the
// editor and --check use, and the editor's opening of a volume, plain or in a partition.
#include <algorithm>
#include <string>

#include "editor.h"
#include "partition_pick.h"
#include "platform.h"
#include "refusals.h"
#include "vzscreen.h"

namespace editor {

std::optional<OpenVolume> open_volume;

namespace {
// The checked save of the open volume: what the disk held when it was read, and what this
// run's saves wrote there since.
std::optional<VolumeSave> volume_saver;
}  // namespace

std::string unreadable_named(const fat::BootLayout& l, int copy,
                             const std::vector<uint32_t>& sectors) {
  std::string text =
      "FAT " + std::to_string(copy) + (sectors.size() == 1 ? ": sector " : ": sectors ");
  // A card that died whole has thousands: the first few tell where, JSON lists them all.
  constexpr std::size_t kNamed = 20;
  for (std::size_t i = 0; i < sectors.size() && i < kNamed; ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(l.fat_sector(copy) + sectors[i]);
  }
  if (sectors.size() > kNamed) {
    text += " and " + std::to_string(sectors.size() - kNamed) + " more";
  }
  return text;
}

bool read_block(uint64_t lba, std::span<uint8_t> out) {
  return VolumeReader(lba, kBlockBytes).read(0, 1, out) == 1;
}

uint32_t fat_first_sector(int copy) {
  if (on_volume()) {
    return boot_layout.layout.fat_sector(copy);
  }
  return copy == 1 ? FAT1ADDR : FAT2ADDR;
}

namespace {

std::string disk_named() { return ARGS.empty() ? std::string() : ARGS[0]; }

[[noreturn]] void refuse_volume(const std::string& reason) {
  fatal("Unsupported disk format !", disk_named() + ": " + reason);
}

// A volume the editor opens: two copies of 16- or 32-bit entries, in sectors that are
// whole blocks of the extended read.
bool wide_volume(const fat::LayoutResult& boot) {
  const uint16_t sector = boot.layout.bytes_per_sector;
  return boot.error == fat::LayoutError::kNone && boot.layout.fat_count == 2 &&
         boot.layout.width != fat::FatWidth::k12 &&
         (sector == 512 || sector == 1024 || sector == 2048 || sector == 4096);
}

}  // namespace

bool open_volume_if_any() {
  open_volume.reset();
  const bool partitioned = COMMAND.partition.has_value() || looks_partitioned(BOOTBUFFER);
  if (!partitioned && !wide_volume(boot_layout)) {
    return false;
  }
  const std::optional<uint64_t> blocks = extended_blocks();
  if (!blocks.has_value()) {
    if (!partitioned) {
      refuse_volume("the drive offers no extended read (INT 13h AH=42h)");
    }
    return false;  // a floppy drive's sector 0 that happens to look like a table
  }
  uint64_t window = 0;
  if (partitioned) {
    const PartitionPick pick =
        pick_partition(*blocks, COMMAND.partition,
                       [](uint64_t lba, std::span<uint8_t> out) { return read_block(lba, out); });
    if (!pick.error.empty()) {
      refuse_volume(pick.error + (pick.several ? " with --partition N" : ""));
    }
    if (!pick.whole_disk) {
      if (!read_block(pick.first_lba, BOOTBUFFER)) {
        refuse_volume("the first sector of partition " + std::to_string(pick.number) +
                      " cannot be read");
      }
      set_figures_from_boot();
      window = pick.first_lba;
      if (!wide_volume(boot_layout)) {
        refuse_volume("partition " + std::to_string(pick.number) +
                      " is no FAT16 or FAT32 volume of 2 FAT copies");
      }
    } else if (!wide_volume(boot_layout)) {
      return false;
    }
  }
  const fat::BootLayout& l = boot_layout.layout;
  const uint64_t per_sector = l.bytes_per_sector / kBlockBytes;
  const uint64_t fats_end = window + (uint64_t{l.fat_sector(2)} + l.sectors_per_fat) * per_sector;
  if (fats_end > *blocks) {
    refuse_volume("FAT copy 2 ends at byte " + std::to_string(fats_end * kBlockBytes) +
                  ", past the disk's " + std::to_string(*blocks * kBlockBytes));
  }
  open_volume = OpenVolume{window, {}, {}};
  const std::size_t copy_bytes = std::size_t{l.sectors_per_fat} * l.bytes_per_sector;
  MAXOFFSET = static_cast<int32_t>(copy_bytes - 1);
  FATBUF1.resize(copy_bytes);
  FATBUF2.resize(copy_bytes);
  return true;
}

void read_volume_copies() {
  // The Reading window is on the page; a volume's copies take long enough to read that it
  // is worth showing (a transfer from an image file shows nothing).
  vzscreen::VZDELAY(0);
  const fat::BootLayout& l = boot_layout.layout;
  const VolumeReader reader(open_volume->window, l.bytes_per_sector);
  std::array<std::vector<uint32_t>, 2>& unreadable = open_volume->unreadable;
  unreadable = {};
  const std::size_t copy_bytes = std::size_t{l.sectors_per_fat} * l.bytes_per_sector;
  const std::size_t sector_bytes = l.bytes_per_sector;
  open_volume->differing.reset(copy_bytes, l.bytes_per_sector);
  // What the disk held, for the checks of every save of this run: a digest of each sector
  // (never a third and fourth copy), and which blocks differ, both taken run by run while
  // the run is in cache, copy 2's against copy 1 read whole before it.
  std::array<std::vector<uint64_t>, 2> digests;
  for (int copy = 1; copy <= 2; ++copy) {
    FATTYPE& bytes = copy == 1 ? FATBUF1 : FATBUF2;
    std::vector<uint64_t>& digest = digests[copy - 1];
    digest.resize(l.sectors_per_fat);
    read_volume_fat(reader, l, copy, std::span<uint8_t>(bytes.data(), copy_bytes),
                    unreadable[copy - 1], [&](uint32_t first, uint32_t count) {
                      for (uint32_t s = first; s < first + count; ++s) {
                        digest[s] = sector_digest(std::span<const uint8_t>(
                            bytes.data() + std::size_t{s} * sector_bytes, sector_bytes));
                      }
                      if (copy == 2) {
                        recount_differences(std::size_t{first} * sector_bytes,
                                            std::size_t{first + count} * sector_bytes);
                      }
                    });
  }
  if (!unreadable[0].empty() && !unreadable[1].empty()) {
    fatal(read_error_message(), disk_named() + ": " + unreadable_named(l, 1, unreadable[0]) +
                                    " and " + unreadable_named(l, 2, unreadable[1]) +
                                    " could not be read; neither copy was read whole");
  }
  volume_saver.emplace(reader, l, std::span<const uint8_t>(BOOTBUFFER), std::move(digests),
                       fat::UnreadableFatSectors{unreadable[0], unreadable[1]});
}

bool write_volume_fats(const FATTYPE& copy1, const FATTYPE& copy2) {
  const fat::BootLayout& l = boot_layout.layout;
  // The 00s shown for a sector that could not be read are never written: F3 or F4 must
  // first fill it whole from the other copy.
  for (int copy = 1; copy <= 2; ++copy) {
    const std::vector<uint32_t>& sectors = open_volume->unreadable[copy - 1];
    if (!sectors.empty()) {
      platform::diagnostic(std::string("drive ") + static_cast<char>('A' + DRIVE) + ": " +
                           platform::drive_path(DRIVE) + ": " + unreadable_named(l, copy, sectors) +
                           " could not be read and " + (sectors.size() == 1 ? "was" : "were") +
                           " not replaced from FAT " + (copy == 1 ? "2" : "1") +
                           "; nothing written");
      SAVEFAILED = true;
      return false;
    }
  }
  const std::size_t copy_bytes = std::size_t{l.sectors_per_fat} * l.bytes_per_sector;
  const Writing progress;
  const bool saved = volume_saver.has_value() &&
                     volume_saver->save(std::span<const uint8_t>(copy1.data(), copy_bytes),
                                        std::span<const uint8_t>(copy2.data(), copy_bytes));
  SAVEFAILED = !saved;
  return saved;
}

}  // namespace editor
