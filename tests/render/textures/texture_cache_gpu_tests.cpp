// The cache on a real Vulkan device (the software rasteriser, validation on):
// fixtures of each texel format are encoded into TMEM here, decoded by the
// upload thread, and read back; then a display list runs through the
// interpreter and the real emulator state into the cache.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/game_memory.h"
#include "render/display_list_interpreter.h"
#include "render/emulator_state_host.h"
#include "render/fixed_shaders.h"
#include "render/gbi_database.h"
#include "render/pipeline_layout_builder.h"
#include "render/texture_cache.h"
#include "kit/png_file.h"
#include "vulkan_fixture.h"

namespace {

using namespace rhi;
using Texel = std::array<std::uint8_t, 4>;

// Byte p of a tile's row y as the RDP stores it: odd rows have their 32-bit
// words swapped in pairs.
void put(std::vector<std::uint8_t>& tmem, std::uint32_t base, std::uint32_t stride, std::uint32_t y, std::uint32_t p,
         std::uint8_t value) {
  // The swap flips bit 2 of the offset inside the tile, before the base is added, so it stays
  // within the row's 8-byte words only while the base is a multiple of 8. In row 1 with a stride
  // of 8, byte 2 has offset 10 and lands at 14. The mask wraps addresses into the 4096 bytes of
  // TMEM.
  std::uint32_t offset = y * stride + p;
  if (y & 1u) offset ^= 4u;
  tmem[(base + offset) & 4095u] = value;
}

// Repeating the top three bits in the low ones makes the range reach both ends: 0 stays 0, 31
// becomes 255, and 10 becomes 80 | 2 = 82.
std::uint8_t widen5(std::uint32_t c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); }

struct Fixture {
  std::string name;
  render::TileDescriptor tile;
  // The palette mode given to the upload: 0 for the formats without a palette, 0x8000 for RGBA16
  // entries, 0xC000 for IA16 ones.
  std::uint32_t tlut = 0;
  // A whole TMEM, zero wherever a fixture writes nothing. The parentheses matter: in braces, 4096
  // and 0 would be taken as elements, not as a size and a fill.
  std::vector<std::uint8_t> tmem = std::vector<std::uint8_t>(4096, 0);
  std::vector<Texel> texels;  // 4 x 2, row by row
};

constexpr std::uint32_t kW = 4, kH = 2;

render::TileDescriptor tileOf(std::uint8_t fmt, std::uint8_t siz, std::uint16_t tmem, std::uint8_t palette = 0) {
  render::TileDescriptor t;
  t.fmt = fmt;
  t.siz = siz;
  // One 64-bit word a row, which is the stride of 8 that the fixtures pass to put(). The two must
  // change together.
  t.line = 1;
  t.tmem = tmem;
  t.palette = palette;
  return t;
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  // Has to agree with the tmem argument of 2 given to tileOf() below: 2 words of 8 bytes each.
  const std::uint32_t base = 16;  // tmem word 2
  {
    Fixture f{"RGBA16", tileOf(0, 2, 2)};
    for (std::uint32_t y = 0; y < kH; y++)
      for (std::uint32_t x = 0; x < kW; x++) {
        // Each channel stays within its 5 bits and varies differently with x and y, so swapped
        // channels or rows show up. At x = 1, y = 0 the values 10, 30, 4 and 1 pack to 0x5789,
        // stored high byte first, and the expected texel is 82, 247, 33, 255.
        const std::uint32_t r = 3 + x * 7, g = 30 - y * 9, b = x * 4 + y, a = (x + y) & 1;
        const std::uint32_t v = (r << 11) | (g << 6) | (b << 1) | a;
        put(f.tmem, base, 8, y, x * 2, std::uint8_t(v >> 8));
        put(f.tmem, base, 8, y, x * 2 + 1, std::uint8_t(v));
        f.texels.push_back({widen5(r), widen5(g), widen5(b), std::uint8_t(a ? 255 : 0)});
      }
    out.push_back(f);
  }
  {
    Fixture f{"RGBA32", tileOf(0, 3, 2)};
    for (std::uint32_t y = 0; y < kH; y++)
      for (std::uint32_t x = 0; x < kW; x++) {
        // Four bytes a texel would need 16 bytes a row, but each half of TMEM holds only two of
        // them, so a row still takes 8 bytes in either half. The odd-row swap applies to both
        // halves.
        const Texel c{std::uint8_t(10 + x), std::uint8_t(50 + y), std::uint8_t(90 + x * y), std::uint8_t(200 - x)};
        put(f.tmem, base, 8, y, x * 2, c[0]);
        put(f.tmem, base, 8, y, x * 2 + 1, c[1]);
        put(f.tmem, base + 2048, 8, y, x * 2, c[2]);  // blue and alpha in the upper half
        put(f.tmem, base + 2048, 8, y, x * 2 + 1, c[3]);
        f.texels.push_back(c);
      }
    out.push_back(f);
  }
  {
    Fixture f{"CI4 with an RGBA16 TLUT", tileOf(2, 0, 2, 2)};
    f.tlut = 0x8000;
    for (std::uint32_t e = 0; e < 16; e++) {
      // Each 16-bit entry takes 8 bytes of the upper half of TMEM, so a palette of 16 spans 128
      // bytes and palette 2 starts at 2048 + 256. Only the first two bytes of each entry are
      // filled. These writes bypass put() because a palette has no rows to swap.
      const std::uint32_t v = (e << 11) | ((31 - e) << 6) | ((e * 2) << 1) | 1;
      f.tmem[2048 + 2 * 128 + e * 8] = std::uint8_t(v >> 8);
      f.tmem[2048 + 2 * 128 + e * 8 + 1] = std::uint8_t(v);
    }
    for (std::uint32_t y = 0; y < kH; y++)
      for (std::uint32_t x = 0; x < kW; x += 2) {
        // Two indices a byte, the left texel in the high nibble. At x = 2, y = 1 they are 13 and
        // 20 & 15 = 4, so the byte is 0xD4.
        const std::uint32_t n0 = (x * 5 + y * 3) & 15, n1 = (x * 5 + y * 3 + 7) & 15;
        put(f.tmem, base, 8, y, x / 2, std::uint8_t((n0 << 4) | n1));
        // The expected colour is worked out from the index by the same formula as the palette
        // entry, so a wrong index or a wrong palette gives a different texel.
        for (std::uint32_t n : {n0, n1}) f.texels.push_back({widen5(n), widen5(31 - n), widen5(n * 2), 255});
      }
    out.push_back(f);
  }
  {
    Fixture f{"CI8 with an IA16 TLUT", tileOf(2, 1, 2)};
    f.tlut = 0xC000;
    for (std::uint32_t y = 0; y < kH; y++)
      for (std::uint32_t x = 0; x < kW; x++) {
        // Runs from 17 to 146, so it fits a byte, and no two texels share an index. Each texel can
        // therefore write its own palette entry as it goes; a repeated index would just rewrite
        // the same value.
        const std::uint32_t index = 17 + x * 40 + y * 9;
        put(f.tmem, base, 8, y, x, std::uint8_t(index));
        // The product wraps at 256: index 146 gives 438 - 256 = 182 for intensity, and 109 for
        // alpha.
        const std::uint8_t i = std::uint8_t(index * 3), a = std::uint8_t(255 - index);
        f.tmem[2048 + index * 8] = i;
        f.tmem[2048 + index * 8 + 1] = a;
        f.texels.push_back({i, i, i, a});
      }
    out.push_back(f);
  }
  {
    Fixture f{"IA8", tileOf(3, 1, 2)};
    for (std::uint32_t y = 0; y < kH; y++)
      for (std::uint32_t x = 0; x < kW; x++) {
        // Intensity is the high nibble and alpha the low one. Multiplying by 17 repeats a nibble
        // in both halves of a byte, so 15 becomes 255 and 12 becomes 204.
        const std::uint32_t i = (x * 4 + y * 3) & 15, a = 15 - x;
        put(f.tmem, base, 8, y, x, std::uint8_t((i << 4) | a));
        f.texels.push_back({std::uint8_t(i * 17), std::uint8_t(i * 17), std::uint8_t(i * 17), std::uint8_t(a * 17)});
      }
    out.push_back(f);
  }
  {
    Fixture f{"I4 with odd rows", tileOf(4, 0, 2)};
    for (std::uint32_t y = 0; y < kH; y++)
      for (std::uint32_t x = 0; x < kW; x += 2) {
        // The largest value is 13, at x = 2, y = 1, so no mask is needed to stay within a nibble.
        // Row 1 has its two bytes at offsets 12 and 13 from the base, not 8 and 9, which is what
        // the odd-row swap has to undo. Alpha equals the intensity in this format.
        const std::uint32_t n0 = 1 + x * 3 + y * 5, n1 = 2 + x * 3 + y * 5;
        put(f.tmem, base, 8, y, x / 2, std::uint8_t((n0 << 4) | n1));
        for (std::uint32_t n : {n0, n1}) f.texels.push_back({std::uint8_t(n * 17), std::uint8_t(n * 17), std::uint8_t(n * 17), std::uint8_t(n * 17)});
      }
    out.push_back(f);
  }
  return out;
}

class TextureCacheGpu : public rhi_test::VulkanTest {
 protected:
  // The capture starts before the device is made and ends after it is gone, so messages from both
  // ends are caught. GoogleTest allows one stderr capture at a time, so a test of this fixture
  // must not start its own.
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    VulkanTest::SetUp();
    direct = std::make_unique<render::CommandWorker>(device.get(), render::kTextureDirectWorker, render::kDirectCommandList);
    copy = std::make_unique<render::CommandWorker>(device.get(), render::kTextureCopyWorker, render::kCopyCommandList);
    // The decode pass as the fixed pipeline set builds it: 32 bytes of push constants, then the set.
    const render::TextureDecodeDescriptorSet setLayout;
    render::PipelineLayoutDescBuilder builder;
    builder.reset(false, false);
    builder.addPushConstant({0, 0, 0, sizeof(render::TextureDecodeCB), RenderShaderStageFlag::COMPUTE});
    builder.addDescriptorSet(setLayout.description);
    builder.end();
    layout = device->createPipelineLayout(builder.description);
    const render::ShaderBlob& blob = render::shaders::textureDecode;
    shader = device->createShader(blob.spirv, blob.spirvSize, blob.entryPoint, RenderShaderFormat::SPIRV);
    RenderComputePipelineSpec spec;
    spec.pipelineLayout = layout.get();
    spec.computeShader = shader.get();
    pipeline = device->createComputePipeline(spec);
    // The cache is given raw pointers to the workers, the pipeline and its layout, so all of them
    // have to outlive it.
    cache = std::make_unique<render::TextureCache>(direct.get(), copy.get(), 1,
                                                   render::TextureDecodePass{pipeline.get(), layout.get()});
  }
  void TearDown() override {
    // The cache goes first, since its upload thread may still be using the objects below it. The
    // pipeline goes before the shader and layout it was made from, and everything made from the
    // device goes before the base class tears down.
    cache.reset();
    pipeline.reset();
    shader.reset();
    layout.reset();
    copy.reset();
    direct.reset();
    VulkanTest::TearDown();
    const std::string output = ::testing::internal::GetCapturedStderr();
    // Echoes what was captured, which would otherwise be lost from the test's log.
    std::fputs(output.c_str(), stderr);
    // Fails the test for a reported error even when every texel matched.
    EXPECT_EQ(output.find("failed with error code"), std::string::npos);
  }

  // The RGBA8 texels of a cached texture, which the cache left readable by shaders.
  std::vector<std::uint8_t> readBack(RenderTexture* texture, std::uint32_t w, std::uint32_t h) {
    // Four bytes a texel with no padding: the footprint below gives the row length as w texels, so
    // texel i starts at byte i * 4.
    auto buffer = device->createBuffer(RenderBufferSpec{std::uint64_t(w) * h * 4, RenderHeapType::READBACK});
    runOnce([&](RenderCommandList& list) {
      const RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_SOURCE};
      list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
      list.copyTextureRegion(
          RenderTextureCopyLocation::PlacedFootprint(buffer.get(), RenderFormat::R8G8B8A8_UNORM, w, h, 1, w),
          RenderTextureCopyLocation::Subresource(texture));
      // Puts the texture back in the layout the cache expects, so it can be read back again or
      // sampled later.
      const RenderTextureBarrier back{texture, RenderTextureLayout::SHADER_READ};
      list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &back, 1);
    });
    const auto* p = static_cast<const std::uint8_t*>(buffer->mapMemory());
    // Copied out before unmapping, as the mapped pointer can't be used after that. The copy must
    // have finished by the time runOnce() returns.
    std::vector<std::uint8_t> out(p, p + std::size_t(w) * h * 4);
    buffer->unmapMemory();
    return out;
  }

  // Looks the hash up as of frame 1, the frame the tests here queue with. A failed ASSERT leaves
  // only this helper, not the test that called it, so the caller goes on to its next step.
  void expectTexels(std::uint64_t hash, const std::vector<Texel>& texels, std::uint32_t w, std::uint32_t h) {
    std::uint32_t slot = 0;
    float scale[2], dims[3];
    bool replaced = false, mips = false, half = false;
    ASSERT_TRUE(cache->lookupTextureInfo(hash, 1, slot, scale, dims, replaced, mips, half));
    EXPECT_EQ(dims[0], float(w));
    EXPECT_EQ(dims[1], float(h));
    render::CachedTexture* t = cache->textureAt(slot);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->texture, nullptr);
    const std::vector<std::uint8_t> got = readBack(t->texture.get(), w, h);
    for (std::size_t i = 0; i < texels.size(); i++)
      for (int c = 0; c < 4; c++)
        EXPECT_EQ(int(got[i * 4 + c]), int(texels[i][c])) << "texel " << i << " channel " << c;
  }

  // Runs a display list drawing one RGBA16 texture through the real emulator
  // state into the cache; gives the draw call's texture hash and its texels.
  std::uint64_t runTexturedDisplayList(render::TextureCache* target, std::vector<Texel>& texels,
                                       bool* packsKnowHash = nullptr) {
    // Offsets from the start of an 8 MiB RDRAM. The same places are written through memory.set_*
    // with 0x80000000 added.
    constexpr std::uint32_t kRdram = 8u << 20, kList = 0x100000, kImage = 0x180000, kVertices = 0x190000;
    kit::GameMemory memory;
    std::uint32_t mi = 0;
    render::DisplayListInterpreter interpreter;
    render::EmulatorState state(memory.rdram(), &mi, [](render::EmulatorState&) {}, kRdram);
    render::EmulatorStateHost host(state, &interpreter);
    render::EmulatorContext context;
    context.textureCache = target;
    // The state asks about packs through this callback, so it has to reach the same cache that
    // receives the uploads.
    context.packsContainHash = [target](std::uint64_t hash) { return target->packsContainHash(hash); };
    state.setup(context);
    // The entries are static and outlive a run, so each run starts by clearing what an earlier one
    // left.
    render::GBIDatabase::resetEntries();
    interpreter.setEmulatorState(&host);
    state.rdp->setupCommandTable(interpreter.gbiRegistry().getRDPCommandTable());
    // Microcode is recognised by the hash of its bytes. Any fixed pattern will do in place of real
    // code, as long as these bytes are written first, then hashed and registered, and only then
    // looked up by setupMicrocode().
    for (std::uint32_t i = 0; i < 64; i += 4) memory.set_u32(0x80200000 + i, 0x0BADF00Du * (i + 1));
    for (std::uint32_t i = 0; i < 32; i += 4) memory.set_u32(0x80202000 + i, 0x600DCAFEu * (i + 5));
    render::GBIDatabase::registerEntry(render::GBISegment::Text, 64, XXH3_64bits(memory.rdram() + 0x200000, 64),
                                       {"F3DEX2.fifo 2.08"});
    render::GBIDatabase::registerEntry(render::GBISegment::Data, 32, XXH3_64bits(memory.rdram() + 0x202000, 32),
                                       {"F3DEX2.fifo 2.08"});
    state.rsp->resetForTask();
    interpreter.setupMicrocode(0x200000, 0x202000, true);

    texels.clear();
    for (std::uint32_t i = 0; i < kW * kH; i++) {
      // All three stay within 5 bits for the 8 texels. The last, i = 7, has 21, 24 and 15, which
      // pack to 0xAE1F and widen to 173, 198, 123.
      const std::uint32_t r = i * 3, g = 31 - i, b = i + 8;
      const std::uint16_t v = std::uint16_t((r << 11) | (g << 6) | (b << 1) | 1);
      memory.set_u16(0x80000000u | (kImage + i * 2), v);
      texels.push_back({widen5(r), widen5(g), widen5(b), 255});
    }
    const std::int16_t positions[3][2] = {{0, 0}, {40, 0}, {0, 40}};
    // A vertex is 16 bytes: x and y in the first two halfwords, the colour in the last word. White
    // shading leaves the texel's own colour unchanged by the combiner's multiply.
    for (std::uint32_t v = 0; v < 3; v++) {
      const std::uint32_t a = 0x80000000u | (kVertices + v * 16);
      memory.set_u16(a, std::uint16_t(positions[v][0]));
      memory.set_u16(a + 2, std::uint16_t(positions[v][1]));
      memory.set_u32(a + 12, 0xFFFFFFFFu);
    }
    // Each command is a pair of words. Tile corners are in quarter texels and inclusive, so 0x00C
    // and 0x004 mean texel (3, 1), giving 4 x 2. The triangle's indices are doubled: 0, 2, 4 are
    // vertices 0, 1 and 2. The last command ends the list.
    const std::uint32_t words[] = {
        0xFF10013F, 0x00300000,  // colour image, 320 wide, 16-bit
        0xFD100003, kImage,      // texture image: RGBA16, 4 wide
        0xF5100200, 0x07000000,  // tile 7: RGBA16, one word a line, at word 0
        0xF4000000, 0x0700C004,  // load 4 x 2 texels
        0xF5100200, 0x00000000,  // tile 0 the same
        0xF2000000, 0x0000C004,  // its size
        0xD7000002, 0xFFFFFFFF,  // texturing on, tile 0
        0xFC127E24, 0xFFFFF3F9,  // TEXEL0 x SHADE
        0x01003006, kVertices,   // three vertices
        0x05000204, 0x00000000,  // one triangle
        0xDF000000, 0x00000000};
    std::uint32_t at = kList;
    for (std::uint32_t w : words) {
      memory.set_u32(0x80000000u | at, w);
      at += 4;
    }
    interpreter.runDisplayList(kList, reinterpret_cast<render::DisplayListCommand*>(memory.rdram() + kList));
    state.submitDrawCall();
    render::Workload& w = state.workload();
    // Every count is checked before count - 1 is used as an index. Returning 0 tells the caller
    // that no draw call was recorded, which the tests catch by refusing a hash of 0.
    if (w.framebufferPairCount < 1u) return 0;
    render::FramebufferPair& pair = w.lastFramebufferPair();
    if (pair.projectionCount < 1u) return 0;
    const render::Projection& projection = pair.projections[pair.projectionCount - 1];
    if (projection.drawCallCount < 1u) return 0;
    const render::DrawCall& call = projection.drawCalls[projection.drawCallCount - 1];
    std::uint32_t loadIndex = 0, tileIndex = 0;
    state.processPairTextures(w, pair, loadIndex, tileIndex);
    // The upload happens on another thread; waiting here lets the caller look the hash up as soon
    // as this returns.
    target->waitForUploadQueue();
    const std::uint64_t hash = w.drawTiles[call.tileIndex].hash;
    // Asked through the context's callback and not the cache itself, so the wiring set up above is
    // tested too.
    if (packsKnowHash != nullptr) *packsKnowHash = context.packsContainHash(hash);
    render::GBIDatabase::resetEntries();
    return hash;
  }

  std::unique_ptr<render::CommandWorker> direct, copy;
  std::unique_ptr<RenderPipelineLayout> layout;
  std::unique_ptr<RenderShader> shader;
  std::unique_ptr<RenderPipeline> pipeline;
  std::unique_ptr<render::TextureCache> cache;
};

TEST_F(TextureCacheGpu, DecodedFixturesReadBackTheirTexels) {
  const std::vector<Fixture> all = fixtures();
  // Everything is queued before the single wait, so textures of different formats can share a
  // batch and must not disturb one another. The hashes are just distinct keys.
  for (std::size_t i = 0; i < all.size(); i++)
    cache->queueTextureUpload(1000 + i, 1, all[i].tmem.data(), 4096, kW, kH, all[i].tlut, all[i].tile, true);
  cache->queueTextureUpload(7, 1, nullptr, 0, kW, kH, 0, {}, false);
  cache->waitForUploadQueue();
  for (std::size_t i = 0; i < all.size(); i++) {
    SCOPED_TRACE(all[i].name);
    expectTexels(1000 + i, all[i].texels, kW, kH);
  }
  // Without bytes: a one-texel TMEM texture and nothing to sample.
  std::uint32_t slot = 0;
  ASSERT_TRUE(cache->lookupTextureIndex(7, 1, slot));
  EXPECT_NE(cache->textureAt(slot)->tmem, nullptr);
  EXPECT_EQ(cache->textureAt(slot)->texture, nullptr);
}

// A display list loads a 4 x 2 RGBA16 texture and draws a triangle with it;
// the state's texture step then queues the tile's TMEM to the cache.
TEST_F(TextureCacheGpu, DisplayListTextureReachesTheCache) {
  std::vector<Texel> texels;
  const std::uint64_t hash = runTexturedDisplayList(cache.get(), texels);
  ASSERT_NE(hash, 0u);
  expectTexels(hash, texels, kW, kH);
}

TEST_F(TextureCacheGpu, DisplayListTextureFindsItsPackReplacement) {
  std::vector<Texel> texels;
  // The first run is only there to learn the texture's hash, which the pack's JSON must name
  // before a second run can find the replacement.
  const std::uint64_t hash = runTexturedDisplayList(cache.get(), texels);
  ASSERT_NE(hash, 0u);
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zvk_state_pack_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> rgba(16 * 8 * 4, 0x7F);
  const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), 16, 8);
  // The stream is a temporary, closed at the end of the statement, so the file is complete on disk
  // before the pack is loaded. The JSON below relies on the same.
  std::ofstream(dir / "r.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  const std::string hex = render::formatTextureHash(hash);
  std::ofstream(dir / "render.json") << "{\"configuration\": {\"configurationVersion\": 3, \"hashVersion\": 5},"
                                     << " \"textures\": [{\"path\": \"r.png\", \"hashes\": {\"native\": \"" << hex
                                     << "\"}, \"operation\": \"stall\"}]}";
  // A cache of its own, so the texture arrives with the pack loaded.
  cache = std::make_unique<render::TextureCache>(direct.get(), copy.get(), 1,
                                                 render::TextureDecodePass{pipeline.get(), layout.get()});
  ASSERT_TRUE(cache->loadTexturePack({dir, ""}));
  bool known = false;
  // The same memory contents must give the same hash again, or the pack entry would name some
  // other texture.
  ASSERT_EQ(runTexturedDisplayList(cache.get(), texels, &known), hash);
  EXPECT_TRUE(known);
  std::uint32_t slot = 0;
  float scale[2], dims[3];
  bool replaced = false, mips = false, half = false;
  ASSERT_TRUE(cache->lookupTextureInfo(hash, 1, slot, scale, dims, replaced, mips, half));
  EXPECT_TRUE(replaced);
  // The replacement is 16 texels wide where the original is 4, so the scale is 4.
  EXPECT_FLOAT_EQ(scale[0], 16.0f / kW);
  // Once the pack is unloaded its hash must no longer be known, though the cache itself lives on.
  cache->unloadTexturePacks();
  EXPECT_FALSE(cache->packsContainHash(hash));
  std::filesystem::remove_all(dir);
}

}  // namespace
