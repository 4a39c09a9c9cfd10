// Frames as the hooks patch them, walked by the renderer's own display-list
// interpreter: every state push has its pop and nothing makes the walk
// complain.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "gbi_fixture.h"
#include "n64os/renderer.h"
#include "zvk/game/game_state.h"
#include "zvk/game/hooks.h"
#include "zvk/game/neighbours.h"

namespace {
constexpr std::uint32_t kPointer = 0x8010A574u, kBuffer0 = 0x806D2000u;
constexpr std::uint32_t kGameMode = 0x801407B8u, kScreenWidth = 0x8014B510u;
constexpr std::uint32_t kViewportW = 0x8013F2A4u, kViewportH = 0x8013F2A8u;
constexpr std::uint32_t kPlayerBase = 0x8013EF84u, kRecords = 0x80300000u;
constexpr std::uint32_t kToken = 0x803FFF00u;

void set_wide(bool on) {
  n64os::renderer::GraphicsConfig c;
  c.ar_option = on ? 1 : 0;
  n64os::renderer::update_graphics_config(c);
}

class PatchedFrames : public gbitest::GbiFixture {
 protected:
  zvk::game::FakeMenuCursor cursor;

  void SetUp() override {
    useMicrocode("F3DEX2.fifo 2.08");
    zvk::dl_patch::reset_for_tests();
    zvk::hooks::reset_for_tests();
    zvk::game::set_menu_cursor_port(&cursor);
    set_wide(true);
    memory.set_u32(kPointer, kBuffer0);
    memory.set_u32(kPlayerBase, kRecords);
    memory.set_f32(kViewportW, 320.0f);
    memory.set_f32(kViewportH, 240.0f);
  }
  void TearDown() override {
    set_wide(false);
    zvk::game::set_menu_cursor_port(nullptr);
    zvk::dl_patch::reset_for_tests();
    zvk::hooks::reset_for_tests();
  }
  std::uint8_t* rdram() { return memory.rdram(); }
  void game_draws(std::initializer_list<std::uint32_t> words) {
    std::uint32_t p = memory.u32(kPointer);
    for (std::uint32_t w : words) memory.set_u32(p, w), p += 4;
    memory.set_u32(kPointer, p);
  }
  std::uint32_t add_element(std::uint32_t parent, std::uint16_t type, std::int16_t w, std::int16_t h) {
    const std::uint32_t a = next_element;
    next_element += 0x40;
    memory.set_u32(a, parent);
    memory.set_u16(a + 0xE, type);
    memory.set_u16(a + 0x18, static_cast<std::uint16_t>(w));
    memory.set_u16(a + 0x1A, static_cast<std::uint16_t>(h));
    if (parent != 0) memory.set_u32(parent + 0x8, a);
    return a;
  }

  // Walks the frame from the buffer's start; the counts of each push less
  // its pops, and what the walk printed.
  std::map<std::string, int> walk(std::string& printed) {
    game_draws({0xE9000000u, 0, 0xDF000000u, 0});  // the game's full sync and end
    calls().clear();
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    interpreter.runDisplayList(kBuffer0 & 0x1FFFFFFFu, at(kBuffer0 & 0x1FFFFFFFu));
    printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    std::map<std::string, int> depth;
    for (const std::string& call : calls()) {
      const std::string name = call.substr(0, call.find(' '));
      const std::size_t push = name.find(".push"), pop = name.find(".pop");
      if (push != std::string::npos && name != "rsp.pushProjection") ++depth[name.substr(push + 5)];
      if (pop != std::string::npos && name != "rsp.popMatrices" && name != "rsp.popTransformGroups")
        --depth[name.substr(pop + 4)];
      if (name == "rsp.setTransformGroup") ++depth["group"];
      if (name == "rsp.popTransformGroups") depth["group"] -= std::stoi(call.substr(call.find(' ') + 1));
    }
    return depth;
  }

  std::uint32_t next_element = 0x80200000u;
};
}  // namespace

TEST_F(PatchedFrames, AMenuFrameWithItsPanelIsBalanced) {
  memory.set_u32(kGameMode, 1);
  memory.set_u32(kScreenWidth, 284);
  zvk::dl_patch::on_frame(rdram());
  const std::uint32_t root = add_element(0, 2, 0, 0);
  const std::uint32_t panel = add_element(root, 3, 290, 180);
  zvk::hooks::menu_hook(rdram(), root, kToken);
  zvk::hooks::menu_panel_begin(rdram(), panel);
  game_draws({0xED000000u, 0x00470378u, 0xE4000000u | 400u << 12 | 160u, 40u << 12 | 80u, 0xE1000000u, 0,
              0xF1000000u, 0x04000400u});
  zvk::hooks::menu_panel_end(rdram());
  zvk::hooks::menu_draw_end(rdram(), kToken);
  std::string printed;
  const std::map<std::string, int> depth = walk(printed);
  EXPECT_EQ(printed, "");
  for (const auto& [kind, open] : depth) EXPECT_EQ(open, 0) << kind;
  EXPECT_GE(calls().size(), 20u);
}

TEST_F(PatchedFrames, AMatchFrameWithAPlayerIsBalanced) {
  memory.set_u32(kGameMode, 25);
  memory.set_u32(kScreenWidth, 320);
  memory.set_u32(kRecords + 0x5D0, 1);  // player 0 in play
  zvk::dl_patch::on_frame(rdram());
  zvk::dl_patch::begin_player_draw(rdram(), kRecords);
  game_draws({0xE7000000u, 0});
  zvk::dl_patch::end_player_draw(rdram());
  zvk::dl_patch::on_frame(rdram());  // a later call opens a later group
  std::string printed;
  const std::map<std::string, int> depth = walk(printed);
  EXPECT_EQ(printed, "");
  for (const auto& [kind, open] : depth) {
    // The frame's own group and the latest later group stay open to the
    // frame's end, where the renderer closes what is left; each earlier
    // group is closed by the split that follows it.
    if (kind == "group") {
      EXPECT_EQ(open, 2);
    } else {
      EXPECT_EQ(open, 0) << kind;
    }
  }
}
