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

// For what is made once and kept (pipelines, shaders, layouts, samplers):
// a device that gave nothing is asked once more, since a refusal for want
// of memory may pass once another object went. One line either way,
// naming `what`; without it the passes that need it are skipped.
void sayAskedTwice(bool madeAtSecond, const char* what);
template <typename Make>
auto askTwice(const char* what, Make&& make) -> decltype(make()) {
  auto made = make();
  if (made != nullptr) return made;
  made = make();
  sayAskedTwice(made != nullptr, what);
  return made;
}

// The lines every notice printed so far: tests count that a failure said
// so once.
std::uint64_t unmadeNotices();

}  // namespace render
