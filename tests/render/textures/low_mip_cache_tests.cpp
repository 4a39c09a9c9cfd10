#include "render/low_mip_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "counting_rhi.h"
#include "low_mip_file.h"

namespace {
using namespace rhi;

struct Copy {
  const RenderTexture* texture;
  std::uint32_t mip;
  RenderTextureCopyPlacedFootprint footprint;
};

struct RecordingList : null_rhi::NullCommandList {
  std::vector<const RenderTexture*> barriers;
  std::vector<Copy> copies;
  void insertBarriers(RenderBarrierStages, const RenderBufferBarrier*, uint32_t, const RenderTextureBarrier* t,
                      uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) barriers.push_back(t[i].texture);
  }
  void copyTextureRegion(const RenderTextureCopyLocation& dst, const RenderTextureCopyLocation& src, uint32_t,
                         uint32_t, uint32_t, const RenderBox*) override {
    copies.push_back({dst.texture, dst.subresource.mipLevel, src.placedFootprint});
  }
};

using low_mip_file::fileOf;
using low_mip_file::RecordSpec;

struct Reader {
  counting_rhi::Device device;
  RecordingList list;
  std::unique_ptr<RenderBuffer> upload;
  render::LowMipMap map;
  std::uint64_t bytes = 0;
  bool read(const std::vector<std::uint8_t>& file) {
    return render::readLowMipCache(&device, &list, file.data(), file.size(), upload, map, bytes);
  }
};

TEST(LowMipCache, ThreeLevelBc1RecordBecomesOneTexture) {
  Reader r;
  const std::vector<std::uint8_t> file = fileOf({{"textures\\wall.dds"}});
  ASSERT_TRUE(r.read(file));
  ASSERT_EQ(r.map.size(), 1u);
  const render::LowMipTexture& low = r.map.at("textures/wall.dds");
  EXPECT_FALSE(low.barrierRecorded);
  EXPECT_EQ(low.texture->format, RenderFormat::BC1_UNORM);
  EXPECT_EQ(low.texture->width, 16u);
  EXPECT_EQ(low.texture->height, 8u);
  EXPECT_EQ(low.texture->mipmaps, 3u);
  EXPECT_EQ(low.texture->memorySize, 1024u);
  EXPECT_EQ(r.bytes, 1024u);
  const auto* spec = &static_cast<const counting_rhi::Texture*>(low.texture->texture.get())->spec;
  EXPECT_EQ(spec->mipLevels, 3u);
  ASSERT_EQ(r.list.barriers.size(), 1u);
  ASSERT_EQ(r.list.copies.size(), 3u);
  const std::uint64_t offsets[] = {512, 1024, 1536};
  const std::uint32_t sizes[][2] = {{16, 8}, {8, 4}, {4, 2}};
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(r.list.copies[k].mip, k);
    EXPECT_EQ(r.list.copies[k].footprint.offset, offsets[k]);
    EXPECT_EQ(r.list.copies[k].footprint.rowWidth, 128u);
    EXPECT_EQ(r.list.copies[k].footprint.width, sizes[k][0]);
    EXPECT_EQ(r.list.copies[k].footprint.height, sizes[k][1]);
  }
  // The copies read the file image itself.
  auto* buffer = static_cast<counting_rhi::Buffer*>(r.upload.get());
  EXPECT_EQ(std::vector<std::uint8_t>(buffer->bytes.begin(), buffer->bytes.end()), file);
}

TEST(LowMipCache, KnownPathsAreSkippedAndARepeatedPathKeepsItsLastRecord) {
  Reader r;
  r.map["old.dds"].texture = std::make_unique<render::CachedTexture>();
  const render::CachedTexture* old = r.map["old.dds"].texture.get();
  RecordSpec first{"a.dds"}, again{"a.dds"};
  again.width = 8;
  again.height = 4;
  again.levels = {{256, 256}};
  ASSERT_TRUE(r.read(fileOf({first, {"old.dds"}, again})));
  EXPECT_EQ(r.map.size(), 2u);
  EXPECT_EQ(r.map.at("old.dds").texture.get(), old);
  EXPECT_EQ(r.map.at("a.dds").texture->width, 8u);
  EXPECT_EQ(r.bytes, 256u);
  EXPECT_EQ(r.list.copies.size(), 1u);
  EXPECT_EQ(r.list.copies[0].texture, r.map.at("a.dds").texture->texture.get());
}

TEST(LowMipCache, AnyBadRecordDiscardsTheWholeFile) {
  auto with = [](auto change) {
    RecordSpec bad{"c.dds"};
    change(bad);
    return bad;
  };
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
  for (const auto& c : cases) {
    Reader r;
    EXPECT_FALSE(r.read(fileOf({{"a.dds"}, {"b.dds"}, c.third}))) << c.what;
    EXPECT_TRUE(r.map.empty()) << c.what;
    EXPECT_EQ(r.bytes, 0u) << c.what;
    EXPECT_TRUE(r.list.copies.empty()) << c.what;
  }
  // Cut anywhere inside the last record, the file is refused too.
  const std::vector<std::uint8_t> whole = fileOf({{"a.dds"}, {"b.dds"}});
  for (std::size_t cut : {whole.size() - 1, whole.size() - 300, std::size_t(2048 + 10), std::size_t(2048 + 40)}) {
    Reader r;
    const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(r.read(part)) << cut;
    EXPECT_TRUE(r.map.empty()) << cut;
  }
  // Path length past the end of the file.
  std::vector<std::uint8_t> longPath = fileOf({{"a.dds"}});
  const std::uint32_t huge = 0xFFFFFFF0u;
  std::memcpy(&longPath[24], &huge, 4);
  Reader r;
  EXPECT_FALSE(r.read(longPath));
}

}  // namespace
