#pragma once
// The hand-over from the graphics thread's screen update to the present
// thread: a ring of four present requests with its cursors, the id of the
// last request presented, and the locks both sides take around RDRAM
// uploads. The present stage builds its thread on top; this part does no GPU
// work, so the emulator state can fill and commit requests without knowing
// the stage.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "render/rdram_upload.h"
#include "render/vi_registers.h"
#include "render/workload_records.h"

namespace render {

struct PresentRequest {
  VIRegisters vi;
  // The displayed image's bytes in address order, as the screen update
  // copied them; what lay past the emulated RAM reads as zero.
  std::vector<std::uint8_t> rdramCopy;
  std::vector<FramebufferOperation> framebufferOperations;
  std::uint32_t overrideAddress = 0;
  bool hasOverride = false;
  bool replay = false;
  std::uint64_t presentId = 0;
  std::uint64_t workloadId = 0;
};

class PresentRing {
 public:
  static constexpr std::uint32_t kSlotCount = 4;

  // Producer (graphics thread): fill requests[writeCursor], then commit.
  // Waits while the next slot is the last released one, which stays intact
  // for a replay.
  void commitSlot();
  void replayLastSlot();
  std::uint32_t lastCommittedSlot() const;
  PresentRequest& writeSlot() { return requests[writeCursor.load(std::memory_order_relaxed)]; }
  // Returns once no request is being handled.
  void syncWithThread();
  // Returns once the request of that id was presented or skipped, or at once
  // while the ring is not running.
  void blockUntilPresented(std::uint64_t presentId);

  // Consumer side.
  // Waits for a committed request; false once running is cleared. moreQueued
  // tells whether a newer request is already waiting.
  bool takeRequest(std::uint32_t& index, bool& moreQueued);
  // As takeRequest, but gives up once the wait has passed without a
  // request: false with timedOut set (false with it clear once stopped).
  bool takeRequestWithin(std::uint32_t& index, bool& moreQueued, std::chrono::milliseconds wait, bool& timedOut);
  // Requests are released in the order they were taken; a replay is not.
  void advanceReleasedCursor();
  void markPresented(std::uint64_t presentId);
  // Clears running and wakes every waiter.
  void stop();

  PresentRequest requests[kSlotCount];
  // Atomics so the producer's unlocked reads of its own cursor stay defined.
  std::atomic<std::uint32_t> readCursor{0}, writeCursor{0}, releasedCursor{kSlotCount - 1};
  std::mutex ringMutex;
  std::condition_variable ringCondition;
  std::condition_variable releasedCondition;  // the producer's wait for a free slot
  std::uint64_t presentedId = 0;
  std::mutex presentedMutex;
  std::condition_variable presentedCondition;
  std::mutex presentingMutex;  // held while one request is handled
  std::atomic<bool> running{false};
  // Guards the framebuffer operations' uploads, shared by both threads.
  std::mutex rdramMutex;
  RDRAMUploadPool rdramPool, operationsPool;
  // F3 switch: the displayed framebuffer is not looked up in the tracker,
  // and presenting early is off. One byte, inverted with an atomic exchange.
  std::atomic<std::uint8_t> ignoreTrackedFramebuffers{0};
};

}  // namespace render
