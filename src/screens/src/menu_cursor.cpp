/*
 * Keeps the latest menu snapshot for whoever asks, and draws a mouse pointer over the game.
 * publish_menu and latest_menu share one record guarded by a mutex and judged by its age. update
 * paints the arrow in code and builds an overlay with a single PointerImage in it, after which
 * further calls return at a flag. From then on the element places, shows and hides itself,
 * queueing its own next update each time.
 */
#include "zvk/menu_cursor.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/time.h"
#include "ui/ui_context.h"
#include "ui/ui_hooks.h"
#include "ui/ui_state.h"
#include "zvk/game/input.h"

namespace zvk::menu_cursor {
namespace {
// Snapshots less than 8 ms after the kept one's time count as the same menu; one older than 250 ms
// is no longer reported.
constexpr std::int64_t kMergeNs = 8'000'000, kFreshNs = 250'000'000;

struct Kept {
  std::mutex mutex;
  MenuSnapshot snapshot;
  std::int64_t published_at = 0;
  // The number last given out; 0 means that nothing has been published yet.
  std::uint32_t sequence = 0;
};
Kept& kept() {
  static Kept k;
  return k;
}

// Follows the mouse on every UI frame; shows only while the input layer says
// the mouse drives the game's menu.
class PointerImage : public ui::Element {
 public:
  PointerImage(ui::ResourceId id, ui::Element* parent)
      : Element(id, parent, ui::events_mask(ui::EventType::Update), "img", false) {}
  std::string_view get_type_name() override { return "MenuCursor"; }
  void process_event(const ui::Event& event) override {
    if (event.type != ui::EventType::Update) return;
    float x = 0, y = 0;
    const bool wanted = zvk::input::menu_mouse_position(x, y);
    if (wanted) {
      // The input layer gives a fraction of the screen, so 0.25 becomes 25 percent of the
      // overlay's root.
      set_left(x * 100, ui::Unit::Percent);
      set_top(y * 100, ui::Unit::Percent);
    }
    // The style is touched only when visibility changes. This needs shown to start out false, to
    // match the Display::None that update() sets.
    if (wanted != shown) {
      set_display(wanted ? ui::Display::Block : ui::Display::None);
      shown = wanted;
    }
    // Asks for the next Update event; without it the pointer would stand still after this one.
    queue_update();
  }
  bool shown = false;
};

// The overlay is made once per UI state and guarded by the UI state lock: a
// lock of its own taken around that work would sit above the state lock,
// against the UI's one order. The flag spares every later frame the lock.
ui::ContextId overlay;
std::atomic<bool> overlay_made{false};

// 2D geometry of the arrow, in shape units (4.6 pixels each).
struct Point {
  double x, y;
};
// A closed outline beginning at the tip; the loops that use it join the last point to the first.
constexpr Point kArrow[] = {{0, 0}, {0, 16}, {4, 12.5}, {7, 19}, {9.5, 18}, {6.5, 11.5}, {11.5, 11.5}};
// Two lines inside the arrow that meet at (6.5, 11.5).
constexpr Point kCrease[][2] = {{{0, 0}, {6.5, 11.5}}, {{4, 12.5}, {6.5, 11.5}}};

// Projects p onto the line and clamps t to the segment, so that beyond an end the distance is to
// that end point. For p = (3, 4) and the edge (0, 0) to (0, 16), t = 64/256 = 0.25, the nearest
// point is (0, 4) and the result is 3. A segment of no length uses t = 0.
double segment_distance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::fmax(0.0, std::fmin(1.0, t));
  const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

// Even-odd rule: each edge crossed to the right of p flips the answer. Edges whose ends lie on the
// same side of p.y fail the first test, which also keeps b.y - a.y from being zero in the
// division.
bool inside(Point p) {
  bool in = false;
  const int n = int(std::size(kArrow));
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const Point a = kArrow[i], b = kArrow[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Scrambles the bits and folds the upper half into the lower, giving a repeatable value from 0 to
// 1 inclusive.
double hash_unit(std::uint32_t h) {
  h ^= h >> 13;
  h *= 1274126177u;
  return double((h & 0xFFFFu) ^ (h >> 16)) / 65535.0;
}

std::uint8_t round_byte(double v) { return std::uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }
}  // namespace

void publish_menu(const MenuSnapshot& snapshot) {
  Kept& k = kept();
  const std::int64_t now = platform::time::monotonic_ns();
  std::lock_guard lock(k.mutex);
  // Within the window the fuller snapshot wins but keeps the old sequence number, so readers see
  // one menu. With 3 selectable entries at 0 ms and 5 at 2 ms, the 5 are kept under the same
  // number. published_at does not move, so frequent calls cannot stretch the window; a call at 9
  // ms starts a new menu.
  if (k.sequence != 0 && now - k.published_at < kMergeNs) {
    if (snapshot.selectable_count > k.snapshot.selectable_count) {
      const std::uint32_t sequence = k.snapshot.sequence;
      k.snapshot = snapshot;
      k.snapshot.sequence = sequence;
    }
    return;
  }
  k.snapshot = snapshot;
  k.snapshot.sequence = ++k.sequence;
  k.published_at = now;
}

bool latest_menu(MenuSnapshot& out) {
  Kept& k = kept();
  const std::int64_t now = platform::time::monotonic_ns();
  std::lock_guard lock(k.mutex);
  // An empty or stale snapshot gives false and leaves out as it was.
  if (k.snapshot.item_count == 0 || now - k.published_at > kFreshNs) return false;
  out = k.snapshot;
  return true;
}

std::vector<std::uint8_t> draw_pointer_picture() {
  std::vector<std::uint8_t> rgba(std::size_t(kPointerWidth) * kPointerHeight * 4, 0);
  for (int r = 0; r < kPointerHeight; ++r) {
    for (int c = 0; c < kPointerWidth; ++c) {
      double weight = 0, red = 0, green = 0, blue = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          // Each pixel is sampled at 4 x 4 points, 0.125, 0.375, 0.625 and 0.875 into it.
          // Subtracting 4 puts the tip four pixels in from the corner, and dividing by 4.6 turns
          // pixels into shape units.
          const Point p{(c + (i + 0.5) * 0.25 - 4) / 4.6, (r + (j + 0.5) * 0.25 - 4) / 4.6};
          double k = 1e9;
          for (std::size_t e = 0; e < std::size(kArrow); ++e)
            k = std::fmin(k, segment_distance(p, kArrow[e], kArrow[(e + 1) % std::size(kArrow)]));
          const bool in = inside(p);
          double crease = 1e9;
          if (in)
            for (const auto& line : kCrease) crease = std::fmin(crease, segment_distance(p, line[0], line[1]));
          double w = 0, cr = 0, cg = 0, cb = 0;
          // Tested from the line outwards: bright core, dark rim, then faint filling. A limit of
          // 0.3 units is about 1.4 pixels. The outline's bands lie on both sides of the edge,
          // while crease distances are measured only inside, so creases never stick out.
          if (k <= 0.3 || crease <= 0.17) {
            w = 1.0, cr = 110, cg = 255, cb = 96;
          } else if (k <= 0.62 || crease <= 0.47) {
            w = 0.9, cr = 6, cg = 14, cb = 4;
          } else if (in) {
            w = 0.42, cr = 8, cg = 20, cb = 6;
          }
          weight += w;
          red += w * cr;
          green += w * cg;
          blue += w * cb;
        }
      }
      const double alpha = weight / 16;
      // Leaves the pixel fully transparent and avoids dividing by a weight of zero below.
      if (alpha == 0) continue;
      // Colours are averaged by their weight, so samples that hit nothing lower the alpha but do
      // not darken the edge.
      double R = red / weight, G = green / weight, B = blue / weight;
      // Only pixels that are mostly bright line get the speckle. Half of it comes from the 2 x 2
      // block and half from the pixel itself, and it scales the colour by 0.72 to 1.
      if (G > 120) {
        const std::uint32_t hp = std::uint32_t(c / 2) * 374761393u + std::uint32_t(r / 2) * 668265263u + 1442695041u;
        const std::uint32_t hq = std::uint32_t(c) * 374761393u + std::uint32_t(r) * 668265263u - 1409577214u;
        const double f = 0.72 + 0.28 * (0.5 * hash_unit(hp) + 0.5 * hash_unit(hq));
        R *= f, G *= f, B *= f;
      }
      std::uint8_t* px = &rgba[(std::size_t(r) * kPointerWidth + c) * 4];
      px[0] = round_byte(R);
      px[1] = round_byte(G);
      px[2] = round_byte(B);
      px[3] = round_byte(std::fmin(alpha, 1.0) * 255);
    }
  }
  return rgba;
}

void update() {
  if (overlay_made.load(std::memory_order_acquire)) return;
  ui::StateLock state;
  // Checked again under the lock, since another caller may have made the overlay after the flag
  // was read.
  if (!overlay.is_none()) return;
  // Before the UI runs there is nowhere to draw: the next frame tries again.
  if (ui::ui_state == nullptr) return;
  ui::queue_image_from_rgba32("?/zvk/menu_cursor", draw_pointer_picture(), kPointerWidth, kPointerHeight);
  ui::ContextSuspension caller;
  overlay = ui::create_context();
  overlay.open();
  // The game keeps its input, and the pointer never takes the focus.
  overlay.set_captures_input(false);
  overlay.set_captures_mouse(false);
  ui::Element* root = overlay.get_root_element();
  root->set_width(100, ui::Unit::Percent);
  root->set_height(100, ui::Unit::Percent);
  PointerImage* pointer = overlay.make<PointerImage>(root);
  pointer->set_src("?/zvk/menu_cursor");
  pointer->set_position(ui::Position::Absolute);
  // 42 by 28 keeps the 96 to 64 proportions of the picture.
  pointer->set_height(42);
  pointer->set_width(28);
  // The tip lies 4 pixels in from the picture's corner: 4/64 and 4/96.
  pointer->set_translate(-6.2500005f, -4.166667f, ui::Unit::Percent);
  pointer->set_display(ui::Display::None);
  // The first update has to be queued here; after that process_event queues each next one.
  pointer->queue_update();
  overlay.close();
  ui::show_context(overlay);
  // Set last, so that whoever sees the flag also sees the finished overlay; the release pairs with
  // the acquire at the top.
  overlay_made.store(true, std::memory_order_release);
}

// The two locks are taken one after the other and never together, so no order between them arises.
void reset_for_tests() {
  Kept& k = kept();
  {
    std::lock_guard lock(k.mutex);
    k.snapshot = MenuSnapshot{};
    k.published_at = 0;
    k.sequence = 0;
  }
  ui::StateLock state;
  overlay = {};
  overlay_made.store(false, std::memory_order_release);
}
}  // namespace zvk::menu_cursor
