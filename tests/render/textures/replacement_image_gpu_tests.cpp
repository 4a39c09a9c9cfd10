// Replacement images and low-mip records on a real Vulkan device (the
// software rasteriser, validation on): what the upload copies put into the
// texture is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

#include "kit/dds_file.h"
#include "kit/png_file.h"
#include "low_mip_file.h"
#include "render/image_decode.h"
#include "render/low_mip_cache.h"
#include "vulkan_fixture.h"

namespace {
using namespace rhi;

// Adds to the Vulkan fixture a way to record an upload and a way to fetch a level's bytes, so each
// test compares what the texture holds with the bytes its file was built from.
class ReplacementImageGpu : public rhi_test::VulkanTest {
 protected:
  // Bytes of mip `mip`, rows packed; block-compressed rows are whole blocks
  // wide even where the level is narrower.
  std::vector<std::uint8_t> readBack(RenderTexture* texture, RenderFormat format, std::uint32_t w, std::uint32_t h,
                                     std::uint64_t bytes, std::uint32_t mip = 0, std::uint32_t rowWidth = 0) {
    auto buffer = device->createBuffer(RenderBufferSpec{bytes, RenderHeapType::READBACK});
    runOnce([&](RenderCommandList& list) {
      // A copy may read the texture only in a copy source layout. The texture is left in that
      // layout afterwards.
      const RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_SOURCE};
      list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
      // Without a row width the level's own width is used. A BC1 level of 1 x 1 has to pass 4,
      // because its row in the buffer is still one whole block.
      list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(buffer.get(), format, w, h, 1, rowWidth ? rowWidth : w),
                             RenderTextureCopyLocation::Subresource(texture, mip));
    });
    const auto* p = static_cast<const std::uint8_t*>(buffer->mapMemory());
    // Copied out before the unmapping, as the pointer is valid only while the buffer is mapped.
    std::vector<std::uint8_t> out(p, p + bytes);
    buffer->unmapMemory();
    return out;
  }

  // Records the load's copies into a list and runs it. The copies execute after the load has
  // returned, so callers keep the upload buffer in a variable outside the lambda.
  template <typename Load>
  void upload(Load load) {
    runOnce([&](RenderCommandList& list) { load(list); });
  }
};

TEST_F(ReplacementImageGpu, PngTexelsReachTheTexture) {
  std::vector<std::uint8_t> pixels(3 * 2 * 4);
  // The 24 bytes run from 1 to 254 without wrapping, so no two are alike and a swapped channel,
  // texel or row shows in the comparison.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 11 + 1);
  const std::vector<std::uint8_t> file = kit::pngFile(pixels.data(), 3, 2);
  std::unique_ptr<RenderBuffer> uploadBuffer;
  std::unique_ptr<render::CachedTexture> texture;
  upload([&](RenderCommandList& list) {
    texture = render::decodeImageToTexture(device.get(), &list, file.data(), file.size(), uploadBuffer);
  });
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(readBack(texture->texture.get(), RenderFormat::R8G8B8A8_UNORM, 3, 2, 24), pixels);
}

TEST_F(ReplacementImageGpu, Bc1BlocksOfEveryLevelReachTheTexture) {
  // 8 x 8 with four levels: 4, 1, 1 and 1 blocks, each block its own bytes.
  std::vector<std::uint8_t> file = kit::ddsHeader(8, 8, 4, "DXT1");
  const std::size_t header = file.size();
  // Block b holds the bytes from b * 16 to b * 16 + 7: the first block 0x00 to 0x07, the seventh
  // 0x60 to 0x67. A block taken from the wrong level can't pass for the right one.
  for (int b = 0; b < 7; ++b)
    for (int i = 0; i < 8; ++i) file.push_back(static_cast<std::uint8_t>(b * 16 + i));
  std::unique_ptr<RenderBuffer> uploadBuffer;
  std::unique_ptr<render::CachedTexture> texture;
  upload([&](RenderCommandList& list) {
    texture = render::decodeImageToTexture(device.get(), &list, file.data(), file.size(), uploadBuffer);
  });
  ASSERT_NE(texture, nullptr);
  // Level 0 is the first four blocks after the header, 32 bytes.
  const std::vector<std::uint8_t> level0(file.begin() + std::ptrdiff_t(header), file.begin() + std::ptrdiff_t(header + 32));
  EXPECT_EQ(readBack(texture->texture.get(), RenderFormat::BC1_UNORM, 8, 8, 32), level0);
  // The 1 x 1 level is the last block of the file. Reading it checks that the offsets of all the
  // levels before it were added up correctly.
  const std::vector<std::uint8_t> level3(file.end() - 8, file.end());
  EXPECT_EQ(readBack(texture->texture.get(), RenderFormat::BC1_UNORM, 1, 1, 8, 3, 4), level3);
}

TEST_F(ReplacementImageGpu, LowMipLevelsAreCopiedFromTheFileImage) {
  // 'textures\wall.dds': BC1 16 x 8, three levels at a 256-byte row pitch.
  std::vector<std::uint8_t> file;
  auto put = [&](std::uint32_t v) {
    const std::size_t at = file.size();
    file.resize(at + 4);
    std::memcpy(&file[at], &v, 4);
  };
  const std::string path = "textures\\wall.dds";
  for (std::uint32_t v : {render::lowMipCacheMagic, 3u, 16u, 8u, 71u, 3u, std::uint32_t(path.size())}) put(v);
  // Level 0 has two rows of blocks, so 2 x 256 = 512 bytes; the smaller levels have one row each.
  for (std::uint32_t size : {512u, 256u, 256u}) put(size);
  for (int k = 0; k < 3; ++k) put(256);
  file.insert(file.end(), path.begin(), path.end());
  for (std::uint32_t size : {512u, 256u, 256u}) {
    // The header ends at byte 69, so level 0 goes to 512 and level 1 to 1024. Level 1 ends at
    // 1280, which is rounded up to 1536 for level 2.
    file.resize((file.size() + 511) / 512 * 512);
    for (std::uint32_t i = 0; i < size; ++i) file.push_back(static_cast<std::uint8_t>(i * 7 + size));
  }
  // The piece size is the whole file, so this test leaves out the splitting of reads, which the
  // banded test below covers.
  low_mip_file::PieceReader reader(file, file.size());
  render::LowMipMap map;
  std::uint64_t bytes = 0;
  ASSERT_TRUE(render::streamLowMipCache(reader, file.size(), "native-low-mip-cache.bin", {device.get(), queue.get()},
                                        map, bytes, std::stop_token()));
  // The map's key has forward slashes though the record's path was written with a backslash. The
  // lookup throws, and so fails the test, if the path was not converted.
  RenderTexture* t = map.at("textures/wall.dds").texture->texture.get();
  // Level 0 is 4 x 2 blocks: rows of 32 bytes at 512 and 768.
  std::vector<std::uint8_t> expected(file.begin() + 512, file.begin() + 544);
  expected.insert(expected.end(), file.begin() + 768, file.begin() + 800);
  EXPECT_EQ(readBack(t, RenderFormat::BC1_UNORM, 16, 8, 64), expected);
}

// A pack's file read in pieces of 777 bytes through a staging of 2 KiB:
// every level of RGBA8, BC1 and BC3 records, copied in bands over several
// lists, reads back as the file holds it.
TEST_F(ReplacementImageGpu, LowMipLevelsStreamedInBandsReachTheirTextures) {
  const std::vector<low_mip_file::RecordSpec> records = low_mip_file::bandedRecords();
  std::vector<std::uint8_t> file;
  // offsets[i][k] is where level k of record i starts in the file, noted while writing so that the
  // expected bytes can be found again.
  std::vector<std::vector<std::size_t>> offsets;
  for (const low_mip_file::RecordSpec& r : records) offsets.push_back(low_mip_file::append(file, r));
  low_mip_file::PieceReader reader(file, 777);
  render::LowMipMap map;
  std::uint64_t bytes = 0;
  ASSERT_TRUE(render::streamLowMipCache(reader, file.size(), "native-low-mip-cache.bin", {device.get(), queue.get(), 2048},
                                        map, bytes, std::stop_token()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const low_mip_file::RecordSpec& r = records[i];
    std::string key = r.path;
    // The same change of slashes that the reader makes to a record's path, needed to find the
    // record in the map.
    std::replace(key.begin(), key.end(), '\\', '/');
    const render::CachedTexture& texture = *map.at(key).texture;
    for (std::uint32_t k = 0; k < r.levels.size(); ++k) {
      const low_mip_file::LevelShape shape = low_mip_file::shapeOf(r, k);
      // Format 28 is RGBA8, whose texels stand alone; the BC formats here store blocks of 4 x 4.
      const std::uint32_t block = r.format == 28 ? 1 : 4;
      // The row width is rounded up to whole blocks: a BC level 2 texels wide is read with a row
      // of 4, while an RGBA8 level keeps its width. The expected side steps through the file by
      // the level's pitch and keeps only the row's bytes, so padding is not compared.
      EXPECT_EQ(readBack(texture.texture.get(), texture.format, shape.width, shape.height,
                         std::uint64_t{shape.rows} * shape.rowBytes, k,
                         (shape.width + block - 1) / block * block),
                low_mip_file::levelRows(file, offsets[i][k], shape.rows, shape.rowBytes, r.levels[k].pitch))
          << key << " level " << k;
    }
  }
}

}  // namespace
