/*
 * Bundles a queue, one command list and a fence for work that is waited for. A CommandWorkerRun
 * starts recording when constructed; its destructor submits the list and blocks until the GPU has
 * finished, so resources used in its scope may be released afterwards.
 */
#include "render/command_worker.h"

namespace render {

CommandWorker::CommandWorker(rhi::RenderDevice* device_, std::string_view name_, rhi::RenderCommandListType type)
    : device(device_), name(name_) {
  commandQueue = device->createCommandQueue(type);
  commandList = commandQueue->createCommandList();
  commandFence = device->createCommandFence();
}

// Released in reverse order of creation, so the list goes before the queue that made it.
CommandWorker::~CommandWorker() {
  commandFence.reset();
  commandList.reset();
  commandQueue.reset();
}

void CommandWorker::submitList() {
  rhi::RenderCommandList* lists[] = {commandList.get()};
  commandQueue->submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void CommandWorker::awaitFence() { commandQueue->waitForFence(commandFence.get()); }

CommandWorkerRun::CommandWorkerRun(CommandWorker& worker) : worker_(worker) { worker_.commandList->beginRecording(); }

CommandWorkerRun::~CommandWorkerRun() {
  worker_.commandList->endRecording();
  worker_.submitList();
  worker_.awaitFence();
}

}  // namespace render
