// ImageDisk images damaged in every way a short table can say (cut at each record boundary
// and at other points, each byte of the header and of the first track's headers changed),
// opened by the libdsk drive: each is refused with a one-line reason, or judged, and a
// sector it hands out as data is one the file records as good data, where the file puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "containers.h"
#include "image.h"
#include "imd_image.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSector = 512;

struct Mutation {
  std::string what;
  std::vector<uint8_t> bytes;
  bool cut;  // a prefix of the good image: what it keeps reads as the raw image does
};

// The damaged images of `good`: cut at every track header and sector record, and at every
// 97th byte besides; each byte of the header to the end of the comment, and of the first
// track's header, sector map and record type bytes, made 00h, FFh, one more, and with its
// top bit turned over.
std::vector<Mutation> mutations_of(const std::vector<uint8_t>& good) {
  const fixture::ImdRecords records = fixture::imd_records(good);
  std::set<std::size_t> cuts;
  for (const std::size_t at : records.tracks) {
    cuts.insert(at);
  }
  for (const fixture::ImdSector& s : records.sectors) {
    cuts.insert(s.at);
    cuts.insert(s.at + 1);
  }
  for (std::size_t at = 0; at < good.size(); at += 97) {
    cuts.insert(at);
  }
  std::vector<Mutation> all;
  for (const std::size_t at : cuts) {
    all.push_back({"cut at " + std::to_string(at), {good.begin(), good.begin() + at}, true});
  }
  // The first track's headers: from the end of the comment to its first record, and the
  // type byte of each of its records.
  std::set<std::size_t> changed;
  for (std::size_t at = 0; at < records.tracks[1]; ++at) {
    const bool record_data =
        std::any_of(records.sectors.begin(), records.sectors.end(), [&](const auto& s) {
          return at > s.at && at < s.at + 1 + s.data.size() && s.at < records.tracks[1];
        });
    if (!record_data) {
      changed.insert(at);
    }
  }
  for (const std::size_t at : changed) {
    const uint8_t was = good[at];
    for (const uint8_t now : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(was + 1),
                              static_cast<uint8_t>(was ^ 0x80)}) {
      if (now == was) {
        continue;
      }
      std::vector<uint8_t> bytes = good;
      bytes[at] = now;
      all.push_back({"byte " + std::to_string(at) + " made " + std::to_string(now), bytes, false});
    }
  }
  return all;
}

// Whether `data` is what a good record (01h..04h) of `records` holds for sector `sector` of
// the track on `cylinder`, `head`; `bad` is set when such a sector is recorded only as one
// read with an error or without data.
bool recorded_good(const fixture::ImdRecords& records, uint32_t cylinder, uint32_t head,
                   uint32_t sector, const std::vector<uint8_t>& data) {
  return std::any_of(records.sectors.begin(), records.sectors.end(), [&](const auto& s) {
    return s.cylinder == cylinder && s.head == head && s.sector == sector && s.type >= 1 &&
           s.type <= 4 && s.data == data;
  });
}

TEST(MutatedContainers, EachIsRefusedWithAReasonOrReadOnlyWhereItsRecordsSay) {
  const fixture::TempDir dir;
  const fs::path raw = dir / "disk.img";
  const fixture::ProcessResult made =
      fixture::run_process(std::string(QUELBY_SOURCE_DIR) + "/scripts/make-floppy",
                           {"--sample", "160K", raw.string()}, {}, "");
  ASSERT_EQ(made.status, 0) << made.err;
  fixture::dsktrans(raw, dir / "good.imd", "imd");
  const std::vector<uint8_t> good = fixture::read_file(dir / "good.imd");
  const std::vector<uint8_t> raw_bytes = fixture::read_file(raw);
  // The fixture holds what the table needs: several tracks, compressed records and whole ones.
  const fixture::ImdRecords good_records = fixture::imd_records(good);
  ASSERT_TRUE(good_records.whole);
  ASSERT_EQ(good_records.tracks.size(), 40U);
  ASSERT_TRUE(std::any_of(good_records.sectors.begin(), good_records.sectors.end(),
                          [](const auto& s) { return s.type == 0x02; }));
  ASSERT_TRUE(std::any_of(good_records.sectors.begin(), good_records.sectors.end(),
                          [](const auto& s) { return s.type == 0x01; }));

  const fs::path path = dir / "case.imd";
  std::size_t refused = 0;
  std::size_t judged = 0;
  // Read only, as a check opens it, each sector is checked against its record as it is
  // read; opened to be written, every sector is checked at once.
  for (const bool read_only : {true, false}) {
    for (Mutation m : mutations_of(good)) {
      m.what += read_only ? " (read only)" : " (to be written)";
      fixture::write_file(path, m.bytes);
      testing::internal::CaptureStderr();
      const std::unique_ptr<platform::Drive> drive =
          platform::open_image_drive(path.string(), read_only, "imd");
      const std::optional<platform::Geometry> g = drive->parameters();
      std::vector<uint8_t> buffer(kSector);
      if (!g.has_value()) {
        ++refused;
        const std::string why = drive->io_error();
        EXPECT_FALSE(why.empty()) << m.what << ": refused without a reason";
        EXPECT_EQ(why.find('\n'), std::string::npos) << m.what << ": " << why;
        EXPECT_EQ(drive->transfer(platform::DiskOp::kRead, 0, 0, 1, 1, buffer).status,
                  platform::kDiskNotReady)
            << m.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << m.what;
        continue;
      }
      ++judged;
      const fixture::ImdRecords records = fixture::imd_records(m.bytes);
      const uint64_t sectors = drive->medium_bytes().value_or(0) / kSector;
      std::size_t wrong = 0;
      std::string first_wrong;
      for (uint64_t lba = 0; lba < sectors; ++lba) {
        std::fill(buffer.begin(), buffer.end(), uint8_t{0xEE});
        const platform::BlockResult r = drive->read_blocks(lba, 1, buffer);
        const uint32_t cylinder = static_cast<uint32_t>(lba / (g->heads * g->sectors_per_track));
        const uint32_t head = static_cast<uint32_t>(lba / g->sectors_per_track % g->heads);
        const auto sector = static_cast<uint32_t>(lba % g->sectors_per_track + 1);
        bool right = false;
        if (r.status == platform::kDiskOk) {
          right = recorded_good(records, cylinder, head, sector, buffer) &&
                  (!m.cut || (lba + 1) * kSector > raw_bytes.size() ||
                   std::equal(buffer.begin(), buffer.end(),
                              raw_bytes.begin() + static_cast<std::ptrdiff_t>(lba * kSector)));
        } else {
          // A sector not handed out leaves the buffer as it was.
          right =
              (r.status == platform::kDiskDataError || r.status == platform::kDiskSectorNotFound ||
               r.status == platform::kDiskIoError) &&
              r.moved == 0 &&
              std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; });
        }
        if (!right && wrong++ == 0) {
          first_wrong = "sector " + std::to_string(lba) + " answered " + std::to_string(r.status) +
                        " (geometry " + std::to_string(g->cylinders) + "/" +
                        std::to_string(g->heads) + "/" + std::to_string(g->sectors_per_track) +
                        ", the file walked " + (records.whole ? "whole" : "in part") + ", bytes " +
                        std::to_string(buffer[0]) + " " + std::to_string(buffer[1]) + ")";
        }
      }
      EXPECT_EQ(wrong, 0U) << m.what << ": " << first_wrong << ", and " << wrong - 1 << " more";
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << m.what;
    }
  }
  // The table reaches both answers.
  EXPECT_GT(refused, 10U);
  EXPECT_GT(judged, 10U);
}

}  // namespace
