/*
 * Opens a render interface and device for a graphics API, changes API when that fails or the
 * driver calls for it, and turns device limits into settings. openGraphicsDeviceWithWorkarounds is
 * the full path: it calls openGraphicsDevice, which may swap APIs once, judges the device it got
 * with evaluateDriverWorkarounds and, if told to, tears it down and opens Vulkan instead. Failures
 * are reported on stderr and in the result code, with both pointers left empty. The remaining
 * calculations keep no state between calls.
 */
#include "render/application_setup.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "rhi/vulkan_backend.h"

namespace render {
namespace {
using API = UserConfiguration::GraphicsAPI;

// Driver versions compare as one unsigned 64-bit number, four 16-bit parts
// from the most significant.
constexpr std::uint64_t kAmdOldestDriver = 0x1800142B080005ull;     // 24.20.11016.5
constexpr std::uint64_t kAmdRx90OldestDriver = 0x200000794103EDull;  // 32.0.31041.1005
constexpr std::uint64_t kIntelOldestDriver = 0x1F000000650844ull;    // 31.0.101.2116
constexpr std::uint64_t kNvidiaOldestDriver = 0x1E0000000E1D5Bull;   // 30.0.14.7515
constexpr std::uint64_t kNvidiaResolveDriver = 0x200000000F19BFull;  // 32.0.15.6591

constexpr std::uint32_t kVendorAmd = 0x1002;
constexpr std::uint32_t kVendorIntel = 0x8086;
constexpr std::uint32_t kVendorNvidia = 0x10DE;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

struct Opened {
  std::unique_ptr<rhi::RenderInterface> renderInterface;
  std::unique_ptr<rhi::RenderDevice> device;
};

// Returns an interface without a device when only device creation fails, so the caller can tell
// the two failures apart. Every API other than D3D12 takes the Vulkan opener, so the value must be
// filtered before the call.
Opened openApi(API api, const RenderInterfaceOpeners& openers) {
  Opened out;
  const auto& opener = api == API::D3D12 ? openers.d3d12 : openers.vulkan;
  if (opener) out.renderInterface = opener();
  if (out.renderInterface) out.device = out.renderInterface->createDevice(std::string());
  return out;
}
}  // namespace

RenderInterfaceOpeners defaultRenderInterfaceOpeners() {
  RenderInterfaceOpeners openers;
  openers.vulkan = [] { return rhi::openVulkanRenderInterface(); };
  return openers;
}

// The chosen API must already be a concrete one: Automatic ends in the unknown-API error. The
// configured API is the user's own setting and only decides whether a second API may be tried.
GraphicsDeviceChoice openGraphicsDevice(API chosen, API configured, const RenderInterfaceOpeners& openers) {
  GraphicsDeviceChoice out;
  out.api = chosen;
  if (chosen == API::Metal) {
    std::fprintf(stderr, "Metal is not supported on this platform. Please select a different Graphics API.\n");
    out.result = SetupResult::InvalidGraphicsAPI;
    return out;
  }
  if (chosen != API::D3D12 && chosen != API::Vulkan) {
    std::fprintf(stderr, "Unknown Graphics API specified in configuration.\n");
    out.result = SetupResult::InvalidGraphicsAPI;
    return out;
  }
  Opened opened = openApi(chosen, openers);
  // A missing device covers both failures: no interface, and an interface that gave no device. An
  // API the user named is not swapped here.
  if (!opened.device && configured == API::Automatic) {
    const API other = chosen == API::D3D12 ? API::Vulkan : API::D3D12;
    // A back end that is not built is no fallback: the first API's failure
    // stands.
    if (other == API::Vulkan ? static_cast<bool>(openers.vulkan) : static_cast<bool>(openers.d3d12)) {
      std::fprintf(stderr, chosen == API::D3D12 ? "Unable to initialize a D3D12 device. Falling back to Vulkan.\n"
                                                : "Unable to initialize a Vulkan device. Falling back to D3D12.\n");
      out.api = other;
      // Releases the failed interface first; otherwise it would live on until the second one had
      // been opened. No device is held at this point.
      opened = Opened{};
      opened = openApi(other, openers);
    }
  }
  if (!opened.renderInterface) {
    std::fprintf(stderr, "Unable to initialize graphics API.\n");
    out.result = SetupResult::GraphicsAPINotFound;
    return out;
  }
  if (!opened.device) {
    std::fprintf(stderr, "Unable to find compatible graphics device.\n");
    out.result = SetupResult::GraphicsDeviceNotFound;
    return out;
  }
  out.renderInterface = std::move(opened.renderInterface);
  out.device = std::move(opened.device);
  return out;
}

// The vendor rules apply to D3D12 only. Drivers below the AMD and Intel minimums are moved to
// Vulkan even when the user named D3D12, while the other rules respect an explicit choice.
DriverWorkaround evaluateDriverWorkarounds(const rhi::RenderDeviceDescription& description, bool preferHDR,
                                           const UserConfiguration& config, API chosen) {
  DriverWorkaround out;
  out.hardwareResolve = config.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
  if (chosen != API::D3D12) return out;
  const bool explicitApi = config.graphicsAPI != API::Automatic;
  const std::uint64_t driver = description.driverVersion;
  const std::string& name = description.name;
  switch (description.vendor) {
    case kVendorAmd: {
      const bool rx90 = contains(name, "AMD Radeon RX 90");
      // Under Automatic an RX 90 card leaves D3D12 whatever its driver; with D3D12 named it leaves
      // only when the driver is below that card's own, higher minimum.
      if (driver < kAmdOldestDriver || (rx90 && driver < kAmdRx90OldestDriver) || (!explicitApi && rx90)) {
        out.moveToVulkan = true;
      } else if (!explicitApi && (contains(name, "AMD Radeon RX 7") || contains(name, "AMD Radeon(TM) RX 7")) &&
                 config.internalColorFormat == UserConfiguration::InternalColorFormat::Automatic && preferHDR) {
        out.moveToVulkan = true;
      }
      break;
    }
    case kVendorIntel:
      out.moveToVulkan = driver < kIntelOldestDriver;
      break;
    case kVendorNvidia:
      out.moveToVulkan = !explicitApi && driver < kNvidiaOldestDriver;
      // Decided only when D3D12 is kept, since the caller works the setting out afresh for Vulkan.
      // Enabled ignores the driver version, while Automatic depends on it.
      if (!out.moveToVulkan) {
        out.hardwareResolve =
            config.hardwareResolve == UserConfiguration::HardwareResolve::Enabled ||
            (config.hardwareResolve == UserConfiguration::HardwareResolve::Automatic && driver + 1 < kNvidiaResolveDriver);
      }
      break;
    default:
      break;
  }
  return out;
}

GraphicsDeviceChoice openGraphicsDeviceWithWorkarounds(API chosen, const UserConfiguration& config,
                                                       const RenderInterfaceOpeners& openers, bool& hardwareResolve) {
  GraphicsDeviceChoice choice = openGraphicsDevice(chosen, config.graphicsAPI, openers);
  // Set before the early return, so the caller's variable has a value on failure too.
  hardwareResolve = config.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
  if (choice.result != SetupResult::Success) return choice;
  const rhi::RenderDeviceDescription& description = choice.device->deviceDescription();
  std::printf("Device Name: %s\n", description.name.c_str());
  std::printf("Device Vendor: 0x%X\n", description.vendor);
  std::printf("Driver Version: 0x%llx\n", static_cast<unsigned long long>(description.driverVersion));
  std::fflush(stdout);
  // Takes the API that was really opened, not the requested one, so a device that already fell
  // back to Vulkan is left alone.
  const DriverWorkaround workaround =
      evaluateDriverWorkarounds(description, choice.device->deviceCapabilities().preferHDR, config, choice.api);
  hardwareResolve = workaround.hardwareResolve;
  if (!workaround.moveToVulkan) return choice;
  std::printf("Falling back to Vulkan due to device workaround.\n");
  std::fflush(stdout);
  // The device goes before the interface that created it, and both go before Vulkan is opened.
  // From here a Vulkan failure is final, because D3D12 is not reopened.
  choice.device.reset();
  choice.renderInterface.reset();
  choice.api = API::Vulkan;
  // On Vulkan only the hardware-resolve setting counts.
  hardwareResolve = config.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
  if (openers.vulkan) choice.renderInterface = openers.vulkan();
  if (!choice.renderInterface) {
    std::fprintf(stderr, "Unable to initialize graphics API.\n");
    choice.result = SetupResult::GraphicsAPINotFound;
    return choice;
  }
  choice.device = choice.renderInterface->createDevice(std::string());
  if (!choice.device) {
    std::fprintf(stderr, "Unable to find compatible graphics device.\n");
    choice.renderInterface.reset();
    choice.result = SetupResult::GraphicsDeviceNotFound;
  }
  return choice;
}

// Each count is at least 1, even for 0 threads, and the guards keep the subtraction from wrapping.
// With 8 threads the result is 4, 6 and 2; with 3 it is 1, 1 and 1.
ThreadCounts threadCountsFor(std::uint32_t threadsAvailable) {
  ThreadCounts counts;
  counts.shaderCompile = threadsAvailable < 2 ? 1 : threadsAvailable / 2;
  counts.ubershaderBuild = threadsAvailable < 4 ? 1 : threadsAvailable - 2;
  counts.textureStream = threadsAvailable < 4 ? 1 : threadsAvailable / 4;
  return counts;
}

// The level is the power of two of the sample count, and the climb stops at the first count that
// either format lacks. If both support 2 and 8 samples but not 4, the result is 1.
std::uint32_t maxAntialiasingLevel(rhi::RenderSampleCounts colorCounts, rhi::RenderSampleCounts depthCounts) {
  const rhi::RenderSampleCounts both = colorCounts & depthCounts;
  if ((both & 2u) == 0) return 0;
  if ((both & 4u) == 0) return 1;
  if ((both & 8u) == 0) return 2;
  return 3;
}

// There is no step down to a lower level: a count that colour or depth lacks gives None, even if a
// smaller one would work.
UserConfiguration::Antialiasing supportedAntialiasing(UserConfiguration::Antialiasing configured,
                                                      rhi::RenderSampleCounts colorCounts,
                                                      rhi::RenderSampleCounts depthCounts) {
  const std::uint32_t samples = UserConfiguration::sampleCountOfAntialiasing(configured);
  return (colorCounts & depthCounts & samples) != 0 ? configured : UserConfiguration::Antialiasing::None;
}

bool highPrecisionColorFor(UserConfiguration::InternalColorFormat format, bool preferHDR) {
  switch (format) {
    case UserConfiguration::InternalColorFormat::High: return true;
    case UserConfiguration::InternalColorFormat::Automatic: return preferHDR;
    default: return false;
  }
}

}  // namespace render
