#pragma once
// The rules of the renderer's set-up that need no device: which graphics API
// it opens and falls back to, the driver workarounds, how many threads each
// pool gets, the texture pool's limit and the antialiasing levels a device
// offers.
#include <cstdint>
#include <functional>
#include <memory>

#include "render/user_configuration.h"
#include "rhi/render_interface.h"

namespace render {

// Results of set-up, as the bridge hands them to the runtime.
enum class SetupResult : std::uint32_t {
  Success = 0,
  DynamicLibrariesNotLoaded = 1,
  InvalidGraphicsAPI = 2,
  GraphicsAPINotFound = 3,
  GraphicsDeviceNotFound = 4,
};

// How each graphics API's interface is opened; an empty opener means that
// back end is not built here (no Direct3D 12 on this platform).
struct RenderInterfaceOpeners {
  std::function<std::unique_ptr<rhi::RenderInterface>()> vulkan;
  std::function<std::unique_ptr<rhi::RenderInterface>()> d3d12;
};
RenderInterfaceOpeners defaultRenderInterfaceOpeners();

struct GraphicsDeviceChoice {
  SetupResult result = SetupResult::Success;
  UserConfiguration::GraphicsAPI api = UserConfiguration::GraphicsAPI::Vulkan;
  std::unique_ptr<rhi::RenderInterface> renderInterface;
  std::unique_ptr<rhi::RenderDevice> device;
};

// Opens the interface of `chosen` and its device. With `configured`
// Automatic, a missing device falls back once to the other API (skipped when
// that API's opener is empty); an explicit API never falls back. Failures
// print their line on standard error.
GraphicsDeviceChoice openGraphicsDevice(UserConfiguration::GraphicsAPI chosen,
                                        UserConfiguration::GraphicsAPI configured,
                                        const RenderInterfaceOpeners& openers);

struct DriverWorkaround {
  bool moveToVulkan = false;
  bool hardwareResolve = true;  // what the fixed pipelines may use
};
// Considered only on Direct3D 12; elsewhere only the hardware-resolve
// setting counts.
DriverWorkaround evaluateDriverWorkarounds(const rhi::RenderDeviceDescription& description, bool preferHDR,
                                           const UserConfiguration& config, UserConfiguration::GraphicsAPI chosen);

// Set-up's whole graphics-API step: the choice, then the workarounds on the
// first device, moving to Vulkan when one fires.
GraphicsDeviceChoice openGraphicsDeviceWithWorkarounds(UserConfiguration::GraphicsAPI chosen,
                                                       const UserConfiguration& config,
                                                       const RenderInterfaceOpeners& openers,
                                                       bool& hardwareResolve);

struct ThreadCounts {
  std::uint32_t shaderCompile;
  std::uint32_t ubershaderBuild;
  std::uint32_t textureStream;
};
ThreadCounts threadCountsFor(std::uint32_t threadsAvailable);

// The highest level (0 none, 1 2x, 2 4x, 3 8x) among the sample counts
// supported by both the colour and the depth format.
std::uint32_t maxAntialiasingLevel(rhi::RenderSampleCounts colorCounts, rhi::RenderSampleCounts depthCounts);

// Set-up's antialiasing check: the configured level when both formats
// support its sample count, else None.
UserConfiguration::Antialiasing supportedAntialiasing(UserConfiguration::Antialiasing configured,
                                                      rhi::RenderSampleCounts colorCounts,
                                                      rhi::RenderSampleCounts depthCounts);

// The colour precision the render targets get.
bool highPrecisionColorFor(UserConfiguration::InternalColorFormat format, bool preferHDR);

}  // namespace render
