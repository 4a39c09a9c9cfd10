#pragma once
// The present thread's surroundings for its tests and the frame benchmark:
// a recording device that also makes semaphores and fences, a swap chain of
// two images that logs each present, and the VI of a 320x240 16-bit image.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "recording_rhi.h"
#include "render/present_stage.h"
#include "render/timing.h"

namespace present_fakes {

inline render::VIRegisters imageVI(std::uint32_t address) {
  render::VIRegisters vi;
  vi.status = 2;
  vi.width = 320;
  vi.origin = address + 640;
  vi.hStart = (0x6Cu << 16) | 0x2ECu;
  vi.vStart = (35u << 16) | 511u;
  vi.xScale = 0x200;
  vi.yScale = 0x400;
  return vi;
}

struct PresentDevice : recording_rhi::BufferDevice {
  std::unique_ptr<rhi::RenderCommandSemaphore> createCommandSemaphore() override {
    return std::make_unique<rhi::RenderCommandSemaphore>();
  }
  std::unique_ptr<rhi::RenderCommandFence> createCommandFence() override {
    return std::make_unique<rhi::RenderCommandFence>();
  }
};

// Two images; each present logs the texture the stage drew into it.
struct LoggingSwapChain : rhi::RenderSwapChain {
  render::PresentStage* stage = nullptr;
  std::mutex mutex;
  std::condition_variable presented;
  std::vector<const rhi::RenderTexture*> shown;
  std::atomic<std::uint32_t> w{640}, h{480}, rate{0};
  std::atomic<bool> resizePending{false};
  recording_rhi::FakeTexture images[2]{recording_rhi::FakeTexture({}), recording_rhi::FakeTexture({})};
  std::uint32_t next = 0;

  std::vector<std::uint64_t> times;  // of each present, steady clock

  bool presentImage(uint32_t, rhi::RenderCommandSemaphore**, uint32_t) override {
    {
      std::lock_guard lock(mutex);
      shown.push_back(stage->shownTexture);
      times.push_back(render::MonotonicTime::now().ns);
    }
    presented.notify_all();
    return true;
  }
  void waitForPresent() override {}
  bool recreate() override {
    resizePending = false;
    return true;
  }
  bool sizeChanged() const override { return resizePending; }
  void setVsync(bool) override {}
  bool vsyncEnabled() const override { return false; }
  uint32_t width() const override { return w; }
  uint32_t height() const override { return h; }
  rhi::RenderTexture* textureAt(uint32_t i) override { return &images[i % 2]; }
  uint32_t textureCount() const override { return 2; }
  bool acquireNextTexture(rhi::RenderCommandSemaphore*, uint32_t* index) override {
    *index = next++ % 2;
    return true;
  }
  rhi::RenderWindow nativeWindow() const override { return {}; }
  bool isMinimized() const override { return false; }
  uint32_t refreshRate() const override { return rate; }

  std::vector<const rhi::RenderTexture*> waitForPresents(std::size_t count) {
    std::unique_lock lock(mutex);
    presented.wait_for(lock, std::chrono::seconds(5), [&] { return shown.size() >= count; });
    return shown;
  }
  std::size_t presentCount() {
    std::lock_guard lock(mutex);
    return shown.size();
  }
};

}  // namespace present_fakes
