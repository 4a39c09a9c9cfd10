/*
 * Connects the renderer to the runtime: it builds the render application over the game's memory,
 * turns the graphics settings into the renderer's own, and passes on display lists, frames and
 * texture pack changes. The constructor does the setup, and when that fails it leaves no
 * application; the methods test for this and then do nothing or return a neutral value. Texture
 * pack changes take a path of their own: the queue functions only record them, and the next
 * display list drains the queue, updates the sets and hands the resulting list to a background
 * loader.
 */
#include "ui/renderer/render_app_context.h"

#include <concurrentqueue/concurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <variant>

#include "n64os/vi.h"
#include "platform/process.h"
#include "runtime/mods.h"
#include "ui/config/tabs.h"
#include "ui/services.h"
#include "zvk/config/presets.h"
#include "zvk/launcher.h"

namespace ui::renderer {
namespace {
using render::UserConfiguration;

struct TexturePackEnableAction {
  std::string mod_id;
};
struct TexturePackDisableAction {
  std::string mod_id;
};
// The secondary switch is separate from the main one: a pack is loaded if it is enabled and not
// switched off here. Its state therefore survives the pack being disabled and enabled again.
struct TexturePackSecondaryEnableAction {
  std::string mod_id;
};
struct TexturePackSecondaryDisableAction {
  std::string mod_id;
};
// Changes neither set, but makes the list be built anew, as is needed when the load order or the
// mods' files have changed.
struct TexturePackUpdateAction {};
using TexturePackAction = std::variant<TexturePackEnableAction, TexturePackDisableAction,
                                       TexturePackSecondaryEnableAction, TexturePackSecondaryDisableAction,
                                       TexturePackUpdateAction>;

// Actions may be queued from several threads. The queue keeps order only among those of one
// thread, so enabling and then disabling the same pack must come from the same one. 1024 is the
// starting capacity; enqueue allocates more when it is used up.
moodycamel::ConcurrentQueue<TexturePackAction>& texture_pack_action_queue() {
  static moodycamel::ConcurrentQueue<TexturePackAction> queue(1024);
  return queue;
}

// Stays 0 until a context has been set up on a device.
std::atomic<int> max_msaa_level{0};

// The registers the renderer reads that the runtime does not emulate: the
// bridge hands it zeroed blocks of its own.
std::uint8_t rom_header_block[64];
std::uint8_t dmem_block[4096];
std::uint8_t imem_block[4096];
// Cell 0 is the MI interrupt register and the rest are the DP command registers, so there is room
// for eight of those.
std::uint32_t register_cells[9];

// Turns a game address into an offset in RDRAM: 0x80123456 becomes 0x123456.
constexpr std::uint32_t kPhysicalMask = 0x3FFFFFFu;
constexpr char kTexturePackOptionId[] = "_runtime_texture_pack_enabled";

[[noreturn]] void fatal(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  platform::process::terminate_now(1);
}

// The settings pages are made at start-up; until then the graphics page's
// updates throw, and the renderer has nothing to tell.
bool graphics_page_exists() { return ui::config::find_config_by_id("graphics") != nullptr; }
}  // namespace

void write_graphics_config(const n64os::renderer::GraphicsConfig& config, UserConfiguration& user) {
  // Options 0 and 1 both mean no downsampling. The factor raises the drawing resolution and is
  // divided out again: with ds 2, res_option 0 draws at 2 and ends at 1, while res_option 1 draws
  // at 4 and ends at 2.
  const std::int32_t ds = config.ds_option < 2 ? 1 : config.ds_option;
  switch (config.res_option) {
    case 0:
      user.resolution = UserConfiguration::Resolution::Manual;
      user.resolutionMultiplier = ds;
      user.downsampleMultiplier = ds;
      break;
    case 1:
      user.resolution = UserConfiguration::Resolution::Manual;
      user.resolutionMultiplier = 2.0 * ds;
      user.downsampleMultiplier = ds;
      break;
    // The scale follows the window here, and the downsampling option is ignored.
    default:
      user.resolution = UserConfiguration::Resolution::WindowIntegerScale;
      user.downsampleMultiplier = 1;
      break;
  }
  switch (config.hr_option) {
    case 1:
      user.extAspectRatio = UserConfiguration::AspectRatio::Manual;
      user.extAspectTarget = 16.0 / 9.0;
      break;
    case 2: user.extAspectRatio = UserConfiguration::AspectRatio::Expand; break;
    default: user.extAspectRatio = UserConfiguration::AspectRatio::Original; break;
  }
  // These options are cast by value, so their numbers must match the renderer's enumerators. A new
  // order on either side would silently choose another setting.
  user.aspectRatio = static_cast<UserConfiguration::AspectRatio>(config.ar_option);
  user.antialiasing = static_cast<UserConfiguration::Antialiasing>(config.msaa_option);
  user.refreshRate = static_cast<UserConfiguration::RefreshRate>(config.rr_option);
  user.refreshRateTarget = config.rr_manual_value;
  switch (config.hpfb_option) {
    case 0: user.internalColorFormat = UserConfiguration::InternalColorFormat::Automatic; break;
    case 1: user.internalColorFormat = UserConfiguration::InternalColorFormat::High; break;
    case 2: user.internalColorFormat = UserConfiguration::InternalColorFormat::Standard; break;
    default: user.internalColorFormat = static_cast<UserConfiguration::InternalColorFormat>(config.hpfb_option); break;
  }
  user.displayBuffering = UserConfiguration::DisplayBuffering::Triple;
}

// The runtime's numbers are its own, hence the explicit mapping. A value outside the enumeration
// gives nullopt, which the constructor treats as fatal.
std::optional<std::uint32_t> runtime_api_code(UserConfiguration::GraphicsAPI api) {
  switch (api) {
    case UserConfiguration::GraphicsAPI::D3D12: return 1;
    case UserConfiguration::GraphicsAPI::Vulkan: return 2;
    case UserConfiguration::GraphicsAPI::Metal: return 3;
    case UserConfiguration::GraphicsAPI::Automatic: return 0;
  }
  return std::nullopt;
}

float render_scale_for(const UserConfiguration& user, std::uint32_t swap_chain_height) {
  switch (user.resolution) {
    case UserConfiguration::Resolution::Manual: return static_cast<float>(user.resolutionMultiplier);
    case UserConfiguration::Resolution::WindowIntegerScale:
      if (swap_chain_height == 0) return 1.0f;
      // Rounds up to whole multiples of 240 lines: a height of 720 gives 959 / 240 = 3, and 1080
      // gives 1319 / 240 = 5.
      return std::max(1.0f, static_cast<float>((swap_chain_height + 239u) / 240u));
    default: return 1.0f;
  }
}

void queue_texture_pack_enable(const std::string& mod_id) {
  texture_pack_action_queue().enqueue(TexturePackEnableAction{mod_id});
}
void queue_texture_pack_disable(const std::string& mod_id) {
  texture_pack_action_queue().enqueue(TexturePackDisableAction{mod_id});
}
void queue_texture_pack_secondary_enable(const std::string& mod_id) {
  texture_pack_action_queue().enqueue(TexturePackSecondaryEnableAction{mod_id});
}
void queue_texture_pack_secondary_disable(const std::string& mod_id) {
  texture_pack_action_queue().enqueue(TexturePackSecondaryDisableAction{mod_id});
}
void queue_texture_pack_update() { texture_pack_action_queue().enqueue(TexturePackUpdateAction{}); }

// Returns nullopt when nothing was queued, so the caller leaves the packs alone. An empty list is
// different: something changed and no pack is to be used now.
std::optional<std::vector<std::string>> drain_texture_pack_actions(TexturePackSets& sets) {
  bool changed = false;
  TexturePackAction action;
  // Everything waiting is applied before the list is made, so a burst of changes leads to one
  // load.
  while (texture_pack_action_queue().try_dequeue(action)) {
    changed = true;
    std::visit(
        [&](auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, TexturePackEnableAction>) sets.enabled.insert(a.mod_id);
          if constexpr (std::is_same_v<A, TexturePackDisableAction>) sets.enabled.erase(a.mod_id);
          // The set holds the packs that are switched off, so enabling removes an id and disabling
          // adds one.
          if constexpr (std::is_same_v<A, TexturePackSecondaryEnableAction>) sets.secondary_disabled.erase(a.mod_id);
          if constexpr (std::is_same_v<A, TexturePackSecondaryDisableAction>)
            sets.secondary_disabled.insert(a.mod_id);
        },
        action);
  }
  if (!changed) return std::nullopt;
  // A later pack wins over an earlier one for the same texture, as a later
  // mod does: the mods' load order. Ids the mod system does not know (none
  // open, in tests) keep byte-wise order after the others.
  std::vector<std::pair<std::uint64_t, std::string>> ordered;
  for (const std::string& id : sets.enabled)
    if (!sets.secondary_disabled.contains(id)) ordered.emplace_back(runtime::mods::mod_order_position(id), id);
  // Only positions are compared, and the stable sort keeps the set's order among equal ones. Packs
  // at positions 2, 0 and 1 come out as 0, 1, 2.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ids;
  ids.reserve(ordered.size());
  for (auto& [position, id] : ordered) ids.push_back(std::move(id));
  return ids;
}

// Tells whether a mod option is a usable texture pack switch: it needs the special id and must be
// a Bool or an Enum of two values. An option with another id is an ordinary one and gets false
// without a message, even when errors are to be shown.
bool check_texture_pack_option(const runtime::mods::ConfigOption& option, bool show_errors) {
  if (option.id != kTexturePackOptionId) return false;
  using Type = runtime::mods::ConfigOptionType;
  if (option.type == Type::Bool) return true;
  const std::string opening =
      "Mod has the special config option id for enabling an HD texture pack (\"" + option.id + "\"), ";
  if (option.type == Type::Enum) {
    if (option.enum_options.size() == 2) return true;
    if (show_errors) ui::message_box((opening + "but the config option doesn't have exactly 2 values.").c_str());
    return false;
  }
  if (show_errors) ui::message_box((opening + "but the config option is not an enum.").c_str());
  return false;
}

int get_max_msaa_level() { return max_msaa_level.load(); }

RenderAppContext::RenderAppContext(std::uint8_t* rdram, n64os::renderer::WindowHandle window,
                                   PresentationMode presentation_mode, bool developer_mode,
                                   render::RenderInterfaceOpeners openers) {
  ui::install_ui_hooks();

  render::Application::Core core;
  core.window = window.window;
  core.header = rom_header_block;
  core.rdram = rdram;
  core.dmem = dmem_block;
  core.imem = imem_block;
  core.miInterruptRegister = &register_cells[0];
  // The DP registers begin at cell 1, after the interrupt register.
  for (std::size_t i = 0; i < core.dpCommandRegisters.size(); ++i) core.dpCommandRegisters[i] = &register_cells[1 + i];
  std::uint32_t* vi = n64os::vi_register_block();
  for (std::size_t i = 0; i < core.viRegisters.size(); ++i) core.viRegisters[i] = vi + i;
  // The runtime sends the task-done events itself after every task.
  core.checkInterrupts = [] {};

  render::ApplicationConfiguration configuration;
  configuration.appId = "native";
  configuration.detectDataPath = true;
  configuration.useConfigurationFile = false;
  // The warm-up runs beside the launcher; a game started by the launcher
  // itself would only share its first seconds with it.
  configuration.warmUpUberShaders = !zvk::launcher::starts_game_by_itself();
  app_ = std::make_unique<render::Application>(core, configuration, std::move(openers));

  const n64os::renderer::GraphicsConfig config = n64os::renderer::current_graphics_config();
  // The settings are in place before setup runs, since the graphics API among them has to be known
  // when the device is made.
  write_graphics_config(config, app_->userConfig);
  app_->userConfig.developerMode = developer_mode;
  app_->enhancementConfig.forceBranch = true;
  app_->enhancementConfig.scaleLOD = true;
  app_->enhancementConfig.presentationMode = presentation_mode;
  // The option is one above the renderer's enumerator: 1 gives value 0 and 3 gives value 2. Option
  // 0 and anything out of range mean Automatic.
  app_->userConfig.graphicsAPI = config.api_option >= 1 && config.api_option <= 3
                                     ? static_cast<UserConfiguration::GraphicsAPI>(config.api_option - 1)
                                     : UserConfiguration::GraphicsAPI::Automatic;

  const render::SetupResult result = app_->setup(window.thread_id);
  // As an unsigned number a negative result becomes very large, so one comparison catches both
  // ends of the range.
  if (static_cast<std::uint32_t>(result) > 4) fatal("Unhandled `render::Application::SetupResult` ?\n");
  setup_status_ = static_cast<std::int32_t>(result);
  const std::optional<std::uint32_t> api = runtime_api_code(app_->chosenGraphicsAPI);
  if (!api) fatal("Unhandled `render::UserConfiguration::GraphicsAPI` ?\n");
  // Status and API are stored before the failure return below, so the caller can still read them
  // when setup did not succeed.
  graphics_api_ = static_cast<std::int32_t>(*api);
  if (result != render::SetupResult::Success) {
    app_.reset();
    return;
  }

  app_->setFullScreen(config.wm_option == 1);
  const bool sample_locations = app_->device->deviceCapabilities().sampleLocations;
  // Without programmable sample locations the level stays 0, whatever sample counts the device
  // supports.
  int level = 0;
  if (sample_locations)
    level = static_cast<int>(render::maxAntialiasingLevel(
        app_->device->supportedSampleCounts(rhi::RenderFormat::R8G8B8A8_UNORM),
        app_->device->supportedSampleCounts(rhi::RenderFormat::D32_FLOAT)));
  max_msaa_level.store(level);
  // A program without the settings pages (a tool, a test) has no graphics
  // page to limit; the level stays readable through the getter.
  if (graphics_page_exists()) {
    ui::config::update_msaa_availability(sample_locations, level);
    zvk::presets::fit_to_device();
  }
}

RenderAppContext::~RenderAppContext() {
  // The loader works on the application's texture cache, so it has to go before the application
  // does.
  pack_loader_.reset();
  texture_packs_ = {};
  app_.reset();
}

bool RenderAppContext::apply_config(const n64os::renderer::GraphicsConfig& old_config,
                                    const n64os::renderer::GraphicsConfig& new_config) {
  const auto fields = [](const n64os::renderer::GraphicsConfig& c) {
    // A setting that is not listed here does not count as a change: if it alone differs,
    // apply_config returns false and applies nothing.
    return std::array<std::int32_t, 11>{c.developer_mode ? 1 : 0, c.res_option, c.wm_option, c.hr_option,
                                        c.api_option, c.ar_option, c.msaa_option, c.rr_option,
                                        c.hpfb_option, c.rr_manual_value, c.ds_option};
  };
  if (fields(old_config) == fields(new_config)) return false;
  // The result tells whether the settings differ, not whether a renderer took them.
  if (!app_) return true;
  if (old_config.wm_option != new_config.wm_option) app_->setFullScreen(new_config.wm_option == 1);
  // The graphics API and developer mode are not written here. The constructor sets them, so a
  // change to either waits for the next context.
  write_graphics_config(new_config, app_->userConfig);
  // These four options reset the render targets. A change of refresh rate alone, for example,
  // passes false.
  const bool targets_reset = old_config.res_option != new_config.res_option ||
                             old_config.ar_option != new_config.ar_option ||
                             old_config.msaa_option != new_config.msaa_option ||
                             old_config.ds_option != new_config.ds_option;
  app_->updateUserConfig(targets_reset);
  if (old_config.msaa_option != new_config.msaa_option) app_->applyAntialiasingChange();
  return true;
}

void RenderAppContext::request_immediate_present() {
  if (!app_) return;
  app_->enhancementConfig.presentationMode = PresentationMode::PresentEarly;
  app_->updateEnhancementConfig();
}

void RenderAppContext::process_texture_pack_actions() {
  // The queue is drained even without an application, so the sets stay up to date; only the
  // resulting list is dropped then.
  std::optional<std::vector<std::string>> ids = drain_texture_pack_actions(texture_packs_);
  if (!ids || !app_ || !app_->textureCache) return;
  // Packs load beside the frames: this thread draws the game meanwhile,
  // with its own textures until the packs are in.
  if (!pack_loader_) pack_loader_ = std::make_unique<render::TexturePackLoader>(*app_->textureCache);
  std::vector<render::TexturePackLocation> packs;
  packs.reserve(ids->size());
  for (const std::string& id : *ids) {
    // A pack whose mod is gone (removed, or the mods reopened) has no file:
    // it would fail the whole load, and the others with it.
    std::filesystem::path file = runtime::mods::mod_file_for_id(id);
    if (!file.empty()) packs.emplace_back(std::move(file), std::string());
  }
  // The loader gets the whole list each time, not the difference from the last one.
  pack_loader_->choose(std::move(packs));
}

void RenderAppContext::wait_for_texture_packs() {
  // Covers only packs already handed to the loader; actions still in the queue are not waited for.
  if (pack_loader_) pack_loader_->waitUntilLoaded();
}

void RenderAppContext::run_display_list(const n64os::OSTask& task) {
  // Done before the task is drawn, as this is where queued pack changes are picked up.
  process_texture_pack_actions();
  if (!app_ || !app_->emulatorState) return;
  app_->emulatorState->rsp->resetForTask();
  // The task holds the game's virtual addresses, while the renderer takes offsets into RDRAM.
  app_->interpreter->setupMicrocode(task.ucode & kPhysicalMask, task.ucode_data & kPhysicalMask, true);
  app_->processDisplayLists(app_->core.rdram, task.data_ptr & kPhysicalMask, 0, true);
}

void RenderAppContext::show_blank_frame(std::uint32_t framebuffer) {
  if (!app_ || !app_->emulatorState) return;
  render::EmulatorState& state = *app_->emulatorState;
  state.beginDisplayListTiming();
  state.rdp->setColorImage(0, 2, 320, framebuffer);
  state.rdp->setOtherMode(0x382C30u, 0);  // fill cycle
  // RDP rectangle coordinates have two fraction bits, so 320 by 240 pixels are passed as 1280 by
  // 960.
  state.rdp->fillRect(0, 0, 320 << 2, 240 << 2);
  app_->emulatorStateHost->fullSync();
  state.endDisplayListTiming();
}

// Returns 0 when there is no renderer state to ask. The lock is needed because the value is shared
// with the renderer's threads.
std::uint32_t RenderAppContext::shared_refresh_rate() {
  if (!app_ || !app_->sharedState) return 0;
  std::lock_guard lock(app_->sharedState->mutex);
  return app_->sharedState->displayRefreshRate;
}

void RenderAppContext::present_vi_frame() {
  if (!app_) return;
  const std::uint32_t rate = shared_refresh_rate();
  // The settings text is updated only when the rate changes, not at every frame. A rate of 0 means
  // unknown and is not described.
  if (rate != last_refresh_rate_) {
    if (rate != 0 && graphics_page_exists()) ui::config::update_framerate_description(rate);
    last_refresh_rate_ = rate;
  }
  app_->updateScreen();
}

void RenderAppContext::refresh_screen_paused() {
  if (!app_) return;
  // The flag is up for this one update only, so later frames run unpaused.
  app_->debuggerState.paused = true;
  app_->updateScreen();
  app_->debuggerState.paused = false;
}

void RenderAppContext::stop() {
  // A load under way ends at its next piece of reading, before the cache goes.
  pack_loader_.reset();
  if (app_) app_->end();
}

std::int32_t RenderAppContext::display_refresh_rate() { return static_cast<std::int32_t>(shared_refresh_rate()); }

float RenderAppContext::render_scale() {
  if (!app_ || !app_->sharedState) return 1.0f;
  std::uint32_t height = 0;
  {
    // Held just long enough to copy the height; the scale is worked out after the lock is
    // released.
    std::lock_guard lock(app_->sharedState->mutex);
    height = app_->sharedState->swapChainHeight;
  }
  return render_scale_for(app_->userConfig, height);
}

std::unique_ptr<RenderAppContext> create_render_app_context(std::uint8_t* rdram,
                                                            n64os::renderer::WindowHandle window,
                                                            PresentationMode presentation_mode, bool developer_mode) {
  return std::make_unique<RenderAppContext>(rdram, window, presentation_mode, developer_mode);
}
}  // namespace ui::renderer
