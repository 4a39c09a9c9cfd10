#pragma once
// The renderer's three hook slots, filled by the UI before set-up: one call
// once the device exists, one inside every present, one at teardown.
#include <functional>

namespace rhi {
struct RenderInterface;
struct RenderDevice;
struct RenderCommandList;
struct RenderFramebuffer;
}  // namespace rhi

namespace render {

using DeviceCreatedHook = std::function<void(rhi::RenderInterface*, rhi::RenderDevice*)>;
using PresentHook = std::function<void(rhi::RenderCommandList*, rhi::RenderFramebuffer*)>;
using TeardownHook = std::function<void()>;

// Set before the renderer's threads start; an empty hook clears the slot.
// set_hooks fills all three at once, as the UI does.
void set_hooks(DeviceCreatedHook deviceCreated, PresentHook present, TeardownHook teardown);
void set_device_created_hook(DeviceCreatedHook hook);
void set_present_hook(PresentHook hook);
void set_teardown_hook(TeardownHook hook);

// Empty when no hook is installed.
DeviceCreatedHook get_device_created_hook();
PresentHook get_present_hook();
TeardownHook get_teardown_hook();

}  // namespace render
