// The boot record and the transfers of whole FAT copies, all through the BIOS disk service,
// and the save of both copies that every way of writing them goes through.
#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <utility>

#include "editor.h"
#include "platform.h"
#include "refusals.h"

namespace editor {

uint8_t DRIVE = 0;
FATTYPE FATBUF1{};
FATTYPE FATBUF2{};
BUFTYPE BOOTBUFFER{};
uint16_t BYTESPERSECTOR = 0;
uint8_t SECTORSPERCLUSTER = 0;
uint16_t RESERVEDSECTORS = 0;
uint8_t NUMBEROFFATS = 0;
uint16_t ROOTENTRIES = 0;
uint16_t NUMBEROFSECTORS = 0;
uint8_t MEDIADESCRIPTOR = 0;
uint16_t SECTORSPERFAT = 0;
uint16_t SECTORSPERTRACK = 0;
uint16_t NUMBEROFHEADS = 0;
uint32_t HIDDENSECTORS = 0;
uint32_t large_total_sectors = 0;
uint8_t FAT1ADDR = 1;
uint8_t FAT2ADDR = 1;
int32_t MAXOFFSET = -1;
fat::LayoutResult boot_layout;
uint8_t STATUS = 0;

namespace {

platform::Registers REGS;

// One request for `count` sectors from cylinder 0, head 0, `sector` (from 1).
void transfer(uint8_t service, uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sector,
              uint8_t count, uint8_t* buffer, std::size_t capacity) {
  REGS = {};
  REGS.set_ah(service);
  REGS.set_al(count);
  REGS.set_ch(cylinder);
  REGS.set_cl(sector);
  REGS.set_dh(head);
  REGS.set_dl(drive);
  REGS.buffer = buffer;
  REGS.buffer_capacity = capacity;
  platform::disk_service(REGS);
  STATUS = REGS.ah();
}

}  // namespace

void READSECTOR(uint8_t SYLINDER, uint8_t SECTOR, uint8_t HEAD, BUFTYPE& BUFFER) {
  transfer(0x02, DRIVE, SYLINDER, HEAD, SECTOR, 1, BUFFER.data(), BUFFER.size());
}

void GETBOOTINFO() {
  const uint8_t BSYLINDER = 0;
  const uint8_t BSECTOR = 1;
  const uint8_t BSIDE = 0;
  READSECTOR(BSYLINDER, BSECTOR, BSIDE, BOOTBUFFER);
  set_figures_from_boot();
}

void set_figures_from_boot() {
  boot_layout = fat::read_layout(BOOTBUFFER);
  const fat::BootFields& f = boot_layout.fields;
  // In the order of the boot record.
  std::tie(BYTESPERSECTOR, SECTORSPERCLUSTER, RESERVEDSECTORS, NUMBEROFFATS, ROOTENTRIES,
           NUMBEROFSECTORS, MEDIADESCRIPTOR, SECTORSPERFAT, SECTORSPERTRACK, NUMBEROFHEADS,
           HIDDENSECTORS, large_total_sectors) =
      std::tuple(f.bytes_per_sector, f.sectors_per_cluster, f.reserved_sectors, f.fat_count,
                 f.root_entries, f.total_sectors16, f.media, f.sectors_per_fat, f.sectors_per_track,
                 f.heads, f.hidden_sectors, f.total_sectors32);
  // Sector numbers are 8-bit for the BIOS and the FAT's size a 16-bit figure for the
  // editor: both wrap as the DOS program's did.
  const fat::BootLayout& l = boot_layout.layout;
  FAT1ADDR = static_cast<uint8_t>(l.fat_sector(1));
  FAT2ADDR = static_cast<uint8_t>(l.fat_sector(2));
  MAXOFFSET = static_cast<int16_t>(static_cast<uint16_t>(l.fat_bytes) - 1);
}

std::size_t fat_bytes_held() {
  return std::min(static_cast<std::size_t>(std::max(MAXOFFSET + 1, 0)), FATBUF1.size());
}

bool FORMATSUPPORTED() {
  return unsupported_format_reason(BYTESPERSECTOR, RESERVEDSECTORS, SECTORSPERFAT).empty();
}

void READFAT(uint8_t FATADDR, FATTYPE& FATBUF) {
  transfer(0x02, DRIVE, 0, 0, static_cast<uint8_t>(FATADDR + 1),
           static_cast<uint8_t>(SECTORSPERFAT), FATBUF.data(), FATBUF.size());
}

void RESETDRIVE() {
  REGS = {};
  REGS.set_ah(0x00);
  REGS.set_dl(DRIVE);
  platform::disk_service(REGS);
}

uint16_t read_fat_copy(uint8_t FATADDR, FATTYPE& FATBUF) {
  READFAT(FATADDR, FATBUF);
  if (STATUS == platform::kDiskOk) {
    return 0;
  }
  // A controller that failed is reset before it is asked again.
  RESETDRIVE();
  uint16_t unreadable = 0;
  uint8_t failure = platform::kDiskOk;
  for (uint16_t i = 0; i < SECTORSPERFAT; ++i) {
    const auto at = static_cast<std::ptrdiff_t>(i) * BUFSIZE;
    bool read = false;
    for (int attempt = 0; attempt < kSectorTries && !read; ++attempt) {
      BUFTYPE sector{};
      READSECTOR(0, static_cast<uint8_t>(FATADDR + i + 1), 0, sector);
      read = STATUS == platform::kDiskOk;
      if (read) {
        std::copy(sector.begin(), sector.end(), FATBUF.begin() + at);
      } else {
        failure = STATUS;
        RESETDRIVE();
      }
    }
    if (!read) {
      std::fill_n(FATBUF.begin() + at, BUFSIZE, 0);
      unreadable = static_cast<uint16_t>(unreadable | (1U << i));
    }
  }
  STATUS = unreadable == 0 ? uint8_t{platform::kDiskOk} : failure;
  return unreadable;
}

void WRITEFAT(uint8_t FATADDR, const FATTYPE& FATBUF) {
  // The disk service only reads from the buffer of a write.
  transfer(0x03, DRIVE, 0, 0, static_cast<uint8_t>(FATADDR + 1),
           static_cast<uint8_t>(SECTORSPERFAT), const_cast<uint8_t*>(FATBUF.data()),  // NOLINT
           FATBUF.size());
}

void read_sectors(uint8_t first, uint8_t count, std::span<uint8_t> buffer) {
  transfer(0x02, DRIVE, 0, 0, static_cast<uint8_t>(first + 1), count, buffer.data(), buffer.size());
}

bool write_both_fats(const FATTYPE& copy1, const FATTYPE& copy2) {
  if (on_volume()) {
    return write_volume_fats(copy1, copy2);
  }
  return write_fats(&copy1, &copy2);
}

bool write_fats(const FATTYPE* copy1, const FATTYPE* copy2) {
  if (!no_placeholder_bytes() || !disk_as_last_seen() || !backup_before_first_write()) {
    SAVEFAILED = true;
    return false;
  }
  // Both copies are tried, so that one bad write still leaves the other copy saved. A
  // signal waits until both are written: it never leaves one copy new and the other old.
  const platform::SignalHold hold;
  bool saved = true;
  const std::array<std::pair<uint8_t, const FATTYPE*>, 2> copies = {
      {{FAT1ADDR, copy1}, {FAT2ADDR, copy2}}};
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (copies[i].second == nullptr) {
      continue;
    }
    WRITEFAT(copies[i].first, *copies[i].second);
    const bool written = STATUS == platform::kDiskOk;
    remember_copy_written(static_cast<int>(i) + 1, *copies[i].second, written);
    if (!written) {
      saved = false;
      platform::diagnostic("FAT copy " + std::to_string(i + 1) + " was not written to " +
                           std::string(first_argument().view()) + "; " +
                           platform::disk_failure_text(DRIVE, STATUS));
    }
  }
  SAVEFAILED = !saved;
  return saved;
}

}  // namespace editor
