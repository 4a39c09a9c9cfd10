/*
 * Builds a complete settings environment for one test and takes it down again. Constructing a
 * World resets the process-wide state of the UI, settings, preset and command-line modules, points
 * both data folders at a temporary folder and installs the fakes as ports. Its destructor undoes
 * this, so a test declares its World first, seeds files if it needs them and only then loads. The
 * static helpers read options through the global registry by section and option id.
 */
#pragma once
#include <gtest/gtest.h>

#include <fstream>

// A fresh settings world over an empty temporary data folder, with the
// neighbours (input layer, netplay, game, prompts) replaced by fakes.
#include "kit/build_path.h"
#include "kit/temp_folder.h"
#include "runtime/config/config.h"
#include "runtime/game_registry.h"
#include "ui/config/tabs.h"
#include "zvk/cli/cli.h"
#include "zvk/config/neighbours.h"
#include "zvk/config/options.h"
#include "zvk/config/presets.h"
#include "zvk/config/settings_startup.h"

namespace settings_fixture {
using runtime::config::Config;
using runtime::config::OptionValue;

// The ports, folders and sink it sets are process-wide, so two of these must not be alive at once:
// the first to die would clear them for the other.
struct World {
  kit::TempFolder folder;
  zvk::config::FakeControls controls;
  zvk::config::FakeSession session;
  zvk::config::FakeGame game;
  zvk::config::FakePrompts prompts;
  std::vector<ui::config::GraphicsValues> sent;

  World() {
    // The resets run before anything is installed, so they can't undo the setup below.
    ui::config::reset_for_tests();
    zvk::config::reset_for_tests();
    zvk::presets::reset_for_tests();
    zvk::cli::reset_for_tests();
    runtime::config::set_data_folder(folder.path());
    runtime::set_data_folder(folder.path());
    zvk::config::set_controls_port(&controls);
    zvk::config::set_session_port(&session);
    zvk::config::set_game_port(&game);
    zvk::config::set_prompt_port(&prompts);
    // The lambda holds this, so the values land in this very object, in order of arrival: front is
    // the first set, back the latest.
    ui::config::set_graphics_values_sink([this](const ui::config::GraphicsValues& v) { sent.push_back(v); });
  }
  ~World() {
    // The fakes are members and die after this body, so the ports must let go of them here.
    zvk::config::set_controls_port(nullptr);
    zvk::config::set_session_port(nullptr);
    zvk::config::set_game_port(nullptr);
    zvk::config::set_prompt_port(nullptr);
    ui::config::reset_for_tests();
    zvk::config::reset_for_tests();
    zvk::presets::reset_for_tests();
    zvk::cli::reset_for_tests();
    runtime::config::set_data_folder({});
    runtime::set_data_folder({});
  }
  static Config& cfg(const char* id) { return ui::config::get_config_by_id(id); }
  static OptionValue value(const char* section, const char* id) { return cfg(section).value_of(id); }
  static bool disabled(const char* section, const char* id) {
    // The result of index_of is dereferenced unchecked: the id must be one the section defines.
    return cfg(section).is_option_disabled(*cfg(section).index_of(id));
  }
  static bool hidden(const char* section, const char* id) {
    return cfg(section).is_option_hidden(*cfg(section).index_of(id));
  }
};

inline OptionValue u(std::uint32_t v) { return OptionValue(v); }

// Golden text files; on a mismatch the actual text is written beside the
// build (NAME.actual) for review.
inline void expect_golden(const std::string& actual, const std::string& name) {
  const std::string expected = kit::read_file(kit::build_path(ZVK_CONFIG_GOLDEN_DIR) / name);
  if (actual != expected) {
    // The name is relative, so the file lands in the working directory. ADD_FAILURE doesn't end
    // the test, so a loop over sections reports each mismatch.
    std::ofstream(name + ".actual", std::ios::binary) << actual;
    ADD_FAILURE() << name << " differs from its golden file; actual written to " << name << ".actual";
  }
}
}  // namespace settings_fixture
