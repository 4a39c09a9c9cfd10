// The frame is untrusted: every position the walk follows and every viewport
// or matrix it reads is checked against the game's RAM first, and a frame
// that fails a check is left as the game wrote it.
#include "zvk/game/own_view.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "display_list.h"
#include "runtime/translated.h"
#include "zvk/config/getters.h"

namespace zvk::own_view {
namespace {
using game::dl::kBuffer0;
using game::dl::kBuffer1;
// The buffer's tail from kSlotArea on is 0x400 bytes, room for sixteen 64-byte matrices when the
// commands end before it.
constexpr std::uint32_t kBufferSize = 0x17000, kSlotArea = 0x16C00;
constexpr std::uint32_t kMenuOpen = 0x801407D4u;
// Bounds the walk, so a list that branches back into itself ends in failure and not in an endless
// loop.
constexpr std::uint32_t kMaxCommands = 200000;
constexpr int kMaxDepth = 18;
// On reaching this count record_view drops every record, which bounds the memory when frames are
// recorded but not processed.
constexpr std::size_t kMaxRecords = 4096;
constexpr int kMaxMessages = 12;

std::uint32_t kseg0(std::uint32_t a) { return (a & 0x1FFFFFFFu) | 0x80000000u; }
// Physical positions the walk may follow: command-aligned inside game RAM.
bool command_position(std::uint32_t p) { return p % 8 == 0 && p >= 0x400 && p <= 0x7FFFF8; }
// The size is taken from the limit and not added to p, so a large p cannot wrap past the check. A
// 64-byte matrix may start at 0x7FFFC0 at the latest.
bool block_in_ram(std::uint32_t p, std::uint32_t size) { return p % 8 == 0 && p >= 0x400 && p <= 0x800000 - size; }

// A half-open stretch of the display list, [start, end), in kseg0 addresses. While end is 0 the
// record is still open and matches no command.
struct Record {
  std::uint32_t start, end;
  bool uniform;
};
std::mutex g_record_mutex;
std::vector<Record> g_records;

// Pixels of the local view and of the full screen, with the stretch between them. A 160-pixel-wide
// view on a 320-pixel screen has fx = 2.
struct Mapping {
  bool active = false;
  float left = 0, top = 0, width = 0, height = 0;
  float full_left = 0, full_top = 0;
  float fx = 1, fy = 1;
};
// Guards g_mapping, which process_frame publishes and map_point reads.
std::mutex g_state_mutex;
Mapping g_mapping;

std::atomic<int> g_messages{0};
template <typename... A>
void message(const char* format, A... args) {
  if (g_messages.fetch_add(1) >= kMaxMessages) return;
  std::string line = "[NET] own view: ";
  line += format;
  line += '\n';
  std::fprintf(stderr, line.c_str(), args...);
  std::fflush(stderr);
}

// One command as the walk met it: physical position, both words, and the number of calls open at
// that moment. A list called twice yields two entries with the same position.
struct Command {
  std::uint32_t position, w0, w1, depth;
};
// sx and sy are half the width and height and tx and ty the centre, in pixels, so the left edge is
// tx - sx.
struct Viewport {
  std::uint32_t position, address;
  int projection;  // index of the last projection load before it, -1 none
  std::uint32_t depth;
  float sx, sy, tx, ty;
};

std::uint32_t op(std::uint32_t w0) { return w0 >> 24; }
bool is_viewport(std::uint32_t w0) { return op(w0) == 0xDC && (w0 & 0xFFu) == 8; }
bool is_projection(std::uint32_t w0) { return op(w0) == 0xDA && (w0 & 4u) != 0; }
// Stricter than is_projection: bit 2 must be set too. Only these get a corrected copy, while both
// kinds can mark where a view starts.
bool is_projection_load(std::uint32_t w0) { return op(w0) == 0xDA && (w0 & 6u) == 6u; }
bool is_rectangle(std::uint32_t w0) { return op(w0) == 0xE4 || op(w0) == 0xE5 || op(w0) == 0xF6; }

// Segments as the microcode resolves them; the game keeps physical bases.
struct Segments {
  std::uint32_t base[16] = {};
  // Has to see the commands in list order, since an address resolves with the bases set before it.
  // A first word of 0xDB060018 sets base 0x18 / 4 = 6.
  void note(const Command& c) {
    if (op(c.w0) == 0xDB && ((c.w0 >> 16) & 0xFFu) == 6) base[(c.w0 & 0x3Cu) / 4] = c.w1;
  }
  std::uint32_t resolve(std::uint32_t a) const {
    // The bound keeps a >> 24 within the sixteen bases. With base[6] = 0x200000, 0x06001000
    // becomes 0x201000; a kseg0 address skips the table and just loses its top bits.
    if (a <= 0x0FFFFFFFu) a = base[a >> 24] + (a & 0xFFFFFFu);
    return a & 0x1FFFFFFFu;
  }
};

// Lists the commands in the order they run, following calls and branches. True means the outermost
// list ended; on false, out holds what was read up to the failure.
bool walk(const std::uint8_t* rdram, std::uint32_t start, std::vector<Command>& out) {
  Segments seg;
  std::uint32_t stack[kMaxDepth];
  std::uint32_t depth = 0, p = start;
  for (std::uint32_t n = 0;; ++n) {
    if (n == kMaxCommands || !command_position(p)) return false;
    Command c{p, runtime::load_u32(rdram, 0x80000000u | p), runtime::load_u32(rdram, 0x80000004u | p), depth};
    out.push_back(c);
    seg.note(c);
    if (op(c.w0) == 0xDE) {
      const std::uint32_t target = seg.resolve(c.w1);
      if (!command_position(target)) return false;
      // Zero in these bits means a call, which stacks the address after it; anything else is a
      // branch, which leaves the depth alone. The stacked address is checked at the top of the
      // loop once it is returned to.
      if ((c.w0 & 0x00FF0000u) == 0) {
        if (depth == kMaxDepth) return false;
        stack[depth++] = p + 8;
      }
      p = target;
    } else if (op(c.w0) == 0xDF) {
      if (depth == 0) return true;
      p = stack[--depth];
    } else {
      p += 8;
    }
  }
}

// Signed quarter pixels: a stored 640 is 160 pixels.
float half(const std::uint8_t* rdram, std::uint32_t a) {
  return static_cast<float>(static_cast<std::int16_t>(runtime::load_u16(rdram, 0x80000000u | a))) / 4.0f;
}
bool finite_size(float w, float h) { return std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0; }

std::uint32_t clamp_coord(double v) { return static_cast<std::uint32_t>(std::clamp(game::dl::to_fixed(v), 0, 4095)); }
// Converting an out-of-range double or a NaN to an integer is undefined in C++, so both are
// settled before the cast.
std::int32_t clamp_entry(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);  // towards zero
}

struct Frame {
  std::uint8_t* rdram;
  std::vector<Command> cmds;
  std::vector<Viewport> viewports;
  std::vector<Record> records;
  // Positions already decided on. A command shared by several calls is met more than once, and the
  // first decision stands.
  std::unordered_set<std::uint32_t> touched;
  Mapping map;
  float full_sx = 0, full_sy = 0;

  // Writes to the game's RAM and leaves cmds as walked, so later steps still judge a command by
  // its original words.
  void store(const Command& c, std::uint32_t w0, std::uint32_t w1) {
    runtime::store_u32(rdram, 0x80000000u | c.position, w0);
    runtime::store_u32(rdram, 0x80000004u | c.position, w1);
  }
  bool take(const Command& c) { return touched.insert(c.position).second; }

  // Finds the last record starting at or before the position, so records must be sorted by start.
  // Null means no record covers it, or the one that does has unequal scales.
  const Record* uniform_record(std::uint32_t position) const {
    const std::uint32_t k = kseg0(position);
    auto it = std::upper_bound(records.begin(), records.end(), k,
                               [](std::uint32_t v, const Record& r) { return v < r.start; });
    if (it == records.begin()) return nullptr;
    --it;
    return (k < it->end && it->uniform) ? &*it : nullptr;
  }

  // A rectangle's corners in quarter pixels: {x0, y0, x1, y1}.
  static void corners(const Command& c, double q[4]) {
    // The second word holds the top left corner and the first the bottom right. A w1 of 0x000500A0
    // gives x0 = 80 and y0 = 160, or pixel (20, 40).
    q[0] = (c.w1 >> 12) & 0xFFF;
    q[1] = c.w1 & 0xFFF;
    q[2] = (c.w0 >> 12) & 0xFFF;
    q[3] = c.w0 & 0xFFF;
  }
  void put_corners(std::size_t i, const double q[4], double fx, double fy) {
    const Command& c = cmds[i];
    // A textured rectangle is followed by two commands carrying its texture data; the second of
    // them holds the steps that must change with the size.
    const bool textured = op(c.w0) != 0xF6 && i + 2 < cmds.size() && op(cmds[i + 1].w0) == 0xE1 &&
                          op(cmds[i + 2].w0) == 0xF1;
    std::uint32_t v[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = clamp_coord(q[k]);
      // Textured corners land on whole pixels: 81 becomes 80 and 82 becomes 84. The cap matters
      // because 4095 would round to 4096, which spills out of its 12-bit field.
      if (textured) v[k] = std::min<std::uint32_t>((v[k] + 2) & ~3u, 4092);
    }
    store(c, (c.w0 & 0xFF000000u) | v[2] << 12 | v[3], (c.w1 & 0xFF000000u) | v[0] << 12 | v[1]);
    if (!textured || !take(cmds[i + 2])) return;
    const Command& h = cmds[i + 2];
    const bool flip = op(c.w0) == 0xE5;
    // Dividing the step by the stretch spreads the same part of the texture over the larger
    // rectangle: a step of 1024 at a stretch of 2 becomes 512.
    auto step = [](std::uint32_t s, double f) {
      return static_cast<std::uint16_t>(std::clamp(game::dl::to_fixed(static_cast<std::int16_t>(s) / f), -32768, 32767));
    };
    // In the flipped form s runs down the screen and t across, so the two factors change places.
    const std::uint16_t s = step(h.w1 >> 16, flip ? fy : fx), t = step(h.w1 & 0xFFFFu, flip ? fx : fy);
    store(h, h.w0, static_cast<std::uint32_t>(s) << 16 | t);
  }
  // Onto the full screen, from the local view or about a fixed centre.
  void map_rectangle(std::size_t i) {
    double q[4];
    corners(cmds[i], q);
    const double l = 4.0 * map.left, t = 4.0 * map.top, fl = 4.0 * map.full_left, ft = 4.0 * map.full_top;
    if (uniform_record(cmds[i].position) != nullptr) {
      // Uniformly scaled drawing keeps its size and only moves, from the view's centre to the
      // screen's. For a 160-pixel-wide view at x = 160 on a 320-pixel screen, dx is 640 - 960 =
      // -320 quarter pixels, or 80 pixels left.
      const double dx = fl + 4.0 * full_sx - (l + 2.0 * map.width), dy = ft + 4.0 * full_sy - (t + 2.0 * map.height);
      for (int k = 0; k < 4; k += 2) q[k] += dx, q[k + 1] += dy;
      put_corners(i, q, 1.0, 1.0);
      return;
    }
    // Everything else is stretched from the view's corner. In that same view x = 200 is 800
    // quarter pixels, and (800 - 640) * 2 = 320 puts it at pixel 80.
    for (int k = 0; k < 4; k += 2) q[k] = (q[k] - l) * map.fx + fl, q[k + 1] = (q[k + 1] - t) * map.fy + ft;
    put_corners(i, q, map.fx, map.fy);
  }
  // Overwriting in place keeps the list's length, so no other command moves and no branch target
  // changes.
  void blank(const Command& c) { store(c, 0, 0); }

  // The split-screen border lines along the local view's edges.
  bool border(const Command& c) const {
    double q[4];
    corners(c, q);
    for (double& v : q) v /= 4.0;
    const double w = q[2] - q[0], h = q[3] - q[1];
    // A line is at most 4 pixels thick, spans nine tenths of the view and lies at an edge. In a
    // 160-pixel-wide view a horizontal one is at least 144 wide.
    if (w >= 0.9 * map.width && h <= 4 && (q[1] <= map.top + 4 || q[3] >= map.top + map.height - 4)) return true;
    return w <= 4 && h >= 0.9 * map.height && (q[0] <= map.left + 4 || q[2] >= map.left + map.width - 4);
  }
  void full_scissor(const Command& c) {
    const double x0 = ((c.w0 >> 12) & 0xFFF) / 4.0, y0 = (c.w0 & 0xFFF) / 4.0;
    const double x1 = ((c.w1 >> 12) & 0xFFF) / 4.0, y1 = (c.w1 & 0xFFF) / 4.0;
    // A scissor reaching more than a pixel outside the local view is left alone; one inside it,
    // however small, opens to the full screen. Here the first word holds the top left, the reverse
    // of a rectangle.
    if (x0 < map.left - 1 || y0 < map.top - 1 || x1 > map.left + map.width + 1 || y1 > map.top + map.height + 1) return;
    const std::uint32_t l = clamp_coord(4.0 * map.full_left), t = clamp_coord(4.0 * map.full_top);
    const std::uint32_t r = clamp_coord(4.0 * (map.full_left + 2.0 * full_sx - 1.0));
    const std::uint32_t b = clamp_coord(4.0 * (map.full_top + 2.0 * full_sy - 1.0));
    store(c, (c.w0 & 0xFF000000u) | l << 12 | t, (c.w1 & 0xFF000000u) | r << 12 | b);
  }

  // The projection's columns for the full screen's aspect, when it was made
  // for the split view's shape.
  void correction(std::uint32_t a, double s, double& f, double& g) const {
    // Factors of 1 leave the matrix as it is, and they stand on each early return below.
    f = g = 1.0;
    double m[16];
    for (std::uint32_t i = 0; i < 16; ++i) {
      // The matrix stores sixteen high halves and then sixteen low halves, joined here into signed
      // 16.16 numbers.
      const std::uint32_t hi = runtime::load_u16(rdram, a + 2 * i), lo = runtime::load_u16(rdram, a + 32 + 2 * i);
      m[i] = static_cast<std::int32_t>(hi << 16 | lo) / 65536.0;
    }
    // Column lengths over the first three rows are unaffected by a rotation multiplied into the
    // matrix, so v / w is the aspect even when the camera's turn is included.
    auto norm = [&](int col) { return std::sqrt(m[col] * m[col] + m[4 + col] * m[4 + col] + m[8 + col] * m[8 + col]); };
    const double u = norm(3), v = norm(1) / u, w = norm(0) / u, ratio = v / w;
    // The aspect must be 4:3 times s, within s / 15. For a half-height view s is 2, so 2.667 give
    // or take 0.133 passes. Written as a negation, the test also turns away NaN from a degenerate
    // matrix.
    if (!(std::fabs(ratio - 4.0 / 3.0 * s) < s / 15.0)) return;
    const double t = std::tan(zvk::config::field_of_view() * 0.5 * 3.14159265358979 / 180.0);
    const double b = std::atan(1.0 / v / t);
    // With s = 1 and 2b below a right angle, the tangents cancel and x is 1, so a view of the
    // screen's own shape is unchanged.
    const double x = 1.0 / (std::tan(std::atan(std::tan(2.0 * b) * s) / 2.0) * t) / v;
    if (!std::isfinite(x)) return;
    g = x;
    // The extra s in f divides the aspect by s: 2.667 for the half-height view returns to 1.333.
    f = x * s;
  }
  // The scaled matrix goes into the slot and the command is pointed there, leaving the source as
  // it was for other commands that load it.
  void copy_projection(const Command& c, std::uint32_t address, std::uint32_t slot, double f, double g) {
    const std::uint32_t from = 0x80000000u | address, to = 0x80000000u | slot;
    for (std::uint32_t i = 0; i < 16; ++i) {
      const std::uint32_t hi = runtime::load_u16(rdram, from + 2 * i), lo = runtime::load_u16(rdram, from + 32 + 2 * i);
      // The value stays in raw 16.16 units, so scaling it can exceed 32 bits; clamp_entry then
      // saturates it.
      double v = static_cast<std::int32_t>(hi << 16 | lo);
      if (i % 4 == 0) v *= f;
      if (i % 4 == 1) v *= g;
      const auto e = static_cast<std::uint32_t>(clamp_entry(v));
      runtime::store_u16(rdram, to + 2 * i, static_cast<std::uint16_t>(e >> 16));
      runtime::store_u16(rdram, to + 32 + 2 * i, static_cast<std::uint16_t>(e));
    }
    store(c, c.w0, to);
  }
};

// Text for the diagnostic message. It leaves out the first viewport, taken as the full screen, and
// stops after eight.
std::string viewport_list(const std::vector<Viewport>& vps) {
  std::string out;
  for (std::size_t i = 1; i < vps.size() && i <= 8; ++i) {
    const Viewport& v = vps[i];
    char text[160];
    std::snprintf(text, sizeof(text), " %gx%g at %g,%g depth %d%s", 2.0 * v.sx, 2.0 * v.sy, v.tx - v.sx, v.ty - v.sy,
                  static_cast<int>(v.depth), v.projection < 0 ? " (no projection)" : "");
    out += text;
  }
  return out;
}
}  // namespace

// Opens a record at the list's current write position. mark_view_display_list closes it once the
// view's commands are written, so the two are called in that order.
void record_view(std::uint8_t* rdram, float scale_x, float scale_y) {
  const std::uint32_t at = kseg0(runtime::load_u32(rdram, game::dl::kWritePointer));
  std::lock_guard<std::mutex> lock(g_record_mutex);
  if (g_records.size() >= kMaxRecords) g_records.clear();
  g_records.push_back({at, 0, scale_x == scale_y});
}

void mark_view_display_list(std::uint8_t* rdram) {
  const std::uint32_t at = kseg0(runtime::load_u32(rdram, game::dl::kWritePointer));
  std::lock_guard<std::mutex> lock(g_record_mutex);
  // Closes just the newest record, and only while it is open, so a second call changes nothing.
  if (!g_records.empty() && g_records.back().end == 0) g_records.back().end = at;
}

// False means the point lies outside the local view and is untouched; without an active mapping
// the point passes unchanged. The negated test also rejects NaN.
bool map_point(float& x, float& y) {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  const Mapping& m = g_mapping;
  if (!m.active) return true;
  if (!(x >= m.left && x <= m.left + m.width && y >= m.top && y <= m.top + m.height)) return false;
  x = (x - m.left) * m.fx + m.full_left;
  y = (y - m.top) * m.fy + m.full_top;
  return true;
}

void process_frame(std::uint8_t* rdram, std::uint32_t display_list, int local_view) {
  {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    // Switched off first, so a return before the new mapping is published leaves points unmapped
    // and not mapped by the previous frame's views.
    g_mapping.active = false;
  }
  const std::uint32_t start = display_list & 0x1FFFFFFFu;
  if (rdram == nullptr || start < (kBuffer0 & 0x1FFFFFFFu) || start > 0x6FFFFF) return;
  const std::uint32_t base = start < (kBuffer1 & 0x1FFFFFFFu) ? kBuffer0 : kBuffer1;
  Frame fr{rdram, {}, {}, {}, {}, {}};
  {
    std::lock_guard<std::mutex> lock(g_record_mutex);
    auto mine = [&](const Record& r) { return r.start >= base && r.start < base + kBufferSize; };
    for (const Record& r : g_records)
      if (mine(r)) fr.records.push_back(r);
    // This buffer's records are used up here; those of the other buffer stay for its own frame.
    std::erase_if(g_records, mine);
  }
  // Stable, so of two records with the same start the newer comes last, and that is the one
  // uniform_record picks.
  std::stable_sort(fr.records.begin(), fr.records.end(), [](const Record& a, const Record& b) { return a.start < b.start; });

  std::vector<Command>& cmds = fr.cmds;
  cmds.reserve(4096);
  bool ok = walk(rdram, start, cmds);
  // Viewports and projections, read only where the game's RAM holds them.
  std::vector<std::uint32_t> matrix(cmds.size(), 0);
  std::uint32_t end = 0;
  const std::uint32_t buffer_lo = base & 0x1FFFFFFFu, buffer_hi = buffer_lo + kBufferSize;
  Segments seg;
  int projection = -1;
  for (std::size_t i = 0; ok && i < cmds.size(); ++i) {
    const Command& c = cmds[i];
    seg.note(c);
    if (c.position >= buffer_lo && c.position < buffer_hi) end = std::max(end, c.position + 8);
    if (is_projection(c.w0)) {
      projection = static_cast<int>(i);
      matrix[i] = seg.resolve(c.w1);
      if (!block_in_ram(matrix[i], 64)) ok = false;
    } else if (is_viewport(c.w0)) {
      const std::uint32_t a = seg.resolve(c.w1);
      if (!block_in_ram(a, 16)) {
        ok = false;
        break;
      }
      fr.viewports.push_back({c.position, a, projection, c.depth, half(rdram, a), half(rdram, a + 2), half(rdram, a + 8),
                              half(rdram, a + 10)});
      // The next viewport needs a projection of its own; one without it cannot count as a view or
      // the overlay.
      projection = -1;
    }
  }
  if (!ok) {
    message("display list too long or too deep to follow");
    return;
  }
  const std::vector<Viewport>& vps = fr.viewports;
  if (vps.empty()) return;

  std::vector<std::size_t> views;
  int overlay = -1;
  // The first viewport serves as the full screen against which the others are measured.
  const float vx = vps[0].sx, vy = vps[0].sy;
  int smaller = 0;
  for (std::size_t i = 1; i < vps.size(); ++i) {
    const Viewport& v = vps[i];
    const bool small = v.sx < vx - 1 || v.sy < vy - 1;
    if (v.sx < vx || v.sy < vy) ++smaller;
    // A view branched over from inside a call would leave its return stacked.
    if (overlay >= 0 || v.depth != 0 || v.projection < 0 || cmds[static_cast<std::size_t>(v.projection)].depth != 0)
      continue;
    // Views are the smaller viewports, and the first full-size one after them is the overlay.
    // Full, four quarters, full gives views 1 to 4 and overlay 5.
    if (small)
      views.push_back(i);
    else if (!views.empty())
      overlay = static_cast<int>(i);
  }
  const int view_count = static_cast<int>(views.size());
  if (overlay < 0 || local_view < 0 || view_count < 2 || local_view >= view_count) {
    if (vps.size() >= 2 && smaller > 1)
      message("%d views, overlay %s; viewports:%s", view_count, overlay < 0 ? "not found" : "found",
              viewport_list(vps).c_str());
    return;
  }
  // Each view's commands run from its projection load to the next one's.
  auto first_of = [&](int k) {
    // k equal to view_count gives the overlay's start, so first_of(k + 1) also ends the last view.
    return static_cast<std::size_t>(k < view_count ? vps[views[static_cast<std::size_t>(k)]].projection
                                                   : vps[static_cast<std::size_t>(overlay)].projection);
  };
  const std::size_t local_begin = first_of(local_view), local_end = first_of(local_view + 1);

  std::vector<std::uint32_t> slots;
  // Commands that stop short of the tail leave its sixteen slots for matrices. Otherwise room
  // comes from the other views' commands, which will be branched over.
  if (end <= buffer_lo + kSlotArea) {
    for (std::uint32_t p = buffer_lo + kSlotArea; p < buffer_hi; p += 64) slots.push_back(p);
  } else {
    for (int k = 0; k < view_count; ++k) {
      if (k == local_view) continue;
      std::size_t run = 0;
      // Starts one past the view's first command, because that one becomes the branch and must not
      // be overwritten by a matrix.
      for (std::size_t i = first_of(k) + 1; i < first_of(k + 1); ++i) {
        const Command& c = cmds[i];
        // Commands inside a call are passed over, as another view may call the same list.
        if (c.depth != 0 || c.position < buffer_lo || c.position >= buffer_hi)
          run = 0;
        else if (run > 0 && c.position != cmds[i - 1].position + 8)
          run = 1;
        else
          ++run;
        // Eight adjoining commands of 8 bytes make one 64-byte slot, whose start lies 7 * 8 = 56
        // bytes before the last of them.
        if (run == 8) {
          slots.push_back(c.position - 56);
          run = 0;
        }
      }
    }
  }

  const Viewport& full = vps[0];
  const Viewport& local = vps[views[static_cast<std::size_t>(local_view)]];
  fr.full_sx = full.sx;
  fr.full_sy = full.sy;
  Mapping& m = fr.map;
  m.left = local.tx - local.sx;
  m.top = local.ty - local.sy;
  m.width = 2 * local.sx;
  m.height = 2 * local.sy;
  m.full_left = full.tx - full.sx;
  m.full_top = full.ty - full.sy;
  m.fx = full.sx / local.sx;
  m.fy = full.sy / local.sy;
  // A view of no size would map everything onto infinity.
  if (!finite_size(m.width, m.height) || !finite_size(full.sx, full.sy) || !std::isfinite(m.left) ||
      !std::isfinite(m.top) || !std::isfinite(m.full_left) || !std::isfinite(m.full_top))
    return;
  m.active = true;
  {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    g_mapping = m;
  }
  int needed = 0;
  // Counted before the first write, so a shortage leaves the whole frame alone. Repeated loads
  // count each time, which can overstate the need but not understate it.
  for (std::size_t i = local_begin; i < local_end; ++i) needed += is_projection_load(cmds[i].w0) ? 1 : 0;
  if (needed > static_cast<int>(slots.size())) {
    message("no room for the view's projections (%d needed, %d found)", needed, static_cast<int>(slots.size()));
    std::lock_guard<std::mutex> lock(g_state_mutex);
    g_mapping.active = false;
    return;
  }

  // The view's shape relative to the screen's: a quarter view gives 0.5 / 0.5 = 1, a full-width
  // half-height one 1 / 0.5 = 2.
  const double s = (local.sx / full.sx) / (local.sy / full.sy);
  std::size_t next_slot = 0;
  for (std::size_t i = local_begin; i < local_end; ++i) {
    const Command& c = cmds[i];
    const std::uint32_t o = op(c.w0);
    if (o == 0xF6) {
      if (!fr.take(c)) continue;
      if (fr.border(c))
        fr.blank(c);
      else
        fr.map_rectangle(i);
    } else if (o == 0xE4 || o == 0xE5) {
      if (fr.take(c)) fr.map_rectangle(i);
    } else if (o == 0xED) {
      if (fr.take(c)) fr.full_scissor(c);
    } else if (is_viewport(c.w0)) {
      // Points at the full screen's own viewport data, so the shared data of the local view needs
      // no change.
      if (fr.take(c)) fr.store(c, c.w0, 0x80000000u | full.address);
    } else if (is_projection_load(c.w0)) {
      if (!fr.take(c)) continue;
      double f, g;
      fr.correction(0x80000000u | matrix[i], s, f, g);
      fr.copy_projection(c, matrix[i], slots[next_slot++], f, g);
    }
  }

  if (runtime::load_u32(rdram, kMenuOpen) == 0) {
    // The highest view top below the screen's top, which is the horizontal split; 0 means there is
    // none. Tops of 0, 0, 120 and 120 give 120.
    float q = 0;
    for (std::size_t v : views) {
      const float top = vps[v].ty - vps[v].sy;
      if (top > m.full_top + 1 && (q == 0 || top < q)) q = top;
    }
    const double centre_x = m.full_left + full.sx;
    for (std::size_t i = first_of(view_count); i < cmds.size(); ++i) {
      const Command& c = cmds[i];
      if (!is_rectangle(c.w0) || !fr.take(c)) continue;
      double r[4];
      Frame::corners(c, r);
      for (double& v : r) v /= 4.0;
      const double cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
      if (q != 0 && std::fabs(cy - q) <= 12 && std::fabs(cx - centre_x) <= 48) {
        // The middle of the split (a shared timer or score) goes to the top centre.
        double p[4];
        for (int k = 0; k < 4; k += 2) {
          p[k] = 4.0 * ((r[k] - centre_x) * m.fx + centre_x);
          // The split line lands 27 pixels below the screen's top. With q = 120, fy = 2 and the
          // screen's top at 0, rows 112 to 128 become 11 to 43.
          p[k + 1] = 4.0 * ((r[k + 1] - q) * m.fy + m.full_top + 27);
        }
        fr.put_corners(i, p, m.fx, m.fy);
        continue;
      }
      for (int k = 0; k < view_count; ++k) {
        const Viewport& v = vps[views[static_cast<std::size_t>(k)]];
        const double l = v.tx - v.sx, t = v.ty - v.sy;
        // The rectangle must fit inside the view, give or take half a pixel. One that spans
        // several views fits none and stays where it was.
        if (r[0] < l - 0.5 || r[1] < t - 0.5 || r[2] > l + 2 * v.sx + 0.5 || r[3] > t + 2 * v.sy + 0.5) continue;
        if (k == local_view)
          fr.map_rectangle(i);
        else
          fr.blank(c);
        break;
      }
    }
  }

  for (int k = 0; k < view_count; ++k) {
    if (k == local_view) continue;
    const Command& c = cmds[first_of(k)];
    // A branch, not a call, so nothing is stacked. With four views and local view 2, view 0 leads
    // to 1 and 1 to 2, which is drawn, and view 3 leads to the overlay.
    fr.store(c, 0xDE010000u, 0x80000000u | cmds[first_of(k + 1)].position);
  }
}

void reset_for_tests() {
  {
    std::lock_guard<std::mutex> lock(g_record_mutex);
    g_records.clear();
  }
  {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    g_mapping = Mapping{};
  }
  // Restores the full allowance of messages, which otherwise lasts for the whole process.
  g_messages = 0;
}
}  // namespace zvk::own_view
