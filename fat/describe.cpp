// Names and one-line texts: stable short names for machines, sentences for people.
#include <cstdio>

#include "fat.h"

namespace fat {
namespace {

// clang-format off
// Indexed by ProblemKind.
constexpr std::string_view kKindNames[] = {
  "free", "bad", "reserved", "out-of-range", "loop", "cross-link", "too-long", "too-short",
  "bad-first-cluster", "lost", "media", "end-mark", "unreadable",
};
// Indexed by Verdict.
constexpr std::string_view kVerdictNames[] = {
  "none", "harmless", "copy1-over-2", "copy2-over-1", "undecided",
};
// clang-format on

// An entry value as the editor writes them: a hex digit for every four bits of the width
// (FAT12: three, FAT32: eight, its reserved high ones left out as 0), and h.
std::string hex_value(uint32_t value, FatWidth width) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint32_t mask = width_facts(width).mask;
  std::string text;
  for (int shift = static_cast<int>(width) - 4; shift >= 0; shift -= 4) {
    text += kHex[(value & mask) >> shift & 0xFU];
  }
  return text + 'h';
}

std::string hex2(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

std::string clusters(uint32_t n) { return std::to_string(n) + (n == 1 ? " cluster" : " clusters"); }

}  // namespace

std::string_view kind_name(ProblemKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string_view verdict_name(Verdict verdict) {
  return kVerdictNames[static_cast<std::size_t>(verdict)];
}

std::string_view analysis_error_text(AnalysisError error) {
  switch (error) {
    case AnalysisError::kNone:
      return "";
    case AnalysisError::kLayout:
      return "the boot record gives no usable FAT12 layout";
    case AnalysisError::kSectorSize:
      return "sectors are not 512 bytes";
    case AnalysisError::kFatSize:
      return "a FAT copy is not the size the boot record gives";
  }
  return "";
}

std::string describe_problem(int copy, const CopyReport& report, const Problem& p) {
  std::string out = "FAT " + std::to_string(copy) + ": ";
  if (p.file != kNoFile) {
    out += report.path(p.file);
    out += ": ";
  }
  const std::string cluster = std::to_string(p.cluster);
  // A chain no file owns is a lost one.
  const std::string chain = p.file == kNoFile ? "lost chain" : "chain";
  switch (p.kind) {
    case ProblemKind::kFree:
      return out + chain + " ends in a free entry at cluster " + cluster;
    case ProblemKind::kBad:
      return out + chain + " runs into a bad cluster at cluster " + cluster;
    case ProblemKind::kReserved:
      return out + chain + " runs into the reserved value " + hex_value(p.value, report.width) +
             " at cluster " + cluster;
    case ProblemKind::kOutOfRange:
      return out + chain + " points past the last cluster (" + hex_value(p.value, report.width) +
             ") at cluster " + cluster;
    case ProblemKind::kLoop:
      return out + chain + " loops back to cluster " + cluster;
    case ProblemKind::kCrossLink:
      return out + "shares cluster " + cluster + " with " + report.path(p.other_file);
    case ProblemKind::kTooLong:
    case ProblemKind::kTooShort:
      return out + "chain of " + clusters(p.count) + " is too " +
             (p.kind == ProblemKind::kTooLong ? "long" : "short") + ": its size needs " +
             std::to_string(p.expected);
    case ProblemKind::kBadFirstCluster:
      return out + "first cluster " + cluster + " is out of range";
    case ProblemKind::kLost:
      return out + "lost chain of " + clusters(p.count) + " from cluster " + cluster;
    case ProblemKind::kMedia:
      return out + "entry 0 is " + hex_value(p.value, report.width) + ", not " +
             hex_value(p.expected, report.width) + " for media byte " +
             hex2(static_cast<uint8_t>(p.expected));
    case ProblemKind::kEndMark:
      return out + "entry 1 is " + hex_value(p.value, report.width) + ", not an end-of-chain mark";
    case ProblemKind::kUnreadable:
      return out + (p.file == kNoFile ? "FAT sector " : "directory sector ") +
             std::to_string(p.sector) + " unreadable";
  }
  return out;
}

}  // namespace fat
