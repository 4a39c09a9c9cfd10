#pragma once
// The netplay screens over the scripted netplay: the UI state on the test's
// document context, the prompt's context (the screens ask through it) and a
// fresh script.
#include "fake_netplay.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"

namespace fake_netplay {

class NetplayScreensTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    state.context = library;
    ui::ui_state = &state;
    ui::init_prompt_context();
    fake_netplay::reset();
  }
  void TearDown() override {
    ui::reset_prompt_for_tests();
    ui::ui_state = nullptr;
    ui::reset_ui_state_for_tests();
    UiFixture::TearDown();
  }
  ui::UIState state;
};

}  // namespace fake_netplay
