#pragma once
// The few operations of the render hardware interface that the command
// workers use, declared here until the renderer links lib/rhi/core. When it
// does, this header becomes an include of the interface's own header; the
// names and calls below are the interface's.
#include <cstdint>
#include <memory>

namespace rhi {

enum class RenderCommandListType : std::uint32_t {};

struct RenderCommandFence {
  virtual ~RenderCommandFence() = default;
};

struct RenderCommandSemaphore {
  virtual ~RenderCommandSemaphore() = default;
};

struct RenderCommandList {
  virtual ~RenderCommandList() = default;
  virtual void beginRecording() = 0;
  virtual void endRecording() = 0;
};

struct RenderCommandQueue {
  virtual ~RenderCommandQueue() = default;
  virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
  virtual void submitCommandLists(RenderCommandList* const* commandLists, std::uint32_t commandListCount,
                                  RenderCommandSemaphore* const* waitSemaphores, std::uint32_t waitSemaphoreCount,
                                  RenderCommandSemaphore* const* signalSemaphores,
                                  std::uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) = 0;
  virtual void waitForFence(RenderCommandFence* fence) = 0;
};

struct RenderDevice {
  virtual ~RenderDevice() = default;
  virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
  virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
};

}  // namespace rhi
