// The program's default bindings and the one-time move of controller
// profiles off the older layout.
#include <fstream>
#include <sstream>

#include "controls/default_bindings.h"
#include "controls/profiles.h"
#include "input_world.h"

namespace {
using controls::InputField;
using namespace input_world;

constexpr InputField K(int id) { return {1u, id}; }
constexpr InputField Axis(int id) { return {4u, id}; }
constexpr InputField Btn(int id) { return {3u, id}; }

struct Row {
  int device;
  int input;
  std::vector<InputField> bindings;
};

TEST_F(InputWorld, TheProgramsDefaultsReachTheInputLibrary) {
  const Row rows[] = {
      {1, controls::Y_AXIS_POS, {K(82)}},  {1, controls::Y_AXIS_NEG, {K(81)}},
      {1, controls::X_AXIS_NEG, {K(80)}},  {1, controls::X_AXIS_POS, {K(79)}},
      {1, controls::A, {K(8)}},            {1, controls::B, {K(42)}},
      {1, controls::Z, {K(224), K(9)}},    {1, controls::L, {K(225)}},
      {1, controls::R, {K(44)}},           {1, controls::START, {K(40)}},
      {1, controls::C_UP, {K(26)}},        {1, controls::C_DOWN, {K(22)}},
      {1, controls::C_LEFT, {K(4)}},       {1, controls::C_RIGHT, {K(7)}},
      {1, controls::DPAD_UP, {K(29)}},     {1, controls::DPAD_DOWN, {K(6)}},
      {1, controls::DPAD_LEFT, {K(25)}},   {1, controls::DPAD_RIGHT, {K(27)}},
      {0, controls::Z, {Axis(6)}},         {0, controls::R, {Axis(5)}},
      {0, controls::C_LEFT, {Axis(-1), Btn(3)}}, {0, controls::C_RIGHT, {Axis(1), Btn(1)}},
      {0, controls::C_UP, {Axis(-2), Btn(8)}},   {0, controls::C_DOWN, {Axis(2), Btn(10)}},
      {0, controls::X_AXIS_NEG, {Axis(-3)}},     {0, controls::X_AXIS_POS, {Axis(3)}},
      {0, controls::Y_AXIS_POS, {Axis(-4)}},     {0, controls::Y_AXIS_NEG, {Axis(4)}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(controls::default_mapping(r.device, r.input), r.bindings)
        << "device " << r.device << " input " << r.input;
  }
  EXPECT_EQ(chat.registered, 1);
}

class Migration : public InputWorld {
 protected:
  static std::string text_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Each profile's first and second binding of Z and R as the controls file
  // holds them after a fresh load.
  static std::array<InputField, 4> z_and_r(int profile) {
    return {controls::profile_binding(profile, controls::Z, 0).get(), controls::profile_binding(profile, controls::Z, 1).get(),
            controls::profile_binding(profile, controls::R, 0).get(), controls::profile_binding(profile, controls::R, 1).get()};
  }
  void reload() {
    controls::testing::reset_all();
    zvk::input::set_default_keys();
    zvk::input::set_default_buttons();
    ASSERT_TRUE(controls::load_controls_config(folder / "controls.json"));
  }
};

TEST_F(Migration, OnlyInputsStillOnTheOldLayoutMove) {
  struct Case {
    const char* what;
    InputField r_first;
    InputField r_expected;
  };
  const Case cases[] = {
      {"R still the right trigger", Axis(6), Axis(5)},
      {"R changed by the user", Btn(9), Btn(9)},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(folder / "controller_layout_v2");
    int pad = controls::get_or_add_profile("my_pad", "My pad", controls::Controller, true);
    int board = controls::get_or_add_profile("my_keys", "My keys", controls::Keyboard, true);
    controls::set_profile_binding(pad, controls::Z, 0, Axis(5));
    controls::set_profile_binding(pad, controls::Z, 1, Btn(2));
    controls::set_profile_binding(pad, controls::R, 0, c.r_first);
    controls::set_profile_binding(board, controls::Z, 0, Axis(5));
    controls::set_profile_binding(board, controls::R, 0, Axis(6));
    ASSERT_TRUE(controls::save_controls_config(folder / "controls.json"));
    reload();
    zvk::input::migrate_controller_layout(folder.path());
    reload();  // what reached the file
    pad = controls::find_profile("my_pad");
    board = controls::find_profile("my_keys");
    EXPECT_EQ(z_and_r(pad), (std::array<InputField, 4>{Axis(6), InputField{}, c.r_expected, InputField{}}))
        << c.what;
    EXPECT_EQ(controls::profile_binding(board, controls::Z, 0).get(), Axis(5)) << c.what;
    EXPECT_EQ(controls::profile_binding(board, controls::R, 0).get(), Axis(6)) << c.what;
  }
}

TEST_F(Migration, AFreshFolderGetsTheMarkerAndASecondStartChangesNothing) {
  zvk::input::migrate_controller_layout(folder.path());
  EXPECT_EQ(text_of(folder / "controller_layout_v2"), "Controller profiles moved to the dual-stick defaults.\n");
  ASSERT_TRUE(std::filesystem::exists(folder / "controls.json"));
  int pad = controls::get_or_add_profile("my_pad", "My pad", controls::Controller, true);
  controls::set_profile_binding(pad, controls::Z, 0, Axis(5));
  zvk::input::migrate_controller_layout(folder.path());
  EXPECT_EQ(controls::profile_binding(pad, controls::Z, 0).get(), Axis(5));
}
}  // namespace
