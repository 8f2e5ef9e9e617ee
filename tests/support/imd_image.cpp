// ImageDisk files for the tests, walked and written here without libdsk.
#include "imd_image.h"

#include <algorithm>
#include <string_view>

namespace fixture {

// Walks the file header by header and checks every length before it reads. Each early return
// leaves whole false but keeps the tracks and records found so far; a file without the 1Ah that
// ends the comment gives nothing at all.
ImdRecords imd_records(std::span<const uint8_t> imd) {
  ImdRecords found;
  const auto comment_end = std::find(imd.begin(), imd.end(), uint8_t{0x1A});
  if (comment_end == imd.end()) {
    return found;
  }
  std::size_t at = static_cast<std::size_t>(comment_end - imd.begin()) + 1;
  while (at < imd.size()) {
    if (imd.size() - at < 5) {
      return found;
    }
    found.tracks.push_back(at);
    const uint8_t cylinder = imd[at + 1];
    const uint8_t head_byte = imd[at + 2];
    const std::size_t count = imd[at + 3];
    const uint8_t size_code = imd[at + 4];
    if (size_code > 6) {
      return found;
    }
    const std::size_t bytes = std::size_t{128} << size_code;
    const std::size_t map = at + 5;
    at = map + count;
    at += (head_byte & 0x80) != 0 ? count : 0;  // cylinder map
    at += (head_byte & 0x40) != 0 ? count : 0;  // head map
    // The sector map lies before this point, so the check also covers the imd[map + k] read for
    // each sector.
    if (at > imd.size()) {
      return found;
    }
    for (std::size_t k = 0; k < count; ++k) {
      if (at >= imd.size() || imd[at] > 8) {
        return found;
      }
      const uint8_t type = imd[at];
      const std::size_t stored = type == 0 ? 0 : (type % 2 == 0 ? 1 : bytes);
      if (imd.size() - at - 1 < stored) {
        return found;
      }
      ImdSector sector{cylinder, static_cast<uint8_t>(head_byte & 0x3F), imd[map + k], type, {},
                       at};
      if (type % 2 == 1) {
        sector.data.assign(imd.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                           imd.begin() + static_cast<std::ptrdiff_t>(at + 1 + bytes));
      } else if (type != 0) {
        // An even type stores one byte for the whole sector: 02h followed by E5h in a 512-byte
        // track becomes 512 bytes of E5h.
        sector.data.assign(bytes, imd[at + 1]);
      }
      found.sectors.push_back(std::move(sector));
      at += 1 + stored;
    }
  }
  // Reached only when the walk ends exactly at the end of the file; one with nothing after the
  // comment is whole too.
  found.whole = true;
  return found;
}

std::vector<uint8_t> imd_from_raw(std::span<const uint8_t> raw, unsigned heads,
                                  unsigned sectors_per_track, std::span<const ImdType> types) {
  constexpr std::string_view kHeader = "IMD 1.18: 01/01/2026 00:00:00\r\nquelby test image\x1a";
  std::vector<uint8_t> file(kHeader.begin(), kHeader.end());
  const std::size_t sectors = raw.size() / 512;
  // 03h: 500 kbit/s MFM, as a 1.44M diskette is written; 05h: 250 kbit/s MFM.
  const uint8_t mode = sectors_per_track >= 15 ? 0x03 : 0x05;
  for (std::size_t lba = 0; lba < sectors; lba += sectors_per_track) {
    // With 2 heads and 18 sectors a track, lba 54 is track 3: cylinder 1, head 1.
    const std::size_t track = lba / sectors_per_track;
    // 02h is the size code of 512 bytes; the head byte carries no map flags, so only the sector
    // map follows.
    file.insert(file.end(),
                {mode, static_cast<uint8_t>(track / heads), static_cast<uint8_t>(track % heads),
                 static_cast<uint8_t>(sectors_per_track), 0x02});
    for (unsigned s = 1; s <= sectors_per_track; ++s) {
      file.push_back(static_cast<uint8_t>(s));
    }
    for (std::size_t n = lba; n < lba + sectors_per_track && n < sectors; ++n) {
      const auto given =
          std::find_if(types.begin(), types.end(), [n](const ImdType& t) { return t.lba == n; });
      const uint8_t type = given != types.end() ? given->type : uint8_t{0x01};
      file.push_back(type);
      // Any type but 00h is followed by all 512 bytes, the layout of odd types such as 01h and
      // 05h.
      if (type != 0) {
        const auto from = raw.begin() + static_cast<std::ptrdiff_t>(n * 512);
        file.insert(file.end(), from, from + 512);
      }
    }
  }
  return file;
}

std::optional<RawFromImd> raw_from_imd(std::span<const uint8_t> imd, unsigned heads,
                                       unsigned sectors_per_track, std::size_t bytes) {
  const ImdRecords records = imd_records(imd);
  if (!records.whole) {
    return std::nullopt;
  }
  RawFromImd raw{std::vector<uint8_t>(bytes, 0), {}};
  for (const ImdSector& s : records.sectors) {
    // Sector numbers start at 1; a 0 would make the lba one too low, and wrap below zero on the
    // first track.
    if (s.sector == 0 || s.sector > sectors_per_track || s.head >= heads) {
      continue;
    }
    // Cylinder 1, head 0, sector 1 with 2 heads and 18 sectors a track gives (1 * 2 + 0) * 18 + 1
    // - 1 = 36.
    const uint64_t lba = (uint64_t{s.cylinder} * heads + s.head) * sectors_per_track + s.sector - 1;
    if ((lba + 1) * 512 > bytes) {
      continue;
    }
    // A record without data, or of another size, leaves its place as zeros, but its type is still
    // looked at below.
    if (s.data.size() == 512) {
      std::copy(s.data.begin(), s.data.end(),
                raw.bytes.begin() + static_cast<std::ptrdiff_t>(lba * 512));
    }
    if (s.type != 0x01 && s.type != 0x02) {
      raw.types.push_back({lba, s.type});
    }
  }
  return raw;
}

}  // namespace fixture
