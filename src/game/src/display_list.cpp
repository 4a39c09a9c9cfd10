// Patches of the game's display list: the renderer's extended commands for
// wide screens and frame interpolation, the projection split, the 2D block
// moved to the end of the frame, side fills and tints. Game thread, but for
// append_to_frame on the graphics thread.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "display_list.h"
#include "n64os/renderer.h"
#include "zvk/game/input.h"
#include "zvk/game/hooks.h"

namespace zvk::game::dl {
bool wide() { return n64os::renderer::current_graphics_config().ar_option == 1; }

namespace {
constexpr std::uint32_t kViewportWidth = 0x8013F2A4u, kViewportHeight = 0x8013F2A8u;  // floats
// How far, in bytes, cut_2d_block() looks for the 2D block; a frame already longer than this at
// its first hook is left alone.
constexpr std::uint32_t kCutScan = 0x10000;
constexpr std::uint32_t kScissorLookBack = 0x8000;
constexpr std::uint32_t kSideFillReach = 1024;

using Matrix = double[16];  // row by row

// One projection split, from the moment open_later_group() inserts it until run_pending_split()
// settles it. The commands between after_load and the write pointer at that time are those drawn
// under the plain perspective, and view holds the factor their modelview matrices still need.
struct Split {
  // Set even when no matrix could be split, because the open group has to be closed all the same.
  bool trigger = false;
  std::uint32_t inserted_load = 0;  // 0: none
  std::uint32_t after_load = 0;
  std::uint32_t projection = 0;  // the game's own
  double view[16] = {};
};

// What the hooks hand on to each other while the game builds its list. on_frame() starts a frame
// or a group, begin_player_draw() and end_player_draw() bracket one player's view, and the split
// is settled by whichever of on_frame() and begin_player_draw() comes next.
struct PatchState {
  int last_buffer = -1;
  std::uint32_t last_pointer = 0;
  std::uint32_t drawing_counter = 0;
  // The largest count seen since the last menu, so a player who drops out doesn't change the
  // layout during the match.
  std::uint32_t match_players = 0;
  bool single_view = false, two_view = false, pushed_scissor = false;
  bool stacked = false;  // two players one above the other
  bool drawing_begun = false;
  std::uint32_t group = 0;
  Split split;
  std::uint32_t fill_mark = 0;
};
PatchState& patch() {
  static PatchState s;
  return s;
}
// Read by the input layer from other threads.
std::atomic<std::uint8_t> g_player_drawn{0}, g_drawn_last_frame{0};

// The saved 2D blocks, one per buffer, exchanged with the graphics thread.
struct SavedBlocks {
  std::mutex mutex;
  std::vector<std::uint32_t> block[2];
};
SavedBlocks& saved() {
  static SavedBlocks s;
  return s;
}

std::uint32_t w0_at(const std::uint8_t* rdram, std::uint32_t p) { return runtime::load_u32(rdram, p); }
std::uint32_t w1_at(const std::uint8_t* rdram, std::uint32_t p) { return runtime::load_u32(rdram, p + 4); }

// ---- the game's fixed-point matrices ----
void read_matrix(const std::uint8_t* rdram, std::uint32_t a, double m[16]) {
  for (std::uint32_t i = 0; i < 16; ++i) {
    // The 16 high halves come first and the 16 low halves 32 bytes later; together they form
    // signed 16.16 numbers. High 0xFFFF with low 0x8000 is -32768 / 65536 = -0.5.
    const std::uint32_t hi = runtime::load_u16(rdram, a + 2 * i), lo = runtime::load_u16(rdram, a + 32 + 2 * i);
    m[i] = static_cast<std::int32_t>(hi << 16 | lo) / 65536.0;
  }
}
void write_matrix(std::uint8_t* rdram, std::uint32_t a, const double m[16]) {
  for (std::uint32_t i = 0; i < 16; ++i) {
    const auto v = static_cast<std::uint32_t>(to_fixed(m[i] * 65536.0));
    runtime::store_u16(rdram, a + 2 * i, static_cast<std::uint16_t>(v >> 16));
    runtime::store_u16(rdram, a + 32 + 2 * i, static_cast<std::uint16_t>(v));
  }
}
// The output must be a different array from both inputs, since it is written while they are still
// being read.
void multiply(const double a[16], const double b[16], double out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[4 * r + k] * b[4 * k + c];
      out[4 * r + c] = s;
    }
}
// Aligned to 8 bytes, with all 64 bytes inside the RAM range.
bool matrix_in_ram(std::uint32_t a) { return a % 8 == 0 && a >= 0x80000400u && a <= 0x80800000u - 64; }

// M = V x P' with P' a plain perspective: the renderer then sees the view
// and the projection apart and can interpolate them.
bool split_matrix(const double m[16], double v[16], double p[16]) {
  auto at = [&](int r, int c) { return m[4 * r + c]; };
  // A plain perspective has 0 in this corner, so a matrix without a view in it is refused here and
  // stays whole.
  if (std::fabs(at(3, 3)) < 1e-6) return false;
  const double c0 = std::sqrt(at(0, 0) * at(0, 0) + at(1, 0) * at(1, 0) + at(2, 0) * at(2, 0));
  const double c1 = std::sqrt(at(0, 1) * at(0, 1) + at(1, 1) * at(1, 1) + at(2, 1) * at(2, 1));
  // Written as negated comparisons so that NaN is refused as well.
  if (!(c0 >= 1e-6) || !(c1 >= 1e-6)) return false;
  // The row with the largest w entry is used for the division, which keeps the rounding error
  // small.
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(at(i, 3)) > std::fabs(at(k, 3))) k = i;
  if (!(std::fabs(at(k, 3)) >= 0.001)) return false;
  // In V x P' the depth column of the first three rows is r times the w column, and d is what
  // remains in the last row. With entries -1.02 and -1 in row k, r is 1.02; a last row with 82 and
  // 100 then gives d = 82 - 102 = -20.
  const double r = at(k, 2) / at(k, 3);
  const double d = at(3, 2) - r * at(3, 3);
  if (!(std::fabs(d) >= 1e-6)) return false;
  const double pp[16] = {c0, 0, 0, 0, 0, c1, 0, 0, 0, 0, r, 1, 0, 0, d, 0};
  for (int i = 0; i < 16; ++i) p[i] = pp[i];
  // Solves V column by column, so that V x P' gives m again. The last column takes up whatever the
  // depth column has beyond r times w.
  for (int i = 0; i < 4; ++i) {
    v[4 * i + 0] = at(i, 0) / c0;
    v[4 * i + 1] = at(i, 1) / c1;
    v[4 * i + 2] = at(i, 3);
    v[4 * i + 3] = (at(i, 2) - r * at(i, 3)) / d;
  }
  return true;
}

// ---- the list walker of the pending split ----
struct Walk {
  struct Segment {
    std::uint32_t position;  // of the segment word
    std::uint32_t w0, w1;
    std::uint32_t index;
    // Starts as an empty range. A reference ends above 0, so hi == 0 means that nothing used this
    // segment.
    std::uint32_t lo = 0xFFFFFFFFu, hi = 0;  // referenced offsets
    std::uint32_t copy = 0;
  };
  // Where the command lies, so it can be re-pointed, and the address it had when the walk read it.
  struct Load {
    std::uint32_t position, address;
  };
  // The capacities are fixed; a list that needs more makes the walk fail, and the split is
  // cancelled.
  Segment segments[4];
  int segment_count = 0;
  Load matrices[48];
  int matrix_count = 0;
  Load lights[16];
  std::uint32_t light_size[16];
  int light_count = 0;
  bool projection_seen = false;
};
constexpr int kWalkDepth = 7;
constexpr std::uint32_t kWalkListBytes = 0x8000;

bool in_buffers(std::uint32_t p) { return p >= kBuffer0 && p + 8 <= kBuffersEnd; }
// A physical or KSEG0 address as a game address in the 8 MiB of RAM.
bool ram_address(std::uint32_t a, std::uint32_t size, std::uint32_t& out) {
  // Dropping the top three bits makes 0x00123450 and 0x80123450 the same place. The test against
  // the end of RAM comes before the subtraction, which would wrap otherwise.
  const std::uint32_t phys = a & 0x1FFFFFFFu;
  if (phys < 0x400 || phys > 0x800000u || size > 0x800000u - phys) return false;
  out = 0x80000000u | phys;
  return true;
}

// Reads the commands drawn under a split and notes in the Walk what has to be copied or
// re-pointed. It changes nothing in game memory, so a false result leaves the list intact for
// cancel_split().
class Walker {
 public:
  Walker(const std::uint8_t* rdram, Walk& walk) : rdram_(rdram), w_(walk) {}

  bool run(std::uint32_t start, std::uint32_t end) { return list(start, end, 0); }

 private:
  Walk::Segment* segment(std::uint32_t index) {
    // Newest first, because a segment may be set several times and a reference means the latest
    // setting.
    for (int i = w_.segment_count - 1; i >= 0; --i)
      if (w_.segments[i].index == index) return &w_.segments[i];
    return nullptr;
  }
  // A reference to size bytes at address: direct addresses are checked,
  // segment-relative ones widen their segment's range.
  bool reference(std::uint32_t address, std::uint32_t size, bool& relative) {
    const std::uint32_t seg = (address >> 24) & 0x0F;
    // An address without the top bit and with a nonzero segment number in its top byte is
    // segment-relative: 0x06000100 is offset 0x100 in segment 6.
    relative = (address & 0x80000000u) == 0 && seg != 0;
    if (!relative) {
      std::uint32_t a;
      return ram_address(address, size, a);
    }
    Walk::Segment* s = segment(seg);
    if (s == nullptr) return false;
    const std::uint32_t off = address & 0x00FFFFFFu;
    s->lo = std::min(s->lo, off);
    s->hi = std::max(s->hi, off + size);
    return true;
  }
  std::uint32_t resolve(std::uint32_t address) {
    const std::uint32_t seg = (address >> 24) & 0x0F;
    if ((address & 0x80000000u) == 0 && seg != 0) {
      Walk::Segment* s = segment(seg);
      return s == nullptr ? 0 : s->w1 + (address & 0x00FFFFFFu);
    }
    return address;
  }

  bool list(std::uint32_t p, std::uint32_t end, int depth) {
    const std::uint32_t limit = p + kWalkListBytes;
    for (;;) {
      // The outermost list ends at the write pointer, as the game has not finished it. Called
      // lists end with their own end command or a branch, and the byte limit stops one that has
      // neither.
      if (depth == 0 && p >= end) return true;
      if (p >= limit) return false;
      std::uint32_t at;
      if (!ram_address(p, 8, at)) return false;
      p = at;
      const std::uint32_t w0 = w0_at(rdram_, p), w1 = w1_at(rdram_, p);
      bool relative = false;
      switch (opcode(w0)) {
        case 0xDB:
          // A segment setting. The word holds four times the segment number: 0xDB060018 gives 0x18
          // / 4 = 6. It is recorded when it lies in the frame buffers, because its base is
          // rewritten later.
          if (((w0 >> 16) & 0xFF) == 6 && in_buffers(p)) {
            if (w_.segment_count == 4) return false;
            Walk::Segment& s = w_.segments[w_.segment_count++];
            s = Walk::Segment{p, w0, w1, (w0 & 0xFFFF) / 4};
          }
          break;
        case 0xDA:
          // Bit 4 marks a projection matrix and bit 2 a load instead of a multiply. A modelview
          // multiply needs no entry: it builds on a loaded matrix, which receives the view.
          if ((w0 & 4) != 0) {
            w_.projection_seen = w_.projection_seen || (w0 & 2) != 0;
          } else if ((w0 & 2) != 0) {
            if (w_.matrix_count == 48 || !reference(w1, 64, relative)) return false;
            // Re-pointed in place: never in the game's own static lists.
            if (!relative && !in_buffers(p)) return false;
            w_.matrices[w_.matrix_count++] = {p, w1};
          }
          break;
        case 0xDC:
          if ((w0 & 0xFF) == 10) {
            // The length is stored in steps of 8 bytes, less one: a size byte of 0x08 means 16
            // bytes.
            const std::uint32_t size = ((w0 >> 16) & 0xF8) + 8;
            if (w_.light_count == 16 || !reference(w1, size, relative) || !in_buffers(p)) return false;
            w_.light_size[w_.light_count] = size;
            w_.lights[w_.light_count++] = {p, w1};
          }
          break;
        case 0xFD:
          if (!reference(w1, 8, relative)) return false;
          break;
        case 0x01:
          // A vertex takes 16 bytes, so 0x01020040 with its count of 32 refers to 512 bytes.
          if (!reference(w1, ((w0 >> 12) & 0xFF) * 16, relative)) return false;
          break;
        case 0xDE: {
          if (!reference(w1, 8, relative)) return false;
          // The depth limit also ends the recursion when a list calls itself.
          if (depth + 1 > kWalkDepth) return false;
          const std::uint32_t target = resolve(w1);
          if (target == 0 || !list(target, 0, depth + 1)) return false;
          if ((w0 & 0x00FF0000u) != 0 && depth > 0) return true;  // a branch ends the called list
          break;
        }
        case 0xDF:
          if (depth > 0) return true;
          break;
        default:
          break;
      }
      p += 8;
    }
  }

  const std::uint8_t* rdram_;
  Walk& w_;
};

constexpr std::uint32_t kSplitRangeLimit = 8192;
constexpr std::uint32_t kSplitTailRoom = 264;

// Rounds up to a multiple of 8: 13 becomes 16.
std::uint32_t pad8(std::uint32_t n) { return (n + 7) & ~7u; }

// Turns direction bytes by the view's rotation.
void rotate_lights(std::uint8_t* rdram, std::uint32_t copy, std::uint32_t size, const double v[16]) {
  double r[3][3];
  const double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Each row is brought to length 1, so a scale in the view doesn't change the lights' strength. A
  // row of almost no length is replaced by the unit axis.
  for (int i = 0; i < 3; ++i) {
    const double len = std::sqrt(v[4 * i] * v[4 * i] + v[4 * i + 1] * v[4 * i + 1] + v[4 * i + 2] * v[4 * i + 2]);
    for (int j = 0; j < 3; ++j) r[i][j] = len < 1e-6 ? unit[i][j] : v[4 * i + j] / len;
  }
  for (std::uint32_t light = 0; light + 16 <= size; light += 16) {
    double d[3];
    // All three signed bytes are read before the first is written, since the result goes back to
    // the same place.
    for (int j = 0; j < 3; ++j) d[j] = static_cast<std::int8_t>(runtime::load_u8(rdram, copy + light + 8 + j));
    for (int j = 0; j < 3; ++j) {
      const double t = d[0] * r[0][j] + d[1] * r[1][j] + d[2] * r[2][j];
      runtime::store_u8(rdram, copy + light + 8 + j,
                        static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(to_fixed(t), -128, 127))));
    }
  }
}

void cancel_split(std::uint8_t* rdram, const Split& s) {
  // Turns the inserted load into a pipe sync. The game's own projection then stays in force for
  // the commands after it, whose matrices are left unchanged.
  runtime::store_u32(rdram, s.inserted_load, 0xE7000000u);
  runtime::store_u32(rdram, s.inserted_load + 4, 0);
}

// The commands drawn under the split view: their modelview matrices get the
// view folded back in, on copies, so the game's own data stays as it was.
void run_pending_split(std::uint8_t* rdram) {
  PatchState& st = patch();
  Split& s = st.split;
  if (!s.trigger) return;
  // Cleared first, so that a split is settled once even though several hooks call this.
  s.trigger = false;
  Writer out(rdram);
  if (!out.usable()) return;
  if (s.inserted_load != 0) {
    Walk walk;
    // The walk and the size check come before the first write to the list, so a failure can still
    // be undone by cancelling the inserted load.
    bool ok = Walker(rdram, walk).run(s.after_load, out.at());
    // Starts with the 8 bytes of the branch that jumps over the copied data.
    std::uint32_t bytes = 8;
    for (int i = 0; ok && i < walk.segment_count; ++i) {
      const Walk::Segment& g = walk.segments[i];
      if (g.hi == 0) continue;
      if (g.hi - g.lo > kSplitRangeLimit) ok = false;
      std::uint32_t a;
      if (!ram_address(g.w1 + g.lo, g.hi - g.lo, a)) ok = false;
      bytes += pad8(g.hi - g.lo);
    }
    // Counts 64 bytes for segment-relative matrices too, although those are changed inside their
    // segment's copy. The sum is thus an upper bound, and a gap may remain before data_end.
    for (int i = 0; i < walk.matrix_count; ++i) bytes += 64;
    for (int i = 0; i < walk.light_count; ++i) bytes += pad8(walk.light_size[i]);
    const std::uint32_t end = kBufferEnd[buffer_of(out.at())];
    // Room for the commands that follow the data: one per segment to restore and one for the
    // projection.
    const std::uint32_t tail = 8u * static_cast<std::uint32_t>(walk.segment_count + 1);
    if (ok && out.at() + bytes + tail + kSplitTailRoom > end) ok = false;
    if (ok) {
      const std::uint32_t data_end = out.at() + bytes;
      // The copies lie in the middle of the list, so the renderer has to branch over them.
      out.put(0xDE010000u, data_end);
      std::uint32_t at = out.at();
      for (int i = 0; i < walk.segment_count; ++i) {
        Walk::Segment& g = walk.segments[i];
        if (g.hi == 0) continue;
        std::uint32_t from;
        ram_address(g.w1 + g.lo, g.hi - g.lo, from);
        for (std::uint32_t k = 0; k < pad8(g.hi - g.lo); k += 4) runtime::store_u32(rdram, at + k, runtime::load_u32(rdram, from + k));
        g.copy = at;
        // The base is moved back by lo, so that the old offsets land in the copy. With lo = 0x100
        // and the copy at 0x801F0500, the base becomes 0x1F0400, and offset 0x140 leads to
        // 0x1F0540, 0x40 into the copy. The original base stays in g.w1 for the lookups and the
        // restore below.
        runtime::store_u32(rdram, g.position + 4, (at - g.lo) & 0x00FFFFFFu);
        at += pad8(g.hi - g.lo);
      }
      for (int i = 0; i < walk.matrix_count; ++i) {
        const Walk::Load& l = walk.matrices[i];
        double m[16], product[16];
        const std::uint32_t seg = (l.address >> 24) & 0x0F;
        const bool relative = (l.address & 0x80000000u) == 0 && seg != 0;
        std::uint32_t src = 0, dst = 0;
        if (relative) {
          for (int k = walk.segment_count - 1; k >= 0; --k)
            if (walk.segments[k].index == seg) {
              const Walk::Segment& g = walk.segments[k];
              // Read from the original and not from the copy: a matrix that is loaded twice would
              // otherwise get the view multiplied in twice.
              ram_address(g.w1 + (l.address & 0x00FFFFFFu), 64, src);
              dst = g.copy + (l.address & 0x00FFFFFFu) - g.lo;
              break;
            }
        } else {
          ram_address(l.address, 64, src);
          dst = at;
          at += 64;
          runtime::store_u32(rdram, l.position + 4, dst);
        }
        read_matrix(rdram, src, m);
        // M x V here and P' in the renderer give M x V x P', the same as M with the game's own
        // projection.
        multiply(m, s.view, product);
        write_matrix(rdram, dst, product);
      }
      for (int i = 0; i < walk.light_count; ++i) {
        const Walk::Load& l = walk.lights[i];
        std::uint32_t src = l.address;
        const std::uint32_t seg = (l.address >> 24) & 0x0F;
        if ((l.address & 0x80000000u) == 0 && seg != 0)
          for (int k = walk.segment_count - 1; k >= 0; --k)
            if (walk.segments[k].index == seg) {
              src = walk.segments[k].w1 + (l.address & 0x00FFFFFFu);
              break;
            }
        // Replaces the address with its form in game RAM; the walk has already checked the range.
        ram_address(src, walk.light_size[i], src);
        for (std::uint32_t k = 0; k < pad8(walk.light_size[i]); k += 4) runtime::store_u32(rdram, at + k, runtime::load_u32(rdram, src + k));
        rotate_lights(rdram, at, walk.light_size[i], s.view);
        runtime::store_u32(rdram, l.position + 4, at);
        at += pad8(walk.light_size[i]);
      }
      out.skip_to(data_end);
      // Later commands expect the game's own segment bases, so the original settings are issued
      // again after the data.
      for (int i = 0; i < walk.segment_count; ++i) out.put(walk.segments[i].w0, walk.segments[i].w1);
      // Puts the game's combined projection back, unless the list has loaded a projection of its
      // own since the split.
      if (!walk.projection_seen) out.put(0xDA380007u, s.projection);
    } else {
      cancel_split(rdram, s);
    }
  }
  out.marker().cmd(kGroupClose, 1);
}
}  // namespace
}  // namespace zvk::game::dl

namespace zvk::game::dl {
namespace {
constexpr std::uint32_t kMatchGroupParams = 0x02028AACu, kLaterGroupParams = 0x02008AADu;

// A black fill of the area the game draws its 4:3 picture in, with the
// state it changes pushed and popped around it.
void black_block(Writer& out, std::uint32_t scissor_w1, std::uint32_t fill_w0) {
  // The three pushed states are popped in reverse order; a new push here needs its pop at the
  // mirrored place.
  out.marker()
      .cmd(kPushOtherModes)
      .cmd(kPushFillColour)
      .cmd(kPushScissor)
      .put(0xED000000u, scissor_w1)
      .put(0xE3000A01u, 0x00300000u)
      .put(0xF7000000u, 0x00010001u)
      .put(fill_w0, 0)
      .cmd(kPopScissor)
      .cmd(kPopFillColour)
      .cmd(kPopOtherModes);
}

// The game's first 2D block of the frame is drawn under the 3D world
// otherwise; it is cut out here and put back at the frame's end.
void cut_2d_block(std::uint8_t* rdram, int buffer, std::uint32_t p) {
  const std::uint32_t start = kBufferStart[buffer];
  if (p <= start || p - start > kCutScan) return;
  std::uint32_t begin = 0, end = p;
  bool textured = false;
  // The block runs from the first scissor to the next change of colour or depth image or the next
  // list call, or to p if none comes. Without a textured rectangle in it, the block is left where
  // it is.
  for (std::uint32_t q = start; q < p; q += 8) {
    const std::uint32_t op = opcode(w0_at(rdram, q));
    if (begin == 0) {
      if (op == 0xED) begin = q;
      continue;
    }
    if (op == 0xFF || op == 0xDE || op == 0xFE) {
      end = q;
      break;
    }
    if (op == 0xE4) textured = true;
  }
  if (begin == 0 || !textured) return;
  std::vector<std::uint32_t> block;
  block.reserve((end - begin) / 4);
  for (std::uint32_t q = begin; q < end; q += 4) {
    block.push_back(runtime::load_u32(rdram, q));
    // Zero words are no-ops, so the list keeps its length and the addresses of the commands behind
    // the block stay valid.
    runtime::store_u32(rdram, q, 0);
  }
  // Locked just for the hand-over; append_to_frame() takes the block on the graphics thread.
  std::lock_guard<std::mutex> lock(saved().mutex);
  saved().block[buffer] = std::move(block);
}

void open_later_group(std::uint8_t* rdram) {
  PatchState& st = patch();
  // Must come first: it closes the previous group and writes at the list's end, where the new
  // group is opened next.
  run_pending_split(rdram);
  Writer out(rdram);
  if (!out.usable()) return;
  out.marker().cmd(kGroupOpen, 0x7EA90000u + st.group).put(kLaterGroupParams, 0);
  // The last projection load of the frame so far.
  const std::uint32_t start = kBufferStart[buffer_of(out.at())];
  std::uint32_t projection = 0;
  bool found = false;
  for (std::uint32_t q = start; q < out.at(); q += 8) {
    const std::uint32_t w0 = w0_at(rdram, q);
    // Matches matrix commands with the projection bit set, for loads and multiplies alike.
    if ((w0 & 0xFF000004u) != 0xDA000004u) continue;
    const std::uint32_t w1 = w1_at(rdram, q);
    found = true;
    // The last match counts. If it is a multiply, no single matrix in memory holds the full
    // projection, and 0 prevents the split; so does a load without a direct address.
    projection = (w0 & 2) != 0 && (w1 & 0x80000000u) != 0 ? w1 : 0;
  }
  Split& s = st.split;
  s.inserted_load = 0;
  double m[16], v[16], pp[16];
  // Only a matrix that lies wholly in game RAM is read: the list is the
  // game's, and addresses from 0xA0000000 up lie outside opened memory.
  if (found && projection != 0 && matrix_in_ram(projection)) {
    read_matrix(rdram, projection, m);
    if (split_matrix(m, v, pp)) {
      const std::uint32_t branch = out.at();
      // The list continues with an 8-byte branch, the 64 bytes of the new matrix and then the
      // command that loads it. The branch leads to that command.
      const std::uint32_t data = branch + 8, load = data + 64;
      out.put(0xDE010000u, load);
      write_matrix(rdram, data, pp);
      out.skip_to(load);
      out.put(0xDA380007u, data);
      for (int i = 0; i < 16; ++i) s.view[i] = v[i];
      s.inserted_load = load;
      s.projection = projection;
    }
  }
  s.trigger = true;
  // Taken after the inserted load, so that the walk doesn't mistake it for a projection the game
  // has loaded itself.
  s.after_load = out.at();
  ++st.group;
}

// The player records lie in game RAM with the four players' flags.
constexpr std::uint32_t kPlayerBaseLimit = 0x807FA45Fu;

std::uint32_t players_in_play(const std::uint8_t* rdram) {
  const std::uint32_t base = runtime::load_u32(rdram, kPlayerBase);
  // The pointer may not be set up yet or may be odd; then no player counts as in play.
  if (base % 4 != 0 || base < 0x80000400u || base > kPlayerBaseLimit) return 0;
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < 4; ++i)
    if (runtime::load_u32(rdram, base + kRecordStride * i + record::kInPlay) != 0) ++n;
  return n;
}

// Width in pixels of the last scissor within reach before p; 4 without one.
std::uint32_t last_scissor_span(const std::uint8_t* rdram, std::uint32_t p) {
  // The smaller of the two distances keeps the backward search from running below the start of
  // game RAM.
  const std::uint32_t floor = p - std::min(p - 0x80000400u, kScissorLookBack);
  for (std::uint32_t q = p; q > floor;) {
    q -= 8;
    const std::uint32_t w0 = w0_at(rdram, q);
    if (opcode(w0) != 0xED) continue;
    const std::uint32_t x1 = (w0 >> 12) & 0xFFF, x0 = (w1_at(rdram, q) >> 12) & 0xFFF;
    return (x1 - x0) / 4 + 4;
  }
  return 4;
}
}  // namespace
}  // namespace zvk::game::dl

namespace zvk::dl_patch {
using namespace zvk::game;
using namespace zvk::game::dl;

// Runs several times while one frame is built and chooses by state: the first call prepares the
// frame and opens its first group, a call after begin_player_draw() opens that player's group, and
// others go through open_later_group(). Menus and the front end get no groups.
void on_frame(std::uint8_t* rdram) {
  PatchState& st = patch();
  const std::uint32_t p = runtime::load_u32(rdram, kWritePointer);
  if (!usable_pointer(p)) return;
  const int buffer = buffer_of(p);
  // A new frame has begun when the buffer has changed or the write pointer hasn't moved beyond its
  // last position. The starting value of -1 makes the very first call count as one.
  const bool first = !(buffer == st.last_buffer && p > st.last_pointer);
  st.last_buffer = buffer;
  st.last_pointer = p;
  const bool menu = is_menu_mode(game_mode(rdram));
  const bool is_wide = wide();
  if (first) {
    if (!menu) cut_2d_block(rdram, buffer, p);
    zvk::sync_test::write_frame(rdram);
    Writer(rdram).marker().cmd(kFrameMode, menu ? 0 : 0xFFFF);
  }
  const std::uint32_t width = runtime::load_u32(rdram, kScreenWidth);
  if (menu || width == kFrontEndWidth) {
    if (menu) {
      g_player_drawn = 0;
      g_drawn_last_frame = 0;
      st.match_players = 0;
    }
    if (first && is_wide) {
      Writer out(rdram);
      black_block(out, 0x00470378u, 0xF646C374u);
    }
    return;
  }
  if (first) {
    g_drawn_last_frame = g_player_drawn.load();
    g_player_drawn = 0;
    // A split left over from the last frame is dropped, because its addresses refer to a list that
    // is finished.
    st.split = Split{};
    st.group = 0;
    st.drawing_counter = 0;
    st.drawing_begun = false;
    Writer out(rdram);
    out.marker().cmd(kGroupOpen, 0xFFFFFFFFu).put(kMatchGroupParams, 0);
    if (is_wide && width >= 160 && width <= 640) {
      // The lower right corner in quarter pixels for a 4:3 picture. A width of 320 gives 319 << 14
      // for x and 960 - 4 = 956 for y, which is pixel (319, 239).
      const std::uint32_t corner = (width - 1) << 14 | ((3 * width & 0xFFC) - 4);
      black_block(out, corner, 0xF6000000u | corner);
    }
    return;
  }
  if (st.drawing_begun) {
    // Cleared so that the next call in this frame goes on to open_later_group().
    st.drawing_begun = false;
    Writer(rdram).marker().cmd(kGroupOpen, 0x7EA80000u + st.group).put(kMatchGroupParams, 0);
    return;
  }
  open_later_group(rdram);
}

void begin_player_draw(std::uint8_t* rdram, std::uint32_t player) {
  PatchState& st = patch();
  g_player_drawn = 1;
  st.drawing_begun = true;
  zvk::input::refresh_player_snapshot(rdram);
  // Settled before this player's commands are added, so that they don't fall under the previous
  // group's split.
  run_pending_split(rdram);
  st.single_view = st.two_view = st.pushed_scissor = false;
  const std::uint32_t base = runtime::load_u32(rdram, kPlayerBase);
  // The draw order serves as the player's index when the address is not one of the four records.
  // The counter advances in either case.
  std::uint32_t b = st.drawing_counter++;
  if (player >= base && (player - base) % kRecordStride == 0 && (player - base) / kRecordStride < 4)
    b = (player - base) / kRecordStride;
  // The steps above are needed on narrow screens as well; what follows just adjusts the wide
  // picture.
  if (!wide() || is_menu_mode(game_mode(rdram))) return;
  Writer out(rdram);
  if (!out.usable()) return;
  st.match_players = std::max(st.match_players, players_in_play(rdram));
  const std::uint32_t views = st.match_players;
  const std::uint32_t width = runtime::load_u32(rdram, kScreenWidth);
  const float vwf = load_float(rdram, kViewportWidth), vhf = load_float(rdram, kViewportHeight);
  // Truncated, as the game's own integer viewport; NaN and huge values
  // are clamped before the conversion.
  const auto trunc = [](float f) { return !(f == f) ? 0 : static_cast<std::int32_t>(std::clamp(f, -1.0e6f, 1.0e6f)); };
  const std::int32_t tw = trunc(vwf), th = trunc(vhf);
  // Decided when the second of two players is drawn and kept in the state, so the first player's
  // draw uses the result from the frame before.
  if (views == 2 && b == 1) st.stacked = last_scissor_span(rdram, out.at()) >= width;
  if (views == 2 && st.stacked) {
    out.marker().cmd(kEdgeAnchoring, 0).cmd(kDrawTag, 2);
    if (b == 0) {
      // Limits the first player to the viewport's last pixel: 320 by 120 gives the corner (319,
      // 119), each coordinate times four.
      out.cmd(kPushScissor).put(0xED000000u, ((static_cast<std::uint32_t>(tw) << 14) - 0x4000u) |
                                                    ((4u * static_cast<std::uint32_t>(th) - 4u) & 0xFFF));
      st.pushed_scissor = true;
    }
    st.two_view = true;
  } else if (views < 2 && width != 0 && vwf >= static_cast<float>(width) - 1.0f && vhf >= 0.6f * vwf) {
    // One view that fills the screen: at width 320 the viewport must be at least 319 wide and 0.6
    // times its own width high. The lower edge again is the last row in quarter pixels, so a
    // height of 240 gives 956.
    out.marker()
        .cmd(kPushScissor)
        .cmd(kScissorAnchored, 0x01000000u)
        .put(0, 0xFFFC0000u | (4u * static_cast<std::uint32_t>(th) + 0x3FFFCu))
        .cmd(kEdgeAnchoring, 1);
    st.single_view = true;
  }
}

// Undoes what begin_player_draw() has recorded in the flags, so that pushes and pops stay paired.
// The flags are cleared at the end, and a second call emits nothing.
void end_player_draw(std::uint8_t* rdram) {
  PatchState& st = patch();
  Writer out(rdram);
  if (out.usable()) {
    if (st.two_view) {
      out.marker().cmd(kDrawTag, 0);
      if (st.pushed_scissor) out.cmd(kPopScissor);
    } else if (st.single_view) {
      out.marker().cmd(kEdgeAnchoring, 0).cmd(kPopScissor);
    }
  }
  st.single_view = st.two_view = st.pushed_scissor = false;
}

void emit_single_view_flag(std::uint8_t* rdram, std::int32_t flag) {
  // Outside a single wide view no anchoring is active, so there is nothing to switch.
  if (!patch().single_view) return;
  Writer out(rdram);
  if (out.usable()) out.cmd(kEdgeAnchoring, flag != 0 ? 1 : 0);
}

void mark_fill_start(std::uint8_t* rdram) {
  // Paired with remove_side_fills(), which searches from here to its own write pointer. An
  // unusable pointer is stored as 0 and turns that search off.
  const std::uint32_t p = runtime::load_u32(rdram, kWritePointer);
  patch().fill_mark = usable_pointer(p) ? p : 0;
}

// Tall fills along the picture's sides would stretch across the side areas
// once the renderer anchors them; they are left out.
void remove_side_fills(std::uint8_t* rdram) {
  const std::uint32_t mark = patch().fill_mark;
  // Used up by this call, even if it returns early, so an old mark can't be applied to a later
  // list.
  patch().fill_mark = 0;
  const std::uint32_t p = runtime::load_u32(rdram, kWritePointer);
  const std::uint32_t w = runtime::load_u32(rdram, kScreenWidth);
  if (!wide() || mark == 0 || !usable_pointer(p) || p < mark || p - mark > kSideFillReach || w == 0) return;
  for (std::uint32_t q = mark; q < p; q += 8) {
    const std::uint32_t w0 = w0_at(rdram, q), w1 = w1_at(rdram, q);
    if (opcode(w0) != 0xF6) continue;
    // A fill rectangle has its lower right corner in the first word and its upper left in the
    // second, in quarter pixels.
    const std::uint32_t x1 = (w0 >> 12) & 0xFFF, y1 = w0 & 0xFFF, x0 = (w1 >> 12) & 0xFFF, y0 = w1 & 0xFFF;
    const bool tall = y1 - y0 > x1 - x0;
    // Within about 4 pixels of either side. At width 320 the right edge has to reach 1264, which
    // is pixel 316. The sum is done in 64 bits because the width comes from game memory.
    const bool side = x0 < 17 || static_cast<std::uint64_t>(x1) + 16 >= 4ull * w;
    if (tall && side) {
      runtime::store_u32(rdram, q, 0);
      runtime::store_u32(rdram, q + 4, 0);
    }
  }
}

void draw_screen_tint(std::uint8_t* rdram, std::uint32_t record) {
  if (!wide() || !valid_pointer(record)) return;
  const std::uint32_t width = runtime::load_u32(rdram, kScreenWidth);
  if (!is_menu_mode(game_mode(rdram)) && width != kFrontEndWidth) return;
  const std::uint32_t a = runtime::load_u8(rdram, record + 27);
  Writer out(rdram);
  // An alpha of 0 would leave the picture unchanged, so no commands are spent on it.
  if (!out.usable() || a == 0) return;
  // Packs the record's bytes 24 to 27 into one word, alpha lowest, as the primitive colour command
  // takes it.
  const std::uint32_t colour = static_cast<std::uint32_t>(runtime::load_u8(rdram, record + 24)) << 24 |
                               static_cast<std::uint32_t>(runtime::load_u8(rdram, record + 25)) << 16 |
                               static_cast<std::uint32_t>(runtime::load_u8(rdram, record + 26)) << 8 | a;
  // The same rectangle is filled twice, each time under a different anchored scissor. The four
  // pushed states are popped in reverse order, and the draw tag goes back to 0 at the end.
  out.marker()
      .cmd(kPushOtherModes)
      .cmd(kPushCombine)
      .cmd(kPushPrimColour)
      .cmd(kPushScissor)
      .cmd(kDrawTag, 1)
      .put(0xE3000A01u, 0)
      .put(0xE200001Cu, 0x00504240u)
      .put(0xFCFFFFFFu, 0xFFFDF6FBu)
      .put(0xFA000000u, colour)
      .cmd(kScissorAnchored, 0x00800000u)
      .put(0x00000000u, 0xFDC80374u)
      .put(0xF6470378u, 0)
      .cmd(kScissorAnchored, 0x01000800u)
      .put(0x022C0000u, 0xFFFF0374u)
      .put(0xF6470378u, 0)
      .cmd(kPopScissor)
      .cmd(kPopPrimColour)
      .cmd(kPopCombine)
      .cmd(kPopOtherModes)
      .cmd(kDrawTag, 0);
}

bool drew_player_last_frame() { return g_drawn_last_frame.load() != 0; }
void set_drew_player_for_tests(bool drew) { g_drawn_last_frame = drew ? 1 : 0; }

namespace {
// The command limit ends the walk of a list that loops, and the depth limit is the size of the
// return stack.
constexpr std::uint32_t kSpliceCommands = 200000;
constexpr int kSpliceDepth = 18;
bool splice_position(std::uint32_t p) { return p % 8 == 0 && p >= 0x400 && p <= 0x7FFFFF; }
}  // namespace

// The frame's full sync calls the saved 2D block, copied to the buffer's
// end, so that it is drawn over the finished 3D picture.
void append_to_frame(std::uint8_t* rdram, std::uint32_t display_list) {
  const std::uint32_t start = display_list & 0x1FFFFFFFu;
  int buffer = -1;
  for (int b = 0; b < 2; ++b)
    if (start >= (kBufferStart[b] & 0x1FFFFFFFu) && start < (kBufferEnd[b] & 0x1FFFFFFFu)) buffer = b;
  if (buffer < 0 || rdram == nullptr) return;
  std::vector<std::uint32_t> block;
  {
    std::lock_guard<std::mutex> lock(saved().mutex);
    // Swapping takes the block out, so it is drawn once even if the same buffer is submitted
    // again, and the lock is held briefly.
    block.swap(saved().block[buffer]);
  }
  if (block.empty()) return;
  std::uint32_t stack[kSpliceDepth];
  int depth = 0;
  std::uint32_t p = start, splice = 0;
  // Follows the list as the renderer would, through calls and branches, to find its last full
  // sync. Giving up on the way changes nothing in the list, but the block is gone for this frame.
  for (std::uint32_t n = 0;; ++n) {
    if (n == kSpliceCommands || !splice_position(p)) return;
    const std::uint32_t w0 = w0_at(rdram, 0x80000000u | p), w1 = w1_at(rdram, 0x80000000u | p);
    const std::uint32_t op = opcode(w0);
    if (op == 0xE9) splice = p;
    if (op == 0xDE) {
      const std::uint32_t target = w1 & 0x1FFFFFFFu;
      if (!splice_position(target)) return;
      // A call stores the address behind it for the return; a branch doesn't come back and stores
      // nothing.
      if ((w0 & 0x00FF0000u) == 0) {
        if (depth == kSpliceDepth) return;
        stack[depth++] = p + 8;
      }
      p = target;
      continue;
    }
    if (op == 0xDF) {
      if (depth == 0) break;
      p = stack[--depth];
      continue;
    }
    p += 8;
  }
  const std::uint32_t end = kBufferEnd[buffer] & 0x1FFFFFFFu;
  const std::uint64_t size = 4ull * block.size();
  // The sync must have been found, and the block plus 16 bytes must fit between it and the
  // buffer's end. Those 16 bytes hold the moved sync and an end command.
  if (splice == 0 || splice < (kBufferStart[buffer] & 0x1FFFFFFFu) || size + 16 > end - (splice + 8)) return;
  // The copy is placed against the buffer's end: a block of 0x400 bytes starts 0x410 before it,
  // and the last 0x10 are the tail.
  const std::uint32_t copy = 0x80000000u | (end - 16 - static_cast<std::uint32_t>(size));
  for (std::size_t i = 0; i < block.size(); ++i) runtime::store_u32(rdram, copy + 4u * static_cast<std::uint32_t>(i), block[i]);
  const std::uint32_t tail = 0x80000000u | (end - 16), sync = 0x80000000u | splice;
  // The sync is saved to the tail before its place is overwritten with the call. The renderer then
  // draws the block, performs the sync and returns to the command after the call.
  runtime::store_u32(rdram, tail, w0_at(rdram, sync));
  runtime::store_u32(rdram, tail + 4, w1_at(rdram, sync));
  runtime::store_u32(rdram, tail + 8, 0xDF000000u);
  runtime::store_u32(rdram, tail + 12, 0);
  runtime::store_u32(rdram, sync, 0xDE000000u);
  runtime::store_u32(rdram, sync + 4, copy);
}

void reset_for_tests() {
  patch() = PatchState{};
  g_player_drawn = 0;
  g_drawn_last_frame = 0;
  std::lock_guard<std::mutex> lock(saved().mutex);
  saved().block[0].clear();
  saved().block[1].clear();
}
}  // namespace zvk::dl_patch
