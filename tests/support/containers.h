// Floppy container images for the tests: made from raw images with libdsk's dsktrans, and
// ImageDisk sector records marked as a flux reader records a bad read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

/// Converts the image `from` into `to` of libdsk type `type` ("imd", "edsk", "raw", ...)
/// with dsktrans and its `options` ("-stubborn" reads on past sectors that cannot be
/// read); throws (ending the test) when it fails.
void dsktrans(const std::filesystem::path& from, const std::filesystem::path& to,
              const std::string& type, const std::vector<std::string>& options = {});

/// What an ImageDisk sector data record's type byte can say of the sector.
enum class ImdRecord : uint8_t {
  kUnavailable = 0x00,  // no data: the sector could not be read at all
  kDataError = 0x05,    // data read with a CRC error (07h and 08h for deleted data)
};

/// `imd` with the record of sector `sector` (as the track numbers it) on `cylinder`, `head`
/// made `record`: kUnavailable drops its data, kDataError marks a normal (01h) or
/// compressed (02h) record as one read with an error (05h, 06h). Throws when the image
/// holds no such sector.
std::vector<uint8_t> mark_imd_sector(const std::vector<uint8_t>& imd, uint8_t cylinder,
                                     uint8_t head, uint8_t sector, ImdRecord record);

/// The type byte of that sector's record; nothing when the image holds no such sector.
std::optional<uint8_t> imd_record_type(const std::vector<uint8_t>& imd, uint8_t cylinder,
                                       uint8_t head, uint8_t sector);

}  // namespace fixture
