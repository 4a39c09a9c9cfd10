// The menu hooks over menu trees built in game memory: the wide-screen menu
// pass and its panel re-drawn in parts, the entries a session disables, and
// the snapshot for the menu cursor.
#include <gtest/gtest.h>

#include <vector>

#include "game_world.h"
#include "n64os/renderer.h"

using game_world::GameWorld;

namespace {
using Words = std::vector<std::uint32_t>;
// kPointer is the game word that holds the address of the next draw command. The two buffers lie
// 0x17000 bytes apart, and the second ends the same distance on, at 0x80700000.
constexpr std::uint32_t kPointer = 0x8010A574u, kBuffer0 = 0x806D2000u, kBuffer1 = 0x806E9000u;
constexpr std::uint32_t kMenuPage = 0x80144E18u;
constexpr std::uint32_t M0 = 0xE05A564Bu, M1 = 0x10000064u;
constexpr std::uint32_t kToken = 0x803FFF00u;
constexpr std::uint32_t kMenuMode = 1;

void set_wide(bool on) {
  n64os::renderer::GraphicsConfig c;
  c.ar_option = on ? 1 : 0;
  n64os::renderer::update_graphics_config(c);
}

// The fields that add writes for one element; a test names those it needs. Positions are signed
// because a panel may start left of the screen, at x = -8 for instance.
struct El {
  std::uint16_t type = 1;
  std::int16_t x = 0, y = 0, w = 0, h = 0;
  std::uint32_t flags = 0, id = 0;
};

// Menu elements laid out from 0x80200000 up, each child appended to its
// parent's list.
struct Menus : ::testing::Test {
  GameWorld world;
  zvk::game::FakeNetplay session;
  std::uint32_t next = 0x80200000u;

  // Sets up a wide picture, the menu mode and a 284-pixel game screen, and leaves the command
  // pointer inside the first buffer. A test that needs another state changes it after this.
  Menus() {
    set_wide(true);
    zvk::game::set_netplay_port(&session);
    world.memory.set_u32(game_world::kGameMode, kMenuMode);
    world.memory.set_u32(game_world::kScreenWidth, 284);
    world.memory.set_u32(kPointer, kBuffer0 + 0x100);
  }
  // The hooks reach the session through a global port, so the port must let go of it before the
  // member is destroyed, which happens after this body.
  ~Menus() override {
    zvk::game::set_netplay_port(nullptr);
    set_wide(false);
  }
  kit::GameMemory& m() { return world.memory; }
  std::uint8_t* rdram() { return world.rdram(); }

  std::uint32_t add(std::uint32_t parent, El e) {
    const std::uint32_t a = next;
    next += 0x40;
    m().set_u32(a + 0x0, parent);
    m().set_u16(a + 0xE, e.type);
    m().set_u32(a + 0x10, e.flags);
    m().set_u16(a + 0x14, static_cast<std::uint16_t>(e.x));
    m().set_u16(a + 0x16, static_cast<std::uint16_t>(e.y));
    m().set_u16(a + 0x18, static_cast<std::uint16_t>(e.w));
    m().set_u16(a + 0x1A, static_cast<std::uint16_t>(e.h));
    m().set_u32(a + 0x34, e.id);
    if (parent != 0) {
      // Walks to the end of the parent's list: 0x8 in the parent holds the first child, 0x4 in a
      // child its next sibling. With one child present, link moves from parent + 0x8 to child +
      // 0x4, finds 0 there and stores the new address. Children thus keep the order of the add
      // calls, which the item indices in the snapshot tests rely on.
      std::uint32_t link = parent + 0x8;
      while (m().u32(link) != 0) link = m().u32(link) + 0x4;
      m().set_u32(link, a);
    }
    return a;
  }
  std::uint32_t pointer() { return m().u32(kPointer); }
  Words words(std::uint32_t from, std::uint32_t to) {
    Words out;
    for (std::uint32_t p = from; p < to; p += 4) out.push_back(m().u32(p));
    return out;
  }
  // Runs a hook and returns the words it appended, taken between the pointer before and after. A
  // hook that leaves the pointer alone gives an empty result, which is how the tests show that
  // nothing was drawn.
  template <class F>
  Words written(F&& hook) {
    const std::uint32_t from = pointer();
    hook();
    return words(from, pointer());
  }
  // Commands the game draws, at the pointer.
  void game_draws(const Words& w) {
    // Also moves the pointer past the words, so that menu_panel_end finds them between the panel's
    // begin and its own output.
    std::uint32_t p = pointer();
    for (std::uint32_t v : w) m().set_u32(p, v), p += 4;
    m().set_u32(kPointer, p);
  }
  const std::vector<zvk::menu_cursor::MenuSnapshot>& published() { return world.menu_cursor.published; }
};

// A texture rectangle from (ulx, uly) to (lrx, lry) in quarter pixels.
Words texrect(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry, std::uint32_t st,
              std::uint32_t steps) {
  // Each coordinate has 12 bits, so values must lie between 0 and 4095. The rectangle (40, 80) to
  // (400, 160) starts with the words 0xE41900A0 and 0x00028050.
  return {0xE4000000u | lrx << 12 | lry, ulx << 12 | uly, 0xE1000000u, st, 0xF1000000u, steps};
}

// Finds `needle` in `hay` from `from`; npos when absent.
std::size_t find(const Words& hay, const Words& needle, std::size_t from = 0) {
  // A command is two words, so the search steps by two and can't match across the halves of
  // neighbouring commands. An odd from would break that.
  for (std::size_t i = from; i + needle.size() <= hay.size(); i += 2)
    if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<std::ptrdiff_t>(i))) return i;
  return std::string::npos;
}
}  // namespace

TEST_F(Menus, APassIsTaggedAndEndsOnlyWithItsOwnToken) {
  const std::uint32_t root = add(0, {.type = 2});
  EXPECT_EQ(written([&] { zvk::hooks::menu_hook(rdram(), root, kToken); }),
            (Words{M0, M1, 0x64000033, 2, M0, M1, 0x64000035, 1}));
  EXPECT_TRUE(written([&] { zvk::hooks::menu_draw_end(rdram(), kToken + 8); }).empty());
  EXPECT_EQ(written([&] { zvk::hooks::menu_draw_end(rdram(), kToken); }), (Words{0x64000033, 0}));
  EXPECT_TRUE(written([&] { zvk::hooks::menu_draw_end(rdram(), kToken); }).empty());
  // Not a root, or a 4:3 picture: no pass.
  const std::uint32_t child = add(root, {});
  EXPECT_TRUE(written([&] { zvk::hooks::menu_hook(rdram(), child, kToken); }).empty());
  set_wide(false);
  EXPECT_TRUE(written([&] { zvk::hooks::menu_hook(rdram(), root, kToken); }).empty());
}

TEST_F(Menus, OnlyTheFirstLargeEnoughPanelOfAPassIsRedrawn) {
  const std::uint32_t root = add(0, {.type = 2});
  // 279 is too narrow and 159 too low, each with the other side large enough, so each of these
  // rows fails on one limit.
  struct Case {
    std::int16_t w, h;
    bool taken;
  } cases[] = {{279, 200, false}, {300, 159, false}, {300, 180, true}};
  for (const Case& c : cases) {
    // A new pass for every size, since a taken panel uses up the one redraw its pass allows.
    zvk::hooks::menu_hook(rdram(), root, kToken);
    const std::uint32_t panel = add(root, {.type = 3, .x = -8, .y = 20, .w = c.w, .h = c.h});
    const Words begin = written([&] { zvk::hooks::menu_panel_begin(rdram(), panel); });
    if (!c.taken) {
      EXPECT_TRUE(begin.empty()) << c.w << "x" << c.h;
      continue;
    }
    EXPECT_EQ(begin, (Words{M0, M1, 0x64000017, 0, 0x64000005, 0, 0, 0x00010004, 0x64000033, 1, 0xE3001201, 0}));
    zvk::hooks::menu_panel_end(rdram());
    // A second panel in the same pass is the game's alone.
    EXPECT_TRUE(written([&] { zvk::hooks::menu_panel_begin(rdram(), panel); }).empty());
    EXPECT_TRUE(written([&] { zvk::hooks::menu_panel_end(rdram()); }).empty());
  }
}

TEST_F(Menus, APanelIsDrawnAgainInPartsAnchoredToTheEdges) {
  m().set_u32(kMenuPage, 7);  // no lower band on this page
  const std::uint32_t root = add(0, {.type = 2});
  zvk::hooks::menu_hook(rdram(), root, kToken);
  const std::uint32_t panel = add(root, {.type = 3, .x = 0, .y = 20, .w = 290, .h = 180});
  zvk::hooks::menu_panel_begin(rdram(), panel);
  // The panel: a scissor, a mode, and two texture rectangles, the second at
  // the left edge (s step 1.0 = 1024).
  const Words scissor = {0xED000000u, 0x00000000u};
  const Words mode = {0xE7000000u, 0};
  const Words a = texrect(40, 80, 400, 160, 0x00200040u, 0x04000400u);
  const Words b = texrect(0, 80, 200, 160, 0x00000000u, 0x04000400u);
  Words panel_words = scissor;
  for (const Words* w : {&mode, &a, &b}) panel_words.insert(panel_words.end(), w->begin(), w->end());
  game_draws(panel_words);
  const Words out = written([&] { zvk::hooks::menu_panel_end(rdram()); });
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ((Words{out[0], out[1]}), (Words{M0, M1}));
  // Left part: from the left edge to 139 pixels left of the centre, rows 20
  // to 200; the rectangles move 17 pixels right.
  const std::size_t left = find(out, {0x64000005, 0x00800000, 0x00000050, 0xFDD40320});
  // The sides are signed 16-bit quarter pixels: 0xFDD4 is -556, or -139 pixels; 0x0050 is 80, row
  // 20; 0x0320 is 800, row 200.
  ASSERT_NE(left, std::string::npos);
  // 17 pixels are 68 quarter pixels, so x runs from 108 to 468 instead of 40 to 400. Rows and
  // texture coordinates don't change.
  const std::size_t moved_a = find(out, texrect(40 + 68, 80, 400 + 68, 160, 0x00200040u, 0x04000400u), left);
  EXPECT_NE(moved_a, std::string::npos);
  EXPECT_NE(find(out, texrect(68, 80, 268, 160, 0, 0x04000400u), left), std::string::npos);
  // Right part: moved 17 pixels left; the rectangle at the edge is clipped
  // to it and its texture starts 17 texels later (544 in 10.5).
  const std::size_t right = find(out, {0x64000005, 0x01000800, 0x022C0050, 0xFFFF0320});
  ASSERT_NE(right, std::string::npos);
  // Moved by -68 the rectangle would start at x = -68, which the 12-bit field can't hold. It
  // starts at 0 and ends at 132, and s grows by 17 texels times 32 = 544, placed in the upper half
  // of the word.
  EXPECT_NE(find(out, texrect(0, 80, 200 - 68, 160, 544u << 16, 0x04000400u), right), std::string::npos);
  // The copies leave the panel's scissor out; then the scissor pops and the
  // panel is drawn unmoved, and the section ends inside the pass.
  const std::size_t unmoved = find(out, {0x64000018, 0, 0xE3001201, 0x2000, 0x64000033, 2});
  ASSERT_NE(unmoved, std::string::npos);
  // The match above is six words long, so the scissor must follow it at once. As this search
  // starts at word 0, it also proves that neither copy before it carried the scissor.
  EXPECT_EQ(find(out, scissor), unmoved + 6);
  EXPECT_EQ(find(out, scissor, unmoved + 8), std::string::npos);
  EXPECT_EQ((Words{out[out.size() - 2], out.back()}), (Words{0x64000033, 2}));
}

TEST_F(Menus, AShortPanelGetsItsMirrorImageBelow) {
  m().set_u32(kMenuPage, 3);
  const std::uint32_t root = add(0, {.type = 2});
  zvk::hooks::menu_hook(rdram(), root, kToken);
  const std::uint32_t panel = add(root, {.type = 3, .x = 0, .y = 40, .w = 284, .h = 160});
  zvk::hooks::menu_panel_begin(rdram(), panel);
  // Rows 150 to 190 (quarter pixels 600-760), t from 0 at 1.0 per row.
  game_draws(texrect(400, 600, 480, 760, 0x00000000u, 0x04000400u));
  const Words out = written([&] { zvk::hooks::menu_panel_end(rdram()); });
  // The band below the panel: centred, from its bottom (row 200) to 222.
  const std::size_t band = find(out, {0x64000017, 0, 0x64000005, 0x00800800, 0xFDC80320, 0x02380378});
  ASSERT_NE(band, std::string::npos);
  // The mirror: rows 210 to 222 (clamped from 250), rows running upwards
  // from the old bottom row's texel (40 rows in, 40.0 = 0x500 in 10.5).
  const Words mirrored = texrect(400 - 376, 840, 480 - 376, 888, 0x00000500u, 0x0400FC00u);
  // Mirrored at row 200, source rows 190 and 150 become 210 and 250. The step 0xFC00 is -1.0 per
  // row, so t falls from 40.0 as the rows go down. This copy lies 94 pixels left of the centred
  // one.
  EXPECT_NE(find(out, mirrored, band), std::string::npos);
  const Words centred = texrect(400, 840, 480, 888, 0x00000500u, 0x0400FC00u);
  EXPECT_NE(find(out, centred, band), std::string::npos);
}

TEST_F(Menus, APanelThatWouldNotFitItsBufferGetsTheShortForm) {
  const Words short_form = {M0, M1, 0x64000018, 0, 0xE3001201, 0x2000, 0x64000033, 2, 0x64000033, 2};
  struct Case {
    const char* what;
    std::uint32_t at;
    std::uint32_t bytes;
  } cases[] = {
      {"0x4000 bytes of commands", kBuffer0 + 0x100, 0x4000},
      {"copies past the buffer's end", kBuffer1 - 0x600, 0x200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m().set_u32(kPointer, c.at);
    const std::uint32_t root = add(0, {.type = 2});
    zvk::hooks::menu_hook(rdram(), root, kToken);
    zvk::hooks::menu_panel_begin(rdram(), add(root, {.type = 3, .x = 0, .y = 20, .w = 290, .h = 180}));
    Words cmds;
    // A rectangle is 24 bytes: 0x4000 bytes take 682 of them and 16 bytes of zero words, which the
    // resize adds so that the panel is exactly as long as the case says.
    for (std::uint32_t i = 0; i < c.bytes / 24; ++i) {
      const Words r = texrect(40, 80, 400, 160, 0, 0x04000400u);
      cmds.insert(cmds.end(), r.begin(), r.end());
    }
    cmds.resize(c.bytes / 4, 0);
    game_draws(cmds);
    const std::uint32_t end_of_panel = pointer();
    EXPECT_EQ(written([&] { zvk::hooks::menu_panel_end(rdram()); }), short_form);
    // Both rows start below kBuffer1, so the limit here is the end of the first buffer; the second
    // row begins 0x600 bytes before it and uses up at least 0x200.
    EXPECT_LE(end_of_panel + 4 * short_form.size(), c.at < kBuffer1 ? kBuffer1 : 0x80700000u);
    zvk::hooks::menu_draw_end(rdram(), kToken);
  }
}

TEST_F(Menus, ASessionDisablesItsEntries) {
  struct Case {
    bool active;
    std::int32_t players;
    bool entry_24_disabled, entry_26_disabled;
  } cases[] = {{false, 3, false, false}, {true, 2, false, true}, {true, 3, true, true}};
  // Each round builds a fresh tree. Entry 26 is disabled in both rows with an active session,
  // entry 24 only with the third player, and without a session three players change nothing.
  for (const Case& c : cases) {
    session.active = c.active;
    session.players = c.players;
    const std::uint32_t root = add(0, {.type = 2});
    const std::uint32_t list = add(root, {.type = 1});
    std::uint32_t rows[2], entries[2];
    const std::uint32_t ids[2] = {24, 26};
    for (int i = 0; i < 2; ++i) {
      rows[i] = add(list, {.type = 9});
      entries[i] = add(rows[i], {.type = 4, .id = ids[i]});
      m().set_u32(entries[i] + 0x30, 0xFF000000u);
    }
    zvk::hooks::menu_hook(rdram(), root, kToken);
    zvk::hooks::menu_draw_end(rdram(), kToken);
    const bool disabled[2] = {c.entry_24_disabled, c.entry_26_disabled};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(::testing::Message() << "entry " << ids[i] << ", players " << c.players);
      // The 0x100 flag is expected on the row, not on the entry inside it; on the entry the test
      // looks at the word at 0x30.
      EXPECT_EQ(m().u32(rows[i] + 0x10), disabled[i] ? 0x100u : 0u);
      EXPECT_EQ(m().u32(entries[i] + 0x30), disabled[i] ? 0x00030000u : 0xFF000000u);
    }
    EXPECT_EQ(m().u32(list + 0x10), c.active ? 0x100u : 0u);
  }
}

TEST_F(Menus, TheGridSnapshotFollowsTheSelectionRecord) {
  const std::uint32_t root = add(0, {.type = 2});
  // Selection numbers go by x while hovered counts in add order: x sorts to 20, 60, 100, so
  // selection 1 is the tile at 60, item 2, and selection 2 is the one at 100, item 0.
  for (std::int16_t x : {100, 20, 60}) add(root, {.type = 1, .x = x, .y = 40, .w = 21, .h = 31, .flags = 8});
  // Three smaller tiles in the column of the one at x = 60, at rows 58, 72 and 86, items 3 to 5.
  // With selection 1, s = 2 points to the second, item 4.
  for (std::int16_t s = 1; s <= 3; ++s)
    add(root, {.type = 1, .x = 63, .y = static_cast<std::int16_t>(44 + 14 * s), .w = 16, .h = 12, .flags = 8});
  add(root, {.type = 1, .x = 0, .y = 0, .w = 21, .h = 31});  // no flag bit 3: no item
  const std::uint32_t grid = add(root, {.type = 4, .id = 751});
  const std::uint32_t record = 0x80280000u;
  m().set_u32(grid + 0x38, record);
  struct Case {
    std::int32_t selection, s;
    std::int32_t hovered;  // -1: nothing published
  } cases[] = {{1, 0, 2}, {1, 2, 4}, {2, 0, 0}, {3, 0, -1}, {1, 33, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "selection " << c.selection << ", s " << c.s);
    world.menu_cursor.published.clear();
    m().set_u32(record + 0x40, static_cast<std::uint32_t>(c.selection));
    m().set_u32(record + 0x44, static_cast<std::uint32_t>(c.s));
    zvk::hooks::menu_hook(rdram(), root, kToken);
    zvk::hooks::menu_draw_end(rdram(), kToken);
    if (c.hovered < 0) {
      EXPECT_TRUE(published().empty());
      continue;
    }
    ASSERT_EQ(published().size(), 1u);
    const auto& snap = published()[0];
    EXPECT_EQ(snap.item_count, 6);
    EXPECT_EQ(snap.selectable_count, 6);
    EXPECT_EQ(snap.hovered, c.hovered);
    EXPECT_EQ(snap.screen_width, 284.0f);
    EXPECT_EQ(snap.screen_height, 222.0f);
  }
}

TEST_F(Menus, TheGeneralSnapshotTakesTheHighlightedList) {
  m().set_u32(game_world::kScreenWidth, 320);
  const std::uint32_t root = add(0, {.type = 2});
  const std::uint32_t list = add(root, {.type = 10, .w = 320, .h = 240});
  const std::uint32_t a = add(list, {.type = 9, .x = 20, .y = 30, .w = 100, .h = 20, .flags = 8});
  const std::uint32_t b = add(list, {.type = 9, .x = 20, .y = 60, .w = 100, .h = 20, .flags = 8 | 0x40});
  add(list, {.type = 9, .x = 20, .y = 90, .w = 100, .h = 20, .flags = 8 | 0x100});  // disabled
  add(list, {.type = 9, .x = 300, .y = 90, .w = 100, .h = 20, .flags = 8});         // off screen
  add(list, {.type = 9, .x = 0, .y = 0, .w = 320, .h = 240, .flags = 8});            // full screen
  add(list, {.type = 2915, .x = 20, .y = 120, .w = 40, .h = 20, .flags = 8});
  zvk::hooks::menu_hook(rdram(), root, kToken);
  ASSERT_EQ(published().size(), 1u);
  const auto& snap = published()[0];
  // Four of the six children are items: the one off screen and the one that fills it fall out. The
  // disabled one counts as an item but not as selectable, hence 3.
  EXPECT_EQ(snap.item_count, 4);
  EXPECT_EQ(snap.selectable_count, 3);
  EXPECT_EQ(snap.hovered, 1);
  EXPECT_EQ(snap.screen_height, 240.0f);
  EXPECT_EQ(snap.items[0].element, a);
  EXPECT_EQ(snap.items[1].element, b);
  EXPECT_EQ((std::vector<float>{snap.items[1].left, snap.items[1].top, snap.items[1].right, snap.items[1].bottom}),
            (std::vector<float>{20, 60, 120, 80}));
  EXPECT_EQ(snap.items[2].selectable, 0);
  EXPECT_EQ(snap.items[3].second_flag, 1);
  // A second highlight in the same list: nothing is published.
  world.menu_cursor.published.clear();
  m().set_u32(a + 0x10, 8 | 0x40);
  zvk::hooks::menu_hook(rdram(), root, kToken);
  EXPECT_TRUE(published().empty());
}

TEST_F(Menus, SinglePanelAndFocusSide) {
  const std::uint32_t root = add(0, {.type = 2});
  const std::uint32_t panel = add(root, {.type = 3, .w = 284, .h = 200});
  add(root, {.type = 4});
  zvk::hooks::menu_hook(rdram(), root, kToken);
  EXPECT_EQ(zvk::hooks::menu_single_panel(), 1);
  EXPECT_EQ(zvk::hooks::menu_focus_side(), 2);
  // The opponent column: G's parent lists the rows; the entry 781 lies two
  // levels under G.
  m().set_u32(game_world::kMenuOpen, 1);
  const std::uint32_t rows = add(panel, {.type = 1, .flags = 8});
  const std::uint32_t above = add(rows, {.type = 9, .y = 10});
  const std::uint32_t g = add(rows, {.type = 9, .y = 50});
  const std::uint32_t below = add(rows, {.type = 9, .y = 90});
  // The inner add runs first: it hangs a plain element under g, and the entry goes under that.
  add(add(g, {.type = 1}), {.type = 4, .id = 781});
  // A side of -1 stands for a highlight above g, 1 for one below, 0 for g itself and 2 for none.
  struct Case {
    std::uint32_t highlighted;
    std::int32_t side;
  } cases[] = {{g, 0}, {above, -1}, {below, 1}, {0, 2}};
  for (const Case& c : cases) {
    // Rewrites the flags of all three rows, so at most one keeps 0x40 and an earlier round's
    // highlight is gone. For 0 no row matches.
    for (std::uint32_t e : {above, g, below}) m().set_u32(e + 0x10, e == c.highlighted ? 0x40 : 0);
    zvk::hooks::menu_hook(rdram(), root, kToken);
    EXPECT_EQ(zvk::hooks::menu_focus_side(), c.side);
  }
  EXPECT_EQ(zvk::hooks::menu_single_panel(), 1);
}
