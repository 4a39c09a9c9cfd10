#pragma once
// Netplay runs every player's view in one frame; the own view rewrites each
// frame so that the local player's view fills the screen and the others are
// skipped, and maps points of that view onto the full screen.
#include <cstdint>

namespace zvk::own_view {
// Game thread, in the sprite routine: where a sprite's commands begin, and
// whether it is drawn at the same scale in x and y.
void record_view(std::uint8_t* rdram, float scale_x, float scale_y);
// Game thread, after the sprite was drawn: where its commands end.
void mark_view_display_list(std::uint8_t* rdram);
// Graphics thread, for each frame while netplay is active.
void process_frame(std::uint8_t* rdram, std::uint32_t display_list, int local_view);
// Any thread: false when the point lies outside the local view; otherwise
// the point, mapped onto the full screen while the mapping is active.
bool map_point(float& x, float& y);

// Tests: forgets the records, the mapping and the messages printed.
void reset_for_tests();
}  // namespace zvk::own_view
