/*
 * Builds FAT12 floppy images from a set of boot record figures, turns key scripts into key words,
 * and runs the editor on a memory machine. A Rig puts an image in drive A and queues its script;
 * run then installs that machine as the platform and turns the exceptions that end a program into
 * a status. Large volumes come in through load_sparse, which reads only the data ranges of the
 * file.
 */
#include "fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "editor.h"

namespace fixture {
namespace {

// Set before any test runs; a value already given (ctest gives the same) is kept.
[[maybe_unused]] const bool kStateInBuildTree = [] {
  ::setenv("XDG_STATE_HOME", QUELBY_TEST_STATE, 0);
  return true;
}();

// Low byte first, as the boot record stores words: 2880 (0B40h) becomes 40h, 0Bh. The caller makes
// sure that at + 1 is inside the image.
void put16(std::vector<uint8_t>& image, std::size_t at, uint16_t v) {
  image[at] = static_cast<uint8_t>(v & 0xFF);
  image[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Copies count from 1 and sectors are taken as 512 bytes whatever bytes_per_sector says: with the
// defaults copy 2 starts at (1 + 9) * 512 = 5120.
std::size_t fat_offset(const Floppy& f, int copy) {
  return (static_cast<std::size_t>(f.reserved_sectors) +
          static_cast<std::size_t>(copy - 1) * f.sectors_per_fat) *
         512;
}

std::vector<uint8_t> make_image(const Floppy& f) {
  const std::size_t size =
      f.image_bytes != 0 ? f.image_bytes : static_cast<std::size_t>(f.total_sectors) * 512;
  std::vector<uint8_t> image(size, 0);
  // Too small for a boot record: the writes below reach offset 511, so the image stays all zeros.
  if (size < 512) {
    return image;
  }
  image[0] = 0xEB;
  image[1] = 0x3C;
  image[2] = 0x90;
  put16(image, 11, f.bytes_per_sector);
  image[13] = f.sectors_per_cluster;
  put16(image, 14, f.reserved_sectors);
  image[16] = f.fats;
  put16(image, 17, f.root_entries);
  put16(image, 19, f.total_sectors);
  image[21] = f.media;
  put16(image, 22, f.sectors_per_fat);
  put16(image, 24, f.sectors_per_track);
  put16(image, 26, f.heads);
  // The 32-bit figures go in as two words, low word first.
  put16(image, 28, static_cast<uint16_t>(f.hidden_sectors & 0xFFFF));
  put16(image, 30, static_cast<uint16_t>(f.hidden_sectors >> 16));
  put16(image, 32, static_cast<uint16_t>(f.large_total_sectors & 0xFFFF));
  put16(image, 34, static_cast<uint16_t>(f.large_total_sectors >> 16));
  image[510] = 0x55;
  image[511] = 0xAA;
  const std::size_t fat_bytes = static_cast<std::size_t>(f.sectors_per_fat) * 512;
  for (int copy = 1; copy <= f.fats && copy <= 2; ++copy) {
    const std::size_t at = fat_offset(f, copy);
    if (at < 512) {
      continue;  // no reserved sector: the boot record stays whole
    }
    // An image shorter than its FATs keeps only the part that fits.
    for (std::size_t i = 0; i < fat_bytes && at + i < size; ++i) {
      image[at + i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    }
    if (at + 3 <= size) {
      image[at] = f.media;
      image[at + 1] = 0xFF;
      image[at + 2] = 0xFF;
    }
  }
  return image;
}

std::vector<uint16_t> keys(std::string_view script) {
  std::vector<uint16_t> words;
  std::istringstream in{std::string(script)};
  std::string token;
  while (in >> token) {
    const std::optional<uint16_t> key = platform::key_from_token(token);
    if (!key) {
      throw std::invalid_argument("unknown key in test script: " + token);
    }
    words.push_back(*key);
  }
  return words;
}

Rig::Rig(std::vector<uint8_t> image, std::string_view script) {
  machine.drives[0] = std::make_unique<platform::MemoryDrive>(std::move(image));
  queue(script);
}

Rig::Rig(platform::SparseBytes image, std::string_view script) {
  machine.drives[0] = std::make_unique<platform::MemoryDrive>(std::move(image));
  queue(script);
}

platform::SparseBytes load_sparse(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("cannot open " + path);
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  platform::SparseBytes bytes(static_cast<uint64_t>(size));
  std::vector<uint8_t> buffer(platform::SparseBytes::kChunkBytes);
  // With no data at or after the offset, SEEK_DATA fails with -1, which ends the loop; the end of
  // the file counts as a hole, so the last range is bounded too.
  off_t at = ::lseek(fd, 0, SEEK_DATA);
  while (at >= 0 && at < size) {
    const off_t hole = ::lseek(fd, at, SEEK_HOLE);
    for (off_t from = at; from < hole;) {
      const auto n =
          static_cast<std::size_t>(std::min<off_t>(hole - from, static_cast<off_t>(buffer.size())));
      const ssize_t got = ::pread(fd, buffer.data(), n, from);
      if (got <= 0) {
        break;
      }
      bytes.write(static_cast<uint64_t>(from),
                  std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
      // pread may return less than asked, so the next read starts after what came.
      from += got;
    }
    at = ::lseek(fd, hole, SEEK_DATA);
  }
  ::close(fd);
  return bytes;
}

void Rig::queue(std::string_view script) {
  for (const uint16_t k : keys(script)) {
    machine.keys.push_back(k);
  }
}

// Both expected endings arrive as exceptions: ProgramEnded carries the exit status, KeysExhausted
// becomes -1. Other exceptions pass on to the test.
int Rig::run(std::vector<std::string> args) {
  platform::install(&machine);
  try {
    editor::run_program(args);
  } catch (const platform::ProgramEnded& ended) {
    return ended.status;
  } catch (const platform::KeysExhausted&) {
    return -1;
  }
  return -2;  // run_program always ends through end_program
}

}  // namespace fixture
