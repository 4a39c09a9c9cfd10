#pragma once
// SDL with virtual game controllers, a fake keyboard and fake UI services,
// and a fresh controls state for every test.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "controls/devices.h"
#include "controls/game_input.h"
#include "controls/services.h"

namespace controls {
// Failure messages show a binding as {type, id}.
inline void PrintTo(const InputField& f, std::ostream* os) { *os << "{" << f.type << ", " << f.id << "}"; }
}  // namespace controls

namespace ctltest {

// A virtual joystick that SDL treats as a game controller with the standard
// layout (buttons 0..20, axes 0..5) and records every motor request that
// reaches it (SDL passes a request on only when the amplitudes change).
class VirtualPad {
 public:
  VirtualPad(const char* name, std::uint16_t vendor, std::uint16_t product, bool can_rumble = true);
  ~VirtualPad();
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  // Opens the controller and hands it to the device layer, as the event
  // pump does when a controller is added. The device layer owns the handle.
  SDL_GameController* plug();
  // Takes the device away and tells the device layer, as the pump does.
  void unplug();
  // Takes the device away only: SDL queues its removal for the pump.
  void detach();

  SDL_GameController* handle() const { return handle_; }
  int instance_id() const { return instance_id_; }
  void set_axis(int axis, std::int16_t value);  // applied at once
  void set_button(int button, bool down);
  // Sets a trigger so that the game controller reads about fraction × 32768.
  void set_trigger(int axis, double fraction);

  std::vector<std::uint16_t> high_motor;  // one entry per request that reached the pad

 private:
  static int rumble(void* self, Uint16 low, Uint16 high);
  static int refuse_rumble(void* self, Uint16 low, Uint16 high);  // records, then fails
  int device_index() const;
  SDL_VirtualJoystickDesc desc_{};
  std::string name_;
  SDL_Joystick* joystick_ = nullptr;
  SDL_GameController* handle_ = nullptr;
  int instance_id_ = -1;
  bool attached_ = false;
};

struct FakeUi {
  bool captured = false;
  bool has_rumble = true;
  double rumble = 100;
  double deadzone = 0;
  double sensitivity = 100;
  int closes = 0;
  int rerenders = 0;
};

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The fake UI's answers, as SetUp installs them; tests add entries.
  controls::Services fake_services();

  std::unique_ptr<VirtualPad> pad(const char* name = "Test Pad", std::uint16_t vendor = 0x1234,
                                  std::uint16_t product = 0x5678, bool can_rumble = true);
  struct PadPair {
    std::unique_ptr<VirtualPad> a, b;
  };
  // Plugs in a, then b (the order SDL numbers them in).
  static PadPair plug_both(PadPair pads);
  // Two controllers of different models, "Pad A" then "Pad B", both plugged in.
  PadPair two_plugged_pads() { return plug_both({pad("Pad A", 1, 1), pad("Pad B", 2, 2)}); }
  void press_key(int scancode, bool down = true) { keys[static_cast<std::size_t>(scancode)] = down ? 1 : 0; }

  std::array<std::uint8_t, 512> keys{};
  std::uint16_t modifiers = 0;
  FakeUi ui;
};

}  // namespace ctltest
