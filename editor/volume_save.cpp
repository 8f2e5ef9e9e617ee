// A volume's sectors by logical block, and its checked save: nothing is written behind
// another program's change, a backup goes first, and only the sectors that differ from
// the disk are written, under one signal hold.
#include "volume_save.h"

#include <algorithm>

#include "editor.h"
#include "platform.h"

namespace editor {
namespace {

// "drive A: disk.img", the drive as its reason lines name it.
std::string drive_named() {
  return std::string("drive ") + static_cast<char>('A' + DRIVE) + ": " +
         platform::drive_path(DRIVE);
}

bool listed(const std::vector<uint32_t>& sectors, uint32_t sector) {
  return std::binary_search(sectors.begin(), sectors.end(), sector);
}

// FSInfo's signatures and the two figures a change to the FAT makes stale.
constexpr std::size_t kLeadSignatureAt = 0;
constexpr std::size_t kStructSignatureAt = 484;
constexpr std::size_t kFreeCountAt = 488;
constexpr std::size_t kNextFreeAt = 492;
constexpr std::size_t kTrailSignatureAt = 508;
constexpr uint32_t kLeadSignature = 0x41615252;
constexpr uint32_t kStructSignature = 0x61417272;
constexpr uint32_t kTrailSignature = 0xAA550000;
constexpr uint32_t kUnknown = 0xFFFFFFFF;

void put_le32(std::span<uint8_t> bytes, std::size_t at, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

uint16_t VolumeDisk::move(bool write, uint64_t lba, uint16_t count,
                          std::span<uint8_t> buffer) const {
  platform::DiskAddressPacket packet;
  packet.count = count;
  packet.buffer = buffer.data();
  packet.buffer_capacity = buffer.size();
  packet.lba = lba;
  platform::Registers r;
  r.set_ah(write ? 0x43 : 0x42);
  r.set_dl(DRIVE);
  r.packet = &packet;
  platform::disk_service(r);
  STATUS = r.ah();
  return STATUS == platform::kDiskOk ? count : std::min(packet.count, count);
}

uint32_t VolumeDisk::read(uint32_t lba, uint32_t count, std::span<uint8_t> out) const {
  const uint64_t blocks = uint64_t{count} * blocks_per_sector_;
  uint64_t done = 0;
  while (done < blocks) {
    const auto run = static_cast<uint16_t>(std::min<uint64_t>(kRunBlocks, blocks - done));
    const uint16_t moved = move(
        false, window_ + uint64_t{lba} * blocks_per_sector_ + done, run,
        out.subspan(static_cast<std::size_t>(done * kBlockBytes), std::size_t{run} * kBlockBytes));
    done += moved;
    if (moved != run) {
      break;
    }
  }
  return static_cast<uint32_t>(done / blocks_per_sector_);
}

bool VolumeDisk::read_sector(uint32_t lba, std::span<uint8_t> out) const {
  for (int i = 0; i < kSectorTries; ++i) {
    if (read(lba, 1, out) == 1) {
      return true;
    }
    RESETDRIVE();
  }
  return false;
}

uint32_t VolumeDisk::write(uint32_t lba, uint32_t count, std::span<const uint8_t> in) const {
  const uint64_t blocks = uint64_t{count} * blocks_per_sector_;
  uint64_t done = 0;
  while (done < blocks) {
    const auto run = static_cast<uint16_t>(std::min<uint64_t>(kRunBlocks, blocks - done));
    // The packet names a buffer the BIOS may write to; a write only reads it.
    const std::span<const uint8_t> part =
        in.subspan(static_cast<std::size_t>(done * kBlockBytes), std::size_t{run} * kBlockBytes);
    const uint16_t moved =
        move(true, window_ + uint64_t{lba} * blocks_per_sector_ + done, run,
             std::span<uint8_t>(const_cast<uint8_t*>(part.data()), part.size()));  // NOLINT
    done += moved;
    if (moved != run) {
      break;
    }
  }
  return static_cast<uint32_t>(done / blocks_per_sector_);
}

std::optional<uint64_t> extended_blocks() {
  platform::Registers check;
  check.set_ah(0x41);
  check.bx = 0x55AA;
  check.set_dl(DRIVE);
  platform::disk_service(check);
  if (check.carry || check.bx != 0xAA55 || (check.cx & 0x0001) == 0) {
    return std::nullopt;
  }
  platform::DriveParameterBuffer p;
  platform::Registers r;
  r.set_ah(0x48);
  r.set_dl(DRIVE);
  r.parameters = &p;
  platform::disk_service(r);
  if (r.carry || p.sector_bytes != kBlockBytes) {
    return std::nullopt;
  }
  return p.total_sectors;
}

std::vector<uint8_t> read_volume_fat(const VolumeDisk& disk, const fat::BootLayout& l, int copy,
                                     std::vector<uint32_t>& unreadable) {
  std::vector<uint8_t> bytes(std::size_t{l.sectors_per_fat} * l.bytes_per_sector);
  read_volume_fat(disk, l, copy, bytes, unreadable);
  return bytes;
}

void read_volume_fat(const VolumeDisk& disk, const fat::BootLayout& l, int copy,
                     std::span<uint8_t> bytes, std::vector<uint32_t>& unreadable) {
  const uint32_t sectors = l.sectors_per_fat;
  const uint32_t first = l.fat_sector(copy);
  uint32_t at = 0;
  while (at < sectors) {
    const uint32_t run = std::min<uint32_t>(sectors - at, disk.run_sectors());
    const std::span<uint8_t> out =
        bytes.subspan(std::size_t{at} * l.bytes_per_sector, std::size_t{run} * l.bytes_per_sector);
    at += disk.read(first + at, run, out);
    if (at < sectors) {
      const std::span<uint8_t> sector =
          bytes.subspan(std::size_t{at} * l.bytes_per_sector, l.bytes_per_sector);
      if (!disk.read_sector(first + at, sector)) {
        std::fill(sector.begin(), sector.end(), uint8_t{0});
        unreadable.push_back(at);
      }
      ++at;
    }
  }
}

bool VolumeSave::refuse(const std::string& reason) {
  platform::diagnostic(reason);
  refused_ = true;
  return false;
}

bool VolumeSave::disk_as_held() {
  const std::string changed = drive_named() + " changed on disk since it was read; nothing written";
  if (!platform::drive_unchanged(DRIVE)) {
    return refuse(changed);
  }
  // The copies are where the boot record says: one rewritten by another program (a new
  // format) may put other data there.
  const std::size_t sector_bytes = layout_.bytes_per_sector;
  std::vector<uint8_t> buffer(std::size_t{disk_.run_sectors()} * sector_bytes);
  if (!disk_.read_sector(0, std::span<uint8_t>(buffer).first(sector_bytes))) {
    return refuse(drive_named() + ": the boot sector cannot be read again to check it; " +
                  "nothing written");
  }
  if (!std::equal(held_.boot.begin(), held_.boot.end(), buffer.begin())) {
    return refuse(changed);
  }
  for (int copy = 1; copy <= 2; ++copy) {
    std::vector<uint8_t>& held = held_.copies[copy - 1];
    const std::vector<uint32_t>& unknown = held_.unreadable[copy - 1];
    const uint32_t sectors = layout_.sectors_per_fat;
    const uint32_t first = layout_.fat_sector(copy);
    // One run at a time, compared and let go: a large volume's copies are tens of MB.
    for (uint32_t at = 0; at < sectors;) {
      const uint32_t run = std::min<uint32_t>(sectors - at, disk_.run_sectors());
      uint32_t got = disk_.read(first + at, run, buffer);
      std::vector<bool> compare(run, true);
      for (uint32_t s = got; s < run; ++s) {
        compare[s] = false;
      }
      // The sector the run stopped at: one that could not be read at first may fail again,
      // and is what a save may mend; any other must read.
      if (got < run) {
        const std::span<uint8_t> sector =
            std::span<uint8_t>(buffer).subspan(std::size_t{got} * sector_bytes, sector_bytes);
        const bool read = disk_.read_sector(first + at + got, sector);
        if (!read && !listed(unknown, at + got)) {
          return refuse(drive_named() + ": FAT copy " + std::to_string(copy) +
                        " cannot be read again to check it; nothing written");
        }
        compare[got] = read;
        ++got;
      }
      for (uint32_t s = 0; s < got; ++s) {
        if (!compare[s] || listed(unknown, at + s)) {
          continue;
        }
        const std::size_t from = std::size_t{at + s} * sector_bytes;
        const Attempt* tried = nullptr;
        for (const Attempt& a : attempted_) {
          if (a.copy == copy && at + s >= a.first &&
              at + s - a.first < a.bytes.size() / sector_bytes) {
            tried = &a;
          }
        }
        for (std::size_t i = 0; i < sector_bytes; ++i) {
          const uint8_t on_disk = buffer[std::size_t{s} * sector_bytes + i];
          const bool as_tried =
              tried != nullptr &&
              tried->bytes[from - std::size_t{tried->first} * sector_bytes + i] == on_disk;
          if (on_disk != held[from + i] && !as_tried) {
            return refuse(changed);
          }
          // What a failed write left is now known.
          held[from + i] = on_disk;
        }
      }
      // A run of sectors the read did not reach is read again from where it stopped.
      at += got;
    }
  }
  attempted_.clear();
  return true;
}

bool VolumeSave::backup() {
  // A drive that cannot be written gets no backup before a save that must fail.
  if (backed_up_ || COMMAND.no_backup || COMMAND.read_only || platform::drive_read_only(DRIVE)) {
    return true;
  }
  const std::size_t sector_bytes = layout_.bytes_per_sector;
  // The reserved sectors: the boot sector, and on FAT32 FSInfo and the backup boot sector.
  std::vector<uint8_t> bytes(std::size_t{layout_.reserved_sectors} * sector_bytes);
  if (disk_.read(0, layout_.reserved_sectors, bytes) != layout_.reserved_sectors) {
    return refuse(drive_named() + ": the reserved sectors cannot be read for the backup; " +
                  "nothing written");
  }
  for (const std::vector<uint8_t>& copy : held_.copies) {
    bytes.insert(bytes.end(), copy.begin(), copy.end());
  }
  // FAT16's root directory tells, at a restore, whether the volume is still the one backed
  // up; FAT32's root is a chain of clusters like any directory.
  if (layout_.width == fat::FatWidth::k16 && layout_.root_sectors != 0) {
    const std::size_t at = bytes.size();
    bytes.resize(at + std::size_t{layout_.root_sectors} * sector_bytes);
    if (disk_.read(layout_.first_root_sector, layout_.root_sectors,
                   std::span<uint8_t>(bytes).subspan(at)) != layout_.root_sectors) {
      return refuse(drive_named() + ": the root directory cannot be read for the backup; " +
                    "nothing written");
    }
  }
  const platform::BackupResult result = platform::write_backup(platform::drive_path(DRIVE), bytes);
  if (!result.error.empty()) {
    const std::string named = result.path.empty() ? "" : " " + result.path;
    return refuse("cannot write the backup" + named + ": " + result.error + "; nothing written");
  }
  backed_up_ = true;
  backup_path_ = result.path;
  backup_bytes_ = bytes.size();
  return true;
}

std::vector<uint8_t> VolumeSave::as_written(int copy, std::span<const uint8_t> wanted) const {
  std::vector<uint8_t> bytes(wanted.begin(), wanted.end());
  if (layout_.width != fat::FatWidth::k32) {
    return bytes;
  }
  // A FAT32 entry's high 4 bits are reserved: they stay as the disk has them. Where the
  // disk's sector could not be read they are not known, and the wanted ones stand.
  const std::vector<uint8_t>& held = held_.copies[copy - 1];
  const std::vector<uint32_t>& unknown = held_.unreadable[copy - 1];
  for (std::size_t i = 3; i < bytes.size(); i += 4) {
    if (!listed(unknown, static_cast<uint32_t>(i / layout_.bytes_per_sector))) {
      bytes[i] = static_cast<uint8_t>((bytes[i] & 0x0F) | (held[i] & 0xF0));
    }
  }
  return bytes;
}

bool VolumeSave::write_copy(int copy, const std::vector<uint8_t>& bytes, bool& changed) {
  std::vector<uint8_t>& held = held_.copies[copy - 1];
  const std::vector<uint32_t>& unknown = held_.unreadable[copy - 1];
  const std::size_t sector_bytes = layout_.bytes_per_sector;
  const uint32_t sectors = layout_.sectors_per_fat;
  const auto differs = [&](uint32_t s) {
    const auto at = static_cast<std::ptrdiff_t>(std::size_t{s} * sector_bytes);
    return listed(unknown, s) ||
           !std::equal(bytes.begin() + at,
                       bytes.begin() + at + static_cast<std::ptrdiff_t>(sector_bytes),
                       held.begin() + at);
  };
  for (uint32_t s = 0; s < sectors;) {
    if (!differs(s)) {
      ++s;
      continue;
    }
    uint32_t end = s + 1;
    while (end < sectors && end - s < disk_.run_sectors() && differs(end)) {
      ++end;
    }
    changed = true;
    const std::size_t from = std::size_t{s} * sector_bytes;
    const std::size_t length = std::size_t{end - s} * sector_bytes;
    const uint32_t written =
        disk_.write(layout_.fat_sector(copy) + s, end - s, std::span(bytes).subspan(from, length));
    const std::size_t done = std::size_t{written} * sector_bytes;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), done,
                held.begin() + static_cast<std::ptrdiff_t>(from));
    sectors_written_ += written;
    if (written != end - s) {
      const std::size_t left = from + done;
      attempted_.push_back(
          {copy, s + written,
           std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(left),
                                bytes.begin() + static_cast<std::ptrdiff_t>(from + length))});
      platform::diagnostic("FAT copy " + std::to_string(copy) + " was not written whole to " +
                           std::string(first_argument().view()) + ", from sector " +
                           std::to_string(layout_.fat_sector(copy) + s + written) + "; " +
                           platform::disk_failure_text(DRIVE, STATUS));
      return false;
    }
    s = end;
  }
  return true;
}

bool VolumeSave::reset_fsinfo() {
  const uint32_t at = layout_.fsinfo_sector;
  std::vector<uint8_t> sector(layout_.bytes_per_sector);
  if (!disk_.read_sector(at, sector)) {
    platform::diagnostic("the FSInfo sector " + std::to_string(at) + " of " +
                         std::string(first_argument().view()) +
                         " could not be read to mark its free count unknown; " +
                         platform::disk_failure_text(DRIVE, STATUS));
    return false;
  }
  // Another system's record of something else: not ours to write.
  if (fat::le32(sector, kLeadSignatureAt) != kLeadSignature ||
      fat::le32(sector, kStructSignatureAt) != kStructSignature ||
      fat::le32(sector, kTrailSignatureAt) != kTrailSignature) {
    return true;
  }
  if (fat::le32(sector, kFreeCountAt) == kUnknown && fat::le32(sector, kNextFreeAt) == kUnknown) {
    return true;
  }
  put_le32(sector, kFreeCountAt, kUnknown);
  put_le32(sector, kNextFreeAt, kUnknown);
  if (disk_.write(at, 1, sector) != 1) {
    platform::diagnostic("the FSInfo sector " + std::to_string(at) + " was not written to " +
                         std::string(first_argument().view()) + "; " +
                         platform::disk_failure_text(DRIVE, STATUS));
    return false;
  }
  return true;
}

bool VolumeSave::save(std::span<const uint8_t> copy1, std::span<const uint8_t> copy2) {
  refused_ = false;
  sectors_written_ = 0;
  const std::array<std::span<const uint8_t>, 2> wanted = {copy1, copy2};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!wanted[i].empty() && wanted[i].size() != held_.copies[i].size()) {
      return refuse(drive_named() + ": FAT copy " + std::to_string(i + 1) +
                    " is not of the volume's FAT size; nothing written");
    }
  }
  if (!disk_as_held()) {
    return false;
  }
  std::array<std::vector<uint8_t>, 2> bytes;
  bool differs = false;
  for (int copy = 1; copy <= 2; ++copy) {
    if (!wanted[copy - 1].empty()) {
      bytes[copy - 1] = as_written(copy, wanted[copy - 1]);
      differs = differs || !held_.unreadable[copy - 1].empty() ||
                !std::equal(bytes[copy - 1].begin(), bytes[copy - 1].end(),
                            held_.copies[copy - 1].begin());
    }
  }
  // A save that changes no sector writes nothing, and needs no backup.
  if (!differs) {
    return true;
  }
  if (!backup()) {
    return false;
  }
  const bool fsinfo = layout_.width == fat::FatWidth::k32 && layout_.fsinfo_sector != 0 &&
                      layout_.fsinfo_sector < layout_.reserved_sectors;
  // Both copies are tried, so that one bad write still leaves the other saved; a signal
  // waits until every write is done.
  const platform::SignalHold hold;
  bool saved = true;
  bool fat1_changed = false;
  for (int copy = 1; copy <= 2; ++copy) {
    bool changed = false;
    if (!bytes[copy - 1].empty() && !write_copy(copy, bytes[copy - 1], changed)) {
      saved = false;
    }
    fat1_changed = fat1_changed || (copy == 1 && changed);
  }
  // FSInfo's counts describe FAT 1; once it changed they are no longer known.
  if (fat1_changed && fsinfo && !reset_fsinfo()) {
    saved = false;
  }
  return saved;
}

}  // namespace editor
