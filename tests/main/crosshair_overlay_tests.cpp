// The crosshair overlay reaches the UI from game threads, which may run
// before the UI has started; that must not end the game thread.
#include <gtest/gtest.h>

#include "zvk/config_ports.h"
#include "zvk/game/neighbours.h"

TEST(CrosshairOverlay, BeforeTheUIStartsItShowsNothingAndThrowsNothing) {
  zvk::connect_crosshair_overlay();
  zvk::game::OverlayPort& overlay = zvk::game::overlay();
  EXPECT_NO_THROW(overlay.create_overlay(4));
  EXPECT_FALSE(overlay.overlay_shown());
  EXPECT_FALSE(overlay.overlay_shown()) << "asking again, still without a UI";
  zvk::game::set_overlay_port(nullptr);
}
