/*
 * Exercises the graphics settings page from both ends: options go in through the config or through
 * the ui::config calls for window, device and refresh rate, and results are read from the values
 * handed to a recording sink, from option state and from the stored JSON. The fixture installs the
 * sink, then creates the tab, then finalizes, so what is sent during setup is recorded as well.
 * The first test uses the bare registry instead, to show what happens before the tab exists.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "registry_fixture.h"

using namespace registry_fixture;

namespace {
struct Graphics : Registry {
  // Oldest first: back() is what the renderer was last told, and the size shows how often it was
  // told.
  std::vector<ui::config::GraphicsValues> sent;
  Graphics() {
    ui::config::set_graphics_values_sink([this](const ui::config::GraphicsValues& v) { sent.push_back(v); });
    ui::config::create_graphics_tab("Graphics");
    ui::config::finalize();
  }
  Config& g() { return ui::config::get_graphics_config(); }
  // Takes the numeric enum value, not a position in a list; the option id must exist because the
  // lookup result is dereferenced unchecked.
  bool value_disabled(std::uint32_t v) { return g().is_enum_value_disabled(*g().index_of("msaa_option"), v); }
};
OptionValue u(std::uint32_t v) { return OptionValue(v); }
}  // namespace

TEST(GraphicsTab, EveryEntryPointNeedsTheTab) {
  Registry r;
  const char* missing = "Graphics config has not been created yet. Call create_graphics_tab() first.";
  const std::function<void()> calls[] = {
      [] { ui::config::get_graphics_config(); },  [] { ui::config::apply_graphics_config(); },
      [] { ui::config::refresh_graphics_config(); }, [] { ui::config::update_framerate_description(144); },
      [] { ui::config::toggle_window_mode(); },   [] { ui::config::update_msaa_availability(true, 1); },
  };
  // The text is compared whole, so the calls must share one message, whatever arguments they were
  // given.
  for (const auto& call : calls) EXPECT_EQ(error_of(call), missing);
  // The extensions may be set before.
  EXPECT_EQ(error_of([] { ui::config::set_extra_options_after_msaa([](Config&) {}); }), "no error");
}

TEST(GraphicsTab, AFreshFolderHandsTheDefaultsToTheRenderer) {
  Graphics t;
  ASSERT_FALSE(t.sent.empty());
  EXPECT_EQ(t.sent.back(), (ui::config::GraphicsValues{false, 2, 0, 1, 0, 0, 1, 1, 2, 60, 0}));
  t.g().set_value("rr_manual_value", 59.9);
  t.g().save();
  // The fraction is cut off, not rounded: 59.9 arrives as 59, where rounding would give 60.
  EXPECT_EQ(t.sent.back().rr_manual_value, 59);
}

TEST(GraphicsTab, WindowToggleAppliesAndKeepsTheModeAtOnceAndOtherPendingChangesStayPending) {
  Graphics t;
  const std::filesystem::path file = t.folder.path() / "graphics.json";
  // Removed so that finding the file later proves the toggle itself wrote it.
  std::filesystem::remove(file);
  t.g().set_value("res_option", u(0));  // pending on the page
  const std::size_t before = t.sent.size();
  ui::config::toggle_window_mode();
  EXPECT_EQ(t.sent.size(), before + 1);
  EXPECT_EQ(t.sent.back().wm_option, 1);
  EXPECT_EQ(t.sent.back().res_option, 2);
  EXPECT_EQ(t.g().value_of("wm_option"), u(1));
  EXPECT_EQ(t.g().pending_value_of("res_option"), u(0));
  EXPECT_TRUE(t.g().has_pending_changes());
  // The file holds the new mode and the current values, not the pending one.
  ASSERT_TRUE(std::filesystem::exists(file));
  const nlohmann::json stored = nlohmann::json::parse(std::ifstream(file));
  EXPECT_EQ(stored.value("wm_option", ""), "Fullscreen");
  EXPECT_EQ(stored.value("res_option", ""), "Auto");
  // Fullscreen pending switches back to windowed.
  t.g().set_value("wm_option", u(1));
  ui::config::toggle_window_mode();
  EXPECT_EQ(t.sent.back().wm_option, 0);
}

TEST(GraphicsTab, MsaaFollowsTheDevice) {
  struct Case {
    bool positions;
    int level;
    bool two_off, four_off, whole_off;
  };
  // Level 0 blocks values 1 and 2, level 1 blocks just 2, level 2 blocks neither. Without sample
  // positions the whole option is off even at level 3, while its single values stay enabled.
  for (const Case& c : {Case{true, 0, true, true, false}, Case{true, 1, false, true, false},
                        Case{true, 2, false, false, false}, Case{false, 3, false, false, true}}) {
    SCOPED_TRACE(c.level);
    Graphics t;
    ui::config::update_msaa_availability(c.positions, c.level);
    const std::size_t msaa = *t.g().index_of("msaa_option");
    EXPECT_EQ(t.value_disabled(1), c.two_off);
    EXPECT_EQ(t.value_disabled(2), c.four_off);
    EXPECT_FALSE(t.value_disabled(0));
    EXPECT_EQ(t.g().is_option_disabled(msaa), c.whole_off);
    EXPECT_EQ(t.g().disabled_reason(msaa), c.whole_off ? "Not available (missing sample positions support)" : "");
    EXPECT_EQ(t.g().value_of("msaa_option"), u(1));  // the stored value stays
  }
}

TEST(GraphicsTab, RefreshRateRewritesBothFramerateDescriptions) {
  Graphics t;
  ui::config::update_framerate_description(144);
  for (const char* id : {"rr_option", "rr_manual_value"}) {
    // The description carries markup, so the closing tag is part of the expected ending.
    const std::string text = t.g().description_of(*t.g().index_of(id));
    EXPECT_TRUE(text.ends_with("rate: 144hz</ui-color>")) << id;
  }
}
