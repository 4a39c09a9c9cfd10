/*
 * Drives the online lobby's logic without any UI: the tests press its buttons, change the scripted
 * netplay, call update() and read the result from view(). What the lobby asks of the rest of the
 * program goes through the shell's callbacks, which the fixture answers or records in order. A
 * change in the script shows in the view only after the next update(), while a button press may
 * change the view at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_netplay.h"
#include "kit/fake_clock.h"
#include "zvk/screens/online_lobby.h"

namespace om = zvk::online_menu;
using fake_netplay::script;

namespace {

// A fresh script, folder and lobby for each test. The shell's callbacks point back into the
// fixture, so a test steers them by setting its fields.
class OnlineLobbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_netplay::reset();
    dir = std::filesystem::temp_directory_path() /
          ("zvk_lobby_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    om::OnlineShell shell;
    shell.prompt_open = [this] { return prompt_open; };
    // Records the prompt instead of showing it. Calling confirm or cancel doesn't close it: the
    // test must set prompt_open back to false itself, or the lobby goes on seeing an open prompt.
    shell.choice_prompt = [this](const std::string& header, const std::string& text, const std::string&,
                                 const std::string&, std::function<void()> yes, std::function<void()> no) {
      ++prompts;
      prompt_header = header;
      prompt_text = text;
      confirm = std::move(yes);
      cancel = std::move(no);
      prompt_open = true;
    };
    shell.modal_open = [this] { return modal_open; };
    shell.close_modal = [this] {
      modal_open = false;
      events.push_back("close_modal");
    };
    shell.enter_netplay_mode = [this] { events.push_back("enter_netplay_mode"); };
    shell.launch_game = [this](const std::string& id) { events.push_back("launch_game " + id); };
    shell.hide_all_contexts = [this] { events.push_back("hide_all_contexts"); };
    // Reads the script at each call, so a test can take the service away while the lobby is
    // running.
    shell.service_configured = [] { return !script().matchmaker.empty(); };
    lobby = std::make_unique<om::OnlineLobby>(dir / "online.txt", shell);
    lobby->load();
    lobby->game_id = "korvane";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file_text() {
    std::ifstream in(dir / "online.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Time moves only when a test advances it, in nanoseconds, so the list's waiting time can be
  // checked to the second.
  kit::FakeClock clock;
  std::filesystem::path dir;
  std::unique_ptr<om::OnlineLobby> lobby;
  // The modal counts as open from the start, because update() neither prompts nor asks for the
  // list while it is closed.
  bool prompt_open = false, modal_open = true;
  int prompts = 0;
  std::string prompt_header, prompt_text;
  std::function<void()> confirm, cancel;
  std::vector<std::string> events;
};

}  // namespace

TEST_F(OnlineLobbyTest, FirstRunLabelsAndNineDelayPresses) {
  EXPECT_EQ(lobby->view().delay_label, "Auto");
  EXPECT_EQ(lobby->view().unlock_label, "Unlock Everything: On");
  EXPECT_EQ(lobby->view().public_label, "Public: Off");
  // Each press saves at once. The delay goes 1 to 8 and the ninth press wraps to 0, which is shown
  // as "Auto"; hence i % 9.
  for (int i = 1; i <= 9; ++i) {
    lobby->press_delay();
    // "47000" with its line end and the empty join line take 7 characters, so the delay begins at
    // position 7.
    EXPECT_EQ(file_text().substr(0, 7), "47000\n\n") << "port and join lines";
    EXPECT_EQ(std::stoi(file_text().substr(7)), i % 9) << i;
  }
  EXPECT_EQ(lobby->view().delay_label, "Auto");
}

TEST_F(OnlineLobbyTest, BadPortsStartNothing) {
  for (const char* bad : {"47000x", "1023", "65536", " ", ""}) {
    lobby->set_port_text(bad);
    lobby->start_hosting();
    EXPECT_EQ(lobby->view().error_line, "The port must be a number from 1024 to 65535.") << bad;
  }
  EXPECT_EQ(fake_netplay::count("host"), 0);
  // The port is checked before anything is saved: a refused port leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "online.txt"));
  for (const char* good : {"1024", "65535"}) {
    lobby->set_port_text(good);
    lobby->start_hosting();
    EXPECT_EQ(script().hosted_port, std::stoi(good));
  }
}

TEST_F(OnlineLobbyTest, HostStatusEnablesStart) {
  lobby->set_game_name("  My   game !! ");
  lobby->press_public();
  lobby->start_hosting();
  EXPECT_EQ(script().public_name, "My game !!");
  EXPECT_TRUE(script().public_game);
  EXPECT_TRUE(lobby->view().lobby_shown);
  EXPECT_FALSE(lobby->view().form_enabled);
  // Start stays off while the host is alone in the lobby.
  EXPECT_FALSE(lobby->view().start_enabled);

  script().lobby_state = 1;
  // Seats count from 0 in the script and from 1 on screen, so seat 1 is Player 2. Start comes on
  // although Player 3 is still getting ready.
  script().players = {{1, true, "Ann"}, {2, false, ""}};
  script().join_code = "QW12ER";
  script().upnp_status = "Port mapped.";
  lobby->update();
  EXPECT_EQ(lobby->view().status_line, "Player 1: you (host)\nPlayer 2: Ann, ready\nPlayer 3: getting ready...");
  EXPECT_TRUE(lobby->view().start_enabled);
  EXPECT_EQ(lobby->view().code_title, "Join code: QW12ER");
  // rfind with position 0 asks whether the text begins with this, so the port mapping result must
  // come first.
  EXPECT_EQ(lobby->view().lobby_info.rfind("Port mapped.\nOver the internet", 0), 0u);
  EXPECT_NE(lobby->view().lobby_info.find("Settings for everyone: Aspect Ratio: Widescreen, Load Profiles: Off"),
            std::string::npos);

  script().start_ok = true;
  lobby->press_start();
  // The whole list is compared, so an extra, missing or reordered call fails. Netplay mode must be
  // entered before the game is launched.
  EXPECT_EQ(events, (std::vector<std::string>{"enter_netplay_mode", "close_modal", "launch_game korvane",
                                              "hide_all_contexts"}));
}

TEST_F(OnlineLobbyTest, JoinerGoesThroughThePromptToTheStart) {
  lobby->set_join_text(" AB12CD ");
  lobby->start_joining();
  EXPECT_EQ(script().joined_code, "AB12CD");
  EXPECT_FALSE(lobby->view().start_shown);
  EXPECT_EQ(lobby->view().status_line, "Looking up join code AB12CD...");
  script().local_player = 1;
  script().lobby_state = 1;
  // Being connected isn't enough to change the joiner's line; it waits for the host's answer,
  // state 2.
  lobby->update();
  EXPECT_EQ(lobby->view().status_line, "Looking up join code AB12CD...");

  // The host's answer must not be lost while another prompt is up: the lobby holds its question
  // back and asks on a later update.
  script().lobby_state = 2;
  script().requested_delay = 3;
  prompt_open = true;  // another prompt is up: no join prompt yet
  lobby->update();
  EXPECT_EQ(prompts, 0);
  prompt_open = false;
  lobby->update();
  ASSERT_EQ(prompts, 1);
  EXPECT_EQ(prompt_header, "Join Netplay Game");
  // The delay and settings shown are the host's, not those in the joiner's own form.
  EXPECT_EQ(prompt_text,
            "Input delay: 3 reads (about 100 ms), the host's choice\n\nThe host's settings, used for every "
            "player:\nAspect Ratio: Widescreen\n");
  EXPECT_EQ(lobby->view().status_line, "The host answered.");
  // Accepting sends ready once. The script stays in state 2, so the line changing from "The host
  // answered." to "You're in." shows that the lobby remembers the accepted prompt.
  confirm();
  prompt_open = false;
  EXPECT_EQ(script().ready_sent, 1);
  lobby->update();
  EXPECT_EQ(lobby->view().status_line, "You're in. Waiting for the host to start...");
  // The seat goes to another before the host heard back: the menu says so
  // while the joiner asks again, and no more once it is in again.
  script().seat_given_away = true;
  lobby->update();
  EXPECT_EQ(lobby->view().status_line,
            "The host gave your seat to another player. Asking for one that comes free...");
  script().seat_given_away = false;
  lobby->update();
  EXPECT_EQ(lobby->view().status_line, "You're in. Waiting for the host to start...");

  // State 4 is the host's start. The joiner goes through the same four shell calls as the host,
  // and starting() then keeps a further update from beginning the game twice.
  script().lobby_state = 4;
  lobby->update();
  EXPECT_EQ(script().begins, 1);
  EXPECT_EQ(events, (std::vector<std::string>{"enter_netplay_mode", "close_modal", "launch_game korvane",
                                              "hide_all_contexts"}));
  EXPECT_TRUE(lobby->starting());
  lobby->update();  // nothing more once starting
  EXPECT_EQ(script().begins, 1);
}

// A port written in the join text wins over the one in the form's port field.
TEST_F(OnlineLobbyTest, AddressJoinUsesPortPart) {
  lobby->set_join_text("192.168.1.20:50000");
  lobby->start_joining();
  EXPECT_EQ(script().joined_host, "192.168.1.20");
  EXPECT_EQ(script().joined_port, 50000);
  EXPECT_EQ(lobby->view().status_line, "Contacting 192.168.1.20 on port 50000...");
}

TEST_F(OnlineLobbyTest, FailureShowsErrorAndCancelClearsIt) {
  lobby->set_join_text("10.0.0.2");
  lobby->start_joining();
  // A failed session must be left exactly once and the form opened again, so the player can try
  // another address without closing the modal.
  script().lobby_state = 3;
  script().error_text = "The host stopped answering.";
  lobby->update();
  EXPECT_EQ(lobby->view().error_line, "The host stopped answering.");
  EXPECT_FALSE(lobby->view().lobby_shown);
  EXPECT_TRUE(lobby->view().form_enabled);
  EXPECT_EQ(script().leaves, 1);

  lobby->start_joining();
  EXPECT_EQ(lobby->view().error_line, "The host stopped answering.");  // a successful Join leaves it
  lobby->press_cancel();
  EXPECT_EQ(lobby->view().error_line, "");
  EXPECT_EQ(lobby->view().status_line, "");

  // Closing the modal clears the error as Cancel does, so it isn't there at the next opening.
  script().error_text = "Again.";
  lobby->start_joining();
  script().lobby_state = 3;
  lobby->update();
  lobby->closed();
  EXPECT_EQ(lobby->view().error_line, "");
}

// When hosting fails at once, the netplay's own reason is shown word for word and no update() is
// needed.
TEST_F(OnlineLobbyTest, FailedHostKeepsTheForm) {
  script().host_ok = false;
  script().host_error = "Can't use UDP port 47000 (is another program on it?).";
  lobby->start_hosting();
  EXPECT_EQ(lobby->view().error_line, script().host_error);
  EXPECT_FALSE(lobby->view().lobby_shown);
}

TEST_F(OnlineLobbyTest, VersionNoticeFillsOnce) {
  lobby->update();
  EXPECT_EQ(lobby->view().version_notice, "");
  script().newest = "1.2.0";
  lobby->update();
  const std::string notice = lobby->view().version_notice;
  EXPECT_EQ(notice.rfind("A newer Korvane is out (1.2.0; you have 1.0.0). Everyone in a game needs the same "
                         "version: get it at ",
                         0),
            0u);
  // The notice is written once: a still newer version found later leaves the text as it is.
  script().newest = "1.3.0";
  lobby->update();
  EXPECT_EQ(lobby->view().version_notice, notice);
}

TEST_F(OnlineLobbyTest, ClosedModalIsNotFollowed) {
  modal_open = false;
  // State 2 would raise the join prompt if the modal were open, so zero prompts here shows that
  // the state was not acted on.
  script().lobby_state = 2;
  lobby->update();
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(script().list_requests, 0);
}

TEST_F(OnlineLobbyTest, PublicListRefreshAndRedraws) {
  lobby->update();
  EXPECT_EQ(script().list_requests, 1);
  EXPECT_EQ(lobby->view().list.status, "Looking...");
  // The redraw count is taken after the first draw. An unchanged list must not add to it, and a
  // new answer must add exactly one, however many games it brings.
  const auto redraws = lobby->list_redraws();
  lobby->update();
  EXPECT_EQ(lobby->list_redraws(), redraws);  // nothing changed, nothing rewritten
  EXPECT_EQ(script().list_requests, 1);

  script().list_state = 2;
  for (int i = 0; i < 5; ++i) script().games.push_back({"CODE0" + std::to_string(i), 2, "Korvane game"});
  lobby->update();
  EXPECT_EQ(lobby->list_redraws(), redraws + 1);
  EXPECT_EQ(lobby->view().list.page_label, "Page 1 of 2");
  lobby->press_next();
  lobby->update();
  EXPECT_EQ(lobby->view().list.entry_codes[0], "CODE04");
  script().games.pop_back();  // the list shrinks: back to the last page
  lobby->update();
  EXPECT_EQ(lobby->view().list.page, 0u);
  EXPECT_FALSE(lobby->view().list.pager_shown);

  // The list is asked for again after 15 s: at 14 s nothing happens, one second more makes the
  // second request.
  clock.advance(14'000'000'000);
  lobby->update();
  EXPECT_EQ(script().list_requests, 1);
  clock.advance(1'000'000'000);
  lobby->update();
  EXPECT_EQ(script().list_requests, 2);

  // Each press asks at once without waiting, taking the count from 2 to 4, and starts the 15 s
  // over.
  lobby->press_refresh();
  lobby->press_refresh();
  EXPECT_EQ(script().list_requests, 4);
  clock.advance(14'000'000'000);
  lobby->update();
  EXPECT_EQ(script().list_requests, 4);  // waits 15 s from the last press

  // Pressing an entry joins by its code and also puts that code in the join field.
  lobby->press_entry(2);
  EXPECT_EQ(script().joined_code, "CODE02");
  EXPECT_EQ(lobby->entries().join_text, "CODE02");
}

TEST_F(OnlineLobbyTest, PublicNamesAreFilteredAgainAndNoServiceSaysSo) {
  script().list_state = 2;
  // A name from the service may hold markup. Dropping the angle brackets leaves plain text, so it
  // can't style the list.
  script().games = {{"ABCDEF", 3, "<ui-color warning>x"}};
  lobby->update();
  EXPECT_EQ(lobby->view().list.entry_texts[0], "ui-color warningx (3/4)");

  fake_netplay::reset();
  script().matchmaker.clear();
  lobby->press_next();  // forces a redraw
  lobby->update();
  EXPECT_EQ(lobby->view().list.status, "Public games aren't set up in this build.");
}
