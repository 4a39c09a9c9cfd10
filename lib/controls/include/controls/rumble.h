#pragma once
// Turns the game's Rumble Pak on/off requests into a smooth per-player
// envelope that drives the controllers' motors.
namespace controls {

// Game thread (Rumble Pak natives); ports outside 0..127 are ignored.
void set_rumble(int port, bool on);
// VI thread, once per vertical retrace (about 60 Hz).
void update_rumble();

}  // namespace controls
