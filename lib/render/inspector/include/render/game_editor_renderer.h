#pragma once
// What the game editor's "Configuration" and "Render" tabs read and change
// of the running renderer, and where the editor publishes what changed for
// the render threads. The application answers through its own; tests
// through a fake. Everything here is called on the thread that draws the
// game editor.
#include <array>
#include <atomic>
#include <cstdint>

#include "render/emulator_configuration.h"
#include "render/user_configuration.h"
#include "rhi/render_types.h"

namespace render {

class DurationLog;

// The ten lines of the frame-time plot, in its order: present, renderer
// (CPU), renderer (GPU), matching, workload, display list (API), display
// list (CPU), update screen (API), update screen (VI changed), update screen
// (CPU). A missing log draws an empty line.
using EditorTimingLogs = std::array<const DurationLog*, 10>;

struct TexturePoolFigures {
  std::uint64_t usedBytes = 0;
  std::uint64_t cachedBytes = 0;
  std::uint64_t limitBytes = 0;
  std::uint64_t averageStreamMicroseconds = 0;
};

class GameEditorRenderer {
 public:
  virtual ~GameEditorRenderer() = default;

  // The records the "Configuration" tab edits in place; the display-list
  // interpreter reads them directly on this thread.
  virtual UserConfiguration& userConfig() = 0;
  virtual EmulatorConfiguration& emulatorConfig() = 0;
  virtual EnhancementConfiguration& enhancementConfig() = 0;

  // The back end this run was set up with.
  virtual UserConfiguration::GraphicsAPI graphicsAPIInUse() = 0;
  virtual const rhi::RenderDeviceCapabilities& deviceCapabilities() = 0;
  virtual rhi::RenderDeviceDescription deviceDescription() = 0;
  virtual rhi::RenderSampleCounts supportedSampleCounts(rhi::RenderFormat format) = 0;
  // The fixed pipeline set's switches.
  virtual bool highPrecisionColor() = 0;
  virtual void setHardwareResolve(bool enabled) = 0;
  // As the window detected it, and as the swap chain reports it.
  virtual std::uint32_t displayRefreshRate() = 0;
  virtual std::uint32_t swapChainRefreshRate() = 0;

  virtual EditorTimingLogs timingLogs() = 0;
  virtual TexturePoolFigures texturePool() = 0;
  virtual std::uint32_t specializedShaderCount() = 0;
  // The workload stage's two switches.
  virtual std::atomic<bool>& ubershadersOnly() = 0;
  virtual std::atomic<bool>& ubershadersVisible() = 0;

  // Publishing, with the present stage's lock released. Rebuilds what
  // depends on the sample count of the user configuration's antialiasing.
  virtual void rebuildMultisampling() = 0;
  // The user configuration is written to disk once the render threads took it.
  virtual void requestConfigurationSave() = 0;
  // Each copies its record into the shared render state under its lock; the
  // user configuration also raises the changed flag, sets the resolution
  // flag as given and clears the applied flag.
  virtual void publishUserConfig(bool resolutionChanged) = 0;
  virtual void publishEnhancementConfig() = 0;
  virtual void publishEmulatorConfig() = 0;
};

}  // namespace render
