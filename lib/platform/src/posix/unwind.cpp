#include "platform/unwind.h"

// The unwinder of the compiler's runtime keeps its own list of dynamically
// registered frame tables; given a table start it walks every record in it.
extern "C" void __register_frame(const void*);
extern "C" void __deregister_frame(const void*);

namespace platform::unwind {
bool register_frames(const void* frames) {
  if (!frames) return false;
  __register_frame(frames);
  return true;
}
void deregister_frames(const void* frames) {
  if (frames) __deregister_frame(frames);
}
}  // namespace platform::unwind
