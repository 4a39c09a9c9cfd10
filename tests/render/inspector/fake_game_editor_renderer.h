/*
 * Answers the game editor from public fields, without a device, and keeps a copy of each
 * configuration at the moment it is published. Callers edit the configurations through the
 * returned references and then publish, so a test can compare the live value with the sequence of
 * values sent. Publishing and rebuilding record first and run onPublish afterwards, which lets a
 * test inspect other state at that exact point.
 */
#pragma once
// A renderer for the game editor's tabs: the three configurations held
// here, device answers set by the test, and every publication recorded.
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "render/game_editor_renderer.h"
#include "render/timing.h"

namespace inspector_test {

class FakeEditorRenderer final : public render::GameEditorRenderer {
 public:
  FakeEditorRenderer() {
    capabilities.sampleLocations = true;
    // The logs have to exist before timingLogs() hands out their raw pointers.
    for (auto& log : logs) log = std::make_unique<render::DurationLog>(8);
  }

  render::UserConfiguration& userConfig() override { return user; }
  render::EmulatorConfiguration& emulatorConfig() override { return emulator; }
  render::EnhancementConfiguration& enhancementConfig() override { return enhancement; }
  render::UserConfiguration::GraphicsAPI graphicsAPIInUse() override { return inUse; }
  const rhi::RenderDeviceCapabilities& deviceCapabilities() override { return capabilities; }
  rhi::RenderDeviceDescription deviceDescription() override { return description; }
  // Three formats have their own field, so a test can limit one without touching the others; other
  // formats report 0, meaning no supported counts.
  rhi::RenderSampleCounts supportedSampleCounts(rhi::RenderFormat format) override {
    if (format == rhi::RenderFormat::D32_FLOAT) return depthCounts;
    if (format == rhi::RenderFormat::R16G16B16A16_UNORM) return highColorCounts;
    if (format == rhi::RenderFormat::R8G8B8A8_UNORM) return colorCounts;
    return 0;
  }
  bool highPrecisionColor() override { return highPrecision; }
  void setHardwareResolve(bool enabled) override { hardwareResolveSwitches.push_back(enabled); }
  std::uint32_t displayRefreshRate() override { return osRefreshRate; }
  std::uint32_t swapChainRefreshRate() override { return rhiRefreshRate; }
  // The pointers stay owned by this object and must not be used after it is destroyed.
  render::EditorTimingLogs timingLogs() override {
    render::EditorTimingLogs out{};
    for (std::size_t i = 0; i < logs.size(); ++i) out[i] = logs[i].get();
    return out;
  }
  render::TexturePoolFigures texturePool() override { return pool; }
  std::uint32_t specializedShaderCount() override { return specializedShaders; }
  std::atomic<bool>& ubershadersOnly() override { return onlyUbershaders; }
  std::atomic<bool>& ubershadersVisible() override { return visibleUbershaders; }

  void rebuildMultisampling() override {
    rebuilds += 1;
    // Calling an empty std::function throws, so the hook is tested first. The counter is already
    // raised when it runs.
    if (onPublish) onPublish();
  }
  // Only counted: a save request neither runs onPublish nor adds to publications().
  void requestConfigurationSave() override { saveRequests += 1; }
  void publishUserConfig(bool resolutionChanged) override {
    publishedUser.push_back(user);
    // Entry i here belongs to entry i of publishedUser, so the two must be pushed together.
    resolutionFlags.push_back(resolutionChanged);
    if (onPublish) onPublish();
  }
  void publishEnhancementConfig() override {
    publishedEnhancement.push_back(enhancement);
    if (onPublish) onPublish();
  }
  void publishEmulatorConfig() override {
    publishedEmulator.push_back(emulator);
    if (onPublish) onPublish();
  }

  // Totals the three kinds of publication plus the rebuilds: two user publications and one rebuild
  // give 3. Save requests and hardware resolve switches are left out.
  std::size_t publications() const {
    return publishedUser.size() + publishedEnhancement.size() + publishedEmulator.size() + std::size_t(rebuilds);
  }

  render::UserConfiguration user;
  render::EmulatorConfiguration emulator;
  render::EnhancementConfiguration enhancement;
  render::UserConfiguration::GraphicsAPI inUse = render::UserConfiguration::GraphicsAPI::Vulkan;
  rhi::RenderDeviceCapabilities capabilities;
  rhi::RenderDeviceDescription description;
  rhi::RenderSampleCounts colorCounts = 0xF;
  rhi::RenderSampleCounts highColorCounts = 0xF;
  rhi::RenderSampleCounts depthCounts = 0xF;
  bool highPrecision = false;
  std::uint32_t osRefreshRate = 60;
  std::uint32_t rhiRefreshRate = 0;
  // Held by pointer, so each log keeps its address for the life of this object.
  std::array<std::unique_ptr<render::DurationLog>, 10> logs;
  render::TexturePoolFigures pool;
  std::uint32_t specializedShaders = 0;
  std::atomic<bool> onlyUbershaders{false};
  std::atomic<bool> visibleUbershaders{false};

  int rebuilds = 0;
  int saveRequests = 0;
  std::vector<bool> hardwareResolveSwitches;
  std::vector<render::UserConfiguration> publishedUser;
  std::vector<bool> resolutionFlags;
  std::vector<render::EnhancementConfiguration> publishedEnhancement;
  std::vector<render::EmulatorConfiguration> publishedEmulator;
  // Runs inside every publication and rebuild.
  std::function<void()> onPublish;
};

}  // namespace inspector_test
