/*
 * Passes ring slots from the thread that fills them to the one that presents them. commitSlot
 * publishes a slot by moving writeCursor, the two take methods move readCursor after it, and
 * advanceReleasedCursor makes room again by moving releasedCursor. When readCursor equals
 * writeCursor, nothing is queued. Presented ids travel separately, under their own mutex and
 * condition, and stop wakes those waiting for a request or for an id.
 */
#include "render/present_ring.h"

namespace render {

void PresentRing::commitSlot() {
  const std::uint32_t next = (writeCursor.load(std::memory_order_relaxed) + 1) % kSlotCount;
  {
    // Sleep, not spin: the present thread can hold the slot through a whole
    // present, which lasts seconds while a software driver compiles a shader,
    // and a spinning graphics thread takes a core from that very work.
    std::unique_lock lock(ringMutex);
    // A commit that would bring writeCursor onto releasedCursor waits, so one slot stays unused:
    // with four slots, three at most are committed and unreleased.
    releasedCondition.wait(lock, [&] { return next != releasedCursor.load(std::memory_order_relaxed); });
    writeCursor = next;
  }
  ringCondition.notify_all();
}

void PresentRing::replayLastSlot() {
  {
    std::lock_guard lock(ringMutex);
    readCursor = lastCommittedSlot();
  }
  ringCondition.notify_all();
}

std::uint32_t PresentRing::lastCommittedSlot() const {
  const std::uint32_t w = writeCursor.load(std::memory_order_relaxed);
  return w == 0 ? kSlotCount - 1 : w - 1;
}

// Returns once the current holder of presentingMutex has let go.
void PresentRing::syncWithThread() { std::lock_guard lock(presentingMutex); }

void PresentRing::blockUntilPresented(std::uint64_t id) {
  std::unique_lock lock(presentedMutex);
  presentedCondition.wait(lock, [&] { return presentedId >= id || !running.load(); });
}

bool PresentRing::takeRequest(std::uint32_t& index, bool& moreQueued) {
  std::unique_lock lock(ringMutex);
  ringCondition.wait(lock, [&] { return readCursor != writeCursor || !running.load(); });
  if (!running.load()) return false;
  index = readCursor;
  readCursor = (index + 1) % kSlotCount;
  moreQueued = writeCursor != readCursor;
  return true;
}

bool PresentRing::takeRequestWithin(std::uint32_t& index, bool& moreQueued, std::chrono::milliseconds wait,
                                    bool& timedOut) {
  std::unique_lock lock(ringMutex);
  timedOut = !ringCondition.wait_for(lock, wait, [&] { return readCursor != writeCursor || !running.load(); });
  if (timedOut || !running.load()) return false;
  index = readCursor;
  readCursor = (index + 1) % kSlotCount;
  moreQueued = writeCursor != readCursor;
  return true;
}

void PresentRing::advanceReleasedCursor() {
  {
    std::lock_guard lock(ringMutex);
    releasedCursor = (releasedCursor + 1) % kSlotCount;
  }
  releasedCondition.notify_all();
}

void PresentRing::markPresented(std::uint64_t id) {
  {
    std::lock_guard lock(presentedMutex);
    presentedId = id;
  }
  presentedCondition.notify_all();
}

void PresentRing::stop() {
  {
    std::lock_guard lock(ringMutex);
    running = false;
  }
  ringCondition.notify_all();
  {
    // Taking the lock with nothing to guard closes a gap: a waiter that saw running still true is
    // asleep by now and gets the notify below.
    std::lock_guard lock(presentedMutex);
  }
  presentedCondition.notify_all();
}

}  // namespace render
