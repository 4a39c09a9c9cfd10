#pragma once
// The renderer application on lavapipe without its window: the device of
// the Vulkan fixture, the workers, shaders, texture cache and workload stage
// as set-up makes them, then the emulator state's set-up itself. Display
// lists run through the interpreter into RDRAM of a game-memory fixture.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <xxhash.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "kit/build_path.h"
#include "kit/game_memory.h"
#include "render/application.h"
#include "render/gbi_database.h"
#include "render/raster_shader_compiler.h"
#include "render/texture_cache.h"
#include "render/uber_shader_set.h"
#include "vulkan_fixture.h"

namespace apptest {

class ApplicationGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    if (HasFatalFailure()) return;
    render::Application::Core core;
    core.rdram = memory.rdram();
    core.miInterruptRegister = &mi;
    render::ApplicationConfiguration configuration;
    configuration.detectDataPath = false;
    configuration.useConfigurationFile = false;
    app = std::make_unique<render::Application>(core, configuration);
  }

  // Everything the application's set-up makes before the emulator state,
  // but the window, the swap chain and the present stage.
  void start() {
    render::Application& a = *app;
    queue.reset();
    a.renderInterface = std::move(renderInterface);
    a.device = std::move(device);
    rhi::RenderDevice* dev = a.device.get();
    a.interpreter = std::make_unique<render::DisplayListInterpreter>();
    a.emulatorState = std::make_unique<render::EmulatorState>(memory.rdram(), &mi, nullptr);
    a.emulatorStateHost = std::make_unique<render::EmulatorStateHost>(*a.emulatorState, a.interpreter.get());
    a.interpreter->setEmulatorState(a.emulatorStateHost.get());
    for (auto& worker : a.bufferUploadWorkers) worker = std::make_unique<render::BufferUploadWorker>(dev);
    a.framebufferGraphicsWorker =
        std::make_unique<render::CommandWorker>(dev, render::kFramebufferGraphicsWorker, render::kDirectCommandList);
    a.textureDirectWorker =
        std::make_unique<render::CommandWorker>(dev, render::kTextureDirectWorker, render::kDirectCommandList);
    a.textureCopyWorker =
        std::make_unique<render::CommandWorker>(dev, render::kTextureCopyWorker, render::kCopyCommandList);
    a.workloadGraphicsWorker =
        std::make_unique<render::CommandWorker>(dev, render::kWorkloadGraphicsWorker, render::kDirectCommandList);
    const rhi::RenderMultisampling multisampling;
    a.shaderLibrary = std::make_unique<render::FixedPipelineSet>(false, false);
    a.shaderLibrary->createPipelines(a.renderInterface.get(), dev);
    a.shaderLibrary->createMultisamplePipelines(a.renderInterface.get(), dev, multisampling);
    a.fixedPasses = a.shaderLibrary->passes();
    a.rasterShaderCompiler = std::make_unique<render::RasterShaderCompiler>(1, 2);
    a.rasterShaderCompiler->createUbershaders(dev, rhi::RenderShaderFormat::SPIRV, a.shaderLibrary.get(), multisampling);
    a.rasterShaderCompiler->ubershaders()->waitForPipelines();
    a.textureCache = std::make_unique<render::TextureCache>(
        a.textureDirectWorker.get(), a.textureCopyWorker.get(), 1,
        render::TextureDecodePass{a.shaderLibrary->textureDecodePipeline.get(), a.shaderLibrary->textureDecodeLayout.get()});
    a.workloadStage = std::make_unique<render::WorkloadStage>();
    a.sharedState = std::make_unique<render::SharedRenderState>();
    {
      std::lock_guard lock(a.sharedState->mutex);
      a.sharedState->userConfig = a.userConfig;
      a.sharedState->emulatorConfig = a.emulatorConfig;
      a.sharedState->enhancementConfig = a.enhancementConfig;
    }
    a.sharedState->renderTargetTable.setMultisampling(multisampling);
    a.workloadStage->start({dev,
                            a.workloadGraphicsWorker.get(),
                            {a.bufferUploadWorkers[3].get(), a.bufferUploadWorkers[4].get(), a.bufferUploadWorkers[5].get()},
                            nullptr,
                            a.sharedState.get(),
                            a.rasterShaderCompiler.get(),
                            a.textureCache.get(),
                            a.shaderLibrary.get(),
                            0});
    a.setupEmulatorState(multisampling);
  }

  void TearDown() override {
    if (app) app->end();
    app.reset();
    VulkanTest::TearDown();
  }

  // A raw RDP command list at the physical address, two words a command.
  void runRDP(std::uint32_t physical, std::initializer_list<std::uint32_t> words) {
    const std::vector<std::uint32_t> v(words);
    memory.write_words(0x80000000u | physical, v);
    app->processDisplayLists(memory.rdram(), physical, physical + std::uint32_t(v.size() * 4), false);
  }
  // Waits until the workload stage drew every workload committed so far.
  void waitForWorkloads() { app->workloadStage->blockUntilProcessed(app->emulatorState->workloadCounter); }

  // A 16-bit pixel of an RDRAM framebuffer (halfwords at address XOR 2).
  std::uint16_t rdramPixel(std::uint32_t address, std::uint32_t width, std::uint32_t x, std::uint32_t y) const {
    const std::uint32_t a = address + (y * width + x) * 2;
    std::uint16_t v;
    std::memcpy(&v, memory.rdram() + (a ^ 2u), 2);
    return v;
  }

  // The colour texture of a render target as RGBA8 rows, read back on the
  // framebuffer worker; the target must be idle.
  std::vector<std::uint8_t> readTarget(render::RenderTarget& target) {
    render::CommandWorker& worker = *app->framebufferGraphicsWorker;
    const std::uint32_t w = target.width, h = target.height;
    std::unique_ptr<rhi::RenderBuffer> readback =
        app->device->createBuffer(rhi::RenderBufferSpec{std::uint64_t(w) * h * 4, rhi::RenderHeapType::READBACK, 0, false});
    {
      render::CommandWorkerRun run(worker);
      rhi::RenderTexture* texture = target.getResolvedTexture();
      const rhi::RenderTextureBarrier toCopy{texture, rhi::RenderTextureLayout::COPY_SOURCE};
      run.list()->insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
      run.list()->copyTextureRegion(
          rhi::RenderTextureCopyLocation::PlacedFootprint(readback.get(), target.format, w, h, 1, w),
          rhi::RenderTextureCopyLocation::Subresource(texture));
    }
    std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
    std::memcpy(out.data(), readback->mapMemory(), out.size());
    readback->unmapMemory();
    return out;
  }

  // The picture against golden/<name>.png at ±2 per channel; on a
  // difference the actual picture goes beside the build.
  static void expectMatchesGolden(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                  const std::string& name) {
    const std::filesystem::path golden = kit::build_path(RHI_TEST_SOURCE_DIR) / "golden" / (name + ".png");
    const std::filesystem::path actual = kit::build_path(RHI_TEST_BINARY_DIR) / (name + ".actual.png");
    int w = 0, h = 0, channels = 0;
    stbi_uc* expected = stbi_load(golden.c_str(), &w, &h, &channels, 4);
    long differing = -1;
    if (expected != nullptr && w == int(width) && h == int(height)) {
      differing = 0;
      for (std::size_t i = 0; i < rgba.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c) differing += std::abs(int(rgba[i + c]) - int(expected[i + c])) > 2 ? 1 : 0;
    }
    stbi_image_free(expected);
    if (differing != 0) stbi_write_png(actual.c_str(), int(width), int(height), 4, rgba.data(), int(width) * 4);
    EXPECT_EQ(differing, 0) << "the picture differs from " << golden << " (-1: none there); the actual one is at "
                            << actual;
  }
  // The colour values only, opaque: what a golden holds.
  static std::vector<std::uint8_t> opaque(std::vector<std::uint8_t> rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
  }

  kit::GameMemory memory;
  std::uint32_t mi = 0;
  std::unique_ptr<render::Application> app;
};
// Display lists written word by word into RDRAM and walked under a stand-in
// microcode catalogued by name.
class DisplayListGpu : public ApplicationGpu {
 protected:
  ~DisplayListGpu() override { render::GBIDatabase::resetEntries(); }

  void put(std::uint32_t physical, std::uint32_t w0, std::uint32_t w1) {
    memory.set_u32(0x80000000u | physical, w0);
    memory.set_u32(0x80000000u | (physical + 4), w1);
  }
  // Stand-in text and data segments catalogued under a real build's name,
  // set up as a task start does.
  void useMicrocode(std::string_view name) {
    const std::uint32_t text = 0x200000, data = 0x202000;
    const auto seed = static_cast<std::uint32_t>(XXH3_64bits(name.data(), name.size()));
    for (std::uint32_t i = 0; i < 64; i += 4) memory.set_u32(0x80000000u | (text + i), seed ^ (i * 0x9E3779B9u));
    for (std::uint32_t i = 0; i < 32; i += 4) memory.set_u32(0x80000000u | (data + i), ~seed ^ (i * 0x85EBCA6Bu));
    ASSERT_TRUE(render::GBIDatabase::registerEntry(render::GBISegment::Text, 64,
                                                   XXH3_64bits(memory.rdram() + text, 64), {name}));
    ASSERT_TRUE(render::GBIDatabase::registerEntry(render::GBISegment::Data, 32,
                                                   XXH3_64bits(memory.rdram() + data, 32), {name}));
    app->interpreter->setupMicrocode(text, data, true);
    ASSERT_NE(app->interpreter->currentMicrocode(), nullptr) << name;
  }
  // An N64 s15.16 matrix, row by row: the integer halves of all sixteen
  // entries, then their fractions.
  void putMatrix(std::uint32_t physical, const double (&m)[16]) {
    for (int i = 0; i < 16; i += 2) {
      const auto a = static_cast<std::uint32_t>(static_cast<std::int32_t>(m[i] * 65536.0));
      const auto b = static_cast<std::uint32_t>(static_cast<std::int32_t>(m[i + 1] * 65536.0));
      memory.set_u32(0x80000000u | (physical + 2 * i), (a & 0xFFFF0000u) | (b >> 16));
      memory.set_u32(0x80000000u | (physical + 32 + 2 * i), (a << 16) | (b & 0xFFFFu));
    }
  }
};

// RDP commands of a fill: colour image, scissor, fill cycle, fill colour.
namespace rdp {
constexpr std::uint32_t colorImage16(std::uint32_t width) { return 0xFF000000u | (2u << 19) | (width - 1); }
constexpr std::uint32_t scissorW1(std::uint32_t width, std::uint32_t height) { return (width * 4) << 12 | (height * 4); }
constexpr std::uint32_t kScissor = 0xED000000u;
// Fill cycle without colour dither: the write-back to 16 bits is then exact.
constexpr std::uint32_t kFillCycle = 0xEF000000u | (3u << 20) | (3u << 6);
constexpr std::uint32_t kFillColor = 0xF7000000u;
// A fill rectangle over the pixels [x0, x1) x [y0, y1): fill mode's lower
// right corner is inclusive.
constexpr std::uint32_t fillRectW0(std::uint32_t x1, std::uint32_t y1) {
  return 0xF6000000u | ((x1 - 1) * 4) << 12 | ((y1 - 1) * 4);
}
constexpr std::uint32_t fillRectW1(std::uint32_t x0, std::uint32_t y0) { return (x0 * 4) << 12 | (y0 * 4); }
constexpr std::uint32_t kFullSync = 0xE9000000u;
}  // namespace rdp

}  // namespace apptest
