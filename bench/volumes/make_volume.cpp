// make_volume: a sparse FAT16 or FAT32 image for the tests and the benchmarks, whole or
// damaged in one FAT copy, optionally inside an MBR or GPT partition table.
//
//   make_volume --type 16|32 --size SIZE [--sector-size BYTES] [--cluster BYTES]
//               [--dirs N] [--files N] [--fragment] [--damage COPY:KIND]
//               [--partition mbr|gpt] OUTPUT
//
// COPY is 1, 2 or both (both: each copy damaged in another file); KIND is cut,
// out-of-range, loop, cross-link or never-updated. Only the metadata and the first 16
// bytes of some files are written, so a 32 GB volume costs megabytes of disk. The image is
// written under a temporary name beside OUTPUT and renamed when it is whole, so OUTPUT is
// either the complete image or what it was before. Prints one line: type, size, clusters,
// FAT bytes per copy, files, directories, damage. Status 0, 1 when writing failed, 2 for
// a bad command line or a volume that cannot be made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "volume.h"

namespace {

constexpr const char* kUsage =
    "usage: make_volume --type 16|32 --size SIZE [--sector-size BYTES] [--cluster BYTES] "
    "[--dirs N] [--files N] [--fragment] [--damage 1|2|both:cut|out-of-range|loop|cross-link|"
    "never-updated] [--partition mbr|gpt] OUTPUT";

// The temporary image's name, for the signal handler to remove.
char temp_path[4096];

void remove_and_die(int signal_number) {
  if (temp_path[0] != '\0') {
    ::unlink(temp_path);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "make_volume: %s\n", message.c_str());
  return status;
}

std::optional<std::uint32_t> parse_count(const std::string& text) {
  const std::optional<std::uint64_t> n = volgen::parse_size(text);
  if (!n || *n > 0xFFFFFFFFULL) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*n);
}

std::optional<volgen::Damage> parse_damage(const std::string& text) {
  struct Kind {
    const char* name;
    volgen::DamageKind kind;
  };
  static constexpr Kind kKinds[] = {
      {"cut", volgen::DamageKind::kCut},
      {"out-of-range", volgen::DamageKind::kOutOfRange},
      {"loop", volgen::DamageKind::kLoop},
      {"cross-link", volgen::DamageKind::kCrossLink},
      {"never-updated", volgen::DamageKind::kNeverUpdated},
  };
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  const std::string copy = text.substr(0, colon);
  volgen::Damage d;
  d.copy1 = copy == "1" || copy == "both";
  d.copy2 = copy == "2" || copy == "both";
  for (const Kind& k : kKinds) {
    if (text.substr(colon + 1) == k.name) {
      d.kind = k.kind;
    }
  }
  // Both copies never updated would leave no copy that knows the files.
  if ((!d.copy1 && !d.copy2) || d.kind == volgen::DamageKind::kNone ||
      (d.copy1 && d.copy2 && d.kind == volgen::DamageKind::kNeverUpdated)) {
    return std::nullopt;
  }
  return d;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Writes the image under a temporary name in OUTPUT's folder, makes it durable and renames
// it: a failure or a signal half-way leaves OUTPUT as it was and no temporary behind.
int write_image(const volgen::Image& image, const std::string& output) {
  struct stat st {};
  if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return fail(output + " is not a regular file; make_volume writes only image files", 2);
  }
  const std::size_t slash = output.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : output.substr(0, slash);
  const std::string pattern = folder + "/.make_volume.XXXXXX";
  if (pattern.size() >= sizeof temp_path) {
    return fail("the output's name is too long", 2);
  }
  std::memcpy(temp_path, pattern.c_str(), pattern.size() + 1);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    std::signal(s, remove_and_die);
  }
  // Past a file-size limit a write then fails with EFBIG, and the temporary is removed,
  // instead of the process dying with it in place.
  std::signal(SIGXFSZ, SIG_IGN);
  const int fd = ::mkstemp(temp_path);
  if (fd < 0) {
    temp_path[0] = '\0';
    return fail("cannot create an image in " + folder + ": " + std::strerror(errno), 1);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  int error = 0;
  auto step = [&error](bool done) {
    if (!done && error == 0) {
      error = errno != 0 ? errno : EIO;
    }
    return done;
  };
  bool ok = step(::fchmod(fd, 0666 & ~mask) == 0) &&
            step(::ftruncate(fd, static_cast<off_t>(image.size_bytes)) == 0);
  for (std::size_t i = 0; ok && i < image.extents.size(); ++i) {
    const volgen::Extent& e = image.extents[i];
    ok = step(write_all(fd, e.bytes.data(), e.bytes.size(), e.offset));
  }
  ok = ok && step(::fsync(fd) == 0);
  ok = step(::close(fd) == 0) && ok;
  ok = ok && step(::rename(temp_path, output.c_str()) == 0);
  if (!ok) {
    ::unlink(temp_path);
    temp_path[0] = '\0';
    return fail("cannot write " + output + ": " + std::strerror(error), 1);
  }
  temp_path[0] = '\0';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  volgen::Options o;
  std::string output;
  bool have_size = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fragment") {
      o.fragment = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      if (!output.empty()) {
        return fail(kUsage, 2);
      }
      output = arg;
      continue;
    }
    if (i + 1 >= argc) {
      return fail(arg + " needs a value\n" + kUsage, 2);
    }
    const std::string value = argv[++i];
    bool good = true;
    if (arg == "--type") {
      o.type = value == "16" ? 16 : value == "32" ? 32 : 0;
      good = o.type != 0;
    } else if (arg == "--size") {
      const std::optional<std::uint64_t> n = volgen::parse_size(value);
      good = n.has_value() && *n > 0;
      o.size_bytes = n.value_or(0);
      have_size = good;
    } else if (arg == "--sector-size") {
      const std::optional<std::uint32_t> n = parse_count(value);
      good = n && (*n == 512 || *n == 1024 || *n == 2048 || *n == 4096);
      o.sector_bytes = n.value_or(512);
    } else if (arg == "--cluster") {
      const std::optional<std::uint32_t> n = parse_count(value);
      good = n.has_value() && *n > 0;
      o.cluster_bytes = n.value_or(0);
    } else if (arg == "--dirs" || arg == "--files") {
      const std::optional<std::uint32_t> n = parse_count(value);
      good = n.has_value();
      (arg == "--dirs" ? o.dirs : o.files) = n.value_or(0);
    } else if (arg == "--damage") {
      const std::optional<volgen::Damage> d = parse_damage(value);
      good = d.has_value();
      o.damage = d.value_or(volgen::Damage{});
    } else if (arg == "--partition") {
      o.partition = value == "mbr"   ? volgen::PartitionScheme::kMbr
                    : value == "gpt" ? volgen::PartitionScheme::kGpt
                                     : volgen::PartitionScheme::kNone;
      good = o.partition != volgen::PartitionScheme::kNone;
    } else {
      return fail("unknown option " + arg + "\n" + kUsage, 2);
    }
    if (!good) {
      std::string message = "bad value for ";
      message += arg;
      message += ": ";
      message += value;
      message += "\n";
      message += kUsage;
      return fail(message, 2);
    }
  }
  if (o.type == 0 || !have_size || output.empty()) {
    return fail(kUsage, 2);
  }
  // The partition tables count 512-byte sectors; a volume of larger sectors would not
  // line up with them.
  if (o.partition != volgen::PartitionScheme::kNone && o.sector_bytes != 512) {
    return fail("--partition takes 512-byte sectors only", 2);
  }
  std::string error;
  const std::optional<volgen::Image> image = volgen::build_image(o, error);
  if (!image) {
    return fail(error, 2);
  }
  const int status = write_image(*image, output);
  if (status == 0) {
    std::printf("%s\n", image->summary.c_str());
  }
  return status;
}
