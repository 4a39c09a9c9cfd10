#pragma once
// What the renderer says when the device gives no object for a creation it
// asked for (refused, or out of memory): one line when it first goes
// without, none while it keeps going without (it asks again each frame), one
// again after it got the object back and lost it anew. The caller falls back
// on its own (a pass skipped for the frame, a smaller or plainer resource).
#include <atomic>
#include <cstdint>

namespace render {

class UnmadeNotice {
 public:
  // True when `made`; otherwise prints the line `format` makes once.
  bool check(bool made, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  std::atomic<bool> said{false};
};

// The same for a flag its owner keeps, for an owner that is moved about and
// used by one thread at a time.
bool checkMade(bool made, bool& said, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The lines every notice printed so far: tests count that a failure said
// so once.
std::uint64_t unmadeNotices();

}  // namespace render
