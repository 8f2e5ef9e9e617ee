// The merge on a real image: copy 1 damaged in one file and copy 2 in another, each kind of
// damage in every pairing, gives back the undamaged FAT byte for byte, which fsck.fat
// passes; both copies damaged in one file stay undecided.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "damage.h"
#include "images.h"

namespace {

using Images = images::ImageTest;

// The image with `fat` in both FAT positions.
std::vector<uint8_t> with_both(std::vector<uint8_t> image, const std::vector<uint8_t>& fat) {
  const fat::BootLayout l = images::layout_of(image);
  for (int copy = 1; copy <= 2; ++copy) {
    std::copy(fat.begin(), fat.end(),
              image.begin() + static_cast<std::ptrdiff_t>(std::size_t{l.fat_sector(copy)} * 512));
  }
  return image;
}

TEST_F(Images, DamageInDifferentFilesOfEachCopyMergesBackToTheUndamagedFat) {
  const images::Image image(tools(), "1.44M", {"--sample"});
  const std::vector<uint8_t> sound = image.bytes();
  const std::vector<uint8_t> truth = images::fat_copy(sound, 1);
  // Copy 1 is damaged in /HISTORY.TXT (or, cross-linked, /README.TXT), copy 2 in /LOG.TXT
  // (or /DOCS/NOTES.TXT), each with spare clusters of its own.
  const damage::Target in1{image.chain("/HISTORY.TXT"), image.chain("/README.TXT"), 2000};
  const damage::Target in2{image.chain("/LOG.TXT"), image.chain("/DOCS/NOTES.TXT"), 2010};
  ASSERT_GE(in2.victim.size(), 3U);
  struct Kind {
    damage::Kind kind;
    const char* what;
  };
  // A lost chain alone is no damage: with it, one copy is sound and no merge is needed.
  const Kind kKinds[] = {
      {damage::Kind::kFreeMidChain, "free mid-chain"},
      {damage::Kind::kIntoBad, "into bad"},
      {damage::Kind::kLoop, "loop"},
      {damage::Kind::kCrossLink, "cross-link"},
      {damage::Kind::kOutOfRange, "out of range"},
      {damage::Kind::kTruncate, "truncated"},
      {damage::Kind::kExtend, "extended"},
      {damage::Kind::kMediaByte, "media byte"},
      {damage::Kind::kEndMark, "end mark"},
  };
  int merged = 0;
  for (const Kind& k1 : kKinds) {
    for (const Kind& k2 : kKinds) {
      const std::string what = std::string(k1.what) + " in FAT 1, " + k2.what + " in FAT 2";
      std::vector<uint8_t> bytes = sound;
      damage::apply(bytes, 1, k1.kind, in1);
      damage::apply(bytes, 2, k2.kind, in2);
      const fat::Analysis a = images::analyse(bytes);
      ASSERT_EQ(a.error, fat::AnalysisError::kNone) << what;
      // Entries 0 and 1 are no file's: damaged in both copies, neither has them right.
      const bool same_entry = k1.kind == k2.kind && (k1.kind == damage::Kind::kMediaByte ||
                                                     k1.kind == damage::Kind::kEndMark);
      if (same_entry) {
        EXPECT_EQ(a.decision.verdict, fat::Verdict::kUndecided) << what;
        EXPECT_TRUE(a.merge.fat.empty()) << what;
        continue;
      }
      ASSERT_EQ(a.decision.verdict, fat::Verdict::kMerge) << what << ": " << a.merge.reason;
      EXPECT_TRUE(a.merge.fat == truth) << what;
      EXPECT_TRUE(a.merge.kept_bad.empty()) << what;
      const std::vector<uint8_t> repaired = with_both(bytes, a.merge.fat);
      const images::FsckReport fsck = images::fsck_copy(tools(), image.dir(), repaired, 1);
      EXPECT_EQ(fsck.status, 0) << what << "\n" << fsck.output;
      ++merged;
    }
  }
  EXPECT_EQ(merged, 79);
}

TEST_F(Images, BothCopiesDamagedInOneFileStayUndecided) {
  const images::Image image(tools(), "1.44M", {"--sample"});
  std::vector<uint8_t> bytes = image.bytes();
  const damage::Target history{image.chain("/HISTORY.TXT"), image.chain("/README.TXT"), 2000};
  damage::apply(bytes, 1, damage::Kind::kFreeMidChain, history);
  damage::apply(bytes, 2, damage::Kind::kLoop, history);
  const fat::Analysis a = images::analyse(bytes);
  EXPECT_EQ(a.decision.verdict, fat::Verdict::kUndecided);
  EXPECT_EQ(a.merge.reason, "/HISTORY.TXT is whole in neither copy");
  EXPECT_TRUE(a.merge.fat.empty());
}

}  // namespace
