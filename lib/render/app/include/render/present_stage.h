#pragma once
// The "Render Present" thread: takes each committed present request,
// performs its framebuffer work, chooses the render target that shows the
// VI's image, and presents it followed by the frames the workload thread
// interpolated for it, paced to the target rate. It follows swap-chain
// resizes and display-rate changes and publishes them in the shared record.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/app_seams.h"
#include "render/command_worker.h"
#include "render/fixed_passes.h"
#include "render/framebuffer_tracker.h"
#include "render/post_effects.h"
#include "render/present_ring.h"
#include "render/timing.h"
#include "render/unmade_notice.h"
#include "rhi/render_interface.h"

namespace render {

class ApplicationWindow;
class FixedPipelineSet;
class SharedRenderState;
class WorkloadStage;

class PresentStage : public PresentRing {
 public:
  struct Setup {
    ApplicationWindow* window;  // may be null: the display rate is then the swap chain's
    rhi::RenderDevice* device;
    rhi::RenderSwapChain* swapChain;
    CommandWorker* worker;
    WorkloadStage* workloadStage;
    SharedRenderState* sharedState;
    const FixedPasses* passes;
    std::uint32_t graphicsAPI;
    // Until the first request arrives, a frame of the thread's own (black,
    // with the UI's present hook and the inspector) after every such wait
    // without one; 0: none. The game's renderer may take a while to send
    // its first image, and the menus before it must not wait for that.
    std::uint32_t idleFrameMilliseconds = 0;
    // After a request, when none follows for this long (the game stalls,
    // loads, or waits in a menu of the port's), frames of the thread's own
    // again, one every idleFrameMilliseconds, each the last image shown with
    // the UI over it, until the next request; 0: none. The thread keeps its
    // own copy of that image: the workload thread may resize or free the
    // render target meanwhile.
    std::uint32_t stallMilliseconds = 0;
    // What the requests' framebuffer operations are recorded with; none:
    // the CPU's writes into a displayed framebuffer stay out of its target.
    const FixedPipelineSet* pipelines = nullptr;
  };

  PresentStage() = default;
  // Stops and joins the thread; a request being handled is finished first.
  ~PresentStage();
  PresentStage(const PresentStage&) = delete;
  PresentStage& operator=(const PresentStage&) = delete;

  void start(const Setup& setup);
  // From now on the thread may draw, once and before the first request, a
  // black frame of its own through the passes a game frame takes (bloom
  // and VI output on an image of the game's target format), so that a
  // driver which compiles a pass's code at its first draw has done so
  // before the game's first picture. Called once the raster pipelines are
  // built: on a device with a single queue, pipeline creation waits while
  // that draw runs.
  void allowFirstFramePasses() { firstFramePassesAllowed.store(true); }
  // Stops and joins the thread; a request being handled is finished first,
  // and whoever waits for a present is let go. The application stops it
  // before the workload stage, whose thread may wait for a present.
  void stopThread();

  // Held by the present thread while it draws the inspector, and by the
  // input routing while it hands the inspector an event.
  std::recursive_mutex inspectorMutex;
  std::unique_ptr<Inspector> inspector;
  DurationLog presentLog{120};
  RecentVIs recentVIs;
  // The texture the last VI output pass drew (none for a black frame);
  // written and read on the present thread, before each present.
  rhi::RenderTexture* shownTexture = nullptr;
  // The swap chain's rate as this thread last read it, 0 while unknown:
  // other threads must not query a swap chain this thread recreates.
  std::uint32_t swapChainRefreshRate() const {
    const std::uint32_t rate = cachedSwapChainRate.load(std::memory_order_relaxed);
    return rate == 0xFFFFFFFFu ? 0 : rate;
  }
  // The present thread's copy of the last image shown, while frames of its
  // own after a stall are on; only the present thread touches it.
  struct LastImage {
    std::unique_ptr<rhi::RenderTexture> texture;
    rhi::RenderFormat format = rhi::RenderFormat::UNKNOWN;
    bool shown = false;  // false: the last frame was black
    VideoOutputParams params;
  };
  const LastImage& lastImage() const { return lastShown; }

 private:
  void run();
  void handleRequest(std::uint32_t index, bool moreQueued);
  void resizeSwapChain();
  void refreshDisplayRate();
  void markSetPresented();
  void performFramebufferOperations(PresentRequest& request);
  void present(PresentRequest& request);
  RenderTarget* showFallbackImage(PresentRequest& request);
  // True once every image of the swap chain has its framebuffer; those the
  // device gave none for are asked for again at each call.
  bool ensureSwapFramebuffers();
  void drawFrame(const VIRegisters& vi, RenderTarget* target, const UserConfiguration::Filtering filtering,
                 bool useViSize, bool& acquired, std::uint32_t& textureIndex, bool fromLastImage = false);
  void keepLastImage(rhi::RenderCommandList* list, rhi::RenderTexture* texture, rhi::RenderFormat format,
                     const VideoOutputParams& params);
  void presentFrame(std::uint32_t textureIndex, std::uint32_t targetRate, std::uint32_t workloadRate);
  void presentIdleFrame();
  void prepareFirstFramePasses(rhi::RenderCommandList* list, VideoOutputParams& params);
  bool swapChainEmpty() const;

  Setup context{};
  std::thread presentThread;
  Framebuffer fallbackFramebuffer;
  std::vector<std::unique_ptr<rhi::RenderFramebuffer>> swapFramebuffers;
  UnmadeNotice swapNotice;
  std::unique_ptr<rhi::RenderCommandSemaphore> acquireSemaphore;
  std::vector<std::unique_ptr<rhi::RenderCommandSemaphore>> releaseSemaphores;
  std::unique_ptr<PostEffects> postEffects;
  std::uint64_t lastPresentTime = 0;
  bool presentWaitCapable = false;
  bool displayTimingCapable = false;
  bool swapChainUsable = false;
  bool requestTaken = false;
  LastImage lastShown;
  std::atomic<bool> firstFramePassesAllowed{false};
  // The black image of the game's target format drawn through the first
  // frame's passes; made on the present thread, kept once drawn.
  std::unique_ptr<rhi::RenderTexture> standInTexture;
  std::unique_ptr<rhi::RenderFramebuffer> standInFramebuffer;
  std::uint32_t gameFramesShown = 0;  // counted for the test status only
  std::atomic<std::uint32_t> cachedSwapChainRate{0xFFFFFFFFu};
};

}  // namespace render
