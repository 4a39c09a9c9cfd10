// The netplay own view on frames built word by word: a full-screen viewport,
// four quarter views and the 2D overlay, then the rewritten frame walked by
// the renderer's display-list interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gbi_fixture.h"
#include "zvk/game/own_view.h"

namespace {
namespace ov = zvk::own_view;
// The last 0x400 bytes, from kSlots to the buffer's end, are room for sixteen 64-byte matrices as
// long as the frame itself stays below them.
constexpr std::uint32_t kBuffer0 = 0x806D2000u, kBufferSize = 0x17000;
constexpr std::uint32_t kPointer = 0x8010A574u, kMenuOpen = 0x801407D4u;
constexpr std::uint32_t kViewports = 0x80400000u, kMatrices = 0x80401000u, kCalls = 0x80410000u;
constexpr std::uint32_t kFullViewport = 0x01000000u;  // through segment 1
constexpr std::uint32_t kSlots = kBuffer0 + 0x16C00;

// Screen coordinates carry two fraction bits, so 12.25 becomes 49. Rectangle words give each
// coordinate 12 bits, which limits arguments to 0 up to 1023.75; a negative or larger one would
// spill into the neighbouring field or the opcode.
std::uint32_t q(double px) { return static_cast<std::uint32_t>(px * 4); }
// The first word holds the lower right corner beside the opcode and the second the upper left, so
// the corners are passed in the opposite order to fill().
std::uint32_t rect_w0(std::uint32_t op, double x1, double y1) { return op << 24 | q(x1) << 12 | q(y1); }
std::uint32_t rect_w1(double x0, double y0) { return q(x0) << 12 | q(y0); }
std::string fill(double x0, double y0, double x1, double y1) {
  return "rdp.fillRect " + gbitest::format(q(x0)) + " " + gbitest::format(q(y0)) + " " + gbitest::format(q(x1)) + " " +
         gbitest::format(q(y1));
}

struct View {
  double left, top, width, height;
};
// Quarters of a 320 x 240 screen, in the order the game draws them.
const View kQuarters[4] = {{0, 0, 160, 120}, {160, 0, 160, 120}, {0, 120, 160, 120}, {160, 120, 160, 120}};

// The state behind own_view outlives a test object, so it is reset on both sides of each test.
// Tests that build several frames must also reset it themselves, put the cursor back and clear
// view_starts, because build() appends to both.
class OwnView : public gbitest::GbiFixture {
 protected:
  OwnView() { ov::reset_for_tests(); }
  ~OwnView() override { ov::reset_for_tests(); }

  std::uint32_t cursor = kBuffer0;  // where the game writes next
  std::vector<std::uint32_t> view_starts;  // each view's projection load
  std::uint32_t overlay_start = 0;

  void cmd(std::uint32_t w0, std::uint32_t w1) {
    memory.set_u32(cursor, w0);
    memory.set_u32(cursor + 4, w1);
    cursor += 8;
  }
  // Scale (half the size) comes first and translation (the centre) eight bytes later, both in
  // quarter pixels: a 320 x 240 viewport stores 640 and 480 in both places.
  void viewport(std::uint32_t a, double sx, double sy, double tx, double ty) {
    memory.set_u32(a, q(sx) << 16 | q(sy));
    memory.set_u32(a + 4, 0x01FF0000u);
    memory.set_u32(a + 8, q(tx) << 16 | q(ty));
    memory.set_u32(a + 12, 0x01FF0000u);
  }
  // 16.16 entries, integer halves first as the microcode loads them.
  void matrix(std::uint32_t a, const double m[16]) {
    for (std::uint32_t i = 0; i < 16; ++i) {
      // The signed cast keeps negative entries in two's complement before the split: -1.01 becomes
      // 0xFFFEFD71, with 0xFFFE stored in the first 32 bytes and 0xFD71 in the second.
      const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(m[i] * 65536)));
      memory.set_u16(a + 2 * i, static_cast<std::uint16_t>(v >> 16));
      memory.set_u16(a + 32 + 2 * i, static_cast<std::uint16_t>(v));
    }
  }
  // Joins the two halves that matrix() stored apart; the cast to a signed 32-bit value restores
  // negative entries.
  double entry(std::uint32_t a, std::uint32_t i) const {
    return static_cast<std::int32_t>(memory.u16(a + 2 * i) << 16 | memory.u16(a + 32 + 2 * i)) / 65536.0;
  }
  // Entry 5 divided by entry 0 equals the aspect, which lets a test read a projection's shape back
  // from memory without knowing the field of view.
  void perspective(std::uint32_t a, double aspect) {
    const double c = 1.0 / std::tan(30.0 * 3.14159265358979 / 180.0);
    const double m[16] = {c / aspect, 0, 0, 0, 0, c, 0, 0, 0, 0, -1.01, -1, 0, 0, -20, 0};
    matrix(a, m);
  }
  void fill_rect(View v, double x0, double y0, double x1, double y1) {
    cmd(rect_w0(0xF6, v.left + x1, v.top + y1), rect_w1(v.left + x0, v.top + y0));
  }

  // The frame the game draws for the given views; `nesting` calls wrap the
  // full-screen clear, and each view's content is a fill rectangle called
  // from a list of its own, so that what is drawn names the view.
  void build(const std::vector<View>& views, int nesting = 0, int padding = 0) {
    const double aspect = 4.0 / 3.0;
    // Three commands, 24 bytes, come before view 0 when nothing is nested, so its projection load
    // starts at offset 0x18. A nesting above zero adds one call and moves everything after it by 8
    // bytes.
    cmd(0xDB060004u, kViewports & 0x1FFFFFFFu);  // segment 1
    viewport(kViewports, 160, 120, 160, 120);
    cmd(0xDC080008u, kFullViewport);
    cmd(0xED000000u, q(320) << 12 | q(240));
    for (int d = 0; d < nesting; ++d) {
      // Each list takes 16 bytes: a call to the next list and an end command. The innermost holds
      // just an end, so `nesting` lists give exactly that many calls inside one another.
      const std::uint32_t list = kCalls + 0x8000 + 16u * static_cast<std::uint32_t>(d);
      memory.set_u32(list, d + 1 == nesting ? 0xDF000000u : 0xDE000000u);
      memory.set_u32(list + 4, d + 1 == nesting ? 0 : list + 16);
      memory.set_u32(list + 8, 0xDF000000u);
      if (d == 0) cmd(0xDE000000u, list);
    }
    for (std::size_t k = 0; k < views.size(); ++k) {
      const View v = views[k];
      // Slot 0 belongs to the full-screen viewport, hence the 1 + k.
      const std::uint32_t vp = kViewports + 16 * (1 + static_cast<std::uint32_t>(k));
      viewport(vp, v.width / 2, v.height / 2, v.left + v.width / 2, v.top + v.height / 2);
      const std::uint32_t mtx = kMatrices + 64 * static_cast<std::uint32_t>(k);
      // The aspect follows the view's shape: a quarter keeps 4:3, while a 320 x 120 row gets 8:3.
      perspective(mtx, aspect * (v.width / 320) / (v.height / 240));
      view_starts.push_back(cursor);
      // Every view writes five commands in this order: projection, viewport, scissor, content call
      // and border. The tests rely on it, finding the scissor at +16, the call at +24 and the
      // border at +32 from the view's start.
      cmd(0xDA380007u, mtx);
      cmd(0xDC080008u, vp);
      cmd(0xED000000u | q(v.left) << 12 | q(v.top), q(v.left + v.width) << 12 | q(v.top + v.height));
      const std::uint32_t content = kCalls + 0x100 * static_cast<std::uint32_t>(k);
      memory.set_u32(content, rect_w0(0xF6, v.left + 20, v.top + 20));
      memory.set_u32(content + 4, rect_w1(v.left + 10, v.top + 10));
      // The textured rectangle needs three commands: the corners, then the texture start, then the
      // steps per pixel. The quarter-pixel left edge is there to make rounding visible after
      // scaling.
      const std::uint32_t tex[] = {rect_w0(0xE4, v.left + 30, v.top + 20), rect_w1(v.left + 12.25, v.top + 12.5),
                                   0xE1000000u, 0x00200040u, 0xF1000000u, 0x04000400u, 0xDF000000u, 0};
      memory.write_words(content + 8, tex);
      cmd(0xDE000000u, content);
      fill_rect(v, 0, v.height - 2, v.width, v.height);  // the split's border
      for (int i = 0; i < padding; ++i) cmd(0xE7000000u, 0);
    }
    // The overlay is recognisable by a projection load followed by the full-screen viewport. Its
    // rectangles therefore begin 16 bytes on, one command per view in view order, with the shared
    // line last.
    overlay_start = cursor;
    cmd(0xDA380007u, kMatrices + 0x400);
    perspective(kMatrices + 0x400, 4.0 / 3.0);
    cmd(0xDC080008u, kFullViewport);
    for (const View& v : views) fill_rect(v, 30, 30, 40, 36);
    cmd(0xF6000000u | q(170) << 12 | q(124), rect_w1(150, 116));  // the shared line between the rows
    cmd(0xDF000000u, 0);
  }

  // Returns 32-bit words, not bytes, and covers the whole buffer, so a stray write into the spare
  // end is noticed as well as a changed command.
  std::vector<std::uint32_t> frame_bytes() const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t p = kBuffer0; p < kBuffer0 + kBufferSize; p += 4) out.push_back(memory.u32(p));
    return out;
  }
  void process(int local) { ov::process_frame(memory.rdram(), kBuffer0, local); }
  std::uint32_t w0(std::uint32_t p) const { return memory.u32(p); }
  std::uint32_t w1(std::uint32_t p) const { return memory.u32(p + 4); }

  // The rewritten frame as the renderer draws it: only its rectangles.
  std::vector<std::string> drawn_rectangles() {
    useMicrocode("F3DEX2.fifo 2.08");
    // The interpreter takes a physical address, so the upper bits are masked off: 0x806D2000
    // becomes 0x006D2000.
    interpreter.runDisplayList(kBuffer0 & 0x1FFFFFFFu, at(kBuffer0 & 0x1FFFFFFFu));
    std::vector<std::string> out;
    for (const std::string& c : calls())
      if (c.rfind("rdp.fillRect ", 0) == 0 || c.rfind("rdp.texRect ", 0) == 0) out.push_back(c);
    return out;
  }
};

TEST_F(OwnView, FourViewsShowOnlyTheLocalOneFullScreen) {
  build({kQuarters, kQuarters + 4});
  process(2);
  // Each view that is not shown starts with a branch to the next view, or to the overlay after the
  // last one. The walk goes from view 0 to 1 to 2, draws 2, then skips 3.
  for (int k : {0, 1, 3}) {
    const std::uint32_t p = view_starts[static_cast<std::size_t>(k)];
    EXPECT_EQ(w0(p), 0xDE010000u) << k;
    EXPECT_EQ(w1(p), k == 3 ? overlay_start : view_starts[static_cast<std::size_t>(k) + 1]) << k;
  }
  const std::uint32_t v2 = view_starts[2];
  EXPECT_EQ(w1(v2), kSlots) << "the projection is a copy in the buffer's spare end";
  // A quarter already has the screen's 4:3 shape, so its copy may differ by rounding alone.
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_NEAR(entry(kSlots, i), entry(kMatrices + 128, i), 1.0 / 65536) << i;
  // The command now holds the direct address that segment 1 resolved to, not the segmented
  // 0x01000000.
  EXPECT_EQ(w1(v2 + 8), 0x80000000u | (kViewports & 0x1FFFFFFFu)) << "the full-screen viewport";
  EXPECT_EQ(w0(v2 + 16), 0xED000000u);
  EXPECT_EQ(w1(v2 + 16), q(319) << 12 | q(239));
  EXPECT_EQ(w0(v2 + 32), 0u) << "the border is blanked";
  EXPECT_EQ(w1(v2 + 32), 0u);

  // Textured: corners on whole pixels, texture steps halved with the size.
  EXPECT_EQ(drawn_rectangles(), (std::vector<std::string>{fill(20, 20, 40, 40),   // view 2's content
                                                     "rdp.texRect 0x64 0x64 0xF0 0xA0 0 0x20 0x40 0x200 0x200 false",
                                                     fill(60, 60, 80, 72),   // its overlay piece
                                                     fill(140, 19, 180, 35)}))
      << "the shared line goes to the top centre at twice its size";
}

TEST_F(OwnView, MapsPointsOfTheLocalViewOnly) {
  float x = 10, y = 10;
  EXPECT_TRUE(ov::map_point(x, y)) << "without a mapping every point is used as it is";
  EXPECT_EQ(x, 10);
  build({kQuarters, kQuarters + 4});
  process(2);
  struct Case {
    float x, y;
    bool used;
    float mx, my;
  };
  // View 2 covers x 0 to 160 and y 120 to 240, edges included. The point (160, 180) gives (160 -
  // 0) * 2 = 320 and (180 - 120) * 2 = 120, while 160.01 is just past the edge and is refused.
  for (const Case c : {Case{160, 180, true, 320, 120}, Case{160.01f, 180, false, 0, 0}, Case{0, 120, true, 0, 0},
                       Case{80, 119.9f, false, 0, 0}}) {
    float px = c.x, py = c.y;
    ASSERT_EQ(ov::map_point(px, py), c.used) << c.x << "," << c.y;
    if (c.used) {
      EXPECT_FLOAT_EQ(px, c.mx);
      EXPECT_FLOAT_EQ(py, c.my);
    }
  }
}

TEST_F(OwnView, FramesItCannotRewriteStayAsTheGameWroteThem) {
  struct Case {
    const char* name;
    std::vector<View> views;
    int local;
  };
  // A pair of pointers builds the vector from a range of kQuarters, so `kQuarters + 4` means all
  // four views and `kQuarters + 2` the upper two. Valid local indices run from 0 to the view count
  // less one.
  const std::vector<Case> cases = {
      {"one view", {kQuarters[0]}, 0},
      {"local index equal to the view count", {kQuarters, kQuarters + 4}, 4},
      {"negative local index", {kQuarters, kQuarters + 2}, -1},
      {"local view of no size", {kQuarters[0], View{0, 120, 0, 0}}, 1},
  };
  for (const Case& c : cases) {
    ov::reset_for_tests();
    cursor = kBuffer0;
    view_starts.clear();
    build(c.views);
    const auto before = frame_bytes();
    process(c.local);
    EXPECT_EQ(frame_bytes(), before) << c.name;
    // This point lies outside the 320 x 240 screen and so outside every view; an active mapping
    // would refuse it, and acceptance shows that none was set.
    float x = 400, y = 400;
    EXPECT_TRUE(ov::map_point(x, y)) << c.name << ": the mapping stays off";
  }
}

TEST_F(OwnView, FollowsEighteenNestedCallsButNotNineteen) {
  for (int nesting : {18, 19}) {
    ov::reset_for_tests();
    cursor = kBuffer0;
    view_starts.clear();
    build({kQuarters, kQuarters + 4}, nesting);
    const auto before = frame_bytes();
    ::testing::internal::CaptureStderr();
    process(0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (nesting == 18) {
      EXPECT_NE(frame_bytes(), before);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(frame_bytes(), before);
      EXPECT_EQ(err, "[NET] own view: display list too long or too deep to follow\n");
    }
  }
}

TEST_F(OwnView, UntrustedPositionsFailTheWalk) {
  struct Case {
    const char* name;
    // With commands of 8 bytes, view 0 starts at 0x18: its projection address is the second word,
    // 0x1C, and its content call is the fourth command, with the address at 0x34.
    std::uint32_t offset, value;  // a word of the frame overwritten
  };
  // Offsets: the full viewport's address, view 0's projection address and
  // content call.
  for (const Case c : {Case{"viewport beyond RAM", 0x0C, 0x807FFFF8u}, Case{"projection beyond RAM", 0x1C, 0x807FFFE0u},
                       Case{"misaligned call", 0x34, kCalls + 4}, Case{"call outside RAM", 0x34, 0x80800000u},
                       Case{"call below RAM", 0x34, 0x80000100u}}) {
    ov::reset_for_tests();
    cursor = kBuffer0;
    view_starts.clear();
    build({kQuarters, kQuarters + 4});
    // Patched before the snapshot, so the comparison shows what process() changed and not this
    // write.
    memory.set_u32(kBuffer0 + c.offset, c.value);
    const auto before = frame_bytes();
    ::testing::internal::CaptureStderr();
    process(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[NET] own view: display list too long or too deep to follow\n")
        << c.name;
    EXPECT_EQ(frame_bytes(), before) << c.name;
  }
}

TEST_F(OwnView, PrintsTwelveMessagesAtMost) {
  build({kQuarters, kQuarters + 4}, 19);
  ::testing::internal::CaptureStderr();
  // A failed walk leaves the frame as it was, so the same one can fail twenty times; one line is
  // printed for each failure until the limit is reached.
  for (int i = 0; i < 20; ++i) process(0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 12);
}

TEST_F(OwnView, TellsWhySmallViewportsAreNoViews) {
  build({kQuarters, kQuarters + 2});
  // Clearing the opcode word leaves the overlay's viewport without a projection load before it,
  // which is what the last entry of the message reports.
  memory.set_u32(overlay_start, 0);  // the overlay loses its projection
  ::testing::internal::CaptureStderr();
  process(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[NET] own view: 2 views, overlay not found; viewports: 160x120 at 0,0 depth 0 160x120 at 160,0 depth 0 "
            "320x240 at 0,0 depth 0 (no projection)\n");
}

TEST_F(OwnView, StretchedProjectionsGetTheFullScreensShape) {
  // Two players one above the other: each view is twice as wide as its
  // picture would be at 4:3.
  const std::vector<View> rows = {{0, 0, 320, 120}, {0, 120, 320, 120}};
  build(rows);
  process(1);
  const std::uint32_t copy = w1(view_starts[1]);
  ASSERT_EQ(copy, kSlots);
  // Entry 5 over entry 0 gives the aspect: 4/3 * (320/320) / (120/240) = 8/3 for a row, and 4/3
  // once the copy is fitted to the full screen.
  const double original = entry(kMatrices + 64, 5) / entry(kMatrices + 64, 0);
  EXPECT_NEAR(original, 8.0 / 3.0, 1e-3);
  EXPECT_NEAR(entry(copy, 5) / entry(copy, 0), 4.0 / 3.0, 1e-3);
  EXPECT_EQ(entry(copy, 11), entry(kMatrices + 64, 11)) << "the depth columns stay";
}

TEST_F(OwnView, OtherViewsLendTheirCommandsWhenTheBufferIsFull) {
  for (int padding : {6, 7}) {
    ov::reset_for_tests();
    cursor = kBuffer0;
    view_starts.clear();
    build({kQuarters, kQuarters + 2}, 0, padding);
    // A frame that reaches the buffer's end leaves no spare room there.
    const std::uint32_t tail = kBuffer0 + kBufferSize - 8;
    // The frame's final end command becomes a branch to the buffer's last 8 bytes, where the new
    // end command sits. The frame now occupies the tail, so kSlots can't be used.
    memory.set_u32(cursor - 8, 0xDE010000u);
    memory.set_u32(cursor - 4, tail);
    memory.set_u32(tail, 0xDF000000u);
    const auto before = frame_bytes();
    ::testing::internal::CaptureStderr();
    process(1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A matrix needs 64 bytes, or eight commands in a row. The border and six padding commands
    // make seven, 56 bytes; the commands up to the content call do not add to that run.
    if (padding == 6) {
      EXPECT_EQ(err, "[NET] own view: no room for the view's projections (1 needed, 0 found)\n");
      EXPECT_EQ(frame_bytes(), before);
      float x = 400, y = 400;
      EXPECT_TRUE(ov::map_point(x, y)) << "the mapping stays off";
    } else {
      // View 0's border and what follows it are 8 commands in a row.
      EXPECT_EQ(err, "");
      // The matrix overwrites view 0 from its border on. That works because the branch now at view
      // 0's start keeps the renderer from running those bytes as commands.
      EXPECT_EQ(w1(view_starts[1]), view_starts[0] + 32);
      EXPECT_EQ(w0(view_starts[0]), 0xDE010000u);
    }
  }
}

TEST_F(OwnView, SpritesDrawnAtOneScaleKeepTheirSize) {
  build({kQuarters, kQuarters + 4});
  // The overlay piece of view 2 lies in a sprite of uniform scale.
  const std::uint32_t piece = overlay_start + 16 + 2 * 8;
  // The order matters: the pointer stands at the piece when the scale is recorded and just past it
  // when the list is marked, so the two calls enclose this single command.
  memory.set_u32(kPointer, piece);
  ov::record_view(memory.rdram(), 1.5f, 1.5f);
  memory.set_u32(kPointer, piece + 8);
  ov::mark_view_display_list(memory.rdram());
  process(2);
  // Moved by the view's centre (80, 180) to the screen's (160, 120).
  EXPECT_EQ(w1(piece), rect_w1(110, 90));
  EXPECT_EQ(w0(piece), rect_w0(0xF6, 120, 96));
}

TEST_F(OwnView, InMenusTheOverlayIsLeft) {
  build({kQuarters, kQuarters + 4});
  memory.set_u32(kMenuOpen, 1);
  // This is view 0's piece, which would not be drawn outside a menu while view 2 is local. It
  // stays here, yet view 0 itself is still skipped by its branch.
  const std::uint32_t piece = overlay_start + 16;
  const std::uint32_t before = w1(piece);
  process(2);
  EXPECT_EQ(w1(piece), before);
  EXPECT_EQ(w0(view_starts[0]), 0xDE010000u);
}
}  // namespace
