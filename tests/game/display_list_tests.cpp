// The display-list patches: golden words written at the game's pointer, the
// 2D block's move on the graphics thread and the projection split.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kit/game_memory.h"
#include "n64os/renderer.h"
#include "zvk/game/hooks.h"

namespace {
using Words = std::vector<std::uint32_t>;
// kPointer holds the address where the next command goes. The tests take kBuffer1, 0x17000 bytes
// on, as the end of the first buffer.
constexpr std::uint32_t kPointer = 0x8010A574u, kBuffer0 = 0x806D2000u, kBuffer1 = 0x806E9000u;
constexpr std::uint32_t kGameMode = 0x801407B8u, kScreenWidth = 0x8014B510u;
constexpr std::uint32_t kViewportW = 0x8013F2A4u, kViewportH = 0x8013F2A8u;
constexpr std::uint32_t kPlayerBase = 0x8013EF84u, kRecords = 0x80300000u, kStride = 5864;
constexpr std::uint32_t kMatch = 25, kMenu = 1;
constexpr std::uint32_t M0 = 0xE05A564Bu, M1 = 0x10000064u;  // the marker

// What a menu frame gets in wide mode after its four start words.
const Words kFrontEndBlock = {M0, M1, 0x64000019, 0, 0x64000025, 0, 0x64000017, 0, 0xED000000, 0x00470378,
                              0xE3000A01, 0x00300000, 0xF7000000, 0x00010001, 0xF646C374, 0, 0x64000018, 0,
                              0x64000026, 0, 0x6400001A, 0};

// The configuration outlives a test, so the fixture's destructor has to turn wide mode off again.
void set_wide(bool on) {
  n64os::renderer::GraphicsConfig c;
  c.ar_option = on ? 1 : 0;
  n64os::renderer::update_graphics_config(c);
}

// Writes commands as the game does: at the pointer, moving it.
struct Lists : ::testing::Test {
  kit::GameMemory memory;
  Lists() {
    zvk::dl_patch::reset_for_tests();
    set_wide(true);
    at(kBuffer0);
    memory.set_u32(kScreenWidth, 320);
    memory.set_f32(kViewportW, 320.0f);
    memory.set_f32(kViewportH, 240.0f);
    memory.set_u32(kPlayerBase, kRecords);
  }
  ~Lists() override {
    set_wide(false);
    zvk::dl_patch::reset_for_tests();
  }
  std::uint8_t* rdram() const { return memory.rdram(); }
  std::uint32_t pointer() const { return memory.u32(kPointer); }
  void at(std::uint32_t p) { memory.set_u32(kPointer, p); }
  void put(std::initializer_list<std::uint32_t> words) {
    std::uint32_t p = pointer();
    for (std::uint32_t w : words) memory.set_u32(p, w), p += 4;
    at(p);
  }
  Words words(std::uint32_t from, std::uint32_t to) const {
    Words out;
    for (std::uint32_t p = from; p < to; p += 4) out.push_back(memory.u32(p));
    return out;
  }
  // What a hook wrote at the pointer.
  template <class F>
  Words written(F&& hook) {
    // The result is the stretch between the old and the new pointer. A hook that writes nothing
    // gives an empty list, and changes to earlier words don't show up here.
    const std::uint32_t from = pointer();
    hook();
    return words(from, pointer());
  }
  // The answer depends on the calls before it: the first call of a frame writes the start words,
  // while later ones write nothing in a menu and open or close groups in a match.
  Words frame(std::uint32_t mode) {
    memory.set_u32(kGameMode, mode);
    return written([&] { zvk::dl_patch::on_frame(rdram()); });
  }
  void in_play(int players) {
    for (int i = 0; i < 4; ++i) memory.set_u32(kRecords + kStride * i + 0x5D0, i < players ? 1 : 0);
  }
  void write_matrix(std::uint32_t a, const double m[16]) {
    // An N64 matrix is sixteen high halves followed, 32 bytes on, by sixteen low halves of 16.16
    // numbers. 1.5 is 0x00018000, stored as 0x0001 and 0x8000; -0.5 is 0xFFFF8000, stored as
    // 0xFFFF and 0x8000. Values from 32768 up don't fit.
    for (std::uint32_t i = 0; i < 16; ++i) {
      const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(m[i] * 65536.0)));
      memory.set_u16(a + 2 * i, static_cast<std::uint16_t>(v >> 16));
      memory.set_u16(a + 32 + 2 * i, static_cast<std::uint16_t>(v));
    }
  }
  void read_matrix(std::uint32_t a, double m[16]) const {
    for (std::uint32_t i = 0; i < 16; ++i)
      m[i] = static_cast<std::int32_t>(std::uint32_t(memory.u16(a + 2 * i)) << 16 | memory.u16(a + 32 + 2 * i)) / 65536.0;
  }
};

Words cat(std::initializer_list<Words> parts) {
  Words out;
  for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(Lists, AFrameStartsInTheOtherBufferOrBelowTheLastPointer) {
  const Words start = {M0, M1, 0x64000009, 0};
  EXPECT_EQ(frame(kMenu), cat({start, kFrontEndBlock}));
  put({0, 0});
  EXPECT_EQ(frame(kMenu), Words{}) << "a later call of the same frame";
  at(kBuffer1 + 0x100);
  EXPECT_EQ(frame(kMenu), cat({start, kFrontEndBlock})) << "the other buffer";
  // The last frame began at kBuffer1 + 0x100 and wrote 26 words, leaving the pointer at + 0x168.
  // Falling back to + 0x40 marks a new frame although the buffer is the same.
  at(kBuffer1 + 0x40);
  EXPECT_EQ(frame(kMenu), cat({start, kFrontEndBlock})) << "below the last pointer";
}

TEST_F(Lists, NarrowScreensGetOnlyTheFrameWordsGroupsAndSplit) {
  set_wide(false);
  EXPECT_EQ(frame(kMenu), (Words{M0, M1, 0x64000009, 0}));
  memory.set_u32(0x80200000u + 27, 0xFF);
  EXPECT_EQ(written([&] { zvk::dl_patch::draw_screen_tint(rdram(), 0x80200000u); }), Words{});
  // Moving to the other buffer makes the next call the first of a new frame.
  at(kBuffer1);
  EXPECT_EQ(frame(kMatch), (Words{M0, M1, 0x64000009, 0xFFFF, M0, M1, 0x6400000C, 0xFFFFFFFF, 0x02028AAC, 0}));
  put({0, 0});
  EXPECT_EQ(frame(kMatch), (Words{M0, M1, 0x6400000C, 0x7EA90000, 0x02008AAD, 0}));
}

TEST_F(Lists, AMatchFrameOpensItsGroupAndFillsThePicture) {
  // w = 320: the picture's corner (319, 239) in quarter pixels.
  const std::uint32_t corner = 319u << 14 | (960 - 4);
  // In the corner word x sits above y: 319 * 4 = 1276 shifted by 12 equals 319 << 14, and 960 - 4
  // = 956 is 239 * 4, which gives 0x004FC3BC.
  EXPECT_EQ(frame(kMatch), (Words{M0, M1, 0x64000009, 0xFFFF, M0, M1, 0x6400000C, 0xFFFFFFFF, 0x02028AAC, 0,
                                  M0, M1, 0x64000019, 0, 0x64000025, 0, 0x64000017, 0, 0xED000000, corner,
                                  0xE3000A01, 0x00300000, 0xF7000000, 0x00010001, 0xF6000000 | corner, 0,
                                  0x64000018, 0, 0x64000026, 0, 0x6400001A, 0}));
  // A player drawing in between: the next call opens the player group.
  in_play(2);
  zvk::dl_patch::begin_player_draw(rdram(), 0x80200000u);
  zvk::dl_patch::end_player_draw(rdram());
  // Later calls step through the groups: 0x7EA80000 after a player was drawn, then 0x7EA90000; the
  // call after that closes the open group with 0x6400000D and opens the next number.
  EXPECT_EQ(frame(kMatch), (Words{M0, M1, 0x6400000C, 0x7EA80000, 0x02028AAC, 0}));
  EXPECT_EQ(frame(kMatch), (Words{M0, M1, 0x6400000C, 0x7EA90000, 0x02008AAD, 0}));
  EXPECT_EQ(frame(kMatch), (Words{M0, M1, 0x6400000D, 1, M0, M1, 0x6400000C, 0x7EA90001, 0x02008AAD, 0}));
}

TEST_F(Lists, TheTintFillsTheSideAreas) {
  memory.set_u32(kGameMode, kMenu);
  // The colour is four bytes at offset 0x18 and comes out as the single word 0x11223380. Its last
  // byte, at 0x1B, is the alpha that is zeroed below.
  memory.write_bytes(0x80200018u, std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x80});
  const Words w = written([&] { zvk::dl_patch::draw_screen_tint(rdram(), 0x80200000u); });
  EXPECT_EQ(w, (Words{M0, M1, 0x64000019, 0, 0x6400001B, 0, 0x64000027, 0, 0x64000017, 0, 0x64000033, 1,
                      0xE3000A01, 0, 0xE200001C, 0x00504240, 0xFCFFFFFF, 0xFFFDF6FB, 0xFA000000, 0x11223380,
                      0x64000005, 0x00800000, 0, 0xFDC80374, 0xF6470378, 0, 0x64000005, 0x01000800,
                      0x022C0000, 0xFFFF0374, 0xF6470378, 0, 0x64000018, 0, 0x64000028, 0, 0x6400001C, 0,
                      0x6400001A, 0, 0x64000033, 0}));
  EXPECT_EQ(w.size() * 4, 168u);
  memory.set_u8(0x8020001Bu, 0);
  EXPECT_EQ(written([&] { zvk::dl_patch::draw_screen_tint(rdram(), 0x80200000u); }), Words{}) << "no alpha";
}

// The game's 2D block (scissor first, a textured rectangle in it) is cut at
// the frame's start and spliced in at its last full sync.
struct TwoD : Lists {
  // Where the block was written and what it held, kept because the frame hook wipes the original.
  std::uint32_t block_at = 0;
  Words block;
  void game_start_of_frame() {
    put({0xFF000000u, 0x80400000u, 0xE7000000, 0});
    block_at = pointer();
    put({0xED000000, 0x00500400, 0xE4400400, 0x00100100, 0xE1000000, 0, 0xF1000000, 0x04000400});
    block = words(block_at, pointer());
    // The call makes the walk enter another list and come back before it can reach the frame's own
    // end.
    put({0xDE000000, 0x80250000u});
    memory.write_words(0x80250000u, Words{0xE7000000, 0, 0xDF000000, 0});
  }
};

TEST_F(TwoD, TheBlockMovesBehindTheLastFullSync) {
  game_start_of_frame();
  frame(kMatch);
  EXPECT_EQ(words(block_at, block_at + 32), Words(8, 0)) << "cut out of the frame's start";
  const std::uint32_t sync = pointer();
  put({0xE9000000, 0x11, 0xDF000000, 0});
  // The buffer is given without its top bits, as 0x006D2000, and must still be recognised.
  zvk::dl_patch::append_to_frame(rdram(), kBuffer0 & 0x1FFFFFFF);
  // The copy ends flush with the buffer: 32 bytes of block plus 16 for the full sync and the end
  // command put it at 0x806E8FD0. The old sync becomes a call to it, so the block is drawn before
  // the sync, which keeps its operand 0x11.
  const std::uint32_t copy = kBuffer1 - 16 - 32;
  EXPECT_EQ(words(sync, sync + 8), (Words{0xDE000000, copy}));
  EXPECT_EQ(words(copy, kBuffer1), cat({block, {0xE9000000, 0x11, 0xDF000000, 0}}));
  // Taken: the next frame of this buffer has no block of its own.
  memory.set_u32(sync, 0xE9000000);
  zvk::dl_patch::append_to_frame(rdram(), kBuffer0);
  EXPECT_EQ(memory.u32(sync), 0xE9000000u);
}

TEST_F(TwoD, AnUnwalkableFrameStaysAsItIs) {
  struct Case {
    const char* what;
    Words tail;
  };
  // Commands are 8 bytes long, so an address ending in 4 can't start one; 0x80900000 is past the
  // RAM's end at 0x80800000; the last case branches back to the buffer's own start, a loop the
  // walk has to give up on.
  const Case cases[] = {
      {"a misaligned call", {0xDE000000, 0x80250004u, 0xE9000000, 0, 0xDF000000, 0}},
      {"a call outside the game's RAM", {0xDE000000, 0x80900000u, 0xE9000000, 0, 0xDF000000, 0}},
      {"a list that never ends", {0xE9000000, 0, 0xDE010000, kBuffer0}},
  };
  for (const Case& c : cases) {
    zvk::dl_patch::reset_for_tests();
    at(kBuffer0);
    game_start_of_frame();
    frame(kMatch);
    const std::uint32_t tail = pointer();
    memory.write_words(tail, c.tail);
    // Marks the place where a copy would land, so that even a copy without a call to it is
    // noticed.
    memory.write_words(kBuffer1 - 64, Words(16, 0xAAAAAAAAu));
    zvk::dl_patch::append_to_frame(rdram(), kBuffer0);
    EXPECT_EQ(words(tail, tail + 4 * static_cast<std::uint32_t>(c.tail.size())), c.tail) << c.what;
    EXPECT_EQ(words(kBuffer1 - 64, kBuffer1), Words(16, 0xAAAAAAAAu)) << c.what;
  }
}

// The split: a game projection M = V x P; the renderer then sees P' and,
// for each model matrix W drawn under it, W x V.
struct SplitView : Lists {
  static constexpr std::uint32_t kProjection = 0x80240000u, kModel = 0x80240100u;
  void frame_with_projection(const double m[16]) {
    // The load has to come after the frame's first words, so that the next on_frame call finds it
    // when it opens the group.
    frame(kMatch);
    write_matrix(kProjection, m);
    put({0xDA380007, kProjection});
  }
};

TEST_F(SplitView, ModelTimesViewTimesPerspectiveIsTheGamesMatrix) {
  // A view turned about y and moved, times a perspective.
  const double c = std::cos(0.5), s = std::sin(0.5);
  const double view[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 10, -3, 40, 1};
  const double persp[16] = {1.2, 0, 0, 0, 0, 1.6, 0, 0, 0, 0, -1.01, -1, 0, 0, -2.0, 0};
  double m[16] = {};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 4; ++j) m[4 * r + j] += view[4 * r + k] * persp[4 * k + j];
  frame_with_projection(m);
  const std::uint32_t group_at = pointer();
  frame(kMatch);
  // The group's six words take 24 bytes. An 8-byte branch follows, then P' in the next 64 bytes,
  // and at 8 + 64 = 72 the load that reads it. Without the branch the matrix would be run as
  // commands.
  const std::uint32_t branch = group_at + 24;
  ASSERT_EQ(words(branch, branch + 8), (Words{0xDE010000, branch + 72}));
  EXPECT_EQ(words(branch + 72, branch + 80), (Words{0xDA380007, branch + 8}));
  double p_split[16];
  read_matrix(branch + 8, p_split);
  // A model matrix drawn under the split view.
  const double model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 5, -7, 1};
  write_matrix(kModel, model);
  const std::uint32_t load = pointer();
  put({0xDA380003, kModel, 0x01010020, 0x80241000u});
  zvk::dl_patch::begin_player_draw(rdram(), 0x80200000u);
  // The second word of the load is the matrix address, which has been redirected by the time the
  // player draw begins.
  const std::uint32_t moved = memory.u32(load + 4);
  ASSERT_NE(moved, kModel) << "the load reads the product";
  EXPECT_EQ(memory.u32(0x80240100u), 0x00010000u) << "the game's matrix is left alone";
  double mv[16], result[16] = {}, expected[16] = {};
  read_matrix(moved, mv);
  // Compares W x V x P' with W x M, the product the game would have had; P' is not compared with
  // persp.
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 4; ++j) {
        result[4 * r + j] += mv[4 * r + k] * p_split[4 * k + j];
        expected[4 * r + j] += model[4 * r + k] * m[4 * k + j];
      }
  // Both matrices went through the game's 16.16 format once.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(result[i], expected[i], 16.0 / 65536) << i;
}

TEST_F(SplitView, AnUnsplittableOrUnreadableProjectionStillOpensAndClosesItsGroup) {
  const double flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};  // m33 = 0
  struct Case {
    const char* what;
    std::uint32_t address;
  };
  // 0xA0000000 lies outside the opened memory: never read.
  for (const Case& c : {Case{"m33 = 0", kProjection}, Case{"uncached", 0xA0000000u}, Case{"top of RAM", 0x807FFFE0u}}) {
    // The address 0x807FFFE0 leaves 32 bytes below the end of RAM, half of what a matrix takes.
    zvk::dl_patch::reset_for_tests();
    at(kBuffer0);
    frame(kMatch);
    write_matrix(kProjection, flat);
    put({0xDA380007, c.address});
    EXPECT_EQ(frame(kMatch), (Words{M0, M1, 0x6400000C, 0x7EA90000, 0x02008AAD, 0})) << c.what;
    EXPECT_EQ(frame(kMatch), (Words{M0, M1, 0x6400000D, 1, M0, M1, 0x6400000C, 0x7EA90001, 0x02008AAD, 0})) << c.what;
  }
}

TEST_F(SplitView, AFailedWalkLeavesAPipeSync) {
  const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -2, 1};
  frame_with_projection(m);
  const std::uint32_t group_at = pointer();
  frame(kMatch);
  const std::uint32_t load = group_at + 24 + 72;
  ASSERT_EQ(memory.u32(load), 0xDA380007u);
  put({0xDA380003, 0x90000000u});  // a model matrix outside the game's RAM
  const Words w = written([&] { zvk::dl_patch::begin_player_draw(rdram(), 0x80200000u); });
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(Words(w.begin(), w.begin() + 4), (Words{M0, M1, 0x6400000D, 1})) << "the group still closes";
  // Without the walk the model matrices lack V, so P' must not take effect. Its load turns into a
  // pipe sync, and the projection the game loaded before the group stays in force.
  EXPECT_EQ(words(load, load + 8), (Words{0xE7000000, 0}));
}

TEST_F(Lists, PlayerSections) {
  struct Case {
    const char* what;
    int players;
    std::uint32_t scissor_x1;  // before player 1 (quarter pixels); 0 none
    float viewport_w;
    int player;
    Words begin, end;
  };
  // 960 + 0x3FFFC is 0x403BC, whose top bit is already set in 0xFFFC0000, so the word is
  // 0xFFFC03BC; its low part, 956, is row 239 in quarter pixels.
  const Words single = {M0, M1, 0x64000017, 0, 0x64000005, 0x01000000, 0, 0xFFFC0000u | (960 + 0x3FFFC), 0x64000034, 1};
  // A single view gets its words when the viewport is the full 320 wide, and none at 300. For two
  // players the scissor values are 1280 / 4 = 320 when stacked and 636 / 4 = 159 side by side,
  // where nothing is written.
  const Case cases[] = {
      {"a full-screen single view", 1, 0, 320.0f, 0, single, {M0, M1, 0x64000034, 0, 0x64000018, 0}},
      {"a narrow single view", 1, 0, 300.0f, 0, {}, {}},
      {"two stacked", 2, 1280, 320.0f, 1, {M0, M1, 0x64000034, 0, 0x64000033, 2}, {M0, M1, 0x64000033, 0}},
      {"two side by side", 2, 636, 160.0f, 1, {}, {}},
  };
  for (const Case& c : cases) {
    // What was learned of the layout outlasts a frame, so it is dropped between cases.
    zvk::dl_patch::reset_for_tests();
    at(kBuffer0);
    in_play(c.players);
    memory.set_f32(kViewportW, c.viewport_w);
    frame(kMatch);
    if (c.scissor_x1 != 0) put({0xED000000 | c.scissor_x1 << 12 | 0x3C0, 0});
    const std::uint32_t record = kRecords + kStride * static_cast<std::uint32_t>(c.player);
    EXPECT_EQ(written([&] { zvk::dl_patch::begin_player_draw(rdram(), record); }), c.begin) << c.what;
    EXPECT_EQ(written([&] { zvk::dl_patch::end_player_draw(rdram()); }), c.end) << c.what;
  }
  // Player 0 of a stacked match (seen so at player 1) gets its own half.
  in_play(2);
  // Player 0 is drawn before the scissor that gives a stacked match away, so the layout must come
  // from the previous frame. This frame supplies it by drawing player 1; the move to kBuffer1 then
  // starts the frame under test.
  memory.set_f32(kViewportW, 320.0f);
  memory.set_f32(kViewportH, 120.0f);
  put({0xED000000 | 1280u << 12 | 0x3C0, 0});
  zvk::dl_patch::begin_player_draw(rdram(), kRecords + kStride);
  zvk::dl_patch::end_player_draw(rdram());
  at(kBuffer1);
  frame(kMatch);
  EXPECT_TRUE(zvk::dl_patch::drew_player_last_frame());
  // (320 << 14) - 0x4000 is 319 << 14 and 476 is 119 * 4, so the scissor ends at (319, 119), the
  // upper half's corner. As in the single view, the end call writes 0x64000018 because begin wrote
  // 0x64000017.
  EXPECT_EQ(written([&] { zvk::dl_patch::begin_player_draw(rdram(), kRecords); }),
            (Words{M0, M1, 0x64000034, 0, 0x64000033, 2, 0x64000017, 0, 0xED000000, ((320u << 14) - 0x4000) | 476}));
  EXPECT_EQ(written([&] { zvk::dl_patch::end_player_draw(rdram()); }), (Words{M0, M1, 0x64000033, 0, 0x64000018, 0}));
}

TEST_F(Lists, TallFillsAtTheSidesAreBlanked) {
  memory.set_u32(kGameMode, kMatch);
  zvk::dl_patch::mark_fill_start(rdram());
  const std::uint32_t from = pointer();
  // A fill's first word holds its right and bottom edges, the second its left and top, in quarter
  // pixels. The four span x 0 to 4, 315 to 320, 0 to 128 and 128 to 192; the third is 10 tall, the
  // others 240. Blanked commands become zeros in place, so what follows them keeps its address.
  put({0xF6010000u | 960, 0x00000000,            // left edge, tall: blanked
       0xF6500000u | 960, 0x004EC000,            // right edge, tall: blanked
       0xF6200000u | 40, 0x00000000,             // wide: kept
       0xF6300000u | 960, 0x00200000});          // tall but in the middle: kept
  zvk::dl_patch::remove_side_fills(rdram());
  EXPECT_EQ(words(from, pointer()),
            (Words{0, 0, 0, 0, 0xF6200000u | 40, 0, 0xF6300000u | 960, 0x00200000}));
}
}  // namespace
