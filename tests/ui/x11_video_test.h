#pragma once
// SDL's video on the X server of the test run, for what the test main's
// dummy driver does not have (cursors, a clipboard other programs see).
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <cstdlib>

class X11VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    started = true;
  }
  void TearDown() override {
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, nullptr, SDL_HINT_OVERRIDE);
  }
  bool started = false;
};
