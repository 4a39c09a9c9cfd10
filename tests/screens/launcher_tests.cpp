// The program's launcher: its art, its options and what its frames carry
// out, over the generic launcher page with fake netplay calls.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stdlib.h>
#include <xxhash.h>

#include "kit/registered_game.h"
#include "runtime/game_start.h"
#include "runtime/run_state.h"
#include "settings_fixture.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"
#include "widget_helpers.h"
#include "zvk/launcher.h"

// The netplay modal's entries, recorded.
namespace {
// Shared by all tests here, so SetUp() clears it. An entry is the action, the game's id and, for a
// join, the code.
std::vector<std::string> netplay_calls;
}
namespace zvk::online_menu {
void open(const std::string& game) { netplay_calls.push_back("open " + game); }
void open_and_host(const std::string& game) { netplay_calls.push_back("host " + game); }
void open_and_join(const std::string& game, const std::string& code) { netplay_calls.push_back("join " + game + " " + code); }
// Not recorded, so a test can compare the whole list with the entries it expects.
void update() {}
void enter_netplay_mode() { netplay_calls.push_back("netplay mode"); }
}  // namespace zvk::online_menu

namespace {
using settings_fixture::World;
constexpr const char* kGameId = "zvk.n64.us.1.0";

// Gives each test a registered game without a verified ROM, a settings world of its own and an
// empty call record. The launcher is not built in SetUp(): a test first sets its command line,
// environment or pictures and then calls build().
class ProgramLauncher : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    ui::ui_state = &state;
    world = std::make_unique<World>();
    runtime::reset_game_registry_for_tests();
    runtime::set_data_folder(world->folder.path());
    runtime::register_game(kit::grael_registration(rom, kGameId));
    runtime::reset_game_start_for_tests();
    zvk::config::add_general_options(ui::config::create_general_tab({}, "General"));
    ui::init_prompt_context();
    netplay_calls.clear();
    // Notes the frame in which the window was raised, taken from the counter that
    // run_until_start() keeps.
    zvk::launcher::set_raise_window_for_tests([this] { raised_on = frames_run; });
    // The variable belongs to the whole process, so a value from the shell or from an earlier test
    // could start the game by itself.
    unsetenv("KORVANE_AUTOSTART");
  }
  // The launcher and the prompt are reset while the UI still exists. The pointer to state is
  // cleared before that member is destroyed.
  void TearDown() override {
    unsetenv("KORVANE_AUTOSTART");
    reset_launcher_for_tests();
    ui::reset_launcher_for_tests();
    ui::reset_prompt_for_tests();
    UiFixture::TearDown();
    ui::ui_state = nullptr;
    world.reset();
    runtime::reset_game_start_for_tests();
    runtime::reset_game_registry_for_tests();
  }
  void command_line(std::vector<const char*> args) {
    // The parser takes arguments in the form main() gets them, with the program's name in place 0.
    args.insert(args.begin(), "zvk");
    std::string error;
    ASSERT_TRUE(zvk::cli::parse(int(args.size()), const_cast<char**>(args.data()), error)) << error;
  }
  // The callbacks are set before the page is made, so the program's own setup takes part in it.
  void build() {
    ui::set_launcher_setup_callback(launcher_init);
    ui::set_launcher_frame_callback(launcher_update);
    ui::init_launcher();
  }
  // Frames until the game starts or the count is reached; the frame count.
  int run_until_start(int most) {
    // Returns the frame in which the game started, counted from 1, or 0 if it didn't. The count
    // begins anew on each call, while the launcher carries on from its earlier frames.
    for (int i = 1; i <= most; ++i) {
      frames_run = i;
      ui::update_launcher();
      if (runtime::game_started()) return i;
    }
    return 0;
  }
  std::vector<std::string> option_titles() {
    std::vector<std::string> out;
    for (ui::GameOption* o : ui::launcher_menu()->options_menu->options) out.push_back(o->title);
    return out;
  }

  ui::UIState state;
  std::unique_ptr<World> world;
  kit::RomBuilder rom{0x4000};
  int frames_run = 0;
  int raised_on = 0;
};

TEST(LauncherArt, GeneratedPictures) {
  const std::vector<std::uint8_t> lines = zvk::launcher::scanlines_picture();
  // One pixel wide and 1080 rows high, four bytes a pixel. The rows are black and repeat in
  // threes: alpha 12, 12, 82.
  ASSERT_EQ(lines.size(), 1080u * 4);
  for (int r = 0; r < 1080; ++r) {
    EXPECT_EQ(lines[std::size_t(r) * 4 + 0] | lines[std::size_t(r) * 4 + 1] | lines[std::size_t(r) * 4 + 2], 0);
    ASSERT_EQ(lines[std::size_t(r) * 4 + 3], r % 3 == 2 ? 82 : 12) << r;
  }
  const std::vector<std::uint8_t> grain = zvk::launcher::grain_picture();
  ASSERT_EQ(grain.size(), 960u * 540 * 4);
  // Grain pixels are pure black or pure white, so its strength lies in the alpha alone, which has
  // to peak at 15 of 255.
  int max_alpha = 0;
  for (std::size_t i = 0; i < grain.size(); i += 4) {
    ASSERT_TRUE(grain[i] == 0 || grain[i] == 255);
    ASSERT_TRUE(grain[i] == grain[i + 1] && grain[i] == grain[i + 2]);
    max_alpha = std::max<int>(max_alpha, grain[i + 3]);
  }
  EXPECT_EQ(max_alpha, 15);
  // The grain is the same on every run (seeded): its bytes are pinned.
  EXPECT_EQ(XXH64(grain.data(), grain.size(), 0), 0xd28dcee3ad1b117aull);
}

// The program's own pictures: each decodes at the size and with the channels
// the layers expect; the back has no alpha, the others have it where it shows.
TEST(LauncherArt, TheBuiltInPicturesDecode) {
  const zvk::launcher::ArtPictures art = zvk::launcher::built_in_art();
  struct Case {
    const char* name;
    std::span<const std::uint8_t> bytes;
    int width, height, channels;
  } cases[] = {{"back", art.back_jpeg, 2560, 1080, 3},
               {"front", art.front_png, 2560, 1080, 4},
               {"shade", art.shade_png, 320, 180, 4},
               {"logo", art.logo_png, 913, 528, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    EXPECT_LT(c.bytes.size(), 300u * 1024);
    int w = 0, h = 0, channels = 0;
    // The last argument asks for four channels in the output, while channels still reports what
    // the file holds. The back can thus be checked for 3 and still be read in steps of four bytes.
    stbi_uc* px = stbi_load_from_memory(c.bytes.data(), int(c.bytes.size()), &w, &h, &channels, 4);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(channels, c.channels);
    // The layers over the back let it show through somewhere and cover it
    // somewhere else.
    if (c.channels == 4) {
      int lowest = 255, highest = 0;
      for (std::size_t i = 3; i < std::size_t(w) * h * 4; i += 4)
        lowest = std::min<int>(lowest, px[i]), highest = std::max<int>(highest, px[i]);
      EXPECT_LT(lowest, 64);
      EXPECT_GT(highest, 192);
    }
    // The strips repeat side by side: their left and right columns meet
    // without a seam.
    if (c.width == 2560) {
      // Compares the first and last pixel of every row and allows a difference of 24 of 255 per
      // channel. The back's alpha is filled in as opaque on both sides, so it adds nothing.
      int worst = 0;
      for (int y = 0; y < h; ++y)
        for (int k = 0; k < 4; ++k)
          worst = std::max(worst, std::abs(int(px[(std::size_t(y) * w) * 4 + k]) - int(px[(std::size_t(y) * w + w - 1) * 4 + k])));
      EXPECT_LE(worst, 24);
    }
    stbi_image_free(px);
  }
  // The logo's corners are clear, so it shows no box round it.
  int w = 0, h = 0, channels = 0;
  stbi_uc* logo = stbi_load_from_memory(art.logo_png.data(), int(art.logo_png.size()), &w, &h, &channels, 4);
  ASSERT_NE(logo, nullptr);
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
    EXPECT_EQ(logo[(std::size_t(y) * w + x) * 4 + 3], 0) << x << "," << y;
  stbi_image_free(logo);
}

TEST_F(ProgramLauncher, TheOptionsAndTheArtsPlaces) {
  build();
  EXPECT_EQ(option_titles(), (std::vector<std::string>{"Load ROM", "Netplay", "Settings", "Preset: Modern",
                                                        "Add to Steam", "Exit"}));
  EXPECT_EQ(ui::launcher_menu()->title, nullptr);
  ui::ContextId c = ui::launcher_context_id();
  c.open();
  // Option 1 is Netplay in the list checked above.
  ui::launcher_menu()->options_menu->options[1]->process_event(uitest::click());
  c.close();
  EXPECT_EQ(netplay_calls, (std::vector<std::string>{"open " + std::string(kGameId)}));

  const zvk::launcher::ArtLayers art = zvk::launcher::art_layers();
  ASSERT_NE(art.back, nullptr);
  ASSERT_NE(art.front, nullptr);
  ASSERT_NE(art.grain, nullptr);
  auto x_offset = [](ui::Element* e) { return e->get_transform()->GetPrimitives().at(0).values[0]; };
  // Both strips slide from -50 percent to 0 and start over, the back in 420 seconds and the front
  // in 150. At 420 seconds the back is at its start value's other end, 0, while the front is 120
  // seconds into its third pass: -50 + 50 * ... is not needed here, as the expected values are
  // listed below.
  double at = 0;
  for (auto [seconds, back, front] : {std::tuple{75.0, -50.0f * 75 / 420, -25.0f}, {150.0, -50.0f * 150 / 420, 0.0f},
                                      {420.0, 0.0f, -40.0f}}) {
    // The listed times count from the start, but the clock moves by steps, so it advances by 75,
    // 75 and 270 seconds.
    clock.advance(std::int64_t((seconds - at) * 1e9));
    at = seconds;
    c.open();
    zvk::launcher::animate_art();
    c.close();
    EXPECT_NEAR(x_offset(art.back), back, 1e-3) << seconds;
    EXPECT_NEAR(x_offset(art.front), front, 1e-3) << seconds;
  }
  float lowest = 0, highest = 0;
  // The clock stands still here, so the grain's offset changes with each call and not with time.
  // Five hundred calls are enough to come near both ends of the range from -8 to 8.
  for (int i = 0; i < 500; ++i) {
    c.open();
    zvk::launcher::animate_art();
    c.close();
    const Rml::TransformPrimitive& p = art.grain->get_transform()->GetPrimitives().at(0);
    for (float v : p.values) lowest = std::min(lowest, v), highest = std::max(highest, v);
  }
  EXPECT_GE(lowest, -8.0f);
  EXPECT_LE(highest, 8.0f);
  EXPECT_LT(lowest, -7.0f);  // the whole range is used
  EXPECT_GT(highest, 7.0f);
}

TEST_F(ProgramLauncher, ABackPictureThatFailsToDecodeRegistersNothing) {
  // Begins like a JPEG, with FF D8, but holds no picture, so it is the decoding that fails.
  const std::uint8_t junk[] = {0xFF, 0xD8, 0x00, 0x01};
  zvk::launcher::set_art_pictures({junk, {}, {}, {}});
  build();
  // The rest of the art is there all the same.
  EXPECT_NE(zvk::launcher::art_layers().grain, nullptr);
  EXPECT_NE(zvk::launcher::art_layers().logo, nullptr);
  EXPECT_EQ(ui::launcher_menu()->options_menu->options.size(), 6u);
}

TEST_F(ProgramLauncher, TheAssignmentIsRestoredOnceWithLocalMultiplayerOn) {
  // Players are separated by semicolons, and the pad's entry carries its GUID and an index. The
  // restored list below has one entry per player.
  World::cfg("general").set_value("player_assignment", std::string("keyboard;pad:030000005e040000:0"));
  world->controls.single_player = false;
  build();
  // Off: nothing is tried.
  run_until_start(3);
  EXPECT_EQ(world->controls.restore_calls, 0);

  // On, with the pad not there yet: tried again on every frame until it is.
  World::cfg("general").set_value("local_multiplayer", true);
  run_until_start(2);
  // One attempt per frame: two frames without the pad give two calls, and the frame after it is
  // connected gives the third.
  EXPECT_EQ(world->controls.restore_calls, 2);
  EXPECT_TRUE(world->controls.assigned.empty());
  world->controls.connected_guids = {"030000005e040000"};
  run_until_start(1);
  EXPECT_EQ(world->controls.restore_calls, 3);
  EXPECT_EQ(world->controls.assigned, (std::vector<std::string>{"keyboard", "pad:030000005e040000:0"}));

  // Restored: never tried again, even when the players are unassigned later.
  world->controls.assigned.clear();
  run_until_start(5);
  EXPECT_EQ(world->controls.restore_calls, 3);
}

TEST_F(ProgramLauncher, BootStartsOnTheFirstFrameWithAVerifiedRom) {
  command_line({"--boot"});
  // The fixture registers the game without a ROM, so this is what lets --boot start it at once.
  runtime::add_verified_rom(kGameId);
  build();
  EXPECT_EQ(run_until_start(5), 1);
  EXPECT_EQ(runtime::current_game_mode_id(), "");
}

TEST_F(ProgramLauncher, BootWithoutARomAsksOnce) {
  command_line({"--boot"});
  build();
  EXPECT_EQ(run_until_start(3), 0);
  EXPECT_TRUE(ui::is_prompt_open());
  // Closing the prompt leaves the ROM still missing; three more frames have to pass without the
  // question coming back.
  ui::close_prompt();
  run_until_start(3);
  EXPECT_FALSE(ui::is_prompt_open());
}

TEST_F(ProgramLauncher, AnEmptyAutostartStartsOnTheSixtyFirstFrame) {
  // Set but empty is not the same as unset: the variable's presence is enough to ask for the
  // start.
  setenv("KORVANE_AUTOSTART", "", 1);
  runtime::add_verified_rom(kGameId);
  build();
  // Sixty frames pass before the start, and the window is raised on the tenth of them.
  EXPECT_EQ(run_until_start(100), 61);
  EXPECT_EQ(raised_on, 10);
}

TEST_F(ProgramLauncher, NetplaySwitchesActOnTheThirtiethFrame) {
  struct Case {
    std::vector<const char*> args;
    std::string call;
  } cases[] = {{{"--netplay"}, "open "}, {{"--host"}, "host "}, {{"--join", "AB12CD"}, "join "}};
  // Each case stands for a new run of the program, so the parsed options, both launcher states and
  // the call record are cleared before the page is built again.
  for (const Case& c : cases) {
    zvk::cli::reset_for_tests();
    command_line(c.args);
    reset_launcher_for_tests();
    zvk::launcher::set_raise_window_for_tests([] {});
    zvk::launcher::set_netplay_requested(true);
    netplay_calls.clear();
    ui::reset_launcher_for_tests();
    build();
    run_until_start(29);
    EXPECT_TRUE(netplay_calls.empty()) << c.call;
    // These are frames 30 to 34 for the launcher. Exactly one recorded call shows that the switch
    // acts on time and doesn't repeat, for example "join zvk.n64.us.1.0 AB12CD".
    run_until_start(5);
    const std::string expected = c.call + kGameId + (c.call == "join " ? " AB12CD" : "");
    EXPECT_EQ(netplay_calls, (std::vector<std::string>{expected}));
  }
}

}  // namespace
