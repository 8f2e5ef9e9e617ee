// ImageDisk files written and read in the tests without libdsk: a raw floppy image as one,
// and the sector records of one, so that a test can put an image in front of the libdsk
// drive, change it as another program would, and see what it holds afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fixture {

/// One sector record of an ImageDisk track: where the track header and sector map put it,
/// the record's type byte (00h no data, 01h..08h as ImageDisk numbers them) and its bytes
/// (a compressed record's filled out; none for 00h).
struct ImdSector {
  uint8_t cylinder;  // the track's, as its header gives it
  uint8_t head;      // the same, without the flags of bits 7 and 6
  uint8_t sector;    // from the sector map
  uint8_t type;
  std::vector<uint8_t> data;
  std::size_t at;  // where its type byte is in the file
};

/// The records of `imd` in file order, and where the walk stopped: at the end of the file
/// when `whole`, or at the first byte it could not take (a track cut short, a size code
/// past 6, a record type past 8).
struct ImdRecords {
  std::vector<ImdSector> sectors;
  std::vector<std::size_t> tracks;  // where each track's header is in the file
  bool whole = false;
};
ImdRecords imd_records(std::span<const uint8_t> imd);

/// `raw`, a floppy of `heads` and `sectors_per_track` of 512 bytes, as an ImageDisk file:
/// every sector a normal data record (01h) but the logical sectors of `types` given there
/// (05h keeps the bytes as read with an error, 00h drops them).
struct ImdType {
  uint64_t lba;
  uint8_t type;
};
std::vector<uint8_t> imd_from_raw(std::span<const uint8_t> raw, unsigned heads,
                                  unsigned sectors_per_track, std::span<const ImdType> types = {});

/// The sectors of `imd` as a raw image of `heads` and `sectors_per_track` over `bytes`
/// (sectors numbered from 1; a sector with no data, or none recorded, as 00s); each record
/// type other than 01h or 02h in `types`. Nothing when the file does not walk whole.
struct RawFromImd {
  std::vector<uint8_t> bytes;
  std::vector<ImdType> types;
};
std::optional<RawFromImd> raw_from_imd(std::span<const uint8_t> imd, unsigned heads,
                                       unsigned sectors_per_track, std::size_t bytes);

}  // namespace fixture
