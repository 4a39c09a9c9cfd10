#pragma once
// A named GPU work channel: one command queue with one command list and one
// fence, on which one thread at a time records, submits and waits.
#include <memory>
#include <string>
#include <string_view>

#include "rhi/render_interface.h"

namespace render {

inline constexpr rhi::RenderCommandListType kDirectCommandList = rhi::RenderCommandListType::DIRECT;
inline constexpr rhi::RenderCommandListType kCopyCommandList = rhi::RenderCommandListType::COPY;

// The workers the renderer creates and their types.
inline constexpr std::string_view kFramebufferGraphicsWorker = "Framebuffer Graphics";  // direct
inline constexpr std::string_view kTextureDirectWorker = "Texture Direct";              // direct
inline constexpr std::string_view kTextureCopyWorker = "Texture Copy";                  // copy
inline constexpr std::string_view kWorkloadGraphicsWorker = "Workload Graphics";        // direct
inline constexpr std::string_view kPresentGraphicsWorker = "Present Graphics";          // direct
inline constexpr std::string_view kStreamWorker = "Render Stream Worker";               // copy, one per stream thread

class CommandWorker {
 public:
  // Creates the queue of that type, the list on it and a fence, in this order.
  CommandWorker(rhi::RenderDevice* device, std::string_view name, rhi::RenderCommandListType type);
  // Releases the fence, then the list, then the queue; never waits.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Submits the one list with no semaphores, signalling the worker's fence.
  void submitList();
  // Blocks until the fence is signalled.
  void awaitFence();

  rhi::RenderDevice* device;
  std::string name;
  std::unique_ptr<rhi::RenderCommandQueue> commandQueue;
  std::unique_ptr<rhi::RenderCommandList> commandList;
  std::unique_ptr<rhi::RenderCommandFence> commandFence;
};

// Records into a worker for the life of the scope and, when it ends, runs
// the recording to completion: the scope returns only after the GPU finished.
// It must not fail: an error escaping the destructor ends the process.
class CommandWorkerRun {
 public:
  explicit CommandWorkerRun(CommandWorker& worker);
  ~CommandWorkerRun();
  CommandWorkerRun(const CommandWorkerRun&) = delete;
  CommandWorkerRun& operator=(const CommandWorkerRun&) = delete;

  rhi::RenderCommandList* list() const { return worker_.commandList.get(); }

 private:
  CommandWorker& worker_;
};

}  // namespace render
