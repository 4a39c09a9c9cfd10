#pragma once
// Binding a game input: the controls page starts a scan for one player,
// input, slot and device kind on the UI thread; the event pump, on the main
// thread, ends it with the next suitable key, button or stick push, or
// without a result.
#include <cstdint>

#include "controls/game_input.h"

namespace controls {

// One scan as it stood when read: all five fields come from the same start.
struct ScanState {
  bool scanning = false;
  int player = -1;
  int input = COUNT;  // 25 when idle
  int slot = -1;
  int device = no_device;
};

// Replaces a running scan. Arguments out of range (player 0..127, input
// 0..24, slot 0..1, device Controller or Keyboard) start nothing: the scan
// ends at once without a result and says so in one line.
void start_binding_scan(int player, int input, int slot, int device);
// Ends the scan without a result.
void stop_binding_scan();
// Stores the binding into the scanning player's profile for the scan's
// device, then ends the scan. A player without such a profile gets no
// binding, and one line says so.
void finish_binding_scan(InputField binding);

ScanState scan_state();
bool is_scanning_binding();
int scan_device();
int scan_input();
// True from the end of a scan until the event pump's current pass is over.
bool scan_just_finished();
void clear_scan_finished();
// Whether a press or push on this controller (SDL joystick instance id) may
// end the scan: only for a Controller scan, and outside single-player mode
// only on the controller in the scanning player's committed slot.
bool scan_accepts_controller(int instance_id);

}  // namespace controls
