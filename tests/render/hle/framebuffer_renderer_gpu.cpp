// The framebuffer renderer on lavapipe with the real uber pipelines: a pair
// of a fill clear and shaded rectangles drawn 16:9 from a 4:3 game, one of
// them anchored to the left edge. The picture is checked by its pixels and
// against a golden; the actual one is written beside the build on failure.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/framebuffer_renderer.h"
#include "render/render_target_table.h"
#include "render/sampler_set.h"
#include "render/uber_shader_set.h"
#include "vulkan_fixture.h"

namespace {
using namespace rhi;
using render::DrawCall;
using render::SubpixelRect;

SubpixelRect pixels(int left, int top, int right, int bottom) {
  return SubpixelRect::fromCorners(left * 4, top * 4, right * 4, bottom * 4);
}

// Both combiner cycles give the shade colour and alpha: (0 - 0) x 0 + shade.
constexpr std::uint32_t kShadeCcL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr std::uint32_t kShadeCcH =
    (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (4u << 15) | (7u << 12) | (4u << 9) | (4u << 6) | (7u << 3) | 4u;
// A rectangle, smooth shading, no snapping to native pixels.
constexpr std::uint32_t kRectFlags = 1u | (1u << 3) | (1u << 27);
constexpr std::uint32_t kFillMode = 3u << 20;

constexpr std::uint32_t kWidth = 128, kHeight = 72;

class FramebufferRendererGpu : public rhi_test::VulkanTest {
 protected:
  void TearDown() override {
    owned.clear();
    VulkanTest::TearDown();
  }
  RenderBuffer* upload(const void* data, std::uint64_t bytes, RenderBufferFlags flags) {
    const std::uint64_t size = std::max<std::uint64_t>(bytes, 256);
    owned.push_back(device->createBuffer(RenderBufferSpec{size, RenderHeapType::UPLOAD, flags, false}));
    void* p = owned.back()->mapMemory();
    std::memset(p, 0, size);
    if (data != nullptr) std::memcpy(p, data, bytes);
    owned.back()->unmapMemory();
    return owned.back().get();
  }
  std::vector<std::unique_ptr<RenderBuffer>> owned;
};

TEST_F(FramebufferRendererGpu, AFillClearAndShadedRectanglesLandWhereThePlacementPutsThem) {
  render::FixedPipelineSet fixed(false, false);
  render::createSamplerSet(device.get(), fixed.linearSamplers, RenderFilter::LINEAR, false);
  render::createSamplerSet(device.get(), fixed.nearestSamplers, RenderFilter::NEAREST, false);
  const render::RasterFixedResources resources{&fixed.linearSamplers, &fixed.nearestSamplers, false};
  render::UberShaderSet uber(device.get(), RenderShaderFormat::SPIRV, {}, resources, 2);
  uber.waitForPipelines();
  render::CommandWorker worker(device.get(), render::kWorkloadGraphicsWorker, render::kDirectCommandList);

  render::RenderTarget color(0x100000, 1, {}, false), depth(0x200000, 2, {}, false);
  color.setupColor(&worker, kWidth, kHeight);
  depth.setupDepth(&worker, kWidth, kHeight);
  render::RenderFramebufferCache framebuffers(device.get());
  render::FramebufferCacheKey key;
  key.color = {0x100000, 320, 2, 1};
  key.depth = {0x200000, 320, 2, 2};
  const render::RenderFramebufferCache::Entry& entry = framebuffers.getFramebuffer(key, &color, &depth);

  // The workload: one pair, one projection of rectangles.
  render::Workload workload;
  workload.framebufferPairs.resize(1);
  workload.framebufferPairCount = 1;
  render::FramebufferPair& pair = workload.framebufferPairs[0];
  pair.colorSiz = 2;
  pair.scissorRect = pixels(0, 0, 320, 240);
  pair.projections.resize(1);
  pair.projectionCount = 1;
  render::Projection& projection = pair.projections[0];
  projection.kind = render::Projection::Rectangle;
  projection.scissorRect = pair.scissorRect;
  std::vector<float> positions, texcoords, colors;
  std::vector<render::RenderParams> keys;
  auto add = [&](DrawCall call, const float rgba[4]) {
    call.callIndex = std::uint32_t(keys.size());
    call.scissorRect = pixels(0, 0, 320, 240);
    if (call.rectLeftOrigin < render::kNoOrigin) {
      // Its scissor is anchored to both edges, as the extended commands
      // anchor a HUD element's; else it would be narrowed around the centre.
      call.scissorLeftOrigin = 0;
      call.scissorRightOrigin = 1024;
    }
    call.vertexStart = std::uint32_t(positions.size() / 4);
    call.triangleCount = 2;
    if (call.otherModeH != kFillMode) call.renderParams = {kShadeCcL, kShadeCcH, 0, 0, kRectFlags};
    keys.push_back(call.renderParams);
    // A unit quad in clip space, clockwise on screen; the draw's transform places it.
    const float corners[6][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (const auto& k : corners) {
      positions.insert(positions.end(), {k[0], k[1], 0.5f, 1.0f});
      texcoords.insert(texcoords.end(), {0.0f, 0.0f});
      colors.insert(colors.end(), rgba, rgba + 4);
    }
    projection.drawCalls.push_back(call);
    projection.drawCallCount++;
  };
  const float none[4] = {0, 0, 0, 0}, red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  DrawCall fill;
  fill.otherModeH = kFillMode;
  fill.fillColor = 0x0021;  // 5551: blue 16 of 31, opaque
  fill.rect = pixels(0, 0, 320, 240);
  add(fill, none);
  DrawCall centre;
  centre.rect = pixels(140, 100, 180, 140);  // narrowed around the native centre
  add(centre, red);
  DrawCall anchored;
  anchored.rect = pixels(0, 0, 40, 40);
  anchored.rectLeftOrigin = anchored.rectRightOrigin = 0;  // stays at the left edge
  add(anchored, green);

  std::vector<render::RDPParams> rdp(keys.size(), render::RDPParams{});
  render::RDPTile rdpTile{};
  render::GPUTile gpuTile{};
  render::FramebufferRenderer::DrawBuffers buffers;
  buffers.rdpPositions = upload(positions.data(), positions.size() * 4, RenderBufferFlag::VERTEX);
  buffers.rdpTexcoords = upload(texcoords.data(), texcoords.size() * 4, RenderBufferFlag::VERTEX);
  buffers.rdpColors = upload(colors.data(), colors.size() * 4, RenderBufferFlag::VERTEX);
  buffers.rdpVertexCount = std::uint32_t(positions.size() / 4);
  buffers.rdpParams = upload(rdp.data(), rdp.size() * sizeof(render::RDPParams), RenderBufferFlag::STORAGE);
  buffers.rdpTiles = upload(&rdpTile, sizeof(rdpTile), RenderBufferFlag::STORAGE);
  buffers.gpuTiles = upload(&gpuTile, sizeof(gpuTile), RenderBufferFlag::STORAGE);
  buffers.renderParams = upload(keys.data(), keys.size() * sizeof(render::RenderParams), RenderBufferFlag::STORAGE);

  render::FramebufferRenderer renderer(device.get(), &fixed);
  render::FramebufferRenderer::PairDescription d;
  d.worker = &worker;
  d.targets = render::FramebufferRenderer::PairTargets::of(entry);
  d.workload = &workload;
  d.buffers = &buffers;
  d.nativeWidth = 320;
  d.nativeHeight = 240;
  d.targetWidth = kWidth;
  d.targetHeight = kHeight;
  d.resolutionScale[0] = float(kWidth) / 320.0f;
  d.resolutionScale[1] = float(kHeight) / 240.0f;
  d.nativeAspect = 4.0f / 3.0f;
  d.targetAspect = 16.0f / 9.0f;
  d.originWeight = 1.0f;
  d.uberShaders = &uber;

  std::unique_ptr<RenderBuffer> readback =
      device->createBuffer(RenderBufferSpec{kWidth * kHeight * 4, RenderHeapType::READBACK, 0, false});
  renderer.beginWorkload(&worker, false, 1.0f, {});
  renderer.addFramebufferPair(d);
  {
    render::CommandWorkerRun run(worker);
    renderer.updateParameterBuffers(&worker, buffers);
    renderer.uploadBuffers(&worker, {}, nullptr, {});
    renderer.drawFramebufferPair(&worker, 0);
    RenderCommandList* list = run.list();
    const RenderTextureBarrier toCopy{color.texture.get(), RenderTextureLayout::COPY_SOURCE};
    list->insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(readback.get(), color.format, kWidth, kHeight, 1, kWidth),
        RenderTextureCopyLocation::Subresource(color.texture.get()));
    renderer.waitForUploads();
  }
  std::vector<std::uint8_t> picture(kWidth * kHeight * 4);
  std::memcpy(picture.data(), readback->mapMemory(), picture.size());
  readback->unmapMemory();

  auto at = [&](int x, int y) {
    const std::uint8_t* p = &picture[(y * kWidth + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const int blue = (16 << 3) | (16 >> 2);
  EXPECT_EQ(at(100, 60), (std::array<int, 3>{0, 0, blue})) << "the clear fills the wide target";
  EXPECT_EQ(at(1, 60), (std::array<int, 3>{0, 0, blue})) << "even its margins";
  EXPECT_EQ(at(64, 36), (std::array<int, 3>{255, 0, 0})) << "the centred rectangle";
  EXPECT_EQ(at(55, 36), (std::array<int, 3>{0, 0, blue})) << "narrowed: 145..175 native, 58..70 here";
  EXPECT_EQ(at(2, 5), (std::array<int, 3>{0, 255, 0})) << "the anchored rectangle keeps the left edge";
  EXPECT_EQ(at(14, 5), (std::array<int, 3>{0, 0, blue})) << "and is narrowed from it";

  const std::filesystem::path golden = std::filesystem::path(RHI_TEST_SOURCE_DIR) / "golden" / "pair_rectangles_16x9.png";
  const std::filesystem::path actual = std::filesystem::path(RHI_TEST_BINARY_DIR) / "pair_rectangles_16x9.actual.png";
  int w = 0, h = 0, channels = 0;
  stbi_uc* expected = stbi_load(golden.c_str(), &w, &h, &channels, 4);
  int differing = -1;
  if (expected != nullptr && w == int(kWidth) && h == int(kHeight)) {
    differing = 0;
    for (std::size_t i = 0; i < picture.size(); i++) differing += std::abs(int(picture[i]) - int(expected[i])) > 2;
  }
  stbi_image_free(expected);
  if (differing != 0) stbi_write_png(actual.c_str(), kWidth, kHeight, 4, picture.data(), kWidth * 4);
  EXPECT_EQ(differing, 0) << "the picture differs from " << golden << " (-1: none there); the actual one is at " << actual;
}

}  // namespace
