#include "render/render_hooks.h"

#include <mutex>

namespace render {
namespace {
// The present thread reads its hook while the graphics thread may install
// one, so the slots share one lock and are handed out as copies.
struct HookSlots {
  std::mutex mutex;
  DeviceCreatedHook deviceCreated;
  PresentHook present;
  TeardownHook teardown;
};

HookSlots& slots() {
  static HookSlots s;
  return s;
}

template <typename Hook>
void store(Hook& slot, Hook hook) {
  std::lock_guard lock(slots().mutex);
  slot = std::move(hook);
}

template <typename Hook>
Hook load(const Hook& slot) {
  std::lock_guard lock(slots().mutex);
  return slot;
}
}  // namespace

void set_hooks(DeviceCreatedHook deviceCreated, PresentHook present, TeardownHook teardown) {
  std::lock_guard lock(slots().mutex);
  slots().deviceCreated = std::move(deviceCreated);
  slots().present = std::move(present);
  slots().teardown = std::move(teardown);
}

void set_device_created_hook(DeviceCreatedHook hook) { store(slots().deviceCreated, std::move(hook)); }
void set_present_hook(PresentHook hook) { store(slots().present, std::move(hook)); }
void set_teardown_hook(TeardownHook hook) { store(slots().teardown, std::move(hook)); }

DeviceCreatedHook get_device_created_hook() { return load(slots().deviceCreated); }
PresentHook get_present_hook() { return load(slots().present); }
TeardownHook get_teardown_hook() { return load(slots().teardown); }

}  // namespace render
