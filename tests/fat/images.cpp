/*
 * Runs mtools and fsck.fat as child processes on an image file in a temporary folder and turns
 * their text output into paths and cluster numbers for tests to compare with the analysis. The
 * constructor of Image makes the file, and later calls change or query that same file. The free
 * functions work on the image's bytes in memory: layout_of locates the FATs, fat_copy cuts one
 * out, and analyse and fsck_copy build on both. A failed mtools command throws, while fsck_copy
 * returns the exit status, since damage is an expected result there.
 */
#include "images.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace images {
namespace {

// Reads a 16-bit figure stored low byte first: 00 02 gives 0x0200, which is 512. at() throws on a
// short image instead of reading past it.
uint32_t word_at(const std::vector<uint8_t>& b, std::size_t at) {
  return b.at(at) | (b.at(at + 1) << 8);
}

}  // namespace

// Stops at the first tool not found and names only that one. mkfs.fat is checked for presence
// alone, as no function here runs it by path.
std::optional<Tools> find_tools(std::string& missing) {
  Tools t;
  const std::pair<const char*, std::string*> kWanted[] = {
      {"mcopy", &t.mcopy}, {"mmd", &t.mmd},           {"mdel", &t.mdel},
      {"mdir", &t.mdir},   {"mshowfat", &t.mshowfat}, {"fsck.fat", &t.fsck},
  };
  for (const auto& [name, where] : kWanted) {
    const std::optional<std::string> found = fixture::find_tool(name);
    if (!found) {
      missing = name;
      return std::nullopt;
    }
    *where = *found;
  }
  if (!fixture::find_tool("mkfs.fat")) {
    missing = "mkfs.fat";
    return std::nullopt;
  }
  return t;
}

// path_ is made from dir_, so the class must keep dir_ declared before it. tools_ is only a
// reference: the caller's Tools has to outlive the image.
Image::Image(const Tools& tools, const std::string& size, const std::vector<std::string>& options)
    : tools_(tools), path_(dir_.path("disk.img")) {
  // The stream is a temporary, so the file is closed before the first mtools call. This file and
  // the empty home folder keep the user's own mtools settings out of the results.
  std::ofstream(dir_.path("mtoolsrc")) << "mtools_skip_check=1\n";
  std::filesystem::create_directory(dir_.path("home"));
  std::vector<std::string> args = options;
  args.push_back(size);
  args.push_back(path_);
  const fixture::ProcessResult made =
      fixture::run_process(std::string(QUELBY_SOURCE_DIR) + "/scripts/make-floppy", args, {}, "");
  if (made.status != 0) {
    throw std::runtime_error("make-floppy failed: " + made.err);
  }
}

fixture::ProcessResult Image::mtools(const std::string& tool,
                                     const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"-i", path_};
  all.insert(all.end(), args.begin(), args.end());
  return fixture::run_process(tool, all,
                              {{"MTOOLS_SKIP_CHECK", "1"},
                               {"MTOOLSRC", dir_.path("mtoolsrc")},
                               {"HOME", dir_.path("home")}},
                              "");
}

void Image::make_directory(const std::string& dos_path) {
  const fixture::ProcessResult r = mtools(tools_.mmd, {"::" + dos_path});
  if (r.status != 0) {
    throw std::runtime_error("mmd " + dos_path + ": " + r.err);
  }
}

// The content repeats A to Z, so byte 26 is A again; size 0 gives an empty file.
void Image::put_file(const std::string& dos_path, std::size_t size) {
  const std::string local = dir_.path("content");
  std::vector<uint8_t> content(size);
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<uint8_t>('A' + i % 26);
  }
  fixture::write_file(local, content);
  const fixture::ProcessResult r = mtools(tools_.mcopy, {"-Q", local, "::" + dos_path});
  if (r.status != 0) {
    throw std::runtime_error("mcopy " + dos_path + ": " + r.err);
  }
}

void Image::remove(const std::string& dos_path) {
  const fixture::ProcessResult r = mtools(tools_.mdel, {"::" + dos_path});
  if (r.status != 0) {
    throw std::runtime_error("mdel " + dos_path + ": " + r.err);
  }
}

// Lines without the "::" prefix are dropped; "::/DOCS/" becomes "/DOCS/". The order is mdir's, so
// a comparison has to sort first.
std::vector<std::string> Image::listing() const {
  const fixture::ProcessResult r = mtools(tools_.mdir, {"-/", "-b", "-a", "::"});
  if (r.status != 0) {
    throw std::runtime_error("mdir: " + r.err);
  }
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("::", 0) == 0) {
      out.push_back(line.substr(2));
    }
  }
  return out;
}

std::vector<uint32_t> Image::chain(const std::string& dos_path) const {
  const fixture::ProcessResult r = mtools(tools_.mshowfat, {"::" + dos_path});
  if (r.status != 0) {
    throw std::runtime_error("mshowfat " + dos_path + ": " + r.err);
  }
  // "::/LOG.TXT <3-6> <28-34>": runs of consecutive clusters.
  std::vector<uint32_t> out;
  // Group 1 is a run's first cluster and group 3 its last; group 2 only makes the end optional.
  // "<3-6> <28-34>" gives 3 to 6 and then 28 to 34, 11 clusters in the order printed, and "<5>"
  // gives 5 alone.
  static const std::regex kRun("<([0-9]+)(-([0-9]+))?>");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), kRun);
       it != std::sregex_iterator(); ++it) {
    const auto first = static_cast<uint32_t>(std::stoul((*it)[1]));
    const auto last = (*it)[3].matched ? static_cast<uint32_t>(std::stoul((*it)[3])) : first;
    for (uint32_t c = first; c <= last; ++c) {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<uint8_t> Image::bytes() const { return fixture::read_file(path_); }

void Image::write(const std::vector<uint8_t>& bytes) const { fixture::write_file(path_, bytes); }

fat::BootLayout layout_of(const std::vector<uint8_t>& image) {
  // The fixed-size span below is built from a bare pointer, so the length has to be checked first.
  if (image.size() < fat::kSectorBytes) {
    throw std::runtime_error("no boot sector");
  }
  const fat::LayoutResult r = fat::read_layout(
      std::span<const uint8_t, fat::kSectorBytes>(image.data(), fat::kSectorBytes));
  if (r.error != fat::LayoutError::kNone) {
    throw std::runtime_error(std::string(fat::layout_error_text(r.error)));
  }
  // The figures the analysis is given, read here a second way.
  if (r.layout.fat_bytes != word_at(image, 11) * word_at(image, 22)) {
    throw std::runtime_error("FAT size disagrees with the boot record");
  }
  return r.layout;
}

std::vector<uint8_t> fat_copy(const std::vector<uint8_t>& image, int copy) {
  const fat::BootLayout l = layout_of(image);
  // On a 1.44M disk copy 2 starts at sector 10, byte 5120, and ends before byte 9728.
  const std::size_t at = std::size_t{l.fat_sector(copy)} * l.bytes_per_sector;
  if (at + l.fat_bytes > image.size()) {
    throw std::runtime_error("FAT copy past the end of the image");
  }
  return {image.begin() + static_cast<std::ptrdiff_t>(at),
          image.begin() + static_cast<std::ptrdiff_t>(at + l.fat_bytes)};
}

fat::Analysis analyse(const std::vector<uint8_t>& image, const std::vector<uint32_t>& unreadable,
                      std::map<uint32_t, int>* reads) {
  const std::vector<uint8_t> fat1 = fat_copy(image, 1);
  const std::vector<uint8_t> fat2 = fat_copy(image, 2);
  const fat::SectorReader reader = [&](uint32_t lba, std::span<uint8_t, 512> out) {
    // Counted before the failure check, so a read that fails is in the count too.
    if (reads != nullptr) {
      ++(*reads)[lba];
    }
    const std::size_t at = std::size_t{lba} * 512;
    if (std::find(unreadable.begin(), unreadable.end(), lba) != unreadable.end() ||
        at + 512 > image.size()) {
      return false;
    }
    std::memcpy(out.data(), image.data() + at, 512);
    return true;
  };
  return fat::analyse(layout_of(image), fat1, fat2, reader);
}

FsckReport fsck_copy(const Tools& tools, const fixture::TempDir& dir,
                     const std::vector<uint8_t>& image, int copy) {
  const fat::BootLayout l = layout_of(image);
  const std::vector<uint8_t> chosen = fat_copy(image, copy);
  // The FATs are replaced in a copy, so the caller's bytes stay as they are.
  std::vector<uint8_t> both = image;
  for (int position = 1; position <= 2; ++position) {
    std::copy(
        chosen.begin(), chosen.end(),
        both.begin() + static_cast<std::ptrdiff_t>(std::size_t{l.fat_sector(position)} * 512));
  }
  // The copy number in the name keeps the images of the two checks apart in one folder.
  const std::string path = dir.path("fsck-copy" + std::to_string(copy) + ".img");
  fixture::write_file(path, both);
  const fixture::ProcessResult r = fixture::run_process(tools.fsck, {"-n", path}, {}, "");
  FsckReport report;
  report.status = r.status;
  report.output = r.out + r.err;
  std::istringstream in(r.out);
  static const std::regex kReclaimed("Reclaimed ([0-9]+) unused clusters");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, kReclaimed)) {
      report.reclaimed = static_cast<uint32_t>(std::stoul(m[1]));
    }
    // A file's path on a line of its own; the last line starts with the image's path.
    if (line.rfind('/', 0) == 0 && line.rfind(path, 0) != 0 &&
        std::find(report.paths.begin(), report.paths.end(), line) == report.paths.end()) {
      report.paths.push_back(line);
    }
  }
  return report;
}

}  // namespace images
