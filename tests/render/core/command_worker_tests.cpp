/*
 * Checks the order in which a command worker creates, uses and releases its queue, list and fence.
 * A fake device and the objects it creates append a word to one shared log for each call, and the
 * tests compare that log with an exact sequence, so an extra, absent or misplaced call fails. The
 * log lives in the device, which therefore has to outlive the worker: the destructors write to it
 * as well.
 */
#include "render/command_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "null_rhi.h"

namespace {
// A device that writes down every call made on it and its children.
struct CallLog {
  std::vector<std::string> calls;
};

// Its destructor leaves a mark in the log, which is how the release order becomes visible.
struct FakeFence : rhi::RenderCommandFence {
  explicit FakeFence(CallLog& log) : log(log) {}
  ~FakeFence() override { log.calls.push_back("~fence"); }
  CallLog& log;
};

struct FakeList : null_rhi::NullCommandList {
  explicit FakeList(CallLog& log) : log(log) {}
  ~FakeList() override { log.calls.push_back("~list"); }
  void beginRecording() override { log.calls.push_back("begin"); }
  void endRecording() override { log.calls.push_back("end"); }
  CallLog& log;
};

// Remembers the list it created and the fence it was last given, so that it can judge whether
// later calls use the right objects.
struct FakeQueue : null_rhi::NullCommandQueue {
  explicit FakeQueue(CallLog& log) : log(log) {}
  ~FakeQueue() override { log.calls.push_back("~queue"); }
  std::unique_ptr<rhi::RenderCommandList> createCommandList() override {
    log.calls.push_back("list");
    auto list = std::make_unique<FakeList>(log);
    // A raw pointer kept for comparison; the caller owns the list.
    created = list.get();
    return list;
  }
  void submitCommandLists(const rhi::RenderCommandList* const* lists, std::uint32_t count,
                          rhi::RenderCommandSemaphore* const* waits, std::uint32_t waitCount,
                          rhi::RenderCommandSemaphore* const* signals, std::uint32_t signalCount,
                          rhi::RenderCommandFence* fence) override {
    // The expected submit has exactly the worker's own list, no semaphores and a fence. Any other
    // form is logged with a question mark, so the sequence comparison fails.
    bool plain = count == 1 && lists[0] == created && waits == nullptr && waitCount == 0 && signals == nullptr &&
                 signalCount == 0 && fence != nullptr;
    log.calls.push_back(plain ? "submit" : "submit?");
    signalled = fence;
  }
  void waitForFence(rhi::RenderCommandFence* fence) override {
    // A wait on a fence other than the one last submitted is logged as "wait?".
    log.calls.push_back(fence == signalled ? "wait" : "wait?");
  }
  CallLog& log;
  const rhi::RenderCommandList* created = nullptr;
  rhi::RenderCommandFence* signalled = nullptr;
};

struct FakeDevice : null_rhi::NullDevice {
  std::unique_ptr<rhi::RenderCommandQueue> createCommandQueue(rhi::RenderCommandListType type) override {
    log.calls.push_back("queue " + std::to_string(static_cast<std::uint32_t>(type)));
    return std::make_unique<FakeQueue>(log);
  }
  std::unique_ptr<rhi::RenderCommandFence> createCommandFence() override {
    log.calls.push_back("fence");
    return std::make_unique<FakeFence>(log);
  }
  CallLog log;
};

using Calls = std::vector<std::string>;

TEST(CommandWorker, CreatesInOrderAndReleasesInReverseWithoutWaiting) {
  FakeDevice device;
  {
    render::CommandWorker worker(&device, render::kTextureCopyWorker, render::kCopyCommandList);
    EXPECT_EQ(worker.name, "Texture Copy");
    EXPECT_EQ(worker.device, &device);
    // The 3 is the numeric value of the list type passed in, which shows that the type reaches the
    // queue. The list comes from the queue, so the queue has to exist first.
    EXPECT_EQ(device.log.calls, (Calls{"queue 3", "list", "fence"}));
    device.log.calls.clear();
  }
  // No wait appears: the destructor does not wait for the GPU, so whoever submits work must call
  // awaitFence before letting the worker go.
  EXPECT_EQ(device.log.calls, (Calls{"~fence", "~list", "~queue"}));
}

TEST(CommandWorker, SubmitSignalsTheWorkersFenceAndAwaitWaitsOnIt) {
  FakeDevice device;
  render::CommandWorker worker(&device, render::kWorkloadGraphicsWorker, render::kDirectCommandList);
  // Drops the creation calls, leaving the log to the steps under test.
  device.log.calls.clear();
  worker.commandList->beginRecording();
  worker.commandList->endRecording();
  worker.submitList();
  worker.awaitFence();
  EXPECT_EQ(device.log.calls, (Calls{"begin", "end", "submit", "wait"}));
}

// The run object begins recording when constructed. Its destructor ends the recording, submits it
// and waits, so the work is complete once the scope closes.
TEST(CommandWorker, RunScopeRecordsThenExecutesSynchronously) {
  FakeDevice device;
  render::CommandWorker worker(&device, render::kPresentGraphicsWorker, render::kDirectCommandList);
  device.log.calls.clear();
  {
    render::CommandWorkerRun run(worker);
    EXPECT_EQ(run.list(), worker.commandList.get());
    EXPECT_EQ(device.log.calls, (Calls{"begin"}));
  }
  EXPECT_EQ(device.log.calls, (Calls{"begin", "end", "submit", "wait"}));
}
}  // namespace
