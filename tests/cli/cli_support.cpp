/*
 * Starts the quelby binary, the floppy-making script and the image tools as child processes, and
 * turns what they print or write into values a test can compare. These runs share run(), which
 * lays the caller's variables over a fixed set of defaults before it starts the process. A missing
 * tool, or a floppy that cannot be made, surfaces as an exception, while the outcome of quelby
 * itself goes back to the test unjudged. The remaining functions work on data alone: they locate a
 * FAT copy from the boot sector's figures and cut a screen file into pages.
 */
#include "cli_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace cli {
namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
  // A string shorter than the prefix compares unequal instead of throwing, since position 0 is
  // valid even in an empty string.
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Splits UTF-8 text into its characters, each as the bytes that encode it.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    // Unsigned, because a plain char may be signed; byte 0xC3 would then be negative and miss the
    // tests below, splitting "é" (C3 A9) into two characters instead of one.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    if (lead >= 0xF0) {
      n = 4;
    } else if (lead >= 0xE0) {
      n = 3;
    } else if (lead >= 0xC0) {
      n = 2;
    }
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

Outcome run(const TempDir& dir, const std::vector<std::string>& argv, const std::string& input,
            const std::map<std::string, std::string>& env) {
  // An empty value takes the variable out of the environment.
  std::map<std::string, std::string> vars = {
      {"QUELBY_DRIVE_A", (dir / "no-drive-a").string()},
      {"QUELBY_DRIVE_B", (dir / "no-drive-b").string()},
      {"QUELBY_SCREEN", ""},
      {"QUELBY_VIDEO_MODE", ""},
      {"NO_COLOR", ""},
      {"XDG_STATE_HOME", (dir / "state").string()},
  };
  for (const auto& [name, value] : env) {
    vars[name] = value;
  }
  // The program is argv[0] and the rest are its arguments, so argv must hold at least one element.
  return fixture::run_process(argv.at(0), {argv.begin() + 1, argv.end()}, vars, input);
}

Outcome quelby(const TempDir& dir, const std::vector<std::string>& args, const std::string& keys,
               const std::filesystem::path& image) {
  std::vector<std::string> argv = {QUELBY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(dir, argv, keys, {{"QUELBY_DRIVE_A", image.string()}});
}

std::optional<std::string> find_tool(const std::string& name) { return fixture::find_tool(name); }

Outcome make_floppy(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(QUELBY_SOURCE_DIR) + "/scripts/make-floppy"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(dir, argv, "");
}

std::filesystem::path made_floppy(const TempDir& dir, const std::string& name,
                                  const std::vector<std::string>& args) {
  const std::filesystem::path image = dir / name;
  std::vector<std::string> all = args;
  all.push_back(image.string());
  const Outcome o = make_floppy(dir, all);
  if (o.status != 0) {
    throw std::runtime_error("make-floppy " + testing::PrintToString(args) + ": " + o.err);
  }
  return image;
}

std::map<std::string, std::string> minfo(const TempDir& dir, const std::filesystem::path& image) {
  const std::optional<std::string> tool = find_tool("minfo");
  if (!tool) {
    throw std::runtime_error("minfo is not installed (scripts/bootstrap installs mtools)");
  }
  const Outcome o = run(dir, {*tool, "-i", image.string(), "::"}, "", {{"MTOOLS_SKIP_CHECK", "1"}});
  if (o.status != 0) {
    throw std::runtime_error("minfo failed: " + o.err);
  }
  std::map<std::string, std::string> fields;
  std::istringstream in(o.out);
  std::string line;
  while (std::getline(in, line)) {
    // The colon form is tried first, so a line holding both marks splits at the colon; a line with
    // neither is dropped, and a repeated label keeps its last value.
    const std::size_t colon = line.find(": ");
    const std::size_t equals = line.find('=');
    if (colon != std::string::npos) {
      fields[line.substr(0, colon)] = line.substr(colon + 2);
    } else if (equals != std::string::npos) {
      fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return fields;
}

Outcome check_filesystem(const TempDir& dir, const std::filesystem::path& image) {
  const std::optional<std::string> tool = find_tool("fsck.fat");
  if (!tool) {
    throw std::runtime_error("fsck.fat is not installed (scripts/bootstrap installs dosfstools)");
  }
  return run(dir, {*tool, "-n", image.string()}, "");
}

Layout layout_of(const std::vector<uint8_t>& image) {
  if (image.size() < 512) {
    throw std::runtime_error("no boot sector");
  }
  auto word = [&image](std::size_t at) {
    // Little-endian: the bytes 00 02 give 0 | (2 << 8) = 512.
    return static_cast<std::size_t>(image[at] | (image[at + 1] << 8));
  };
  Layout l;
  l.bytes_per_sector = word(11);
  l.reserved_sectors = word(14);
  l.fats = image[16];
  l.sectors_per_fat = word(22);
  return l;
}

std::vector<uint8_t> fat_copy(const std::vector<uint8_t>& image, int copy) {
  const Layout l = layout_of(image);
  // With one reserved sector and nine sectors of 512 bytes per FAT, copy 2 starts at (1 + 1 * 9) *
  // 512 = 5120.
  const std::size_t at = l.fat_offset(copy);
  if (at + l.fat_bytes() > image.size()) {
    throw std::runtime_error("FAT copy past the end of the image");
  }
  return {image.begin() + static_cast<std::ptrdiff_t>(at),
          image.begin() + static_cast<std::ptrdiff_t>(at + l.fat_bytes())};
}

std::string Screen::text(int row, int first, int last) const {
  // Row 0 or a row past the last throws from at(); columns past a row's end are left out, but
  // `first` must be at least 1.
  const std::vector<std::string> cells = characters(rows.at(static_cast<std::size_t>(row - 1)));
  std::string out;
  for (int col = first; col <= last && col <= static_cast<int>(cells.size()); ++col) {
    out += cells[static_cast<std::size_t>(col - 1)];
  }
  return out;
}

std::vector<Screen> read_screens(const std::filesystem::path& path) {
  std::istringstream in(fixture::read_text(path));
  std::vector<Screen> screens;
  std::string line;
  while (std::getline(in, line)) {
    if (!starts_with(line, "screen ")) {
      throw std::runtime_error("screen file: expected a screen header, got: " + line);
    }
    Screen s;
    s.header = line;
    // A page is 53 lines: the header, 25 rows, the word attributes, 25 attribute lines and the
    // cursor. The count is tested before getline, so the loop leaves the line after the 25th
    // unread for the check that follows.
    for (int i = 0; i < 25 && std::getline(in, line); ++i) {
      s.rows.push_back(line);
    }
    if (!std::getline(in, line) || line != "attributes") {
      throw std::runtime_error("screen file: no attributes after " + s.header);
    }
    for (int i = 0; i < 25 && std::getline(in, line); ++i) {
      s.attributes.push_back(line);
    }
    if (!std::getline(in, s.cursor) || s.rows.size() != 25 || s.attributes.size() != 25) {
      throw std::runtime_error("screen file: " + s.header + " is cut short");
    }
    screens.push_back(s);
  }
  return screens;
}

}  // namespace cli
