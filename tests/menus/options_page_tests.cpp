/*
 * Builds config sections in a fresh registry, puts an options page over one of them and checks
 * what passes between the two. Changes go in through on_option_changed or menu events and are read
 * back from the Config, its file and the Apply button. In the other direction, the Config queues
 * notices, and the page takes them when the context processes updates, so these tests call frame()
 * before looking at a row. Sections are defined before finalize() where a test calls it, and the
 * page is made after that.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "registry_fixture.h"
#include "ui/config_page_options.h"
#include "ui_fixture.h"
#include "widget_helpers.h"

namespace {
using namespace registry_fixture;
using runtime::config::OptionNoticeKind;
using ui::ConfigOptionElement;
using ui::ConfigPageOptionsMenu;

class OptionsPage : public uitest::ShownContextFixture {
 protected:
  void SetUp() override {
    uitest::ShownContextFixture::SetUp();
    registry = std::make_unique<Registry>();
  }
  void TearDown() override {
    uitest::ShownContextFixture::TearDown();
    // The registry goes last. Pages hold a raw pointer to their Config, so the context with its
    // elements is taken down before the sections they point to.
    registry.reset();
  }
  // A section with one option of each kind and one rule.
  Config& make_section(const char* id, bool confirm) {
    // With confirm set, changes wait for Apply and the page gets a footer; without it, they reach
    // the Config at once.
    Config& c = ui::config::create_config_tab(id, id, confirm);
    c.define_enum_option("mode", "Mode", "Picks <b>a</b> mode.", {{0, "A", "A"}, {1, "B", "B"}}, 0);
    c.define_number_option("volume", "Volume", "Loudness.", 0, 100, 1, 0, true, 50);
    c.define_string_option("nick", "Nick", "", "anon");
    c.define_bool_option("fast", "Fast", "", false);
    // Hides "volume" while "fast" is true. "fast" starts as false, so the row is visible at first.
    c.add_hide_dependency("volume", "fast", {OptionValue(true)});
    return c;
  }
  ConfigPageOptionsMenu* make_page(Config& c, bool markup = true) {
    return id.make<ConfigPageOptionsMenu>(root, &c, markup);
  }
  // Null means that the page made no row for the option, which is the expected result for one
  // moved to the controls page.
  ConfigOptionElement* row(ConfigPageOptionsMenu* page, const std::string& option_id) {
    for (ConfigOptionElement* r : page->option_elements)
      if (r->get_option_id() == option_id) return r;
    return nullptr;
  }
  void frame() { id.process_updates(); }
  std::filesystem::path file(const char* section) { return registry->folder.path() / (std::string(section) + ".json"); }

  std::unique_ptr<Registry> registry;
};

TEST_F(OptionsPage, ConfirmedSectionAppliesThroughTheButtonAndTheMenuAction) {
  Config& g = make_section("graphics", true);
  ui::config::finalize();
  // Removes any file left from setting up, so that the one found later must have been written by
  // Apply.
  std::filesystem::remove(file("graphics"));
  int saved = 0;
  g.after_save = [&] { ++saved; };
  ConfigPageOptionsMenu* page = make_page(g);
  ASSERT_NE(page->apply_button, nullptr);
  EXPECT_FALSE(page->apply_button->is_enabled());
  EXPECT_EQ(page->footer->get_display(), ui::Display::Flex);

  page->on_option_changed("mode", std::uint32_t(1));
  EXPECT_TRUE(page->apply_button->is_enabled());
  EXPECT_EQ(g.value_of("mode"), OptionValue(std::uint32_t(0)));  // pending until Apply
  page->on_option_changed("mode", std::uint32_t(0));             // back to the stored value
  // The button reflects a difference from the stored value, not the fact that something was
  // touched: mode went 0, 1, 0 and nothing is left to apply.
  EXPECT_FALSE(page->apply_button->is_enabled());

  page->on_option_changed("mode", std::uint32_t(1));
  page->apply_button->process_event(uitest::click());
  EXPECT_FALSE(page->apply_button->is_enabled());
  EXPECT_EQ(g.value_of("mode"), OptionValue(std::uint32_t(1)));
  EXPECT_TRUE(std::filesystem::exists(file("graphics")));
  EXPECT_EQ(saved, 1);

  page->on_option_changed("fast", true);
  // The menu action takes the same path as a click on the button, so the save callback runs a
  // second time.
  page->process_event({ui::EventType::MenuAction, ui::EventMenuAction{ui::MenuAction::Apply}});
  EXPECT_EQ(saved, 2);
  frame();  // the button follows at the next update
  EXPECT_FALSE(page->apply_button->is_enabled());
}

TEST_F(OptionsPage, PlainSectionTakesChangesAtOnceAndWritesNothing) {
  Config& s = make_section("sound", false);
  ui::config::finalize();
  std::filesystem::remove(file("sound"));
  ConfigPageOptionsMenu* page = make_page(s);
  EXPECT_EQ(page->apply_button, nullptr);
  EXPECT_EQ(page->footer->get_display(), ui::Display::None);
  page->on_option_changed("volume", 20.0);
  EXPECT_EQ(s.value_of("volume"), OptionValue(20.0));
  // Apply has nothing to do in a section without confirmation: the value is already in place and
  // no file appears.
  page->process_event({ui::EventType::MenuAction, ui::EventMenuAction{ui::MenuAction::Apply}});
  EXPECT_FALSE(std::filesystem::exists(file("sound")));
}

TEST_F(OptionsPage, NoticesAndPredicatesReachTheRowsWithinOneFrame) {
  Config& g = make_section("graphics", true);
  ui::config::finalize();
  bool locked = false;
  // The predicate captures locked by reference and is asked again on updates, so flipping the
  // variable is enough to change the option at the next frame.
  ui::config::set_option_change_callback("nick", [&] { return locked; });
  ConfigPageOptionsMenu* page = make_page(g);
  frame();
  ConfigOptionElement* nick = row(page, "nick");
  ConfigOptionElement* volume = row(page, "volume");
  ASSERT_TRUE(nick && volume);
  EXPECT_TRUE(nick->is_enabled());

  locked = true;
  frame();
  // Taking notices empties the queue. If the page had not taken them during the frame, they would
  // still be here.
  EXPECT_FALSE(g.take_notices().size() > 0);  // the page drained them
  EXPECT_TRUE(g.is_option_disabled(*g.index_of("nick")));
  locked = false;
  frame();
  EXPECT_FALSE(g.is_option_disabled(*g.index_of("nick")));

  // Hidden by a rule (kind 1): the row follows in the same frame.
  g.set_value_from_code("fast", true);
  frame();
  EXPECT_TRUE(uitest::is_hidden(*volume));
  g.set_value_from_code("fast", false);
  frame();
  EXPECT_FALSE(uitest::is_hidden(*volume));

  // A description changed while it is shown is replaced in place (kind 5);
  // another option's change leaves the panel alone.
  page->on_option_hovered("volume");
  EXPECT_EQ(uitest::shown_text(id, page->description_element), "Loudness.");
  g.set_option_description("volume", "Louder.");
  // This change is queued after the one for "volume". If the page did not compare the option id
  // with the one shown, "Other." would end up in the panel.
  g.set_option_description("mode", "Other.");
  frame();
  EXPECT_EQ(uitest::shown_text(id, page->description_element), "Louder.");
  // Leaving the page empties the panel and keeps the id.
  page->process_event(uitest::flag_event(ui::EventType::Hover, false));
  EXPECT_EQ(uitest::shown_text(id, page->description_element), "");
  EXPECT_EQ(page->description_option_id, "volume");
}

// The controls page draws them: their notices (rules, values set at load)
// are no news to the player and leave no line at every start.
TEST_F(OptionsPage, ControlsPageOptionsHaveNoRowAndTheirNoticesAreTakenQuietly) {
  Config& general = make_section("general", false);
  ui::config::add_controls_page_option("general", "nick", -1);
  ui::config::finalize();
  ConfigPageOptionsMenu* page = make_page(general);
  EXPECT_EQ(row(page, "nick"), nullptr);
  EXPECT_NE(row(page, "fast"), nullptr);
  // Drops the notices left from setting up, so the frame below deals with just the one queued
  // next.
  general.take_notices();
  general.queue_option_notice(*general.index_of("nick"), OptionNoticeKind::DisabledChanged);
  testing::internal::CaptureStdout();
  frame();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The notice must be taken although no row exists for it; otherwise it would stay in the queue
  // from frame to frame.
  EXPECT_TRUE(general.take_notices().empty());
}

TEST_F(OptionsPage, ActionButtonSitsUnderItsRowAndRunsItsAction) {
  Config& s = make_section("sound", false);
  int pressed = 0;
  ui::config::add_option_action_button("nick", "Open Folder", [&] { ++pressed; });
  ui::config::finalize();
  ConfigPageOptionsMenu* page = make_page(s);
  const auto& list = row(page, "nick")->get_parent()->get_children();
  auto at = std::find(list.begin(), list.end(), static_cast<ui::Element*>(row(page, "nick")));
  ASSERT_NE(at + 1, list.end());
  // The button is found by position, as the sibling right after the row, so this checks the
  // placement as well as the button itself.
  auto* button = dynamic_cast<ui::Button*>(*(at + 1));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(uitest::length(*button, Rml::PropertyId::MinWidth), 240.f);  // wider when its label needs it
  button->process_event(uitest::click());
  EXPECT_EQ(pressed, 1);
}

TEST_F(OptionsPage, PlainTextDescriptionsShowMarkupLiterally) {
  struct Case {
    bool markup;
    const char* shown;
  };
  // The same description is shown both ways: with markup on, the tags stay as elements, and with
  // it off they come out escaped. Each round uses a section id of its own because both sections
  // live in one registry.
  for (const Case& c : {Case{true, "Picks <b>a</b> mode."}, Case{false, "Picks &lt;b&gt;a&lt;/b&gt; mode."}}) {
    SCOPED_TRACE(c.markup);
    Config& s = make_section(c.markup ? "sound" : "mod", false);
    ConfigPageOptionsMenu* page = make_page(s, c.markup);
    page->on_option_hovered("mode");
    EXPECT_EQ(uitest::shown_text(id, page->description_element), c.shown);
  }
}
}  // namespace

namespace {
TEST_F(OptionsPage, TheFooterSquaresThePageCornersWhileShown) {
  Config& g = make_section("graphics", true);
  ConfigPageOptionsMenu* page = make_page(g);
  using Rml::PropertyId;
  // The section asks for confirmation, so the footer is shown and closes off the bottom edge. The
  // page's lower corners are 0 while it is there and return to 16 once hide_footer() is called.
  EXPECT_EQ(uitest::length(*page, PropertyId::BorderBottomLeftRadius), 0.f);
  EXPECT_EQ(uitest::length(*page, PropertyId::BorderBottomRightRadius), 0.f);
  page->hide_footer();
  EXPECT_TRUE(uitest::is_hidden(*page->footer));
  EXPECT_EQ(uitest::length(*page, PropertyId::BorderBottomLeftRadius), 16.f);
  EXPECT_EQ(uitest::length(*page, PropertyId::BorderBottomRightRadius), 16.f);
  EXPECT_TRUE(uitest::is_hidden(*page->header));  // no page here shows its header
}
}  // namespace
