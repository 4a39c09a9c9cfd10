// Render-target passes and the post effects on a real Vulkan device with the
// validation layer on, drawn with the fixed pipeline set's own passes.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "kit/build_path.h"
#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/framebuffer_storage.h"
#include "render/rdram_upload.h"
#include "render/post_effects.h"
#include "render/render_target.h"
#include "recording_rhi.h"
#include "vulkan_fixture.h"

namespace {

using namespace rhi;
using render::RenderTarget;

using UploadSet = render::FramebufferChangesReadDescriptorSet;

// Tests that fill textures on the CPU, run the renderer's passes over them on the device, and
// compare the bytes read back. The fixture shares one command worker: filledTexture() and
// recordReadback() only record onto its list, so they are called inside a CommandWorkerRun scope,
// and read() is called once that scope has closed. The buffers those copies use stay in `keep`
// until TearDown, and the pipelines behind the fixed passes stay in `fixedSet`.
class RenderPassesGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // worker would still be created after a failed device set-up.
    if (HasFatalFailure()) return;
    worker = std::make_unique<render::CommandWorker>(device.get(), "test", RenderCommandListType::DIRECT);
  }
  void TearDown() override {
    // Everything made from the device is released before the base class's TearDown runs. Left to
    // the member destructors, it would go only after that.
    keep.clear();
    fixedSet.reset();
    worker.reset();
    VulkanTest::TearDown();
  }

  // The fixed passes as the application builds them, multisampled at `samples`.
  render::FixedPasses fixedPasses(uint32_t samples) {
    // The set is held by the fixture while a test uses the returned passes. A second call replaces
    // it, so a test calls this once and reuses the result.
    fixedSet = std::make_unique<render::FixedPipelineSet>(false, false);
    fixedSet->createPipelines(renderInterface.get(), device.get());
    RenderMultisampling ms;
    ms.sampleCount = samples;
    fixedSet->createMultisamplePipelines(renderInterface.get(), device.get(), ms);
    return fixedSet->passes();
  }

  // A texture filled from `data` (4 bytes a texel) on the worker's list.
  std::unique_ptr<RenderTexture> filledTexture(uint32_t w, uint32_t h, RenderFormat format, const void* data) {
    auto texture = device->createTexture(rhi::texture2DSpec(w, h, format));
    // Four bytes a texel whatever the format, which fits both formats used here, RGBA8 and
    // R32_UINT: 320 x 240 takes 307200 bytes. A format of another texel size would need another
    // calculation.
    auto staging = device->createBuffer(RenderBufferSpec{uint64_t(w) * h * 4, RenderHeapType::UPLOAD, 0, false});
    std::memcpy(staging->mapMemory(), data, size_t(w) * h * 4);
    staging->unmapMemory();
    RenderCommandList* list = worker->commandList.get();
    // The texture is left in the COPY_DEST layout. This helper does not move it on to a layout
    // that shaders can read.
    const RenderTextureBarrier toCopy{texture.get(), RenderTextureLayout::COPY_DEST};
    list->insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(staging.get(), format, w, h, 1, w));
    // The copy is only recorded so far, so the staging buffer has to outlive this call and remain
    // until the list has run.
    keep.push_back(std::move(staging));
    return texture;
  }
  // Records the copy of an RGBA8 texture into a buffer that read() then maps.
  RenderBuffer* recordReadback(RenderTexture* texture, uint32_t w, uint32_t h,
                               RenderFormat format = RenderFormat::R8G8B8A8_UNORM) {
    // The returned pointer stays valid until TearDown even when `keep` grows, since the vector
    // moves the owning pointers and not the buffers.
    keep.push_back(device->createBuffer(RenderBufferSpec{uint64_t(w) * h * 4, RenderHeapType::READBACK, 0, false}));
    RenderCommandList* list = worker->commandList.get();
    // The texture stays in COPY_SOURCE afterwards, so a caller that draws into it again needs a
    // barrier first.
    const RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_SOURCE};
    list->insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(keep.back().get(), format, w, h, 1, w),
        RenderTextureCopyLocation::Subresource(texture));
    return keep.back().get();
  }
  // Copies the bytes out before unmapping, so the result does not depend on the buffer. The
  // recorded copy must have finished by then.
  static std::vector<uint8_t> read(RenderBuffer* buffer, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(buffer->mapMemory());
    std::vector<uint8_t> pixels(p, p + bytes);
    buffer->unmapMemory();
    return pixels;
  }

  std::unique_ptr<render::CommandWorker> worker;
  std::unique_ptr<render::FixedPipelineSet> fixedSet;
  std::vector<std::unique_ptr<RenderBuffer>> keep;
};

TEST_F(RenderPassesGpu, ClearColorIsOpaqueBlack) {
  RenderTarget target(0x80100000, RenderTarget::kColorUsage, {}, false);
  target.resize(worker.get(), 16, 8);
  RenderBuffer* readback;
  {
    // The readback pointer is declared outside this scope because the buffer may be mapped only
    // after the run has ended.
    render::CommandWorkerRun run(*worker);
    target.clearColor(worker.get());
    readback = recordReadback(target.getResolvedTexture(), 16, 8);
  }
  const std::vector<uint8_t> pixels = read(readback, 16 * 8 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i + 0], 0) << i / 4;
    ASSERT_EQ(pixels[i + 1], 0) << i / 4;
    ASSERT_EQ(pixels[i + 2], 0) << i / 4;
    ASSERT_EQ(pixels[i + 3], 255) << i / 4;
  }
}

// A 320 x 240 picture drawn at scale 3 into a 4x multisampled target,
// resolved and box-filtered back down by 3 must come out as it went in.
TEST_F(RenderPassesGpu, UploadResolveAndDownsampleGiveThePatternBack) {
  constexpr uint32_t w = 320, h = 240;
  std::vector<uint8_t> pattern(w * h * 4);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &pattern[(y * w + x) * 4];
      // Red rises with x and green with y, from 0 to 255: x = 160 gives 160 * 255 / 319 = 127.
      // Blue is a checkerboard of 16-pixel squares. A shifted, flipped or wrongly scaled result
      // therefore differs in some channel.
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = ((x / 16 + y / 16) & 1) ? 255 : 0;
      p[3] = 255;
    }
  }
  // One 32-bit word per pixel, matching the R32_UINT mask texture below. Each is 1, so the upload
  // covers the whole picture.
  const std::vector<uint32_t> allChanged(w * h, 1);
  render::FixedPasses passes = fixedPasses(4);

  for (bool hardwareResolve : {false, true}) {
    SCOPED_TRACE(hardwareResolve ? "hardware resolve" : "shader resolve");
    // The pipelines are built once, for four samples; the two rounds differ only in this flag of
    // the local copy.
    passes.hardwareResolve = hardwareResolve;
    RenderMultisampling ms;
    ms.sampleCount = 4;
    RenderTarget target(0x80200000, RenderTarget::kColorUsage, ms, false);
    // Three times 320 x 240, matching the scale and the downsample factor below, so the
    // downsampled picture is 320 x 240 again and can be compared byte for byte with the pattern.
    target.resize(worker.get(), 960, 720);
    target.resolutionScale = {3.0f, 3.0f};
    target.downsampleMultiplier = 3;
    // Declared before the run's scope so that its textures and descriptor set outlive the commands
    // that use them.
    render::RDRAMUpload upload;
    auto set = std::make_unique<UploadSet>(device.get());
    RenderBuffer* readback;
    {
      render::CommandWorkerRun run(*worker);
      upload.valueTexture = filledTexture(w, h, RenderFormat::R8G8B8A8_UNORM, pattern.data());
      upload.maskTexture = filledTexture(w, h, RenderFormat::R32_UINT, allChanged.data());
      set->descriptorSet->writeTexture(set->gColor, upload.valueTexture.get(), RenderTextureLayout::SHADER_READ);
      set->descriptorSet->writeTexture(set->gBoolean, upload.maskTexture.get(),
                                       RenderTextureLayout::SHADER_READ);
      // `set` is empty after this move, so both descriptor writes have to come before it.
      upload.readSet = std::move(set);
      target.clearColor(worker.get());
      target.applyRDRAMUpload(worker.get(), upload, w, h, 0, passes);
      target.downsample(worker.get(), passes);
      ASSERT_NE(target.downsampledTexture, nullptr);
      readback = recordReadback(target.downsampledTexture.get(), w, h);
    }
    const std::vector<uint8_t> pixels = read(readback, pattern.size());
    int differing = 0;
    // Counts channel values, not pixels, and tolerates a difference of up to 2 out of 255.
    for (size_t i = 0; i < pixels.size(); i++) differing += std::abs(int(pixels[i]) - int(pattern[i])) > 2 ? 1 : 0;
    EXPECT_EQ(differing, 0) << "first pixel " << int(pixels[0]) << "," << int(pixels[1]) << "," << int(pixels[2]);
  }
}


// The change compare on the set's own passes, into the pool's own images: the
// colour upload's RGBA value image also fills the depth slot, which the
// validation layer checks against every write the pass declares.
TEST_F(RenderPassesGpu, ComparedUploadCountsTheChangedPixels) {
  constexpr uint32_t w = 320, h = 240;
  const render::FixedPasses passes = fixedPasses(1);
  // The pool and the storage live across both frames, so the second upload is compared with the
  // first.
  render::RDRAMUploadPool pool;
  render::FramebufferStorage storage;
  std::vector<uint8_t> rows(w * h * 2, 0x35);
  uint32_t counts[2] = {};
  for (uint32_t frame = 0; frame < 2; frame++) {
    // The first pixel, the one at (1, 1) since 321 = 320 + 1, and the last, since 320 * 240 - 1 =
    // 76799. Only one of each pixel's two bytes changes.
    if (frame == 1)
      for (uint32_t p : {0u, 321u, 76799u}) rows[2 * p] = 0xF0;
    render::RDRAMUpload* upload = pool.acquire(worker.get(), false, w, h, false);
    ASSERT_NE(upload, nullptr);
    render::CommandWorkerRun run(*worker);
    counts[frame] = storage.uploadChanges(worker.get(), *upload, w, h, 2, 0, rows.data(), false, passes);
  }
  // Nothing was uploaded before the first frame, so all 76800 pixels count as changed.
  EXPECT_EQ(counts[0], w * h);
  EXPECT_EQ(counts[1], 3u);
}

// A 320 x 240 frame through the bloom chain and the VI output pass into a
// 640 x 360 image: pillarboxed at 80 pixels a side, the saturated red square
// in the middle glowing into its surroundings when bloom is on. Each filter
// with bloom matches its golden picture; the actual one is written beside
// the build on failure.
TEST_F(RenderPassesGpu, VideoOutputIsPillarboxedWithBloomForEveryFilter) {
  constexpr uint32_t fw = 320, fh = 240, ow = 640, oh = 360;
  const render::FixedPasses passes = fixedPasses(1);
  std::vector<uint8_t> frameColor(fw * fh * 4);
  for (uint32_t y = 0; y < fh; y++)
    for (uint32_t x = 0; x < fw; x++) {
      uint8_t* p = &frameColor[(y * fw + x) * 4];
      // Odd edges land mid-pixel at the output scale of 1.5, where the filters differ.
      const bool square = x >= 121 && x < 201 && y >= 91 && y < 151;
      p[0] = square ? 255 : 100, p[1] = square ? 0 : 50, p[2] = square ? 0 : 25, p[3] = 255;
    }
  auto output = device->createTexture(rhi::texture2DSpec(ow, oh, RenderFormat::B8G8R8A8_UNORM,
                                                          RenderTextureFlag::RENDER_TARGET));
  const RenderTexture* attachments[] = {output.get()};
  RenderFramebufferSpec framebufferSpec;
  framebufferSpec.colorAttachments = attachments;
  framebufferSpec.colorAttachmentsCount = 1;
  auto framebuffer = device->createFramebuffer(framebufferSpec);
  recording_rhi::SizedSwapChain swapChain(ow, oh);

  render::VIRegisters registers;
  registers.status = 2;
  registers.width = fw;
  registers.vStart = (37u << 16) | 511u;
  registers.yScale = 0x400;
  // The column checks below rest on this size: 360 / 240 scales by 1.5, the image becomes 480
  // wide, and (640 - 480) / 2 leaves 80 columns a side.
  ASSERT_EQ(registers.outputSize(), (render::VIRegisters::Size{fw, fh}));

  struct Case {
    render::UserConfiguration::Filtering filtering;
    int32_t bloomMode;
    const char* golden;  // none: checked by its pixels alone
  };
  using Filtering = render::UserConfiguration::Filtering;
  // The case without bloom must come last, because it compares its halo with the one the earlier
  // cases stored.
  const Case cases[] = {{Filtering::Nearest, 1, "vi_output_nearest"},
                        {Filtering::Linear, 1, "vi_output_linear"},
                        {Filtering::AntiAliasedPixelScaling, 1, "vi_output_pixel_scaling"},
                        {Filtering::Linear, 0, nullptr}};
  int haloWithBloom = 0;
  std::unique_ptr<RenderTexture> frame;
  {
    render::CommandWorkerRun run(*worker);
    frame = filledTexture(fw, fh, RenderFormat::R8G8B8A8_UNORM, frameColor.data());
  }
  render::PostEffects effects;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << int(c.filtering) << " bloom " << c.bloomMode);
    render::setBloomMode(c.bloomMode);
    render::VideoOutputParams params;
    params.device = device.get();
    params.commandList = worker->commandList.get();
    params.frameTexture = frame.get();
    params.swapChain = &swapChain;
    params.passes = &passes;
    params.textureWidth = fw;
    params.textureHeight = fh;
    params.filtering = c.filtering;
    params.viRegisters = registers;
    RenderBuffer* readback;
    {
      render::CommandWorkerRun run(*worker);
      RenderCommandList* list = worker->commandList.get();
      effects.applyBloom(params);
      // From the second case on, the previous readback has left the output in COPY_SOURCE, so it
      // must become a colour target again. The frame must be readable by the output pass.
      const RenderTextureBarrier barriers[] = {{output.get(), RenderTextureLayout::COLOR_WRITE},
                                               {frame.get(), RenderTextureLayout::SHADER_READ}};
      list->insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
      list->bindFramebuffer(framebuffer.get());
      // Wipes the previous case's picture and gives the black that the side bars are checked
      // against.
      list->clearColorAttachment(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
      effects.drawVideoOutput(params);
      readback = recordReadback(output.get(), ow, oh, RenderFormat::B8G8R8A8_UNORM);
    }
    std::vector<uint8_t> pixels = read(readback, ow * oh * 4);
    // Red is byte 2 in BGRA order. The lambda reads `pixels` by reference, so it holds only until
    // the channels are swapped below.
    auto red = [&](uint32_t x, uint32_t y) { return int(pixels[(y * ow + x) * 4 + 2]); };
    // The image spans columns 80 to 559. The background's red is 100, so a value above 90 shows
    // image rather than bar.
    for (uint32_t y : {0u, 180u, 359u}) {
      EXPECT_EQ(red(79, y), 0) << "left bar, row " << y;
      EXPECT_EQ(red(560, y), 0) << "right bar, row " << y;
      EXPECT_GT(red(80, y), 90) << "first image column, row " << y;
      EXPECT_GT(red(559, y), 90) << "last image column, row " << y;
    }
    // Maps back to source pixel ((320 - 80) / 1.5, 180 / 1.5) = (160, 120), well inside the
    // square.
    EXPECT_EQ(red(320, 180), 255) << "the square's middle";
    // Just left of the square (source x 118): the glow lands there only with bloom.
    const int halo = red(80 + 177, 180);
    if (c.bloomMode == 0) {
      EXPECT_NEAR(halo, 100, 1);
      EXPECT_GT(haloWithBloom, halo + 10) << "bloom makes the square glow";
    } else {
      // Keeps the strongest halo among the bloom cases.
      haloWithBloom = std::max(haloWithBloom, halo);
    }
    if (c.golden == nullptr) continue;
    for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);  // to RGBA
    const std::filesystem::path golden = kit::build_path(RHI_TEST_SOURCE_DIR) / "golden" / (std::string(c.golden) + ".png");
    const std::filesystem::path actual = kit::build_path(RHI_TEST_BINARY_DIR) / (std::string(c.golden) + ".actual.png");
    int w = 0, h = 0, channels = 0;
    // Asking for four channels gives four bytes a pixel whatever the file stores, as the
    // comparison needs.
    stbi_uc* expected = stbi_load(golden.c_str(), &w, &h, &channels, 4);
    // Stays -1 when the golden picture cannot be loaded or has another size, so either one fails
    // the test and writes the actual picture.
    int differing = -1;
    if (expected != nullptr && w == int(ow) && h == int(oh)) {
      differing = 0;
      for (size_t i = 0; i < pixels.size(); i++) differing += std::abs(int(pixels[i]) - int(expected[i])) > 2 ? 1 : 0;
    }
    stbi_image_free(expected);
    if (differing != 0) stbi_write_png(actual.c_str(), ow, oh, 4, pixels.data(), ow * 4);
    EXPECT_EQ(differing, 0) << "the picture differs from " << golden << " (-1: none there); the actual one is at "
                            << actual;
  }
  // The bloom mode is set outside any object of this test, so it would otherwise carry over into
  // later tests.
  render::setBloomMode(0);
}

}  // namespace
