#include "ui/ui_hooks.h"

#include <RmlUi/Core.h>
#include <RmlUi/Core/Debugger.h>
#include <SDL2/SDL.h>
#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "controls/binding_scan.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "platform/system_fonts.h"
#include "platform/test_status.h"
#include "platform/time.h"
#include "render/render_hooks.h"
#include "runtime/run_state.h"
#include "ui/drop_files.h"
#include "ui/not_saved.h"
#include "ui/program_folders.h"
#include "ui/prompt.h"
#include "ui/rml_render_interface.h"
#include "ui/sdl_system_interface.h"
#include "ui/styling.h"
#include "ui/ui_message.h"
#include "ui/ui_state.h"

namespace ui {
namespace {

constexpr std::int64_t kFirstRepeatNs = 500'000'000;
constexpr std::int64_t kRepeatNs = 50'000'000;
constexpr float kStickPress = 0.5f;
constexpr float kStickRelease = 0.15f;
constexpr int kMouseModeDistance = 100;
constexpr std::size_t kMaxQueuedEvents = 65536;

struct HookState {
  moodycamel::ConcurrentQueue<SDL_Event> events{1024};
  std::atomic<bool> overflow_reported{false};

  // Present thread only.
  std::int32_t repeat_key = 0;
  // The controller button whose key repeats (-1: a stick's, or none). Its
  // release ends the repeat even when a binding scan has given the button
  // another meaning meanwhile: the key would otherwise repeat on, into
  // whatever takes the focus next.
  int repeat_button = -1;
  std::int64_t next_repeat_ns = 0;  // monotonic: a wall-clock step must not stall or flood the repeat
  std::uint32_t last_frame_width = 0;
  std::uint32_t last_frame_height = 0;
  bool opened_by_hotkey = false;
  std::string remembered_tab_id;
  bool hint_set = false;
  bool hint_value = false;
  // For the test status: what the last frames showed, and for how many
  // frames it has stayed the same since the last change or input.
  std::string shown_summary;
  std::vector<ContextId> shown_contexts;
  int frames_unchanged = 0;

  std::mutex error_mutex;
  std::set<std::string> printed_errors;

  MenuServices services;
};

HookState& hooks() {
  static HookState h;
  return h;
}

// A hook that fails every frame would otherwise fill the log at the frame rate.
void report_error(const char* text) {
  HookState& h = hooks();
  std::lock_guard lock(h.error_mutex);
  if (h.printed_errors.insert(text).second) {
    std::fprintf(stderr, "[ERROR] %s\n", text);
    std::fflush(stderr);
  }
}

const MenuServices& svc() { return hooks().services; }

ContextId launcher_context() {
  return svc().launcher_context_id ? svc().launcher_context_id() : no_context;
}
ContextId config_modal_context() {
  return svc().config_modal_context_id ? svc().config_modal_context_id() : no_context;
}
std::string current_tab_id() { return svc().current_config_tab_id ? svc().current_config_tab_id() : std::string(); }
std::string hotkey_tab() { return svc().config_hotkey_tab ? svc().config_hotkey_tab() : std::string(); }
void select_tab(const std::string& id) {
  if (svc().select_config_tab) svc().select_config_tab(id);
}
void open_config_modal() {
  if (svc().open_config_modal) svc().open_config_modal();
}
bool debug_mode_enabled() { return svc().debug_mode_enabled && svc().debug_mode_enabled(); }
void run(const std::function<void()>& f) {
  if (f) f();
}

// Closes the context again when its work throws, so the thread does not
// keep it open into the next frame.
struct OpenContext {
  explicit OpenContext(ContextId id) : id(id) { id.open(); }
  ~OpenContext() { id.close(); }
  ContextId id;
};

void background_input_hint() {
  bool enabled = false;
  try {
    enabled = svc().background_input_enabled && svc().background_input_enabled();
  } catch (const std::exception&) {
    // The general settings do not exist yet: nothing to follow.
    return;
  }
  HookState& h = hooks();
  if (!h.hint_set || enabled != h.hint_value) {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, enabled ? "1" : "0");
    h.hint_set = true;
  }
  h.hint_value = enabled;
}

int key_identifier(std::int32_t keycode) {
  int key = convert_sdl_key(keycode);
  if (key == 0 && keycode >= 0x4000006A && keycode <= 0x40000073) key = 121 + (keycode - 0x4000006A);
  return key;
}

// The tab keys, Apply, Back and the way out act on the whole screen,
// whatever was clicked last. A click leaves nothing focused once the
// pointer takes over, and a prompt answered by the pointer leaves the
// focus on its own hidden page: a key sent there is lost. The focus comes
// back to the top screen first (where the pointer is, else the screen's
// first element), as the key's navigation would give it anyway once the
// frame's input is in.
void focus_for_screen_action(UIState& state, int key) {
  switch (menu_action_for_key(std::uint32_t(key))) {
    case MenuAction::TabLeft:
    case MenuAction::TabRight:
    case MenuAction::Apply:
    case MenuAction::Close:
    case MenuAction::Back: refocus_after_input(state, true); break;
    default: break;
  }
}

void send_key(UIState& state, std::int32_t keycode) {
  const int key = key_identifier(keycode);
  focus_for_screen_action(state, key);
  state.context->ProcessKeyDown(static_cast<Rml::Input::KeyIdentifier>(key), 0);
}

int keyboard_menu_profile() {
  return controls::is_single_player() ? controls::default_keyboard_profile()
                                      : controls::player_profile(0, controls::Keyboard);
}

std::int32_t controller_key(int button) {
  const std::int32_t bound = menu_keycode_for_button(controls::player_profile(0, controls::Controller), button);
  if (bound != 0) return bound;
  switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return SDLK_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return SDLK_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return SDLK_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return SDLK_RIGHT;
    default: return 0;
  }
}

// A keyboard key the player bound to a menu input (tabs on Q and E, say)
// acts as that input's own key, as a bound controller button does. A key
// that already is the input's key reaches the document through the SDL key
// translation and is not sent twice; the translation stops at F15, so the
// tab keys F16 and F17 (the keyboard's defaults) go this way too. A text
// field being typed into keeps its letters.
void send_bound_menu_key(UIState& state, const SDL_Keysym& keysym) {
  const std::int32_t bound = menu_keycode_for_button(keyboard_menu_profile(), keysym.scancode);
  if (bound == 0 || (bound == keysym.sym && convert_sdl_key(keysym.sym) != 0)) return;
  if (Rml::Element* focused = state.context->GetFocusElement()) {
    const std::string& tag = focused->GetTagName();
    if (tag == "input" || tag == "textarea") return;
  }
  send_key(state, bound);
}

bool moves_through_a_list(std::int32_t keycode) {
  switch (keycode) {
    case SDLK_UP:
    case SDLK_DOWN:
    case SDLK_LEFT:
    case SDLK_RIGHT:
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN: return true;
    default: return false;
  }
}

// A held key acts once, as in play: its repeats would press the focused
// button again, answer the prompt that press opened and flip what it
// flipped. Only moving through a list and editing a field mean to repeat;
// a field's Return, Escape and Tab still act once.
bool repeat_is_meant(UIState& state, const SDL_Keysym& keysym) {
  if (moves_through_a_list(keysym.sym)) return true;
  switch (keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_ESCAPE:
    case SDLK_TAB: return false;
    default: break;
  }
  Rml::Element* focused = state.context->GetFocusElement();
  if (focused == nullptr) return false;
  const std::string& tag = focused->GetTagName();
  return tag == "input" || tag == "textarea";
}

// The menu's way back, from a key itself or from what the Controls page
// binds the key or button to, answers a shown prompt first: the prompt may
// stand over any screen (the settings' quit icon, the window's close in
// play), and the way back must never reach the screen under it.
bool is_way_back(int key) {
  const MenuAction action = menu_action_for_key(std::uint32_t(key));
  return action == MenuAction::Close || action == MenuAction::Back;
}
bool prompt_takes_way_back(const SDL_Event& event) {
  bool back = false;
  if (event.type == SDL_KEYDOWN) {
    back = is_way_back(convert_sdl_key(event.key.keysym.sym)) ||
           is_way_back(key_identifier(menu_keycode_for_button(keyboard_menu_profile(), event.key.keysym.scancode)));
  } else if (event.type == SDL_CONTROLLERBUTTONDOWN) {
    back = is_way_back(key_identifier(controller_key(event.cbutton.button)));
  }
  return back && cancel_prompt_by_key();
}

bool button_toggles_menu(const SDL_ControllerButtonEvent& button) {
  const int profile = controls::is_single_player()
                          ? controls::default_controller_profile()
                          : controls::controller_profile(controls::controller_from_instance_id(button.which));
  if (profile < 0) return false;
  for (int slot = 0; slot < 2; ++slot) {
    const controls::InputField binding = controls::profile_binding(profile, controls::TOGGLE_MENU, slot);
    if (binding.type != 0 && binding.id == button.button) return true;
  }
  return false;
}

// The key the Controls page binds to Toggle Menu (Escape unless rebound)
// opens the settings in play as the pad's bound button does; held down, it
// opens them once.
bool key_toggles_menu(const SDL_KeyboardEvent& key) {
  if (key.repeat != 0) return false;
  const int profile = keyboard_menu_profile();
  if (profile < 0) return false;
  for (int slot = 0; slot < 2; ++slot) {
    const controls::InputField binding = controls::profile_binding(profile, controls::TOGGLE_MENU, slot);
    if (binding.type == std::uint32_t(controls::InputType::Keyboard) && binding.id == key.keysym.scancode) return true;
  }
  return false;
}

void open_settings() {
  HookState& h = hooks();
  if (h.opened_by_hotkey) {
    if (!h.remembered_tab_id.empty()) select_tab(h.remembered_tab_id);
    h.opened_by_hotkey = false;
  }
  open_config_modal();
}

void open_hotkey_tab() {
  HookState& h = hooks();
  const std::string tab = hotkey_tab();
  if (tab.empty()) return;
  if (!h.opened_by_hotkey) h.remembered_tab_id = current_tab_id();
  select_tab(tab);
  h.opened_by_hotkey = true;
  open_config_modal();
}

struct FrameInput {
  bool keyboard_used = false;
  bool mouse_used = false;
  bool controller_used = false;
  bool navigation_used = false;
  std::vector<std::string> taken;  // for the test status: "key Down", "button a", "wheel 1", "keymap"
};

void note_taken(const SDL_Event& event, FrameInput& in) {
  if (!platform::test_status::enabled()) return;
  if (event.type == SDL_KEYDOWN && event.key.repeat == 0)
    in.taken.push_back(std::string("key ") + SDL_GetKeyName(event.key.keysym.sym));
  else if (event.type == SDL_CONTROLLERBUTTONDOWN)
    in.taken.push_back(std::string("button ") +
                       SDL_GameControllerGetStringForButton(SDL_GameControllerButton(event.cbutton.button)));
  else if (event.type == SDL_MOUSEBUTTONDOWN)
    in.taken.push_back("click " + std::to_string(event.button.button));
  else if (event.type == SDL_MOUSEWHEEL)
    in.taken.push_back("wheel " + std::to_string(event.wheel.y));
  else if (event.type == SDL_KEYMAPCHANGED)
    in.taken.push_back("keymap");  // the caps shown change with it
}

// The frame has been drawn: once what it shows has stayed the same for a few
// frames with no input (pictures queued with a new page are uploaded by
// then), tells a waiting test that the picture is steady.
void report_frame(const FrameInput& in) {
  if (!platform::test_status::enabled()) return;
  HookState& h = hooks();
  std::string summary;
  auto add = [&](const char* name, bool on) {
    if (!on) return;
    if (!summary.empty()) summary += ' ';
    summary += name;
  };
  const ContextId launcher = launcher_context();
  const ContextId modal = config_modal_context();
  // A binding scan takes its key or button before the UI sees it: the end
  // of the scan is what tells a waiting test that the press was taken.
  add("scanning", controls::is_scanning_binding());
  add("game", runtime::game_started());
  add("launcher", !launcher.is_none() && is_context_shown(launcher));
  add("settings", !modal.is_none() && is_context_shown(modal));
  add("prompt", is_prompt_open());
  // A screen the summary does not name (the netplay screen over the
  // launcher) changes the picture all the same.
  std::vector<ContextId> contexts;
  for (const ShownContext& entry : ui_state->shown_contexts) contexts.push_back(entry.id);
  if (summary != h.shown_summary || contexts != h.shown_contexts || !in.taken.empty()) {
    h.shown_summary = summary;
    h.shown_contexts = std::move(contexts);
    h.frames_unchanged = 0;
    return;
  }
  if (++h.frames_unchanged == 3) platform::test_status::say("steady " + summary);
}

// False when the event ends here: a shown prompt took it as its cancel, or
// it is a held key's repeat that means nothing here.
bool handle_event(UIState& state, const SDL_Event& event, bool capturing, FrameInput& in) {
  HookState& h = hooks();
  const bool captured = is_input_captured();
  const bool mouse_captured = is_mouse_captured();
  auto forward_if = [&](bool condition) {
    if (!condition) return;
    if (event.type == SDL_MOUSEMOTION) state.pointer_withdrawn = false;
    translate_sdl_event(state.context, event);
  };

  if (event.type == SDL_CONTROLLERBUTTONUP &&
      (event.cbutton.button == h.repeat_button || controller_key(event.cbutton.button) == h.repeat_key)) {
    h.repeat_key = 0;
    h.repeat_button = -1;
  }
  if (capturing) return true;
  if (event.type == SDL_KEYDOWN && event.key.repeat != 0 && !repeat_is_meant(state, event.key.keysym)) return false;
  if (prompt_takes_way_back(event)) {
    (event.type == SDL_KEYDOWN ? in.keyboard_used : in.controller_used) = true;
    return false;
  }

  switch (event.type) {
    case SDL_KEYDOWN:
      switch (event.key.keysym.scancode) {
        case SDL_SCANCODE_ESCAPE:
          // No navigation: a player on the mouse stays on it.
          if (captured) focus_for_screen_action(state, convert_sdl_key(event.key.keysym.sym));
          break;
        case SDL_SCANCODE_F8:
          in.keyboard_used = true;
          if (debug_mode_enabled()) Rml::Debugger::SetVisible(!Rml::Debugger::IsVisible());
          in.navigation_used = true;
          break;
        default:
          in.keyboard_used = true;
          in.navigation_used = true;
          if (captured) {
            focus_for_screen_action(state, convert_sdl_key(event.key.keysym.sym));
            send_bound_menu_key(state, event.key.keysym);
          }
          break;
      }
      forward_if(captured);
      break;
    case SDL_MOUSEMOTION: {
      const double dx = double(event.motion.x) - state.last_mouse_x;
      const double dy = double(event.motion.y) - state.last_mouse_y;
      const bool counts = state.mouse_active || std::sqrt(dx * dx + dy * dy) >= kMouseModeDistance;
      // The pointer stays hidden through motion that does not count, so the
      // library must not hover anything under it.
      if (!counts) break;
      // A pointer moved that far is the player's hand on the mouse, whatever
      // led before (keys or a pad): the wheel that follows scrolls what the
      // pointer is over, and a small nudge of the desk still does nothing.
      state.last_mouse_x = event.motion.x;
      state.last_mouse_y = event.motion.y;
      in.mouse_used = true;
      forward_if(mouse_captured);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
      in.mouse_used = true;
      if (mouse_captured && state.pointer_withdrawn) {
        // The library heard no motion while the pointer was hidden: the press
        // lands where the pointer is now.
        SDL_Event moved{};
        moved.type = SDL_MOUSEMOTION;
        moved.motion.windowID = event.button.windowID;
        moved.motion.x = event.button.x;
        moved.motion.y = event.button.y;
        translate_sdl_event(state.context, moved);
        state.pointer_withdrawn = false;
      }
      forward_if(mouse_captured);
      break;
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: forward_if(mouse_captured); break;
    case SDL_CONTROLLERAXISMOTION: {
      const int axis = event.caxis.axis;
      if (axis != SDL_CONTROLLER_AXIS_LEFTX && axis != SDL_CONTROLLER_AXIS_LEFTY) {
        forward_if(captured);
        break;
      }
      const float v = float(event.caxis.value) / 32768.0f;
      const bool x = axis == SDL_CONTROLLER_AXIS_LEFTX;
      bool& held = x ? state.stick_x_held : state.stick_y_held;
      const std::int32_t negative = x ? SDLK_LEFT : SDLK_UP;
      const std::int32_t positive = x ? SDLK_RIGHT : SDLK_DOWN;
      const std::int32_t direction = v < 0 ? negative : positive;
      if (std::fabs(v) > kStickPress) {
        in.controller_used = true;
        in.navigation_used = true;
        if (!held) {
          held = true;
          if (captured) {
            send_key(state, direction);
            h.repeat_key = direction;
            h.repeat_button = -1;
            h.next_repeat_ns = platform::time::monotonic_ns() + kFirstRepeatNs;
          }
        }
        forward_if(captured);
        break;
      }
      if (std::fabs(v) < kStickRelease && held) {
        held = false;
        // A stick at rest may read a hair past centre on the other side, so
        // either key of this axis ends its repeat.
        if (h.repeat_key == negative || h.repeat_key == positive) h.repeat_key = 0;
      }
      forward_if(captured);
      break;
    }
    case SDL_CONTROLLERBUTTONDOWN: {
      const std::int32_t key = controller_key(event.cbutton.button);
      in.controller_used = true;
      in.navigation_used = true;
      if (key != 0 && captured) {
        send_key(state, key);
        // A held button acts once, as a held key does, but for moving.
        if (moves_through_a_list(key)) {
          h.repeat_key = key;
          h.repeat_button = event.cbutton.button;
          h.next_repeat_ns = platform::time::monotonic_ns() + kFirstRepeatNs;
        }
      }
      forward_if(captured);
      break;
    }
    case SDL_USEREVENT:
      if (event.user.code == 0) state.stick_x_held = true;
      if (event.user.code == 1) state.stick_y_held = true;
      forward_if(captured);
      break;
    default: forward_if(captured); break;
  }
  return true;
}

void handle_hotkeys(const SDL_Event& event) {
  if (event.type == SDL_CONTROLLERBUTTONDOWN) {
    if (button_toggles_menu(event.cbutton)) open_settings();
    return;
  }
  if (event.type != SDL_KEYDOWN) return;
  if (key_toggles_menu(event.key)) {
    open_settings();
    return;
  }
  switch (event.key.keysym.scancode) {
    case SDL_SCANCODE_F1:
    case SDL_SCANCODE_F10: open_settings(); break;
    case SDL_SCANCODE_F2: open_hotkey_tab(); break;
    default: break;
  }
}

void frame(rhi::RenderCommandList* command_list, rhi::RenderFramebuffer* framebuffer) {
  HookState& h = hooks();
  bool nothing_shown;
  {
    std::lock_guard lock(ui_state_mutex());
    if (ui_state == nullptr) return;
    nothing_shown = ui_state->shown_contexts.empty();
  }
  note_ui_frame();
  if (nothing_shown && !runtime::game_started()) {
    const ContextId launcher = launcher_context();
    if (!launcher.is_none()) show_context(launcher);
  }
  // After the launcher: a message told before the first frame stands over
  // the first screen and takes its keys, not under it. One the desktop
  // could not show comes first: the player was meant to read it before
  // anything else.
  if (!show_held_messages()) show_waiting_not_saved();

  std::unique_lock lock(ui_state_mutex());
  if (ui_state == nullptr) return;
  UIState& state = *ui_state;

  const ContextId modal = config_modal_context();
  const bool settings_shown = !modal.is_none() && is_context_shown(modal);
  const bool capturing = controls::is_capturing_input();
  FrameInput in;

  SDL_Event event;
  while (h.events.try_dequeue(event)) {
    const bool navigated_before = in.navigation_used;
    const bool passed = handle_event(state, event, capturing, in);
    note_taken(event, in);
    // The first navigation key only gives the focus. Keys queued behind it in
    // a slow frame must move on from there, as they would a frame later;
    // left to the end of the frame, they all found nothing focused.
    if (in.navigation_used && !navigated_before) refocus_after_input(state, true);
    // What a prompt says is answered first: no hotkey opens a screen over it.
    if (passed && !settings_shown && runtime::game_started() && !is_prompt_open()) handle_hotkeys(event);
  }

  // Said as soon as the frame's events are in: a key that ends the page the
  // frame would draw (Escape on a modal) is taken all the same.
  for (const std::string& line : in.taken) platform::test_status::say(line);

  // A held button that started a binding scan repeats nothing into the
  // page while the scan waits: no other input reaches it either.
  if (h.repeat_key != 0 && !controls::is_capturing_input()) {
    const std::int64_t now = platform::time::monotonic_ns();
    if (now >= h.next_repeat_ns) {
      send_key(state, h.repeat_key);
      h.next_repeat_ns += kRepeatNs;
    }
  }

  if (in.keyboard_used || in.controller_used || in.mouse_used) state.controller_active = in.controller_used;
  update_input_mode(state, in.mouse_used, in.navigation_used);
  refocus_after_input(state, in.navigation_used);
  run(svc().update_every_frame);

  if (state.shown_contexts.empty()) return;

  const ContextId launcher = launcher_context();
  if (!launcher.is_none() && is_context_shown(launcher)) run(svc().update_launcher);

  // The frame's own work may show or hide contexts: walk a copy.
  std::vector<ContextId> shown;
  for (const ShownContext& entry : state.shown_contexts) shown.push_back(entry.id);
  for (ContextId id : shown) {
    OpenContext open(id);
    id.process_updates();
  }

  const std::uint32_t width = framebuffer ? framebuffer->width() : 0;
  const std::uint32_t height = framebuffer ? framebuffer->height() : 0;
  if (width == 0 || height == 0) return;
  state.context->SetDensityIndependentPixelRatio(float(height) / 1080.0f);
  state.render_interface->start(command_list, width, height);
  if (width != h.last_frame_width || height != h.last_frame_height) {
    state.context->SetDimensions({int(width), int(height)});
    h.last_frame_width = width;
    h.last_frame_height = height;
    // A window of another size is laid out anew: what stood before does not.
    h.frames_unchanged = 0;
  }
  state.context->Update();
  state.context->Render();
  state.render_interface->end(command_list, framebuffer);
  report_frame(in);
}

// Everything start-up made, undone in the order shutdown uses.
void tear_down(std::unique_ptr<UIState> state, bool library_started) {
  if (library_started) {
    Rml::Debugger::Shutdown();
    Rml::Shutdown();
  }
  if (state && state->render_interface) state->render_interface->reset();
  state.reset();
}

void start_ui(rhi::RenderInterface* render_interface, rhi::RenderDevice* device) {
  auto state = std::make_unique<UIState>();
  state->system_interface = std::make_unique<SystemInterface_SDL>();
  state->system_interface->set_window(svc().program_window ? svc().program_window() : nullptr);
  state->render_interface = std::make_unique<RmlRenderInterface_Render>();
  state->render_interface->init(render_interface, device);
  if (state->render_interface->get_rml_interface() == nullptr)
    throw std::runtime_error("The UI's render interface could not be created.");

  Rml::SetSystemInterface(state->system_interface.get());
  Rml::SetRenderInterface(state->render_interface->get_rml_interface());
  if (!Rml::Initialise()) throw std::runtime_error("The document library could not start.");
  try {
    register_color_element();
    install_color_parser();
    int width = 0, height = 0;
    get_window_pixel_size(&width, &height);
    state->context = Rml::CreateContext("main", {width, height}, nullptr, nullptr);
    if (state->context == nullptr) throw std::runtime_error("The UI's document context could not be created.");
    Rml::Debugger::Initialise(state->context);

    // Whatever script a player or a modder writes in: glyphs the shipped
    // faces lack come from the system's installed fonts.
    Rml::SetFontFallbackSource(platform::fonts::faces_for);
    Rml::LoadFontFace(get_asset_path("NotoEmoji-Regular.ttf").string(), true, Rml::Style::FontWeight::Auto);
    Rml::LoadFontFace(get_asset_path("promptfont/promptfont.ttf").string(), false, Rml::Style::FontWeight::Auto);
    const std::string primary = get_primary_font_file();
    if (primary.empty()) throw std::runtime_error("No primary font was registered with ui::register_primary_font");
    Rml::LoadFontFace(get_asset_path(primary).string(), false, Rml::Style::FontWeight::Auto);
  } catch (...) {
    tear_down(std::move(state), true);
    throw;
  }

  std::unique_ptr<UIState> old;
  {
    // The main thread's event pump asks the state (is input captured?)
    // under this lock while the UI starts on the graphics thread.
    std::lock_guard lock(ui_state_mutex());
    old.reset(ui_state);
    ui_state = state.release();
  }
  old.reset();
  hooks().last_frame_width = hooks().last_frame_height = 0;

  init_styling(get_asset_path("ui.rcss"));
  run(svc().init_launcher);
  init_prompt_context();
  run(svc().init_assign_players_modal);
  run(svc().init_config_modal);
  let_installs_reach_ui(true);
}

void shut_down_ui() {
  // An install still working would reach the prompts as they go.
  let_installs_reach_ui(false);
  close_current_context();
  destroy_all_contexts();
  reset_prompt_for_tests();
  std::unique_ptr<UIState> old;
  {
    std::lock_guard lock(ui_state_mutex());
    if (ui_state == nullptr) return;
    old.reset(ui_state);
    ui_state = nullptr;
    Rml::Debugger::Shutdown();
    Rml::Shutdown();
    if (old->render_interface) old->render_interface->reset();
  }
}

}  // namespace

void set_menu_services(MenuServices services) { hooks().services = std::move(services); }
const MenuServices& menu_services() { return hooks().services; }

void install_ui_hooks() { render::set_hooks(ui_init_hook, ui_update_hook, ui_shutdown_hook); }

void ui_init_hook(rhi::RenderInterface* render_interface, rhi::RenderDevice* device) {
  try {
    // A renderer set up again without a shutdown between gets a new UI: the
    // old one goes whole first, or the library's second start would fail
    // and take the old UI down half-way.
    bool running;
    {
      std::lock_guard lock(ui_state_mutex());
      running = ui_state != nullptr;
    }
    if (running) shut_down_ui();
    start_ui(render_interface, device);
  } catch (const std::exception& e) {
    report_error(e.what());
    // Content that failed half-way leaves no half-built UI behind.
    try {
      shut_down_ui();
    } catch (const std::exception& again) {
      report_error(again.what());
    }
  }
}

void ui_update_hook(rhi::RenderCommandList* command_list, rhi::RenderFramebuffer* framebuffer) {
  try {
    background_input_hint();
    frame(command_list, framebuffer);
  } catch (const std::exception& e) {
    report_error(e.what());
  }
}

void ui_shutdown_hook() {
  try {
    shut_down_ui();
  } catch (const std::exception& e) {
    report_error(e.what());
  }
}

void queue_event(const SDL_Event& event) {
  HookState& h = hooks();
  // Every frame drains the queue; only a UI that never runs lets it grow,
  // and then the oldest input is what matters least.
  if (h.events.size_approx() >= kMaxQueuedEvents) {
    if (!h.overflow_reported.exchange(true))
      std::fprintf(stderr, "[ZVK] the UI takes no events; later ones are dropped\n");
    return;
  }
  h.events.enqueue(event);
}
bool try_pop_event(SDL_Event& event) { return hooks().events.try_dequeue(event); }

void get_window_pixel_size(int* width, int* height) {
  *width = *height = 0;
  SDL_Window* window = svc().program_window ? svc().program_window() : nullptr;
  if (window != nullptr) SDL_GetWindowSizeInPixels(window, width, height);
}

// The state pointer is read without the lock: the image queue is itself
// concurrent, and the UI is started before and stopped after every caller.
void queue_image_from_file_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  if (UIState* state = ui_state; state && state->render_interface)
    state->render_interface->queue_image_from_file_bytes(name, bytes);
}
void queue_image_from_rgba32(const std::string& name, const std::vector<std::uint8_t>& bytes, std::uint32_t width,
                             std::uint32_t height) {
  if (UIState* state = ui_state; state && state->render_interface)
    state->render_interface->queue_image_from_rgba32(name, bytes, width, height);
}
bool release_image(const std::string& name) { return Rml::ReleaseTexture(name); }

HookStateForTests hook_state_for_tests() {
  const HookState& h = hooks();
  return {h.repeat_key, h.next_repeat_ns, h.opened_by_hotkey, h.remembered_tab_id, h.hint_set, h.hint_value};
}

void reset_hooks_for_tests() {
  HookState& h = hooks();
  SDL_Event event;
  while (h.events.try_dequeue(event)) {
  }
  h.overflow_reported = false;
  h.repeat_key = 0;
  h.repeat_button = -1;
  h.next_repeat_ns = 0;
  h.last_frame_width = h.last_frame_height = 0;
  h.opened_by_hotkey = false;
  h.remembered_tab_id.clear();
  h.hint_set = h.hint_value = false;
  {
    std::lock_guard lock(h.error_mutex);
    h.printed_errors.clear();
  }
  h.services = {};
}

}  // namespace ui
