// The framebuffer renderer on lavapipe with the real uber pipelines: a pair
// of a fill clear and shaded rectangles drawn 16:9 from a 4:3 game, one of
// them anchored to the left edge. The picture is checked by its pixels and
// against a golden; the actual one is written beside the build on failure.
// Vertex depth tests run through the real compute pass against the depth
// that earlier draws of the pair wrote.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/build_path.h"
#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/framebuffer_renderer.h"
#include "render/render_target_table.h"
#include "render/sampler_set.h"
#include "render/texture_cache.h"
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

// One pair of one projection of rectangles, with its draw data.
struct Scene {
  render::Workload workload;
  std::vector<float> positions, texcoords, colors;
  std::vector<render::RenderParams> keys;
  std::vector<render::DrawCallTile> tiles;
  std::vector<render::RDPTile> rdpTiles;
  // What the RSP passes would have written: native-pixel positions, and colours.
  std::vector<float> rspPositions, rspTexcoords, rspColors;
  std::vector<std::uint32_t> faceIndices;
  // Indices the vertex depth tests write; read back after drawing.
  std::uint32_t testZIndexCount = 0;
  std::vector<std::uint32_t> testZOutput;
  bool clearDepthFirst = false;  // the depth target starts at 1.0

  std::uint32_t addRspVertex(float x, float y, float z, const float rgba[4]) {
    rspPositions.insert(rspPositions.end(), {x, y, z, 1.0f});
    rspTexcoords.insert(rspTexcoords.end(), {0.0f, 0.0f});
    rspColors.insert(rspColors.end(), rgba, rgba + 4);
    return std::uint32_t(rspPositions.size() / 4 - 1);
  }
  // A quad of RSP vertices in native pixels as one more draw of projection p.
  void addRspQuad(std::uint32_t p, float left, float top, float right, float bottom, const float rgba[4],
                  float z = 0.5f, std::uint32_t omL = 0) {
    render::Projection& projection = workload.framebufferPairs[0].projections[p];
    DrawCall call;
    call.callIndex = std::uint32_t(keys.size());
    call.scissorRect = pixels(0, 0, 320, 240);
    call.faceIndicesStart = std::uint32_t(faceIndices.size());
    call.triangleCount = 2;
    call.renderParams = {kShadeCcL, kShadeCcH, omL, 0, kRectFlags & ~1u};
    keys.push_back(call.renderParams);
    const float corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    const std::uint32_t first = std::uint32_t(rspPositions.size() / 4);
    for (const auto& k : corners) addRspVertex(k[0], k[1], z, rgba);
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) faceIndices.push_back(first + i);
    projection.drawCalls.push_back(call);
    projection.drawCallCount++;
  }
  // A fill clear of the whole native frame: 5551 blue 16 of 31, opaque.
  void addBlueClear() {
    DrawCall fill;
    fill.otherModeH = kFillMode;
    fill.fillColor = 0x0021;
    fill.rect = pixels(0, 0, 320, 240);
    const float none[4] = {0, 0, 0, 0};
    add(fill, none);
  }
  // Opens (mode 1, testing the vertex probe) or closes (mode 2) a vertex
  // depth-test group in projection p. The opening marker's own triangle
  // comes first in the face indices; the group's draws follow it.
  void addTestZMarker(std::uint32_t p, std::uint8_t mode, std::uint32_t probe = 0) {
    render::Projection& projection = workload.framebufferPairs[0].projections[p];
    DrawCall call;
    call.callIndex = std::uint32_t(keys.size());
    call.scissorRect = pixels(0, 0, 320, 240);
    call.faceIndicesStart = std::uint32_t(faceIndices.size());
    call.vertexTestMode = mode;
    call.vertexTestIndex = probe;
    call.renderParams = {kShadeCcL, kShadeCcH, 0, 0, kRectFlags & ~1u};
    keys.push_back(call.renderParams);
    if (mode == 1) faceIndices.insert(faceIndices.end(), {probe, probe, probe});
    projection.drawCalls.push_back(call);
    projection.drawCallCount++;
  }
  // A perspective projection over the whole native frame at transform t.
  void addViewport(std::uint32_t t, std::uint16_t origin) {
    if (workload.viewports.size() <= t) {
      workload.viewports.resize(t + 1);
      workload.clipRatios.resize(4 * (t + 1));
      workload.viewportOrigins.resize(t + 1);
    }
    workload.viewports[t] = {{160, 120, 0.5f}, {160, 120, 0.5f}};
    const std::int16_t ratios[4] = {1, 1, -1, -1};
    for (int i = 0; i < 4; i++) workload.clipRatios[4 * t + i] = ratios[i];
    workload.viewportOrigins[t] = origin;
    render::FramebufferPair& pair = workload.framebufferPairs[0];
    pair.projections.resize(pair.projectionCount + 1);
    render::Projection& projection = pair.projections[pair.projectionCount++];
    projection.kind = render::Projection::Perspective;
    projection.transformIndex = t;
    projection.scissorRect = pair.scissorRect;
  }

  Scene() {
    workload.framebufferPairs.resize(1);
    workload.framebufferPairCount = 1;
    render::FramebufferPair& pair = workload.framebufferPairs[0];
    pair.colorSiz = 2;
    pair.scissorRect = pixels(0, 0, 320, 240);
    pair.projections.resize(1);
    pair.projectionCount = 1;
    pair.projections[0].kind = render::Projection::Rectangle;
    pair.projections[0].scissorRect = pair.scissorRect;
  }
  // uv: the texture coordinates at the top-left and bottom-right corners.
  void add(DrawCall call, const float rgba[4], const float uv[4] = nullptr) {
    render::Projection& projection = workload.framebufferPairs[0].projections[0];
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
    if (call.otherModeH != kFillMode && call.renderParams.ccL == 0)
      call.renderParams = {kShadeCcL, kShadeCcH, 0, 0, kRectFlags};
    keys.push_back(call.renderParams);
    // A unit quad in clip space, clockwise on screen; the draw's transform places it.
    const float corners[6][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (const auto& k : corners) {
      positions.insert(positions.end(), {k[0], k[1], 0.5f, 1.0f});
      const float u = uv != nullptr ? (k[0] < 0 ? uv[0] : uv[2]) : 0.0f;
      const float v = uv != nullptr ? (k[1] > 0 ? uv[1] : uv[3]) : 0.0f;
      texcoords.insert(texcoords.end(), {u, v});
      colors.insert(colors.end(), rgba, rgba + 4);
    }
    projection.drawCalls.push_back(call);
    projection.drawCallCount++;
  }
};

class FramebufferRendererGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    fixed = std::make_unique<render::FixedPipelineSet>(false, false);
    render::createSamplerSet(device.get(), fixed->linearSamplers, RenderFilter::LINEAR, false);
    render::createSamplerSet(device.get(), fixed->nearestSamplers, RenderFilter::NEAREST, false);
    const render::RasterFixedResources resources{&fixed->linearSamplers, &fixed->nearestSamplers, false};
    uber = std::make_unique<render::UberShaderSet>(device.get(), RenderShaderFormat::SPIRV, rhi::RenderMultisampling{},
                                                   resources, 2);
    uber->waitForPipelines();
    worker = std::make_unique<render::CommandWorker>(device.get(), render::kWorkloadGraphicsWorker,
                                                     render::kDirectCommandList);
    copyWorker = std::make_unique<render::CommandWorker>(device.get(), render::kTextureCopyWorker,
                                                         render::kCopyCommandList);
    cache = std::make_unique<render::TextureCache>(worker.get(), copyWorker.get(), 1, render::TextureDecodePass{});
    framebuffers = std::make_unique<render::RenderFramebufferCache>(device.get());
    renderer = std::make_unique<render::FramebufferRenderer>(device.get(), fixed.get());
  }
  void TearDown() override {
    renderer.reset();
    framebuffers.reset();
    targets.clear();
    cache.reset();
    copyWorker.reset();
    worker.reset();
    uber.reset();
    fixed.reset();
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
  // A colour and a depth target of the output size, with their framebuffers.
  render::RenderFramebufferCache::Entry& makeTargets(std::uint32_t address) {
    targets.push_back(std::make_unique<render::RenderTarget>(address, 1, rhi::RenderMultisampling{}, false));
    render::RenderTarget* color = targets.back().get();
    targets.push_back(std::make_unique<render::RenderTarget>(address + 0x100000, 2, rhi::RenderMultisampling{}, false));
    render::RenderTarget* depth = targets.back().get();
    color->setupColor(worker.get(), kWidth, kHeight);
    depth->setupDepth(worker.get(), kWidth, kHeight);
    render::FramebufferCacheKey key;
    key.color = {address, 320, 2, 1};
    key.depth = {address + 0x100000, 320, 2, 2};
    return framebuffers->getFramebuffer(key, color, depth);
  }

  // Draws the scene's pair as the workload stage would, 16:9 from 4:3 with
  // the origin weight 1, and reads the colour target back (RGBA8).
  std::vector<std::uint8_t> drawScene(Scene& scene, const render::RenderFramebufferCache::Entry& entry,
                                      const render::FramebufferRenderer::TileCopyTextures& tileCopies = {}) {
    std::vector<render::RDPParams> rdp(scene.keys.size(), render::RDPParams{});
    std::vector<render::RDPTile> rdpTiles = scene.rdpTiles;
    std::vector<render::GPUTile> gpuTiles(std::max<std::size_t>(scene.tiles.size(), 1));
    if (rdpTiles.empty()) rdpTiles.resize(1);
    render::FramebufferRenderer::DrawBuffers buffers;
    buffers.rdpPositions = upload(scene.positions.data(), scene.positions.size() * 4, RenderBufferFlag::VERTEX);
    buffers.rdpTexcoords = upload(scene.texcoords.data(), scene.texcoords.size() * 4, RenderBufferFlag::VERTEX);
    buffers.rdpColors = upload(scene.colors.data(), scene.colors.size() * 4, RenderBufferFlag::VERTEX);
    buffers.rdpVertexCount = std::uint32_t(scene.positions.size() / 4);
    if (!scene.rspPositions.empty()) {
      const RenderBufferFlags vertex = RenderBufferFlag::VERTEX | RenderBufferFlag::STORAGE;
      buffers.rspPositions = upload(scene.rspPositions.data(), scene.rspPositions.size() * 4, vertex);
      buffers.rspTexcoords = upload(scene.rspTexcoords.data(), scene.rspTexcoords.size() * 4, vertex);
      buffers.rspColors = upload(scene.rspColors.data(), scene.rspColors.size() * 4, vertex);
      buffers.rspVertexCount = std::uint32_t(scene.rspPositions.size() / 4);
      buffers.faceIndices = upload(scene.faceIndices.data(), scene.faceIndices.size() * 4,
                                   RenderBufferFlag::INDEX | RenderBufferFlag::STORAGE);
      buffers.faceIndexBytes = scene.faceIndices.size() * 4;
    }
    std::unique_ptr<RenderBuffer> testZIndices, testZReadback;
    if (scene.testZIndexCount != 0) {
      const std::uint64_t bytes = std::max<std::uint64_t>(256, scene.testZIndexCount * 4);
      testZIndices = device->createBuffer(RenderBufferSpec{
          bytes, RenderHeapType::DEFAULT,
          RenderBufferFlag::INDEX | RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS, false});
      testZReadback = device->createBuffer(RenderBufferSpec{bytes, RenderHeapType::READBACK, 0, false});
      buffers.testZIndices = testZIndices.get();
      buffers.testZIndexBytes = scene.testZIndexCount * 4;
    }
    buffers.rdpParams = upload(rdp.data(), rdp.size() * sizeof(render::RDPParams), RenderBufferFlag::STORAGE);
    buffers.rdpTiles = upload(rdpTiles.data(), rdpTiles.size() * sizeof(render::RDPTile), RenderBufferFlag::STORAGE);
    buffers.renderParams =
        upload(scene.keys.data(), scene.keys.size() * sizeof(render::RenderParams), RenderBufferFlag::STORAGE);

    render::FramebufferRenderer::PairDescription d;
    d.worker = worker.get();
    d.targets = render::FramebufferRenderer::PairTargets::of(entry);
    d.workload = &scene.workload;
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
    d.uberShaders = uber.get();

    std::unique_ptr<RenderBuffer> readback =
        device->createBuffer(RenderBufferSpec{kWidth * kHeight * 4, RenderHeapType::READBACK, 0, false});
    cache->holdTextureDeletion();
    renderer->beginWorkload(worker.get(), false, 1.0f, {});
    renderer->addFramebufferPair(d);
    renderer->copyTextureCacheState(*cache);
    renderer->assignTileTextures(scene.tiles.data(), std::uint32_t(scene.tiles.size()), gpuTiles.data(), tileCopies,
                                 *cache, 0);
    buffers.gpuTiles = upload(gpuTiles.data(), gpuTiles.size() * sizeof(render::GPUTile), RenderBufferFlag::STORAGE);
    {
      render::CommandWorkerRun run(*worker);
      renderer->updateParameterBuffers(worker.get(), buffers);
      renderer->uploadBuffers(worker.get(), {}, nullptr, {});
      if (scene.clearDepthFirst) entry.depthTarget->clearDepth(worker.get());
      renderer->drawFramebufferPair(worker.get(), 0);
      RenderCommandList* list = run.list();
      if (testZIndices != nullptr) {
        const RenderBufferBarrier toCopy{testZIndices.get(), RenderBufferAccess::READ};
        list->insertBarriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list->copyWholeBuffer(testZReadback.get(), testZIndices.get());
      }
      rhi::RenderTexture* color = entry.colorTarget->texture.get();
      const RenderTextureBarrier toCopy{color, RenderTextureLayout::COPY_SOURCE};
      list->insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
      list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), entry.colorTarget->format,
                                                                         kWidth, kHeight, 1, kWidth),
                              RenderTextureCopyLocation::Subresource(color));
      renderer->waitForUploads();
    }
    cache->releaseTextureDeletion();
    renderer->advanceFrameCounter();
    std::vector<std::uint8_t> picture(kWidth * kHeight * 4);
    std::memcpy(picture.data(), readback->mapMemory(), picture.size());
    readback->unmapMemory();
    if (testZReadback != nullptr) {
      scene.testZOutput.resize(scene.testZIndexCount);
      std::memcpy(scene.testZOutput.data(), testZReadback->mapMemory(), scene.testZIndexCount * 4);
      testZReadback->unmapMemory();
    }
    return picture;
  }

  // Fill clear, a centred red rectangle and a green one anchored left.
  static void sceneA(Scene& scene) {
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    scene.addBlueClear();
    DrawCall centre;
    centre.rect = pixels(140, 100, 180, 140);  // narrowed around the native centre
    scene.add(centre, red);
    DrawCall anchored;
    anchored.rect = pixels(0, 0, 40, 40);
    anchored.rectLeftOrigin = anchored.rectRightOrigin = 0;  // stays at the left edge
    scene.add(anchored, green);
  }

  std::unique_ptr<render::FixedPipelineSet> fixed;
  std::unique_ptr<render::UberShaderSet> uber;
  std::unique_ptr<render::CommandWorker> worker, copyWorker;
  std::unique_ptr<render::TextureCache> cache;
  std::unique_ptr<render::RenderFramebufferCache> framebuffers;
  std::vector<std::unique_ptr<render::RenderTarget>> targets;
  std::unique_ptr<render::FramebufferRenderer> renderer;
  std::vector<std::unique_ptr<RenderBuffer>> owned;
};

std::array<int, 3> rgbAt(const std::vector<std::uint8_t>& picture, int x, int y) {
  const std::uint8_t* p = &picture[(y * kWidth + x) * 4];
  return {p[0], p[1], p[2]};
}

// The blue clear as read back (16 of 31 widened to 8 bits), and the shaded colours.
const std::array<int, 3> kBlue{0, 0, (16 << 3) | (16 >> 2)}, kRed{255, 0, 0}, kGreen{0, 255, 0};

TEST_F(FramebufferRendererGpu, AFillClearAndShadedRectanglesLandWhereThePlacementPutsThem) {
  Scene scene;
  sceneA(scene);
  const std::vector<std::uint8_t> picture = drawScene(scene, makeTargets(0x100000));

  auto at = [&](int x, int y) { return rgbAt(picture, x, y); };
  const int blue = (16 << 3) | (16 >> 2);
  EXPECT_EQ(at(100, 60), (std::array<int, 3>{0, 0, blue})) << "the clear fills the wide target";
  EXPECT_EQ(at(1, 60), (std::array<int, 3>{0, 0, blue})) << "even its margins";
  EXPECT_EQ(at(64, 36), (std::array<int, 3>{255, 0, 0})) << "the centred rectangle";
  EXPECT_EQ(at(55, 36), (std::array<int, 3>{0, 0, blue})) << "narrowed: 145..175 native, 58..70 here";
  EXPECT_EQ(at(2, 5), (std::array<int, 3>{0, 255, 0})) << "the anchored rectangle keeps the left edge";
  EXPECT_EQ(at(14, 5), (std::array<int, 3>{0, 0, blue})) << "and is narrowed from it";

  const std::filesystem::path golden = kit::build_path(RHI_TEST_SOURCE_DIR) / "golden" / "pair_rectangles_16x9.png";
  const std::filesystem::path actual = kit::build_path(RHI_TEST_BINARY_DIR) / "pair_rectangles_16x9.actual.png";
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

TEST_F(FramebufferRendererGpu, APairDrawnAsATileCopyShowsItsPictureInTheNextPair) {
  Scene first;
  sceneA(first);
  render::RenderFramebufferCache::Entry& a = makeTargets(0x100000);
  const std::vector<std::uint8_t> pictureA = drawScene(first, a);

  // B: one rectangle over the whole frame that samples A's target as a tile
  // copy of 320 x 240 texels, point sampled, texel 0 straight to the output.
  render::FramebufferRenderer::TileCopyTexture copy;
  copy.texture = a.colorTarget->texture.get();
  copy.width = copy.textureWidth = kWidth;
  copy.height = copy.textureHeight = kHeight;
  const render::FramebufferRenderer::TileCopyTextures lookup{
      [](void* context, std::uint64_t id) {
        return id == 42 ? static_cast<const render::FramebufferRenderer::TileCopyTexture*>(context) : nullptr;
      },
      &copy};
  Scene second;
  render::DrawCallTile tile;
  tile.valid = 1;
  tile.fromTileCopy = 1;
  tile.hash = 42;
  tile.tileCopyWidth = 320;
  tile.tileCopyHeight = 240;
  second.tiles.push_back(tile);
  render::RDPTile rdpTile{};
  rdpTile.shifts = rdpTile.shiftt = 1.0f;
  rdpTile.stride = 64;
  second.rdpTiles.push_back(rdpTile);
  DrawCall textured;
  textured.rect = pixels(0, 0, 320, 240);
  textured.tileIndex = 0;
  textured.tileCount = 1;
  // Texel 0 in both cycles, colour and alpha; the draw reads texel 0.
  constexpr std::uint32_t kTexelCcL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
  constexpr std::uint32_t kTexelCcH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) |
                                      (1u << 9) | (1u << 6) | (7u << 3) | 1u;
  textured.renderParams = {kTexelCcL, kTexelCcH, 0, 0, kRectFlags | (1u << 17)};
  // Draws sit half a pixel right of and below their edges, as the RDP's
  // pixel centres do: the coordinates start half a target texel in so that
  // each pixel samples the middle of its texel.
  const float white[4] = {1, 1, 1, 1};
  const float uv[4] = {0.5f / 0.4f, 0.5f / 0.3f, 320.0f + 0.5f / 0.4f, 240.0f + 0.5f / 0.3f};
  second.add(textured, white, uv);
  const std::vector<std::uint8_t> pictureB = drawScene(second, makeTargets(0x400000), lookup);

  int differing = 0;
  for (int y = 0; y < int(kHeight); y++)
    for (int x = 0; x < int(kWidth); x++)
      for (int ch = 0; ch < 3; ch++)
        if (std::abs(int(pictureA[(y * kWidth + x) * 4 + ch]) - int(pictureB[(y * kWidth + x) * 4 + ch])) > 2) {
          if (differing++ < 8)
            ADD_FAILURE() << x << "," << y << " ch " << ch << ": " << int(pictureA[(y * kWidth + x) * 4 + ch]) << " vs "
                          << int(pictureB[(y * kWidth + x) * 4 + ch]);
        }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(rgbAt(pictureB, 64, 36), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(rgbAt(pictureB, 2, 5), (std::array<int, 3>{0, 255, 0}));
}

TEST_F(FramebufferRendererGpu, RspTrianglesStretchOrKeepTheirAspectByTheirViewport) {
  Scene scene;
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  scene.addBlueClear();
  scene.addViewport(0, render::kNoOrigin);  // covers the frame, no origin: stretched
  scene.addRspQuad(1, 0, 0, 160, 120, red);
  scene.addViewport(1, 512);  // an origin: kept at 4:3 in the middle
  scene.addRspQuad(2, 160, 120, 320, 240, green);
  const std::vector<std::uint8_t> picture = drawScene(scene, makeTargets(0x100000));

  EXPECT_EQ(rgbAt(picture, 1, 1), kRed) << "stretched to the target's left edge";
  EXPECT_EQ(rgbAt(picture, 62, 34), kRed) << "and to its middle";
  EXPECT_EQ(rgbAt(picture, 66, 38), kGreen) << "the kept one starts at the middle";
  EXPECT_EQ(rgbAt(picture, 110, 70), kGreen) << "and ends three quarters of the way out";
  EXPECT_EQ(rgbAt(picture, 114, 70), kBlue);
  EXPECT_EQ(rgbAt(picture, 62, 38), kBlue);
}

TEST_F(FramebufferRendererGpu, AVertexDepthTestDropsTheGroupBehindEarlierDepthAndKeepsTheOneInFront) {
  // The vertex depth-test pass is one of the sample-count dependent passes.
  fixed->createMultisamplePipelines(renderInterface.get(), device.get(), rhi::RenderMultisampling{});
  Scene scene;
  scene.clearDepthFirst = true;
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  scene.addBlueClear();
  scene.addViewport(0, render::kNoOrigin);
  // The left half writes depth 0.2 (compare and update).
  constexpr std::uint32_t kDepthCompareUpdate = (1u << 4) | (1u << 5);
  scene.addRspQuad(1, 0, 0, 160, 240, red, 0.2f, kDepthCompareUpdate);
  // Group A tests a vertex at depth 0.5 over the left half: hidden, so its
  // quad on the right collapses although nothing in front of it is drawn.
  const std::uint32_t hiddenProbe = scene.addRspVertex(80, 120, 0.5f, green);
  scene.addTestZMarker(1, 1, hiddenProbe);
  scene.addRspQuad(1, 170, 20, 230, 100, green);
  scene.addTestZMarker(1, 2);
  // Group B tests a vertex over the cleared right half: in front, so its
  // quad is drawn.
  const std::uint32_t visibleProbe = scene.addRspVertex(240, 180, 0.5f, green);
  scene.addTestZMarker(1, 1, visibleProbe);
  const std::uint32_t groupBStart = std::uint32_t(scene.faceIndices.size());
  scene.addRspQuad(1, 250, 140, 310, 220, green);
  scene.addTestZMarker(1, 2);
  scene.testZIndexCount = 12;
  const std::vector<std::uint8_t> picture = drawScene(scene, makeTargets(0x100000));

  EXPECT_EQ(rgbAt(picture, 32, 36), kRed) << "the depth-writing half";
  EXPECT_EQ(rgbAt(picture, 80, 18), kBlue) << "group A's quad is not drawn";
  EXPECT_EQ(rgbAt(picture, 112, 54), kGreen) << "group B's quad is";

  ASSERT_EQ(scene.testZOutput.size(), 12u);
  for (std::uint32_t j = 0; j < 6; j++) {
    EXPECT_EQ(scene.testZOutput[j], hiddenProbe) << "group A index " << j << " collapses onto its probe";
    EXPECT_EQ(scene.testZOutput[6 + j], scene.faceIndices[groupBStart + j]) << "group B index " << j;
  }
}

}  // namespace
