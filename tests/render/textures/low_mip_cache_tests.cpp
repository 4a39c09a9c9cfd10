/*
 * Builds low-mip cache files in memory, runs them through render::streamLowMipCache and compares
 * what lands in each texture with the bytes of the file. The fake device records barriers and
 * copies in a command list, the queue takes its own copy of them on submit, and they run only when
 * a fence is waited for, into `levels`. Streamer holds that device with the map and byte total
 * that the reader fills in, and the tests read all of them afterwards. Pending work left in the
 * queue therefore means that the reader returned before its copies had run.
 */
#include "render/low_mip_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "rhi/format.h"

#include "counting_rhi.h"
#include "low_mip_file.h"

namespace {
using namespace rhi;

// The place a recorded copy writes to and the layout of its source. It holds no bytes, so the
// staging buffer must still hold them when the copy runs.
struct Copy {
  const RenderTexture* texture;
  std::uint32_t mip;
  RenderTextureCopyPlacedFootprint footprint;
};

using low_mip_file::fileOf;
using low_mip_file::PieceReader;
using low_mip_file::RecordSpec;

// A device whose copies run when their fence is waited for, the latest a
// GPU may run them, from the staging as it is then: a buffer written again
// before its copies ended, or a list never waited for, leaves the texture
// wrong. A copy into a texture that no earlier barrier moved to COPY_DEST
// fails, as does a second such barrier.
struct StagedDevice : counting_rhi::Device {
  // Either a barrier or a copy: `barrier` is non-null for a barrier and the other fields are then
  // unused. A null `barrier` makes run() read the copy, its source buffer and `dstY`, the first
  // texel row it writes.
  struct Op {
    const RenderTexture* barrier = nullptr;
    Copy copy{};
    const RenderBuffer* buffer = nullptr;
    std::uint32_t dstY = 0;
  };
  struct List : null_rhi::NullCommandList {
    std::vector<Op> ops;
    // Recording again empties only this list. Work submitted from it earlier is untouched, since
    // the queue holds its own copy of the ops.
    void beginRecording() override { ops.clear(); }
    void insertBarriers(RenderBarrierStages, const RenderBufferBarrier*, uint32_t, const RenderTextureBarrier* t,
                        uint32_t count) override {
      for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(t[i].layout, RenderTextureLayout::COPY_DEST);
        ops.push_back({t[i].texture});
      }
    }
    void copyTextureRegion(const RenderTextureCopyLocation& dst, const RenderTextureCopyLocation& src, uint32_t,
                           uint32_t dstY, uint32_t, const RenderBox*) override {
      // Only the buffer's address is kept here, so run() sees whatever the buffer holds at the
      // wait and not what it held at recording.
      ops.push_back({nullptr, {dst.texture, dst.subresource.mipLevel, src.placedFootprint}, src.buffer, dstY});
    }
  };
  struct Queue : null_rhi::NullCommandQueue {
    StagedDevice& device;
    // Work submitted but not yet run, in order of submission, each entry with the fence given for
    // it.
    std::vector<std::pair<std::vector<Op>, const RenderCommandFence*>> pending;
    std::set<const RenderCommandFence*> signalled;
    explicit Queue(StagedDevice& d) : device(d) {}
    std::unique_ptr<RenderCommandList> createCommandList() override { return std::make_unique<List>(); }
    void submitCommandLists(const RenderCommandList* const* lists, uint32_t count, RenderCommandSemaphore* const*,
                            uint32_t, RenderCommandSemaphore* const*, uint32_t, RenderCommandFence* fence) override {
      for (uint32_t i = 0; i < count; ++i) pending.emplace_back(static_cast<const List*>(lists[i])->ops, fence);
    }
    // Runs the pending work in order up to and including the first entry with this fence: with A,
    // B and C pending, a wait for B runs A and B and leaves C. Pending entries are searched before
    // `signalled`, so a fence used a second time still runs its new work.
    void waitForFence(RenderCommandFence* fence) override {
      std::size_t through = 0;
      while (through < pending.size() && pending[through].second != fence) through++;
      if (through == pending.size()) {
        // Signalled already, with the submissions after its own.
        EXPECT_TRUE(signalled.contains(fence)) << "a wait for a fence nothing signals";
        return;
      }
      for (std::size_t i = 0; i <= through; ++i) {
        for (const Op& op : pending[i].first) device.run(op);
        signalled.insert(pending[i].second);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(through + 1));
    }
  };

  // Each texture's levels, rows packed; how many barriers each had.
  std::map<std::pair<const RenderTexture*, std::uint32_t>, std::vector<std::uint8_t>> levels;
  // Looking up a texture here adds it with a count of 0, which is how run() notices a copy that
  // had no barrier before it.
  std::map<const RenderTexture*, int> barriers;
  std::uint64_t largestBuffer = 0;
  int buffers = 0, texturesMade = 0, bands = 0;
  // Not owned: points at the queue made last and is valid only while the caller keeps that queue.
  // The tests use it to look at `pending`.
  Queue* queue = nullptr;

  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType) override {
    auto made = std::make_unique<Queue>(*this);
    queue = made.get();
    return made;
  }
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override {
    largestBuffer = std::max(largestBuffer, spec.size);
    buffers++;
    return counting_rhi::Device::createBuffer(spec);
  }
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec& spec) override {
    texturesMade++;
    return counting_rhi::Device::createTexture(spec);
  }

  // Checks one op against the texture's spec and carries it out on the bytes in memory. It returns
  // void because ASSERT_LE leaves the function on failure, before the memcpy could read past the
  // staging buffer.
  void run(const Op& op) {
    if (op.barrier != nullptr) {
      EXPECT_EQ(++barriers[op.barrier], 1) << "a second barrier into COPY_DEST";
      return;
    }
    EXPECT_EQ(barriers[op.copy.texture], 1) << "a copy into a texture not moved to COPY_DEST";
    const RenderTextureSpec& spec = static_cast<const counting_rhi::Texture*>(op.copy.texture)->spec;
    const RenderTextureCopyPlacedFootprint& f = op.copy.footprint;
    // Compressed formats are counted in blocks of 4 x 4 texels, others in single texels, so the
    // same arithmetic serves both.
    const std::uint32_t block = formatIsBlockCompressed(spec.format) ? 4 : 1, bytes = formatBlockBytes(spec.format);
    const std::uint32_t width = std::max(1u, spec.width >> op.copy.mip), height = std::max(1u, spec.height >> op.copy.mip);
    // Widths round up to whole blocks. A BC1 level 16 texels wide has rows of (16 + 3) / 4 * 8 =
    // 32 bytes; a footprint row width of 128 texels gives a pitch of 256 bytes.
    const std::size_t rowBytes = (width + block - 1) / block * bytes, pitch = (f.rowWidth + block - 1) / block * bytes;
    const std::size_t rows = (f.height + block - 1) / block, first = op.dstY / block;
    EXPECT_EQ(f.width, width) << "bands of whole rows";
    EXPECT_EQ(op.dstY % block, 0u);
    EXPECT_EQ(f.offset % 512, 0u);
    // Only the band that reaches the bottom of the level may hold part of a block row. A BC3 level
    // 10 texels high can end with a band at y 8 of height 2, but a band from y 0 must then be 4 or
    // 8 high.
    EXPECT_TRUE(op.dstY + f.height == height || f.height % block == 0) << "a band ends on whole rows";
    const auto& staged = static_cast<const counting_rhi::Buffer*>(op.buffer)->bytes;
    // The last row needs only its own bytes and not a full pitch: six rows of 64 bytes at a pitch
    // of 256 take 5 * 256 + 64 = 1344 bytes.
    ASSERT_LE(f.offset + (rows - 1) * pitch + rowBytes, staged.size());
    std::vector<std::uint8_t>& level = levels[{op.copy.texture, op.copy.mip}];
    // Grows to the furthest row written and never shrinks, so bands may come in any order. Rows no
    // band wrote stay zero or leave the level short, and the comparison with the file then fails.
    level.resize(std::max(level.size(), (first + rows) * rowBytes));
    for (std::size_t i = 0; i < rows; ++i)
      std::memcpy(&level[(first + i) * rowBytes], &staged[f.offset + i * pitch], rowBytes);
    bands++;
  }
};

// One reader run with its own device and results. The order of the members matters: the queue is
// made from the device and holds a reference to it, so the device is declared first and destroyed
// last. `map` and `bytes` carry over between reads, so each case takes a new Streamer.
struct Streamer {
  StagedDevice device;
  std::unique_ptr<RenderCommandQueue> queue = device.createCommandQueue(RenderCommandListType::COPY);
  render::LowMipMap map;
  std::uint64_t bytes = 0;
  bool read(render::FileReader& reader, std::uint64_t size, std::uint64_t staging,
            std::stop_token stop = std::stop_token()) {
    return render::streamLowMipCache(reader, size, "Texture pack p: file native-low-mip-cache.bin",
                                     {&device, queue.get(), staging}, map, bytes, stop);
  }
  // The whole file in one piece through the staging a pack's file goes
  // through; what it printed goes to `printed`.
  bool read(const std::vector<std::uint8_t>& file) {
    PieceReader reader(file, file.size());
    testing::internal::CaptureStderr();
    // The local `read` hides the member function of that name, hence the `this->`.
    const bool read = this->read(reader, file.size(), render::lowMipStagingBytes);
    printed = testing::internal::GetCapturedStderr();
    return read;
  }
  std::string printed;
};

TEST(LowMipCache, ThreeLevelBc1RecordBecomesOneTexture) {
  Streamer s;
  RecordSpec wall{"textures\\wall.dds"};
  wall.patterned = true;
  std::vector<std::uint8_t> file;
  // The header, three sizes and pitches and the 17-byte path take 28 + 24 + 17 = 69 bytes, so the
  // levels begin at 512, 1024 and 1536, the last after 256 bytes of padding.
  const std::vector<std::size_t> offsets = low_mip_file::append(file, wall);
  ASSERT_TRUE(s.read(file));
  EXPECT_EQ(s.printed, "");
  ASSERT_EQ(s.map.size(), 1u);
  // The record's path has a backslash, while the map's key has a forward slash.
  const render::LowMipTexture& low = s.map.at("textures/wall.dds");
  EXPECT_FALSE(low.barrierRecorded);
  EXPECT_EQ(low.texture->format, RenderFormat::BC1_UNORM);
  EXPECT_EQ(low.texture->width, 16u);
  EXPECT_EQ(low.texture->height, 8u);
  EXPECT_EQ(low.texture->mipmaps, 3u);
  // The sizes of the levels as the record gives them, 512 + 256 + 256, with the row padding but
  // without the gaps between levels.
  EXPECT_EQ(low.texture->memorySize, 1024u);
  EXPECT_EQ(s.bytes, 1024u);
  const auto* spec = &static_cast<const counting_rhi::Texture*>(low.texture->texture.get())->spec;
  EXPECT_EQ(spec->mipLevels, 3u);
  EXPECT_EQ(s.device.barriers[low.texture->texture.get()], 1);
  EXPECT_EQ(s.device.bands, 3) << "one copy a level";
  // Each level's rows of blocks, as the file holds them at its pitch.
  for (std::uint32_t k = 0; k < 3; ++k) {
    const low_mip_file::LevelShape shape = low_mip_file::shapeOf(wall, k);
    EXPECT_EQ((s.device.levels[{low.texture->texture.get(), k}]),
              low_mip_file::levelRows(file, offsets[k], shape.rows, shape.rowBytes, 256))
        << "level " << k;
  }
}

TEST(LowMipCache, KnownPathsAreSkippedAndARepeatedPathKeepsItsLastRecord) {
  Streamer s;
  // An entry already in the map before the read stands for a path that is known; the record of
  // that name in the file must not replace it.
  s.map["old.dds"].texture = std::make_unique<render::CachedTexture>();
  const render::CachedTexture* old = s.map["old.dds"].texture.get();
  RecordSpec first{"a.dds"}, again{"a.dds"};
  again.width = 8;
  again.height = 4;
  again.levels = {{256, 256}};
  again.patterned = true;
  std::vector<std::uint8_t> file = fileOf({first, {"old.dds"}});
  const std::size_t againAt = low_mip_file::append(file, again)[0];
  ASSERT_TRUE(s.read(file));
  EXPECT_EQ(s.map.size(), 2u);
  EXPECT_EQ(s.map.at("old.dds").texture.get(), old);
  EXPECT_EQ(s.map.at("a.dds").texture->width, 8u);
  // Only the record that was kept counts: the 1024 bytes of the first "a.dds" are not in the
  // total.
  EXPECT_EQ(s.bytes, 256u);
  // One for each "a.dds" record: the first is made before the reader comes to the second.
  EXPECT_EQ(s.device.texturesMade, 2) << "none for the path a later pack gave";
  EXPECT_EQ((s.device.levels[{s.map.at("a.dds").texture->texture.get(), 0}]),
            low_mip_file::levelRows(file, againAt, 1, 16, 256));
}

TEST(LowMipCache, AnyBadRecordDiscardsTheWholeFile) {
  auto with = [](auto change) {
    RecordSpec bad{"c.dds"};
    change(bad);
    return bad;
  };
  // Each case spoils the default 16 x 8 BC1 record, placed after two good ones so that there is
  // something to discard. Level 1 needs only 16 bytes a row, so a pitch of 128 is long enough and
  // fails on alignment alone; a width of 1024 needs 2048 bytes a row against a pitch of 256; level
  // 0 needs 256 + 32 = 288 bytes, so 100 is too few; and a side of 16 halves to 1 in five levels,
  // so six are too many.
  const struct {
    const char* what;
    RecordSpec third;
  } cases[] = {
      {"magic", with([](RecordSpec& s) { s.magic = 0x12345678; })},
      {"version", with([](RecordSpec& s) { s.version = 4; })},
      {"no levels", with([](RecordSpec& s) { s.levels.clear(); })},
      {"sixteen levels", with([](RecordSpec& s) { s.levels.assign(16, {256, 256}); s.width = s.height = 1 << 15; })},
      {"format without render format", with([](RecordSpec& s) { s.format = 85; })},
      {"unknown format", with([](RecordSpec& s) { s.format = 1000; })},
      {"pitch not 256-aligned", with([](RecordSpec& s) { s.levels[1].pitch = 128; })},
      {"pitch shorter than a row", with([](RecordSpec& s) { s.width = 1024; s.levels[0] = {1024, 256}; })},
      {"level shorter than its rows", with([](RecordSpec& s) { s.levels[0] = {100, 256}; })},
      {"zero width", with([](RecordSpec& s) { s.width = 0; })},
      {"1 x 1 with two levels", with([](RecordSpec& s) { s.width = s.height = 1; s.levels.assign(2, {256, 256}); })},
      {"4 x 4 with 15 levels", with([](RecordSpec& s) { s.width = s.height = 4; s.levels.assign(15, {256, 256}); })},
      {"16 x 8 with six levels", with([](RecordSpec& s) { s.levels.assign(6, {256, 256}); })},
  };
  // Nothing kept, no copy left pending, and the one line of a refused file.
  const auto refused = [](const Streamer& s, const std::string& what) {
    EXPECT_TRUE(s.map.empty()) << what;
    EXPECT_EQ(s.bytes, 0u) << what;
    // The good records before the bad one may have submitted copies, and these must be waited for
    // even though their textures are dropped.
    EXPECT_TRUE(s.device.queue->pending.empty()) << what;
    EXPECT_NE(s.printed.find("refused: a low-mip record that cannot be read"), std::string::npos) << what;
    EXPECT_EQ(std::count(s.printed.begin(), s.printed.end(), '\n'), 1) << what << ": " << s.printed;
  };
  for (const auto& c : cases) {
    Streamer s;
    EXPECT_FALSE(s.read(fileOf({{"a.dds"}, {"b.dds"}, c.third}))) << c.what;
    refused(s, c.what);
  }
  // Cut anywhere inside the last record, the file is refused too.
  const std::vector<std::uint8_t> whole = fileOf({{"a.dds"}, {"b.dds"}});
  // The second record starts at 1792 and its levels at 2048, 2560 and 3072, with the file ending
  // at 3328. The cuts fall one byte before the end, in the padding before the last level (3028),
  // and 10 and 40 bytes into the first level.
  for (std::size_t cut : {whole.size() - 1, whole.size() - 300, std::size_t(2048 + 10), std::size_t(2048 + 40)}) {
    Streamer s;
    const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(s.read(part)) << cut;
    refused(s, "cut at " + std::to_string(cut));
  }
  // Path length past the end of the file.
  std::vector<std::uint8_t> longPath = fileOf({{"a.dds"}});
  const std::uint32_t huge = 0xFFFFFFF0u;
  // Byte 24 is the seventh header word, the path length. Added in 32 bits to the 52 bytes before
  // the path, this value would wrap round to 36 and seem to fit in the file.
  std::memcpy(&longPath[24], &huge, 4);
  Streamer s;
  EXPECT_FALSE(s.read(longPath));
  refused(s, "path length");
}

// Through a staging of 2 KiB (as through one larger than the file), read
// in pieces of any size: every level reaches its texture row for row, no
// buffer is larger than the bound, a path a later pack gave makes nothing,
// and a repeated path keeps its last record.
TEST(LowMipCacheStream, LevelsReachTheirTexturesInBandsThroughABoundedStaging) {
  std::vector<RecordSpec> records = low_mip_file::bandedRecords();
  RecordSpec known{"old.dds"}, first{"bc3.dds"};
  known.patterned = first.patterned = true;
  // The order becomes the small "bc3.dds", rgba, "old.dds", bc1 and the full "bc3.dds". `offsets`
  // runs parallel to it, so both are indexed alike below.
  records.insert(records.begin() + 1, known);
  records.insert(records.begin(), first);
  std::vector<std::uint8_t> file;
  std::vector<std::vector<std::size_t>> offsets;
  for (const RecordSpec& r : records) offsets.push_back(low_mip_file::append(file, r));
  const struct {
    std::uint64_t staging;
    std::size_t piece;
    // The fewest bands if each could fill the whole staging. With 2048 bytes, the 37 rgba rows of
    // 256 go 8 at a time in 5 bands, the 2208-byte BC3 level takes 2, and the other seven levels
    // one each: 14. With 4096 the rgba level takes 3 and the rest one each, 11; with 1 MiB it is
    // one for each of the 9 levels.
    int leastBands;
  } cases[] = {{2048, 777, 14}, {2048, 1 << 20, 14}, {4096, 300, 11}, {1 << 20, 1 << 20, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "staging " << c.staging << ", pieces of " << c.piece);
    Streamer s;
    s.map["old.dds"].texture = std::make_unique<render::CachedTexture>();
    const render::CachedTexture* old = s.map["old.dds"].texture.get();
    PieceReader reader(file, c.piece);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(s.read(reader, file.size(), c.staging));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(s.device.queue->pending.empty()) << "copies still pending on return";
    EXPECT_LE(s.device.largestBuffer, c.staging);
    // With more bands than buffers, the staging has to be used again, which is where writing over
    // it too early would show.
    EXPECT_LE(s.device.buffers, 2);
    EXPECT_GE(s.device.bands, c.leastBands);
    // Two for the records named "bc3.dds" and one each for rgba and bc1. The map also ends with
    // four entries, but for another reason: it holds "old.dds" and only one "bc3.dds".
    EXPECT_EQ(s.device.texturesMade, 4) << "none for the path a later pack gave";
    ASSERT_EQ(s.map.size(), 4u);
    EXPECT_EQ(s.map.at("old.dds").texture.get(), old);
    std::uint64_t kept = 0;
    // Starts at 1 because the texture of the first "bc3.dds" was replaced by that of the last
    // record.
    for (std::size_t i = 1; i < records.size(); ++i) {
      const RecordSpec& r = records[i];
      if (r.path == "old.dds") continue;
      std::string key = r.path;
      std::replace(key.begin(), key.end(), '\\', '/');
      const render::LowMipTexture& low = s.map.at(key);
      EXPECT_FALSE(low.barrierRecorded);
      EXPECT_EQ(low.texture->width, r.width) << key;
      kept += low.texture->memorySize;
      for (std::uint32_t k = 0; k < r.levels.size(); ++k) {
        const low_mip_file::LevelShape shape = low_mip_file::shapeOf(r, k);
        const std::vector<std::uint8_t>& copied = s.device.levels[{low.texture->texture.get(), k}];
        EXPECT_EQ(copied, low_mip_file::levelRows(file, offsets[i][k], shape.rows, shape.rowBytes, r.levels[k].pitch))
            << key << " level " << k;
      }
    }
    EXPECT_EQ(s.bytes, kept);
  }
}

// A record that cannot be read, or a stop, ends the read where it is: no
// texture kept, no copy left pending, nothing after it read; only the
// record says so.
TEST(LowMipCacheStream, ABrokenRecordOrAStopKeepsNothingAndReadsNoFurther) {
  std::vector<RecordSpec> records = low_mip_file::bandedRecords();
  RecordSpec bad{"c.dds"};
  bad.version = 4;
  records.push_back(bad);
  records.push_back({"after.dds"});
  std::vector<std::uint8_t> file;
  std::vector<std::size_t> starts;
  for (const RecordSpec& r : records) {
    starts.push_back(file.size());
    low_mip_file::append(file, r);
  }
  // The three banded records come first, so starts[3] is the bad one. The third record's first
  // level begins 512 bytes after its start, so the stop comes 188 bytes into that level, in the
  // middle of its data.
  const std::size_t badAt = starts[3], stopAt = starts[2] + 700;
  for (const bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "stopped" : "broken");
    Streamer s;
    std::stop_source stop;
    PieceReader reader(file, 256);
    if (stopping)
      reader.onRead = [&](std::size_t handed) {
        if (handed >= stopAt) stop.request_stop();
      };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.read(reader, file.size(), 2048, stop.get_token()));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s.map.empty());
    EXPECT_EQ(s.bytes, 0u);
    EXPECT_TRUE(s.device.queue->pending.empty());
    // Shows that the empty map comes from dropping work already under way and not from refusing
    // the file before any copy.
    EXPECT_GT(s.device.bands, 0) << "the records before were being copied";
    if (stopping) {
      EXPECT_EQ(printed, "");
      // The piece that reaches `stopAt` can end up to 255 bytes beyond it.
      EXPECT_LE(reader.handed, stopAt + 256);
    } else {
      // The count runs to the end of the bad record's path: 28 bytes of header, 8 for the size and
      // pitch of each of its three levels, and 5 for "c.dds".
      EXPECT_EQ(printed, "Texture pack p: file native-low-mip-cache.bin refused: a low-mip record that cannot be read, "
                         "within its first " + std::to_string(badAt + 28 + 8 * 3 + 5) + " bytes.\n");
      // Those 57 bytes fit in this allowance, while the bad record's first level and the record
      // after it lie beyond it.
      EXPECT_LE(reader.handed, badAt + 256);
    }
  }
}

}  // namespace
