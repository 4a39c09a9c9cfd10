/*
 * Checks that player cards show the state kept by the controls code: device icon, profile list,
 * edit button and the pill that adds a keyboard player. Tests change that state through the
 * assignment calls and then make cards, or call update_assignment_state on existing ones to bring
 * them up to date. Player numbers count from 0 and the controls state is global, so the fixture
 * resets it around each test. Time comes from the fixture's clock and moves only when a test
 * advances it, which gives the animations exact values.
 */
#include <SDL.h>

#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "controls/testing.h"
#include "n64os/timers.h"
#include "ui/player_card.h"
#include "ui_fixture.h"
#include "widget_helpers.h"

namespace {
using namespace ui;
using Rml::PropertyId;

class PlayerCardTest : public uitest::ShownContextFixture {
 protected:
  void SetUp() override {
    uitest::ShownContextFixture::SetUp();
    // The reset must come before the profiles are added, since it would otherwise take them away
    // again. Their numbers are handed out at run time, so tests compare with these fields and not
    // with constants.
    controls::testing::reset_all();
    keyboard_sp = controls::get_or_add_profile("keyboard_sp", "Keyboard", controls::Keyboard, false);
    controller_sp = controls::get_or_add_profile("controller_sp", "Controller", controls::Controller, false);
    custom = controls::get_or_add_profile("mine", "My Keys", controls::Keyboard, true);
    controls::set_default_profiles(keyboard_sp, controller_sp);
  }
  void TearDown() override {
    // The interface goes first, while the controls state its cards read is still there.
    uitest::ShownContextFixture::TearDown();
    controls::testing::reset_all();
  }
  // Commits n keyboard players.
  void commit_keyboards(int n) {
    controls::begin_player_assignment();
    for (int i = 0; i < n; ++i) controls::add_pending_keyboard();
    controls::commit_player_assignment();
  }
  static std::string src(Element* e) { return e->get_base()->GetAttribute<Rml::String>("src", ""); }
  // Gives the first value of the first primitive of the asked type. With no transform, or none of
  // that type, it gives the neutral value, 1 for a scale and 0 for a turn, so a plain element
  // compares as untransformed. For a scale this is the horizontal factor alone.
  static float primitive(Element* e, Rml::TransformPrimitive::Type type) {
    Rml::TransformPtr t = e->get_transform();
    if (t)
      for (const auto& p : t->GetPrimitives())
        if (p.type == type) return p.values[0];
    return type == Rml::TransformPrimitive::SCALE2D ? 1.0f : 0.0f;
  }
  static float scale(Element* e) { return primitive(e, Rml::TransformPrimitive::SCALE2D); }
  static float turn(Element* e) { return primitive(e, Rml::TransformPrimitive::ROTATE2D); }

  int keyboard_sp = -1, controller_sp = -1, custom = -1;
};

TEST_F(PlayerCardTest, AnUnassignedCardIsNamedAndDisabled) {
  // Player index 2 is shown as "Player 3", and as "P3" on the compact card.
  PlayerCard* card = id.make<PlayerCard>(root, 2, false);
  EXPECT_EQ(uitest::shown_text(id, card->get_children().front()), "Player 3");
  // Across these tests the icon state is 0 without a device, 1 for a keyboard, 2 for a controller,
  // 3 for an open slot still waiting and 4 for the slot filled next.
  EXPECT_EQ(card->get_icon_state(), 0);
  EXPECT_TRUE(uitest::is_hidden(*card->get_device_icon()));
  ASSERT_NE(card->get_profile_select(), nullptr);
  EXPECT_FALSE(card->get_profile_select()->is_enabled());
  EXPECT_FALSE(card->get_edit_profile_button()->is_enabled());
  EXPECT_TRUE(card->is_nav_container());

  // The compact card keeps its name inside the body and has no edit button at all, where the full
  // card has a disabled one.
  PlayerCard* compact = id.make<PlayerCard>(root, 2, true);
  EXPECT_EQ(uitest::shown_text(id, compact->get_body()->get_children().front()), "P3");
  EXPECT_EQ(compact->get_edit_profile_button(), nullptr);
  EXPECT_FLOAT_EQ(uitest::length(*compact->get_body(), PropertyId::Width), 128);
}

TEST_F(PlayerCardTest, AnAssignedKeyboardCardOffersItsProfilesAndCallsBack) {
  // Two players are needed for index 1 to exist.
  commit_keyboards(2);
  // Set before the card is made, so the card has to pick this profile out of its list by itself.
  controls::set_player_profile(1, custom, controls::Keyboard);
  PlayerCard* card = id.make<PlayerCard>(root, 1, false);
  EXPECT_EQ(card->get_icon_state(), 1);
  EXPECT_EQ(src(card->get_device_icon()), "icons/Keyboard.svg");
  Select* select = card->get_profile_select();
  EXPECT_TRUE(select->is_enabled());
  EXPECT_TRUE(card->get_edit_profile_button()->is_enabled());
  const int own = controls::player_keyboard_profile(1);
  std::vector<std::string> values;
  for (const SelectOption& o : select->get_options()) values.push_back(o.value);
  // The player's own profile comes first, then the default, then the custom one. The custom one is
  // in use, hence the selected index 2.
  EXPECT_EQ(values, (std::vector<std::string>{std::to_string(own), std::to_string(keyboard_sp), std::to_string(custom)}));
  EXPECT_EQ(select->get_options()[0].text, "Keyboard (Player 2)");
  EXPECT_EQ(select->get_selected_index(), 2);

  std::vector<std::pair<int, int>> changed;
  std::vector<int> edits;
  card->on_profile_changed = [&](int player, int profile) { changed.push_back({player, profile}); };
  card->on_edit_profile = [&](int player) { edits.push_back(player); };
  // Select options carry profile numbers as text. The card turns the text back into a number and
  // reports it together with its own player index.
  select->process_event({EventType::Text, EventText{std::to_string(keyboard_sp)}});
  EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{1, keyboard_sp}}));
  card->get_edit_profile_button()->process_event(uitest::click());
  EXPECT_EQ(edits, std::vector<int>{1});
}

TEST_F(PlayerCardTest, ProfilesThatDoNotExistYetAreLeftOut) {
  // With -1 as the default, a list built without a check would offer an entry with the value "-1"
  // and no name.
  controls::set_default_profiles(-1, -1);  // as before the controls file is read
  commit_keyboards(1);
  PlayerCard* card = id.make<PlayerCard>(root, 0, false);
  for (const SelectOption& o : card->get_profile_select()->get_options()) {
    EXPECT_NE(o.value, "-1");
    EXPECT_FALSE(o.text.empty());
  }
  EXPECT_EQ(card->get_profile_select()->get_selected_index(), -1) << "the player has no profile yet";
}

TEST_F(PlayerCardTest, ThePendingFocusMovesToEditProfileAtTheNextUpdate) {
  commit_keyboards(1);
  PlayerCard* card = id.make<PlayerCard>(root, 0, false);
  // An ordinary pass runs first, so the later move of the focus can be put down to the flag.
  id.process_updates();
  library->Update();
  card->focus_edit_profile_pending = true;
  // Setting the flag does not wake the card; the queued update makes the next pass visit it. The
  // card clears the flag when it acts, so later passes do not pull the focus back.
  card->queue_update();
  id.process_updates();
  EXPECT_FALSE(card->focus_edit_profile_pending);
  EXPECT_EQ(id.get_focused_element(), card->get_edit_profile_button());
}

TEST_F(PlayerCardTest, TheNextSlotSpinsThenPopsWhenFilled) {
  controls::begin_player_assignment();
  PlayerCard* first = id.make<PlayerCard>(root, 0, true);
  PlayerCard* second = id.make<PlayerCard>(root, 1, true);
  // Subtracting the present uptime first makes it exactly half a second, whatever the clock held:
  // from 2 s the clock moves by -1.5 s. The spinner's angle follows uptime, and 90 is its value at
  // that moment.
  clock.advance(-n64os::uptime_ns() + 500'000'000);  // half a second of uptime
  first->update_assignment_state();
  second->update_assignment_state();
  EXPECT_EQ(first->get_icon_state(), 4);
  EXPECT_EQ(src(first->get_device_icon()), "icons/RecordSpinner.svg");
  EXPECT_FLOAT_EQ(turn(first->get_device_icon()), 90);
  EXPECT_FLOAT_EQ(scale(first->get_device_icon()), 1.1f);
  EXPECT_EQ(uitest::colour(*first->get_body(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::PrimaryL, 51));
  // Only the first open slot spins. The one after it shows a still border and a transparent body.
  EXPECT_EQ(second->get_icon_state(), 3);
  EXPECT_EQ(src(second->get_device_icon()), "icons/RecordBorder.svg");
  EXPECT_FLOAT_EQ(turn(second->get_device_icon()), 0);
  EXPECT_EQ(uitest::colour(*second->get_body(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::Transparent));

  controls::add_pending_keyboard();
  // The expected look of the icon at a given time after the slot was filled.
  struct Step {
    std::int64_t after_ms;
    float scale;
    int alpha;
  };
  std::int64_t elapsed = 0;
  // The pop is still running at 100 ms and has settled by 250 ms. The step at 900 ms shows that it
  // does not start again.
  for (Step s : {Step{100, 1.09f, 233}, Step{250, 1.0f, 200}, Step{900, 1.0f, 200}}) {
    SCOPED_TRACE(s.after_ms);
    // The times count from the filling, but the clock takes differences, so it moves by 100, 150
    // and 650 ms.
    clock.advance((s.after_ms - elapsed) * 1'000'000);
    elapsed = s.after_ms;
    first->update_assignment_state();
    EXPECT_EQ(first->get_icon_state(), 1);
    EXPECT_FLOAT_EQ(turn(first->get_device_icon()), 0);
    EXPECT_NEAR(scale(first->get_device_icon()), s.scale, 1e-5);
    EXPECT_EQ(uitest::colour(*first->get_device_icon(), PropertyId::Color), uitest::theme(ThemeColor::Text, s.alpha));
    EXPECT_EQ(uitest::colour(*first->get_body(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::PrimaryA20));
  }
}

TEST_F(PlayerCardTest, TheKeyboardPillShowsOnlyOnTheNextSlotOnceTheKeyboardIsTaken) {
  // The assignment is not committed in this test, so the cards follow pending players throughout.
  controls::begin_player_assignment();
  std::vector<PlayerCard*> cards;
  for (int p = 0; p < 3; ++p) cards.push_back(id.make<PlayerCard>(root, p, true));
  auto update_all = [&] {
    for (PlayerCard* c : cards) c->update_assignment_state();
  };
  // One flag per card, so a single comparison shows both where the pill is and where it is not.
  auto pills = [&] {
    std::vector<bool> out;
    for (PlayerCard* c : cards) out.push_back(c->get_add_player_pill() != nullptr);
    return out;
  };
  update_all();
  EXPECT_EQ(pills(), (std::vector<bool>{false, false, false})) << "no keyboard player yet";
  controls::add_pending_keyboard();
  update_all();
  EXPECT_EQ(pills(), (std::vector<bool>{false, true, false}));
  // Counted while the pill exists: a second update must leave the number alone, and removing the
  // pill must lower it by one.
  const std::size_t body_children = cards[1]->get_body()->get_children().size();
  update_all();
  EXPECT_EQ(cards[1]->get_body()->get_children().size(), body_children) << "made once";

  // The pill's press gives the next slot to one more keyboard player.
  cards[1]->get_add_player_pill()->process_event(uitest::click());
  EXPECT_TRUE(controls::is_player_assigned(1, true));
  update_all();
  EXPECT_EQ(pills(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(cards[1]->get_body()->get_children().size(), body_children - 1) << "the old pill is destroyed";
  EXPECT_EQ(cards[1]->get_icon_state(), 1);
}

// A virtual game controller taken by player 0 through a button press.
TEST_F(PlayerCardTest, AControllerCardShowsThePadAndItsRememberedProfile) {
  ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  // A failed ASSERT returns from the test early, so the clean-up sits in a destructor. The handle
  // must be closed while SDL is still running, and the reset in TearDown would come too late for
  // that.
  struct Quit {
    ~Quit() {
      controls::testing::reset_all();  // closes the handle it was given
      SDL_Quit();
    }
  } quit;
  SDL_VirtualJoystickDesc desc{};
  // SDL checks this field to learn which layout of the struct the caller was built with.
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Card Pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  // SDL opens and detaches by device index, but its events name the instance id, so both are kept.
  const int instance = SDL_JoystickGetDeviceInstanceID(index);
  SDL_GameController* pad = SDL_GameControllerOpen(index);
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  // From here the controls code holds the handle and closes it on reset, so the test does not
  // close it.
  controls::add_open_controller(instance, pad);
  const int pad_profile = controls::get_or_add_profile("pad_mine", "My Pad", controls::Controller, true);
  // Remembered before the pad is assigned, so the player who takes it gets this profile and not
  // the default.
  controls::remember_controller_profile(controls::controller_identity(pad), pad_profile);
  controls::begin_player_assignment();
  // The event is handed over directly and does not pass through SDL's queue. A button press during
  // assignment claims the first open slot, here player 0.
  SDL_Event press{};
  press.type = SDL_CONTROLLERBUTTONDOWN;
  press.cbutton.which = instance;
  press.cbutton.button = SDL_CONTROLLER_BUTTON_A;
  controls::handle_assignment_event(press);
  controls::commit_player_assignment();
  ASSERT_EQ(controls::player_device_kind(0, false), controls::Controller);

  PlayerCard* card = id.make<PlayerCard>(root, 0, false);
  EXPECT_EQ(card->get_icon_state(), 2);
  EXPECT_EQ(src(card->get_device_icon()), "icons/Cont.svg");
  EXPECT_FALSE(uitest::is_hidden(*card->get_device_icon()));
  std::vector<std::string> values;
  for (const SelectOption& o : card->get_profile_select()->get_options()) values.push_back(o.value);
  ASSERT_EQ(controls::controller_profile(pad), pad_profile);
  // The remembered profile stands in the list twice, since the first entry is not removed from
  // those that follow.
  EXPECT_EQ(values, (std::vector<std::string>{std::to_string(pad_profile), std::to_string(controller_sp),
                                              std::to_string(pad_profile)}))
      << "the pad's own, the default, then every controller profile";
  EXPECT_TRUE(card->get_profile_select()->is_enabled());
  // The controls code lets go of the pad by instance id before the device itself is detached by
  // index.
  controls::remove_open_controller(instance);
  SDL_JoystickDetachVirtual(index);
}

}  // namespace
