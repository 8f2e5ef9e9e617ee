// Floppy container images for the tests.
#include "containers.h"

#include <stdexcept>

#include "process.h"

namespace fixture {
namespace {

// Where a sector's record starts in an ImageDisk file, with the track's sector size; an
// image this walk cannot follow throws.
struct RecordAt {
  std::size_t offset = 0;
  std::size_t sector_bytes = 0;
};

// Tracks are walked from the first, since a record's place depends on the sizes of all before it.
// The first record whose cylinder, head and sector map number all match is taken; a walk that ends
// without one returns nothing.
std::optional<RecordAt> find_record(const std::vector<uint8_t>& imd, uint8_t cylinder, uint8_t head,
                                    uint8_t sector) {
  std::size_t at = 0;
  while (at < imd.size() && imd[at] != 0x1A) {
    ++at;
  }
  ++at;  // the comment ends at 1Ah
  while (at + 5 <= imd.size()) {
    const uint8_t track_cylinder = imd[at + 1];
    const uint8_t head_byte = imd[at + 2];
    const std::size_t count = imd[at + 3];
    const uint8_t size_code = imd[at + 4];
    if (size_code > 6) {
      throw std::runtime_error("an ImageDisk track of variable sector sizes");
    }
    // Size code 2 gives 128 << 2 = 512 bytes.
    const std::size_t bytes = std::size_t{128} << size_code;
    const std::size_t map = at + 5;
    at = map + count;
    at += (head_byte & 0x80) != 0 ? count : 0;  // cylinder map
    at += (head_byte & 0x40) != 0 ? count : 0;  // head map
    for (std::size_t k = 0; k < count && at < imd.size(); ++k) {
      // The low six bits are the head; bits 7 and 6 only announce the optional maps skipped above.
      if (track_cylinder == cylinder && (head_byte & 0x3F) == head && imd[map + k] == sector) {
        return RecordAt{at, bytes};
      }
      const uint8_t type = imd[at];
      // Past the type byte, 00h stores nothing, an even type one fill byte and an odd type the
      // whole sector: with 512-byte sectors, 05h advances 513 and 06h advances 2.
      at += 1 + (type == 0 ? 0 : (type % 2 == 0 ? 1 : bytes));
    }
  }
  return std::nullopt;
}

}  // namespace

void dsktrans(const std::filesystem::path& from, const std::filesystem::path& to,
              const std::string& type, const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {from.string(), to.string(), "-otype", type});
  const ProcessResult r = run_process("dsktrans", args, {}, "");
  if (r.status != 0) {
    throw std::runtime_error("dsktrans " + from.string() + " -> " + type + ": " + r.err);
  }
}

std::vector<uint8_t> mark_imd_sector(const std::vector<uint8_t>& imd, uint8_t cylinder,
                                     uint8_t head, uint8_t sector, ImdRecord record) {
  const std::optional<RecordAt> found = find_record(imd, cylinder, head, sector);
  if (!found.has_value()) {
    throw std::runtime_error("no such sector in the ImageDisk image");
  }
  std::vector<uint8_t> marked = imd;
  const uint8_t type = marked[found->offset];
  // The same length rule as in find_record; if the two differed, the erase below would cut into
  // the next record.
  const std::size_t data = type == 0 ? 0 : (type % 2 == 0 ? 1 : found->sector_bytes);
  if (record == ImdRecord::kUnavailable) {
    const auto from = marked.begin() + static_cast<std::ptrdiff_t>(found->offset);
    // Only the data goes; the type byte stays to become 00h, so the records after it move up and
    // still walk.
    marked.erase(from + 1, from + 1 + static_cast<std::ptrdiff_t>(data));
    marked[found->offset] = 0x00;
  } else if (type >= 1 && type <= 4) {
    // Adding 4 turns 01h into 05h and 04h into 08h with the data untouched; a record of type 00h
    // or past 04h is left as it was.
    marked[found->offset] = static_cast<uint8_t>(type + 4);
  }
  return marked;
}

std::optional<uint8_t> imd_record_type(const std::vector<uint8_t>& imd, uint8_t cylinder,
                                       uint8_t head, uint8_t sector) {
  const std::optional<RecordAt> found = find_record(imd, cylinder, head, sector);
  return found.has_value() ? std::optional<uint8_t>(imd[found->offset]) : std::nullopt;
}

}  // namespace fixture
