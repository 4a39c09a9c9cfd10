#pragma once
// The settings modal as the UI's start-up builds it, in the headless document
// library: the UI state's shown-context list, the prompt's context, a fresh
// settings registry and game start. The test registers its tabs, then builds.
#include <memory>

#include "registry_fixture.h"
#include "runtime/game_start.h"
#include "ui/config/modal.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"

namespace settings_modal_fixture {

class SettingsModalTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    uitest::UiFixture::SetUp();
    state = std::make_unique<ui::UIState>();
    ui::ui_state = state.get();
    registry = std::make_unique<registry_fixture::Registry>();
    runtime::reset_game_start_for_tests();
    ui::init_prompt_context();
  }
  void TearDown() override {
    ui::config::reset_modal_for_tests();
    ui::reset_prompt_for_tests();
    uitest::UiFixture::TearDown();
    ui::ui_state = nullptr;
    state.reset();
    ui::reset_ui_state_for_tests();
    runtime::reset_game_start_for_tests();
    registry.reset();
  }
  // Runs f with the modal's context open, as its own events run.
  template <class F>
  void in_modal(F&& f) {
    ui::ContextId c = ui::config::modal_context_id();
    c.open();
    f();
    c.close();
  }

  std::unique_ptr<ui::UIState> state;
  std::unique_ptr<registry_fixture::Registry> registry;
};

}  // namespace settings_modal_fixture
