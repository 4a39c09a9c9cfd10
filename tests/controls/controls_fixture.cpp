/*
 * Feeds the controls tests with input through SDL virtual joysticks, a key array and fake UI
 * services. A VirtualPad attaches its joystick on construction, and plug() opens it and registers
 * the handle with the device layer. The axis and button setters work through the joystick pointer
 * that plug() stores, so plug() comes first. SetUp installs callbacks that read the fixture's own
 * members, which lets a test change its input or settings midway.
 */
#include "controls_fixture.h"

#include <cmath>

#include "controls/testing.h"

namespace ctltest {

VirtualPad::VirtualPad(const char* name, std::uint16_t vendor, std::uint16_t product, bool can_rumble)
    : name_(name) {
  desc_.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc_.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc_.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc_.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc_.vendor_id = vendor;
  desc_.product_id = product;
  // SDL gets a pointer into name_, not the caller's string. Copying is deleted, so the pointer
  // holds for the pad's lifetime.
  desc_.name = name_.c_str();
  desc_.userdata = this;
  desc_.Rumble = can_rumble ? &VirtualPad::rumble : &VirtualPad::refuse_rumble;
  const int index = SDL_JoystickAttachVirtualEx(&desc_);
  if (index < 0) ADD_FAILURE() << "virtual joystick: " << SDL_GetError();
  attached_ = index >= 0;
  instance_id_ = attached_ ? SDL_JoystickGetDeviceInstanceID(index) : -1;
}

VirtualPad::~VirtualPad() {
  if (attached_) {
    // The device layer may still hold the handle; the fixture's reset closes it.
    const int index = device_index();
    // unplug() and detach() clear attached_, so a joystick already taken away is not looked up
    // again here.
    if (index >= 0) SDL_JoystickDetachVirtual(index);
  }
}

int VirtualPad::rumble(void* self, Uint16, Uint16 high) {
  static_cast<VirtualPad*>(self)->high_motor.push_back(high);
  return 0;
}

int VirtualPad::refuse_rumble(void* self, Uint16, Uint16 high) {
  static_cast<VirtualPad*>(self)->high_motor.push_back(high);
  return -1;
}

// Device indices shift when another joystick goes away, while the instance id stays. The index is
// therefore looked up afresh for each use, and -1 means the device is gone.
int VirtualPad::device_index() const {
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == instance_id_) return i;
  return -1;
}

SDL_GameController* VirtualPad::plug() {
  handle_ = SDL_GameControllerOpen(device_index());
  if (handle_ == nullptr) {
    ADD_FAILURE() << "open: " << SDL_GetError();
    return nullptr;
  }
  joystick_ = SDL_GameControllerGetJoystick(handle_);
  controls::add_open_controller(instance_id_, handle_);
  return handle_;
}

void VirtualPad::unplug() {
  const int index = device_index();
  if (index >= 0) SDL_JoystickDetachVirtual(index);
  attached_ = false;
  // Drops the removal event that the detach has just queued, since the device layer is told
  // directly below. Every other pending event goes too.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  controls::remove_open_controller(instance_id_);
}

void VirtualPad::detach() {
  const int index = device_index();
  if (index >= 0) SDL_JoystickDetachVirtual(index);
  attached_ = false;
}

void VirtualPad::set_axis(int axis, std::int16_t value) {
  SDL_JoystickSetVirtualAxis(joystick_, axis, value);
  // SDL holds virtual values back until the next update, so without this call a read would still
  // see the old position.
  SDL_GameControllerUpdate();
}

void VirtualPad::set_button(int button, bool down) {
  SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
  SDL_GameControllerUpdate();
}

void VirtualPad::set_trigger(int axis, double fraction) {
  // Triggers map the joystick's full range -32768..32767 onto 0..32767.
  const double raw = fraction * 65535.0 - 32768.0;
  // A fraction of 0.4 gives 26214 - 32768 = -6554, which SDL reports as about 13107, or 0.4 of
  // 32768. Fractions must stay within 0..1, whose ends give exactly -32768 and 32767.
  set_axis(axis, static_cast<std::int16_t>(std::lround(raw)));
}

void ControlsTest::SetUp() {
  // A failure here leaves SetUp at once; GoogleTest then skips the test body but still runs
  // TearDown.
  ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  controls::testing::reset_all();
  // Hands out the array's own storage, so key changes show through the pointer; 512 must match the
  // length of keys.
  controls::set_keyboard_source([this] { return controls::KeyboardState{keys.data(), 512, modifiers}; });
  controls::set_services(fake_services());
}

controls::Services ControlsTest::fake_services() {
  controls::Services s;
  s.is_input_captured = [this] { return ui.captured; };
  s.close_assign_players_modal = [this] { ++ui.closes; };
  s.request_controls_rerender = [this] { ++ui.rerenders; };
  s.has_rumble_strength_option = [this] { return ui.has_rumble; };
  s.rumble_strength = [this] { return ui.rumble; };
  s.has_mouse_sensitivity_option = [] { return true; };
  s.mouse_sensitivity = [this] { return ui.sensitivity; };
  s.joystick_deadzone = [this] { return ui.deadzone; };
  return s;
}

void ControlsTest::TearDown() {
  controls::testing::reset_all();
  // The SDL event queue outlives the fixture, so leftovers would otherwise reach the next test.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

std::unique_ptr<VirtualPad> ControlsTest::pad(const char* name, std::uint16_t vendor, std::uint16_t product,
                                              bool can_rumble) {
  // The heap keeps the pad's address fixed while its owner moves, which matters because SDL holds
  // that address as userdata.
  return std::make_unique<VirtualPad>(name, vendor, product, can_rumble);
}

ControlsTest::PadPair ControlsTest::plug_both(PadPair pads) {
  pads.a->plug();
  pads.b->plug();
  return pads;
}

}  // namespace ctltest
