// The menu pass on wide screens: a large panel, which the game draws for a
// 4:3 picture, is drawn again in parts anchored to the screen edges, dimmed,
// and the space below a short panel is filled with its mirror image. Game
// thread, while the game's menu drawer runs.
#include <algorithm>
#include <vector>

#include "display_list.h"
#include "game_words.h"
#include "menu_patches.h"
#include "zvk/game/hooks.h"

namespace zvk::game::menu {
namespace {
using namespace zvk::game::dl;

constexpr std::uint32_t kPanelBytesLimit = 0x4000;
constexpr std::int32_t kScreenBottom = 222;

struct PassState {
  std::uint32_t token = 0;
  bool panel_done = false, panel_open = false;
  std::int32_t top = 0, bottom = 0, left = 0, right = 0;
  std::uint32_t start = 0;
};
PassState& pass() {
  static PassState s;
  return s;
}

using Words = std::vector<std::uint32_t>;

void put(Words& w, std::uint32_t w0, std::uint32_t w1) {
  w.push_back(w0);
  w.push_back(w1);
}
void put_ext(Words& w, std::uint32_t index, std::uint32_t w1 = 0) { put(w, ext(index), w1); }

std::uint32_t pack16(std::int32_t hi, std::int32_t lo) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(hi)) << 16 | static_cast<std::uint16_t>(lo);
}

// An anchored scissor: x relative to the origins in `origins`, y in quarter
// pixels.
void anchored_scissor(Words& w, std::uint32_t origins, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                      std::int32_t y1) {
  put_ext(w, kScissorAnchored, origins);
  put(w, pack16(x0, y0), pack16(x1, y1));
}

// A black fill at alpha 196 over (l, t)-(r, b) that leaves the render state
// as it was.
void dim_fill(Words& w, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  put_ext(w, kPushOtherModes);
  put_ext(w, kPushCombine);
  put_ext(w, kPushPrimColour);
  put(w, 0xE3000A01u, 0);
  put(w, 0xE200001Cu, 0x00504240u);
  put(w, 0xFCFFFFFFu, 0xFFFDF6FBu);
  put(w, 0xFA000000u, 0x000000C4u);
  auto q = [](std::int32_t v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 1023) * 4) & 0xFFFu; };
  put(w, 0xF6000000u | q(r) << 12 | q(b), q(l) << 12 | q(t));
  put_ext(w, kPopPrimColour);
  put_ext(w, kPopCombine);
  put_ext(w, kPopOtherModes);
}

struct Command {
  std::uint32_t w0, w1;
};

// The panel's commands again, every texture rectangle moved by `shift`
// pixels and, when mirrored, flipped about the panel's bottom edge; the
// panel's own scissors are left out.
void copy_commands(Words& w, const std::vector<Command>& cmds, std::int32_t shift, bool mirrored,
                   std::int32_t bottom) {
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    const Command& c = cmds[i];
    const std::uint32_t op = opcode(c.w0);
    if (op == 0xED) continue;
    const bool rect = op == 0xE4 && i + 2 < cmds.size() && opcode(cmds[i + 1].w0) == 0xE1 &&
                      opcode(cmds[i + 2].w0) == 0xF1;
    if (!rect) {
      put(w, c.w0, c.w1);
      continue;
    }
    const Command st = cmds[i + 1], steps = cmds[i + 2];
    i += 2;
    std::int32_t lrx = static_cast<std::int32_t>((c.w0 >> 12) & 0xFFF), lry = static_cast<std::int32_t>(c.w0 & 0xFFF);
    std::int32_t ulx = static_cast<std::int32_t>((c.w1 >> 12) & 0xFFF), uly = static_cast<std::int32_t>(c.w1 & 0xFFF);
    auto s = static_cast<std::int32_t>(static_cast<std::int16_t>(st.w1 >> 16));
    auto t = static_cast<std::int32_t>(static_cast<std::int16_t>(st.w1 & 0xFFFF));
    const auto dsdx = static_cast<std::int32_t>(static_cast<std::int16_t>(steps.w1 >> 16));
    auto dtdy = static_cast<std::int32_t>(static_cast<std::int16_t>(steps.w1 & 0xFFFF));
    ulx += 4 * shift;
    lrx += 4 * shift;
    // Wholly off the left edge, or past what the 12-bit fields hold.
    if (lrx >= 4095 || ulx > 4095 || lrx <= 0) continue;
    if (ulx < 0) {
      s += -ulx * dsdx / 128;
      ulx = 0;
    }
    if (mirrored) {
      // The new top row shows the old bottom row, and rows run upwards.
      const std::int32_t b4 = 8 * bottom;
      t += (lry - uly) * dtdy / 128;
      dtdy = -dtdy;
      const std::int32_t top = b4 - lry;
      lry = std::min(b4 - uly, 4 * kScreenBottom);
      uly = top;
      if (lry <= uly) continue;
    }
    put(w, (c.w0 & 0xFF000000u) | static_cast<std::uint32_t>(lrx) << 12 | static_cast<std::uint32_t>(lry),
        (c.w1 & 0xFF000000u) | static_cast<std::uint32_t>(ulx) << 12 | static_cast<std::uint32_t>(uly));
    put(w, st.w0, pack16(s, t));
    put(w, steps.w0, pack16(dsdx, dtdy));
  }
}

struct Part {
  std::uint32_t origins;
  std::int32_t c, d, shift;
};
constexpr Part kParts[2] = {{0x00800000u, 0, -556, 17}, {0x01000800u, 556, -1, -17}};
}  // namespace

void open_pass(std::uint32_t token) {
  pass().token = token;
  pass().panel_done = false;
  pass().panel_open = false;
}
bool close_pass(std::uint32_t token) {
  if (pass().token == 0 || pass().token != token) return false;
  pass().token = 0;
  return true;
}
bool pass_open() { return pass().token != 0; }
void reset_for_tests() { pass() = PassState{}; }
}  // namespace zvk::game::menu

namespace zvk::hooks {
using namespace zvk::game;
using namespace zvk::game::dl;
using namespace zvk::game::menu;

void menu_panel_begin(std::uint8_t* rdram, std::uint32_t element) {
  PassState& st = pass();
  if (!pass_open() || st.panel_done || !wide() || !usable_element(element)) return;
  if (!(is_menu_mode(game_mode(rdram)) || runtime::load_u32(rdram, kScreenWidth) == kFrontEndWidth)) return;
  const Element e = element_at(rdram, element);
  if (e.type != 3 || e.w < 280 || e.h < 160) return;
  Writer out(rdram);
  if (!out.usable()) return;
  st.top = std::max(e.y, 0);
  st.bottom = std::max(st.top, e.y + e.h);
  st.left = std::min(std::max(e.x, 0), 284);
  st.right = e.x + e.w >= 285 ? 284 : std::max(st.left, e.x + e.w);
  out.marker()
      .cmd(kPushScissor)
      .cmd(kScissorAnchored, 0)
      .put(0x00000000u, 0x00010004u)
      .cmd(kDrawTag, 1)
      .put(0xE3001201u, 0);
  st.start = out.at();
  st.panel_open = true;
  st.panel_done = true;
}

void menu_panel_end(std::uint8_t* rdram) {
  PassState& st = pass();
  if (!st.panel_open) return;
  st.panel_open = false;
  Writer out(rdram);
  if (!out.usable()) return;
  const std::uint32_t end = out.at();
  out.marker();
  Words w;
  const bool same_buffer = end >= st.start && buffer_of(end) == buffer_of(st.start);
  bool full = same_buffer && end - st.start < kPanelBytesLimit;
  if (full) {
    std::vector<Command> cmds;
    for (std::uint32_t p = st.start; p < end; p += 8)
      cmds.push_back({runtime::load_u32(rdram, p), runtime::load_u32(rdram, p + 4)});
    const std::int32_t page = current_menu_page(rdram);
    const bool band = st.bottom < 222 && st.bottom - st.top >= 222 - st.bottom && page != 7 && page != 8;
    const std::int32_t part_bottom = band ? 222 : st.bottom;
    for (const Part& part : kParts) {
      anchored_scissor(w, part.origins, part.c, 4 * st.top, part.d, 4 * part_bottom);
      copy_commands(w, cmds, part.shift, false, st.bottom);
      if (band) copy_commands(w, cmds, part.shift, true, st.bottom);
      anchored_scissor(w, part.origins, part.c, 4 * st.top, part.d, 4 * part_bottom);
      dim_fill(w, st.left, st.top, st.right, part_bottom);
    }
    put_ext(w, kPopScissor);
    put(w, 0xE3001201u, 0x2000);
    put_ext(w, kDrawTag, 2);
    for (const Command& c : cmds) put(w, c.w0, c.w1);
    if (band) {
      put_ext(w, kPushScissor);
      anchored_scissor(w, 0x00800800u, -568, 4 * st.bottom, 568, 888);
      for (std::int32_t shift : {-94, 94, 0}) copy_commands(w, cmds, shift, true, st.bottom);
      dim_fill(w, st.left, st.bottom, st.right, 222);
      put_ext(w, kPopScissor);
    }
    dim_fill(w, st.left, st.top, st.left + 3, part_bottom);
    dim_fill(w, st.right - 3, st.top, st.right, part_bottom);
    // Written only when it ends inside the buffer the game is filling: the
    // other one may be on its way to the screen.
    full = out.at() + 4 * w.size() + 8 <= kBufferEnd[buffer_of(out.at())];
  }
  if (!full) {
    w.clear();
    put_ext(w, kPopScissor);
    put(w, 0xE3001201u, 0x2000);
    put_ext(w, kDrawTag, 2);
  }
  for (std::size_t i = 0; i < w.size(); i += 2) out.put(w[i], w[i + 1]);
  out.cmd(kDrawTag, pass_open() ? 2 : 0);
}
}  // namespace zvk::hooks
