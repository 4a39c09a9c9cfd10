/*
 * Passes the current thread's name and priority on to the platform layer.
 */
#include "render/thread_naming.h"

#include "platform/thread.h"

namespace render {

void nameCurrentThread(std::string_view utf8Name) { platform::thread::set_current_name(utf8Name); }

bool applyThreadPriority(int level) { return platform::thread::set_current_priority(level); }

}  // namespace render
