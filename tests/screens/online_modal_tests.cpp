#include <gtest/gtest.h>

#include <RmlUi/Core.h>

#include <filesystem>

#include "netplay_screens_fixture.h"
#include "runtime/game_registry.h"
#include "ui/element.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"
#include "zvk/screens/online_menu.h"

namespace om = zvk::online_menu;
using fake_netplay::script;

namespace {

class OnlineModalTest : public fake_netplay::NetplayScreensTest {
 protected:
  void SetUp() override {
    NetplayScreensTest::SetUp();
    folder = std::filesystem::temp_directory_path() / "zvk_online_modal";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    runtime::set_data_folder(folder);
  }
  void TearDown() override {
    NetplayScreensTest::TearDown();
    std::filesystem::remove_all(folder);
  }
  // An element's markup and display once the modal's queued changes are in.
  std::pair<std::string, bool> read(void* element) {
    ui::ContextSuspension suspended;
    const ui::ContextId c{om::modal_parts_for_tests().context};
    c.open();
    c.process_updates();
    auto* e = static_cast<ui::Element*>(element);
    std::pair<std::string, bool> out{e->get_base()->GetInnerRML(), e->get_display() != ui::Display::None};
    c.close();
    return out;
  }
  std::filesystem::path folder;
};

}  // namespace

// The modal is built once per run, so one test walks it from the first open.
TEST_F(OnlineModalTest, OpensJoinsAndShowsPeerTextsAsPlainText) {
  // Everything runs inside a UI frame, which holds the UI state lock before
  // any context is opened.
  std::lock_guard frame(ui::ui_state_mutex());
  const ui::ContextId launcher = open_shown_context();
  om::open("korvane.missing");  // no verified ROM: only the prompt
  EXPECT_EQ(om::modal_parts_for_tests().context, 0xFFFFFFFFu);
  EXPECT_TRUE(ui::is_prompt_open());
  ui::close_prompt();

  runtime::add_verified_rom("korvane.test");
  om::open_and_join("korvane.test", "10.0.0.9:50000");
  om::ModalParts parts = om::modal_parts_for_tests();
  ASSERT_NE(parts.context, 0xFFFFFFFFu);
  EXPECT_TRUE(parts.open);
  EXPECT_EQ(ui::get_current_context(), launcher) << "the caller's context is open again";
  EXPECT_EQ(script().joined_host, "10.0.0.9");
  EXPECT_EQ(script().joined_port, 50000);
  EXPECT_TRUE(read(parts.lobby_panel).second);
  EXPECT_FALSE(read(parts.start).second);
  EXPECT_EQ(read(parts.status_line).first, "Contacting 10.0.0.9 on port 50000...");
  EXPECT_TRUE(std::filesystem::exists(folder / "online.txt"));

  script().lobby_state = 3;
  script().error_text = "<ui-color warning>The host</ui-color> & co.";
  om::update();
  EXPECT_EQ(read(parts.error_line).first, "&lt;ui-color warning&gt;The host&lt;/ui-color&gt; &amp; co.");
  EXPECT_FALSE(read(parts.lobby_panel).second);
  EXPECT_EQ(ui::get_current_context(), launcher);

  // Back in the form: the public list asks and shows its entries.
  script().list_state = 2;
  script().games = {{"ZX12CV", 2, "Korvane game"}};
  om::update();
  EXPECT_EQ(read(parts.first_entry).second, true);
  EXPECT_NE(read(parts.first_entry).first.find("Korvane game (2/4)"), std::string::npos);

  // Host pressed from the keyboard: the focus leaves the button it disabled.
  om::open_and_host("korvane.test");
  ASSERT_TRUE(read(parts.lobby_panel).second);
  {
    ui::ContextSuspension suspended;
    const ui::ContextId c{parts.context};
    c.open();
    ui::Element* focused = c.get_focused_element();
    EXPECT_NE(focused, static_cast<ui::Element*>(parts.host));
    ASSERT_NE(focused, nullptr) << "the focus went somewhere that answers";
    EXPECT_TRUE(focused->is_enabled());
    // The session took the port: its field takes no more and looks it.
    auto* port = static_cast<ui::Element*>(parts.port);
    EXPECT_FALSE(port->is_enabled());
    EXPECT_TRUE(port->is_style_enabled("disabled"));
    c.close();
  }
  launcher.close();
}
