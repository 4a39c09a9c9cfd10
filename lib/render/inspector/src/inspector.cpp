/*
 * Runs one ImGui context over a window. The constructor starts the platform and renderer back ends
 * that suit the window and graphics API, and the destructor stops them before it destroys the
 * context. The interface is built between newFrame() and endFrame(), which hold frameMutex from
 * the first call to the second; drawToCommandList() takes the same mutex and so meets only
 * finished draw data. Flags record which back ends really started and later calls consult them, so
 * an inspector with no window or renderer still runs its frames.
 */
#include "render/inspector.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "rhi/vulkan_backend.h"
#if defined(_WIN32)
#include "windows/inspector_windows.h"
#endif

namespace render {
namespace {
// Counts living Inspector objects, not visible windows; one whose Vulkan start failed counts until
// it is destroyed. Being atomic, it can be read from another thread without frameMutex.
std::atomic<int> shownInspectors{0};
}  // namespace

bool Inspector::anyShown() { return shownInspectors.load() > 0; }
namespace {

constexpr std::uint32_t kVulkanAPI = 1;
#if defined(_WIN32)
constexpr std::uint32_t kD3D12API = 0;
#endif

// ImGui keeps only a pointer to the layout file's name, so the text lives
// as long as the process.
std::string& layoutFileName() {
  static std::string name;
  return name;
}

void checkResult(VkResult result) { reportInspectorVulkanResult(static_cast<std::int32_t>(result)); }

// ImGui passes back the user pointer given to ImGui_ImplVulkan_LoadFunctions, here the VkInstance,
// so a plain function can resolve names without a global.
PFN_vkVoidFunction loadFunction(const char* name, void* instance) {
  return vkGetInstanceProcAddr(static_cast<VkInstance>(instance), name);
}

}  // namespace

// Zero is VK_SUCCESS; anything else is printed and execution goes on. Negative codes appear in
// two's complement, so VK_ERROR_DEVICE_LOST, which is -4, reads 0xFFFFFFFC.
void reportInspectorVulkanResult(std::int32_t result) {
  if (result == 0) return;
  std::fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", static_cast<unsigned>(result));
}

// The render pass is destroyed before the descriptor pool; a null handle is
// skipped.
struct Inspector::VulkanObjects {
  // Borrowed from the render device for the destroy calls and not destroyed here.
  VkDevice device = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  ~VulkanObjects() {
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device, renderPass, nullptr);
    if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, nullptr);
  }
};

// The context has to exist before any back end starts, since the back ends store their state in
// it. valid_ is assigned here for Vulkan only; a Direct3D 12 overlay that fails to start leaves
// d3d12_ null instead.
Inspector::Inspector(rhi::RenderDevice* device, rhi::RenderSwapChain* swapChain, std::uint32_t graphicsAPI,
                     SDL_Window* window)
    : window(window), device_(device), swapChain_(swapChain), graphicsAPI_(graphicsAPI) {
  shownInspectors.fetch_add(1);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::StyleColorsDark();
  // On Windows the else below belongs to this if, so the Win32 platform starts only when no SDL
  // window was given. A statement placed between them would break that pairing.
  if (window != nullptr) platformStarted_ = ImGui_ImplSDL2_InitForVulkan(window);
#if defined(_WIN32)
  else if (swapChain != nullptr)
    win32Platform_ = inspector_windows::startWin32Platform(swapChain->nativeWindow());
  if (graphicsAPI_ == kD3D12API) d3d12_ = inspector_windows::D3D12Overlay::start(device, swapChain);
#endif
  if (graphicsAPI_ == kVulkanAPI) valid_ = startVulkan();
}

// Builds the render pass, the descriptor pool, the ImGui back end and the font atlas, in that
// order, as each needs the ones before it. A failure resets vulkan_, which releases whatever had
// been made, and leaves rendererStarted_ false so that the destructor does not shut down a back
// end that never ran.
bool Inspector::startVulkan() {
  auto* device = dynamic_cast<rhi::VulkanDevice*>(device_);
  auto* swapChain = dynamic_cast<rhi::VulkanSwapChain*>(swapChain_);
  // Another device type (the tests' recording device) has no Vulkan objects
  // to draw with: frames still run and nothing is drawn.
  if (device == nullptr || swapChain == nullptr || swapChain->commandQueue == nullptr) return true;
  VkInstance instance = device->renderInterface->instance;
  if (!ImGui_ImplVulkan_LoadFunctions(loadFunction, instance)) {
    std::fprintf(stderr, "The inspector could not load its Vulkan functions; it is not opened.\n");
    return false;
  }
  vulkan_ = std::make_unique<VulkanObjects>();
  vulkan_->device = device->vk;
  const VkFormat format = swapChain->pickedSurfaceFormat.format;
  // ImGui builds its pipeline against this pass, and Vulkan requires it to be compatible with the
  // pass open when drawing, hence the swap chain's own format and a single sample.
  vulkan_->renderPass = rhi::createVulkanRenderPass(device, &format, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
  if (vulkan_->renderPass == VK_NULL_HANDLE) {
    std::fprintf(stderr, "The inspector's render pass could not be created; it is not opened.\n");
    vulkan_.reset();
    return false;
  }
  // The one sampler descriptor goes to the font atlas. Showing further textures through ImGui
  // would need a larger pool.
  vulkan_->descriptorPool =
      rhi::createVulkanDescriptorPool(device, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}}, false);
  if (vulkan_->descriptorPool == VK_NULL_HANDLE) {
    std::fprintf(stderr, "The inspector's descriptor pool could not be created; it is not opened.\n");
    vulkan_.reset();
    return false;
  }
  rhi::VulkanCommandQueue* queue = swapChain->commandQueue;
  ImGui_ImplVulkan_InitInfo info{};
  info.Instance = instance;
  info.PhysicalDevice = device->physicalDevice;
  info.Device = device->vk;
  info.QueueFamily = queue->familyIndex;
  info.Queue = queue->queue->vk;
  info.DescriptorPool = vulkan_->descriptorPool;
  info.Subpass = 0;
  // ImGui's back end asserts that MinImageCount is at least 2 and that ImageCount is no smaller.
  info.MinImageCount = 2;
  info.ImageCount = 2;
  info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
  info.CheckVkResultFn = checkResult;
  if (!ImGui_ImplVulkan_Init(&info, vulkan_->renderPass)) {
    std::fprintf(stderr, "The inspector's Vulkan back end could not be started; it is not opened.\n");
    vulkan_.reset();
    return false;
  }
  rendererStarted_ = true;

  // The font atlas goes up on a one-time list of the swap chain's queue,
  // whose submissions the queue's own lock serialises with the present
  // thread's.
  std::unique_ptr<rhi::RenderCommandList> list = queue->createCommandList();
  std::unique_ptr<rhi::RenderCommandFence> fence = device->createCommandFence();
  list->beginRecording();
  ImGui_ImplVulkan_CreateFontsTexture(static_cast<rhi::VulkanCommandList*>(list.get())->vk);
  list->endRecording();
  const rhi::RenderCommandList* lists[] = {list.get()};
  queue->submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
  // The GPU reads the upload buffer until the fence signals, so the wait has to come before the
  // upload objects are destroyed and before the list and fence leave scope.
  queue->waitForFence(fence.get());
  ImGui_ImplVulkan_DestroyFontUploadObjects();
  return true;
}

// The renderer back end shuts down first, while the descriptor pool it allocated from still
// exists. The platform back ends follow, and the context goes after them because their shutdown
// still reads it.
Inspector::~Inspector() {
  if (rendererStarted_) ImGui_ImplVulkan_Shutdown();
  vulkan_.reset();
#if defined(_WIN32)
  if (d3d12_ != nullptr) d3d12_->shutdown();
  if (win32Platform_) inspector_windows::stopWin32Platform();
#endif
  if (platformStarted_) ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
#if defined(_WIN32)
  // The font's descriptor goes last, after the context that drew with it.
  d3d12_.reset();
#endif
  shownInspectors.fetch_sub(1);
}

// The path is converted to UTF-8, which ImGui expects for file names. ImGui reads the layout in
// its first frame, so this has to be called before the first newFrame() for a saved layout to
// apply. The pointer is taken after the assignment, which may move the text.
void Inspector::setIniPath(const std::filesystem::path& path) {
  iniPath = path;
  const std::u8string text = path.u8string();
  layoutFileName().assign(text.begin(), text.end());
  ImGui::GetIO().IniFilename = layoutFileName().c_str();
}

// Returns with frameMutex held, so an endFrame() on the same thread must follow; without it
// drawToCommandList() would block. The back ends go first because they supply the input, display
// size and time step that ImGui::NewFrame() reads.
void Inspector::newFrame() {
  frameMutex.lock();
  if (platformStarted_) ImGui_ImplSDL2_NewFrame();
  if (rendererStarted_) ImGui_ImplVulkan_NewFrame();
#if defined(_WIN32)
  if (win32Platform_) inspector_windows::newWin32Frame();
  if (d3d12_ != nullptr) d3d12_->newFrame();
#endif
  ImGuiIO& io = ImGui::GetIO();
  // Without a platform back end nothing sizes the display; ImGui refuses a
  // frame without one.
  if (io.DisplaySize.x <= 0.0f || io.DisplaySize.y <= 0.0f) {
    const rhi::RenderSwapChain* chain = swapChain_;
    io.DisplaySize = ImVec2(chain != nullptr && chain->width() > 0 ? float(chain->width()) : 1.0f,
                            chain != nullptr && chain->height() > 0 ? float(chain->height()) : 1.0f);
  }
  if (io.DeltaTime <= 0.0f) io.DeltaTime = 1.0f / 60.0f;
  // Without a renderer back end the atlas is built here, for layout only.
  if (!io.Fonts->IsBuilt()) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // The pixels are ignored; the call is made because it builds the atlas.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ImGui::NewFrame();
}

// Render() completes the draw data before the lock is released. That data then stays valid until
// the next newFrame(), so it can be drawn more than once.
void Inspector::endFrame() {
  ImGui::Render();
  frameMutex.unlock();
}

// The lock keeps a new frame from replacing the draw data while it is being recorded. A list that
// is not a Vulkan one is left untouched when no Direct3D 12 overlay exists.
void Inspector::drawToCommandList(rhi::RenderCommandList* list) {
  std::lock_guard lock(frameMutex);
  ImDrawData* data = ImGui::GetDrawData();
#if defined(_WIN32)
  if (d3d12_ != nullptr) {
    d3d12_->draw(data, list);
    return;
  }
#endif
  if (data == nullptr || !rendererStarted_ || list == nullptr) return;
  auto* vulkanList = dynamic_cast<rhi::VulkanCommandList*>(list);
  if (vulkanList == nullptr || vulkanList->vk == VK_NULL_HANDLE) return;
  // ImGui records only the drawing commands, so a render pass must already be open on the list.
  vulkanList->beginTargetRenderPass();
  ImGui_ImplVulkan_RenderDrawData(data, vulkanList->vk);
}

// True means ImGui handled the message. win32Platform_ is set only when a swap chain was given, so
// swapChain_ needs no null test here.
bool Inspector::handleWindowMessage([[maybe_unused]] std::uint32_t message, [[maybe_unused]] std::uint64_t wParam,
                                    [[maybe_unused]] std::uint64_t lParam) {
#if defined(_WIN32)
  if (win32Platform_)
    return inspector_windows::handleWin32Message(swapChain_->nativeWindow(), message, wParam, lParam);
#endif
  return false;
}

// ImGui sees each event once the platform runs, but true comes back only for mouse and key events
// it wants for itself. A key press while a text field has focus gives true; SDL_TEXTINPUT reaches
// ImGui and still gives false.
bool Inspector::handleSdlEvent(const SDL_Event& event) {
  if (!platformStarted_ || !ImGui_ImplSDL2_ProcessEvent(&event)) return false;
  const ImGuiIO& io = ImGui::GetIO();
  switch (event.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return io.WantCaptureKeyboard;
    default: return false;
  }
}

}  // namespace render
