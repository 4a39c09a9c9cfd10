// The sprite hook and the per-frame update run on game threads, one at a
// time, so the spot lists need no lock; the enabled flag and the picture
// generation cross threads (the hook, the settings' dialog) atomically.
#include "zvk/game/crosshair.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "platform/dialogs.h"
#include "platform/safe_write.h"
#include "runtime/translated.h"
#include "zvk/config/getters.h"
#include "zvk/game/neighbours.h"
#include "zvk/game/own_view.h"

namespace zvk::crosshair {
namespace {
constexpr std::uint32_t kCrosshairSprite = 751;
constexpr int kSpots = 4;
// Pixel sizes: drawn shapes are rasterized at 128 by 128, menu previews at 96 by 96, and a chosen
// picture is shrunk until its longer side is at most 256.
constexpr std::uint32_t kImageSize = 128, kPreviewSize = 96, kLongestSide = 256;
constexpr std::uint32_t kImageStyle = 8;
// Indexed by the style number. preview_html() and register_images() both loop over nine styles,
// and kImageStyle is the last index, so a new style means changing all of these and distance()
// together.
const char* const kStyleNames[9] = {"Game", "Cross", "Open", "Dot", "Open+Dot", "Ring", "Ring+Dot", "T", "Image"};
struct Colour {
  float r, g, b;
};
const Colour kColours[6] = {{0.25f, 1.0f, 0.2f}, {1.0f, 1.0f, 1.0f},  {1.0f, 0.2f, 0.15f},
                            {1.0f, 0.9f, 0.15f}, {0.2f, 0.95f, 1.0f}, {1.0f, 0.25f, 0.95f}};

// ---- the shapes: signed distances over -1..1, negative inside ----
constexpr float kRadius = 0.075f;
// Distance to the segment from a to b, less the stroke radius. Clamping t to 0..1 gives the stroke
// round ends. The two end points must differ, or the division is by zero. For (0, 0.2) and a
// segment from (-0.9, 0) to (0.9, 0), t is 0.5 and the result 0.2 - 0.075 = 0.125, so the point is
// outside.
float capsule(float x, float y, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
  return std::hypot(x - ax - t * dx, y - ay - t * dy) - kRadius;
}
float disc(float x, float y, float r) { return std::hypot(x, y) - r; }
// Strokes that leave the centre open. Rows run downward in rasterize(), so negative y is the upper
// half; the T style passes false to drop that arm.
float arms(float x, float y, bool upper) {
  float d = std::min({capsule(x, y, -0.9f, 0, -0.32f, 0), capsule(x, y, 0.32f, 0, 0.9f, 0),
                      capsule(x, y, 0, 0.32f, 0, 0.9f)});
  if (upper) d = std::min(d, capsule(x, y, 0, -0.9f, 0, -0.32f));
  return d;
}
// A band around radius 0.62: with kRadius taken off, it is filled from 0.545 to 0.695.
float ring(float x, float y) { return std::fabs(std::hypot(x, y) - 0.62f) - kRadius; }
float distance(std::uint32_t style, float x, float y) {
  switch (style) {
    case 1: return std::min(capsule(x, y, -0.9f, 0, 0.9f, 0), capsule(x, y, 0, -0.9f, 0, 0.9f));
    case 2: return arms(x, y, true);
    case 3: return disc(x, y, 0.21f);
    case 4: return std::min(arms(x, y, true), disc(x, y, 0.15f));
    case 5: return ring(x, y);
    case 6: return std::min(ring(x, y), disc(x, y, 0.15f));
    case 7: return std::min(arms(x, y, false), disc(x, y, 0.15f));
    // Far outside any shape, so style 0 or the picture style would rasterize to fully transparent
    // pixels.
    default: return 1e9f;
  }
}

void picture_icon(std::vector<std::uint8_t>& out, std::uint32_t n) {
  out.assign(4u * n * n, 0);
  const float p = 2.0f / static_cast<float>(n);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j) {
      const float x = (static_cast<float>(j) + 0.5f) * p - 1, y = (static_cast<float>(i) + 0.5f) * p - 1;
      // Scaling y by 1.25 makes the frame wider than tall: its outer edge lies at 0.86 across but
      // at 0.688 up and down. The hill peaks at x = -0.15 and flattens out at y = 0.45. Pixels in
      // none of the three parts stay transparent.
      const float d = std::max(1.25f * std::fabs(y), std::fabs(x));
      const bool frame = d > 0.72f && d < 0.86f;
      const bool hill = d <= 0.72f && y > 0.45f - 1.08f * std::max(0.5f - std::fabs(x + 0.15f), 0.0f);
      const bool sun = d <= 0.72f && (x - 0.35f) * (x - 0.35f) + (y + 0.25f) * (y + 0.25f) < 0.03f;
      if (!(frame || hill || sun)) continue;
      std::uint8_t* px = &out[4u * (i * n + j)];
      px[0] = px[1] = px[2] = 235;
      px[3] = 255;
    }
}

// A crosshair position in the game's 480 by 360 picture. The age counts the updates since the game
// last reported it.
struct Spot {
  float x, y, scale;
  int age;
};
// record_position() fills the reported list, track() merges it into the tracked list, and update()
// draws from that. The remaining fields remember which picture the overlay shows, so that
// current_image() rebuilds it just when style, colour or picture generation changes. In loaded and
// failed, 0 means no generation yet, which works because g_generation starts at 1.
struct State {
  Spot tracked[kSpots];
  int tracked_count = 0;
  Spot reported[kSpots];
  int reported_count = 0;
  bool context = false;
  std::string image;
  float aspect = 1.0f;
  std::uint32_t serial = 0;
  std::uint32_t last_style = 0, last_color = 0;
  std::uint32_t loaded = 0, failed = 0;
};
State& state() {
  static State s;
  return s;
}
std::atomic<bool> g_enabled{false};
std::atomic<std::uint32_t> g_generation{1};

// Merges the reports since the last update into the tracked spots. A report within 40 units on
// both axes refreshes a spot: with one at (240, 180), a report at (250, 190) moves it, while (290,
// 180) opens a new one. A spot that is no longer reported survives five more updates, which
// bridges short gaps without flicker.
void track() {
  State& s = state();
  // Ageing comes before matching, so that a spot hit in this update ends at age 0.
  for (int i = 0; i < s.tracked_count; ++i) ++s.tracked[i].age;
  for (int n = 0; n < s.reported_count; ++n) {
    const Spot& r = s.reported[n];
    Spot* hit = nullptr;
    for (int i = 0; i < s.tracked_count && hit == nullptr; ++i)
      if (std::fabs(s.tracked[i].x - r.x) < 40 && std::fabs(s.tracked[i].y - r.y) < 40) hit = &s.tracked[i];
    // With all four slots taken, an unmatched report is dropped; expired slots are freed further
    // down.
    if (hit == nullptr && s.tracked_count < kSpots) hit = &s.tracked[s.tracked_count++];
    if (hit != nullptr) *hit = {r.x, r.y, r.scale, 0};
  }
  int kept = 0;
  // Compacts in place. The write index never passes the read index, so no spot is overwritten
  // before it is looked at.
  for (int i = 0; i < s.tracked_count; ++i)
    if (s.tracked[i].age <= 5) s.tracked[kept++] = s.tracked[i];
  s.tracked_count = kept;
  s.reported_count = 0;
}

void hide_all(game::OverlayPort& ui) {
  for (int k = 0; k < kSpots; ++k) ui.set_shown(k, false);
}

// False when the picture to show is not there.
bool current_image(const config::CrosshairSettings& cs) {
  State& s = state();
  // Read once: if choose_image() bumps the counter during this call, the older number is stored
  // and the next call loads the new picture.
  const std::uint32_t generation = g_generation.load();
  if (cs.style == kImageStyle) {
    // A picture that failed to decode is not read again each frame; it is retried once
    // choose_image() raises the generation.
    if (generation == s.failed) return false;
    if (generation != s.loaded || s.last_style != cs.style || s.image.empty()) {
      Picture pic;
      if (!decode_picture(read_file_bytes(custom_image_path()), pic)) {
        s.failed = generation;
        // Recording the style here makes a later switch back to a drawn shape count as a change.
        s.last_style = cs.style;
        return false;
      }
      set_image(pic.rgba, pic.width, pic.height);
      s.loaded = generation;
    }
  } else if (s.last_style != cs.style || s.last_color != cs.color || s.image.empty()) {
    std::vector<std::uint8_t> px;
    rasterize(px, cs.style, cs.color, kImageSize);
    set_image(px, kImageSize, kImageSize);
  }
  s.last_style = cs.style;
  s.last_color = cs.color;
  return true;
}
}  // namespace

// Built on the first call and kept. The image names must match those that register_images()
// queues.
const std::string& preview_html() {
  static const std::string html = [] {
    std::string out;
    for (int v = 0; v < 9; ++v) {
      out += "<div style=\"display: inline-block; width: 96dp; margin: 0dp 8dp 20dp 0dp; text-align: center;\">"
             "<img src=\"?/zvk/crosshair_preview/";
      out += std::to_string(v);
      out += "\" style=\"width: 64dp; height: 64dp;\"/><br/>";
      out += kStyleNames[v];
      out += "</div>";
    }
    return out;
  }();
  return html;
}

void register_images() {
  std::vector<std::uint8_t> px;
  for (std::uint32_t v = 0; v < 9; ++v) {
    // The game's own style has no shape here, so a cross in the first colour stands for it; the
    // other drawn previews use the second colour, white. The buffer can be reused because both
    // drawing functions reset it in full.
    if (v == 0)
      rasterize(px, 1, 0, kPreviewSize);
    else if (v == kImageStyle)
      picture_icon(px, kPreviewSize);
    else
      rasterize(px, v, 1, kPreviewSize);
    game::overlay().queue_image("?/zvk/crosshair_preview/" + std::to_string(v), px, kPreviewSize, kPreviewSize);
  }
}

// Writes RGBA with straight alpha, sampling pixel centres. The distance divided by the pixel width
// p gives the coverage, which smooths the edges, and a black outline 0.07 wide at 75% opacity
// surrounds the shape. Right on an edge at n = 128, fill is 0.5 and outer is 1, so alpha is 0.5 *
// 0.75 + 0.5 = 0.875 and the colour is scaled by 0.5 / 0.875. An unknown colour index falls back
// to the first entry.
void rasterize(std::vector<std::uint8_t>& out, std::uint32_t style, std::uint32_t color, std::uint32_t n) {
  out.assign(4ull * n * n, 0);
  if (n == 0) return;
  const Colour c = color < 6 ? kColours[color] : kColours[0];
  const float p = 2.0f / static_cast<float>(n);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j) {
      const float x = (static_cast<float>(j) + 0.5f) * p - 1, y = (static_cast<float>(i) + 0.5f) * p - 1;
      const float d = distance(style, x, y);
      const float fill = std::clamp(0.5f - d / p, 0.0f, 1.0f);
      const float outer = std::clamp(0.5f - (d - 0.07f) / p, 0.0f, 1.0f);
      const float alpha = (outer - fill) * 0.75f + fill;
      const float k = alpha > 0 ? fill / alpha : 0.0f;
      std::uint8_t* px = &out[4ull * (static_cast<std::uint64_t>(i) * n + j)];
      px[0] = static_cast<std::uint8_t>(std::lround(c.r * k * 255));
      px[1] = static_cast<std::uint8_t>(std::lround(c.g * k * 255));
      px[2] = static_cast<std::uint8_t>(std::lround(c.b * k * 255));
      px[3] = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255));
    }
}

bool record_position(std::uint8_t* rdram, std::uint32_t sprite, std::uint32_t x, std::uint32_t y, std::uint32_t sp) {
  float sx = runtime::load_f32(rdram, sp + 16), sy = runtime::load_f32(rdram, sp + 20);
  // This runs for whatever sprite is passed, ahead of the crosshair test, because own_view takes
  // its data from the same hook.
  if (game::netplay().is_active()) own_view::record_view(rdram, sx, sy);
  if (sprite != kCrosshairSprite || !g_enabled.load()) return false;
  State& s = state();
  if (s.reported_count < kSpots) {
    // Scales outside 0 to 8 become 1. NaN fails both comparisons and ends up there too.
    sx = sx > 0 && sx < 8 ? sx : 1.0f;
    sy = sy > 0 && sy < 8 ? sy : 1.0f;
    // The coordinates are the signed low halves of the registers: 0xFFF6 means -10.
    const float px = static_cast<std::int16_t>(x & 0xFFFFu), py = static_cast<std::int16_t>(y & 0xFFFFu);
    s.reported[s.reported_count++] = {px + 7 * sx, py + 7 * sy, sx, 0};
  }
  // Also true when the list was full and the report was dropped.
  return true;
}

void update(bool in_match) {
  State& s = state();
  track();
  if (!in_match) s.tracked_count = 0;
  config::CrosshairSettings cs;
  config::crosshair_settings(cs);
  // record_position() tests this flag, so switching the style on takes effect with the sprites
  // drawn after this update.
  g_enabled = cs.style != 0;
  game::OverlayPort& ui = game::overlay();
  if (!s.context) {
    // The overlay is created the first time a style is chosen and then kept, even if the style
    // goes back to 0.
    if (cs.style == 0) return;
    ui.create_overlay(kSpots);
    s.context = true;
  }
  if (!ui.overlay_shown()) return;
  const bool menu = ui.input_captured();
  int w = 0, h = 0;
  ui.window_pixel_size(w, h);
  ui.open();
  // current_image() stands last because it may decode a file or rasterize; the cheaper tests keep
  // that from happening while nothing would be shown. It also changes the slots' sources, which
  // here falls between open() and close().
  if (cs.style == 0 || s.tracked_count == 0 || menu || w <= 0 || h <= 0 || !current_image(cs)) {
    hide_all(ui);
    ui.close();
    return;
  }
  Spot draw[kSpots];
  int count = 0;
  const bool netplay = game::netplay().is_active();
  for (int i = 0; i < s.tracked_count; ++i) {
    // Mapping works on a copy, so the tracked spot keeps the game coordinates that track()
    // compares with.
    Spot p = s.tracked[i];
    if (netplay && !own_view::map_point(p.x, p.y)) continue;
    draw[count++] = p;
  }
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  // Fits the 480 by 360 picture into the window and centres it. At 1920 by 1080 the scale is
  // min(4, 3) = 3 and ox is 240, so a spot at x = 240 lands on pixel 960, which is 50%.
  const float scale = std::min(fw / 480, fh / 360);
  const float ox = (fw - 480 * scale) / 2, oy = (fh - 360 * scale) / 2;
  for (int k = 0; k < kSpots; ++k) {
    if (k >= count) {
      ui.set_shown(k, false);
      continue;
    }
    // The longer side gets the full size z: an aspect of 2 gives z by z / 2, and 0.5 gives z / 2
    // by z.
    const float z = cs.size * 42 * draw[k].scale, a = s.aspect;
    ui.place(k, (draw[k].x * scale + ox) * 100 / fw, (draw[k].y * scale + oy) * 100 / fh, a >= 1 ? z : z * a,
             a >= 1 ? z / a : z, cs.opacity);
    ui.set_shown(k, true);
  }
  ui.close();
}

void set_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  State& s = state();
  // The serial gives each picture a name of its own; all slots then share that one source.
  s.image = "?/zvk/crosshair/" + std::to_string(++s.serial);
  game::overlay().queue_image(s.image, rgba, width, height);
  s.aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
  for (int k = 0; k < kSpots; ++k) game::overlay().set_source(k, s.image);
}

bool decode_picture(std::span<const std::uint8_t> bytes, Picture& out) {
  // The upper limit is there because stb_image takes the length as an int.
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return false;
  int w = 0, h = 0, channels = 0;
  stbi_uc* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (px == nullptr) return false;
  if (w <= 0 || h <= 0) {
    stbi_image_free(px);
    return false;
  }
  const std::uint64_t sw = static_cast<std::uint64_t>(w), sh = static_cast<std::uint64_t>(h);
  const std::uint64_t m = std::max(sw, sh);
  // Keeps the aspect and at least one pixel: 1000 by 500 becomes 256 by 128, and 2000 by 3 becomes
  // 256 by 1.
  const std::uint64_t dw = m > kLongestSide ? std::max<std::uint64_t>(sw * kLongestSide / m, 1) : sw;
  const std::uint64_t dh = m > kLongestSide ? std::max<std::uint64_t>(sh * kLongestSide / m, 1) : sh;
  out.width = static_cast<std::uint32_t>(dw);
  out.height = static_cast<std::uint32_t>(dh);
  out.rgba.assign(4 * dw * dh, 0);
  for (std::uint64_t r = 0; r < dh; ++r) {
    // Each output pixel averages a box of source pixels that holds at least one row and column.
    // Shrinking 1000 rows to 256, row 0 covers source rows 0 to 2 and row 1 covers 3 to 6. Without
    // shrinking, each box is a single pixel.
    const std::uint64_t r0 = sh * r / dh, r1 = std::max(sh * (r + 1) / dh, r0 + 1);
    for (std::uint64_t c = 0; c < dw; ++c) {
      const std::uint64_t c0 = sw * c / dw, c1 = std::max(sw * (c + 1) / dw, c0 + 1);
      std::uint64_t sum[3] = {}, alpha = 0;
      for (std::uint64_t y = r0; y < r1; ++y)
        for (std::uint64_t x = c0; x < c1; ++x) {
          const stbi_uc* p = px + 4 * (y * sw + x);
          // Colours are weighted by alpha so that transparent pixels don't tint the edges: opaque
          // red beside transparent green averages to pure red at alpha 128.
          for (int k = 0; k < 3; ++k) sum[k] += std::uint64_t{p[k]} * p[3];
          alpha += p[3];
        }
      const std::uint64_t count = (r1 - r0) * (c1 - c0);
      std::uint8_t* o = &out.rgba[4 * (r * dw + c)];
      for (int k = 0; k < 3; ++k) o[k] = alpha == 0 ? 0 : static_cast<std::uint8_t>((sum[k] + alpha / 2) / alpha);
      o[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
    }
  }
  stbi_image_free(px);
  return true;
}

// A file that can't be opened gives an empty result, the same as an empty file; decode_picture()
// rejects both.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path custom_image_path() { return game::overlay().app_folder() / "custom_crosshair"; }

// The picture is decoded as a test before anything is stored, and the file's original bytes are
// kept, not the shrunk pixels. The crosshair style stays as it was, hence the hint in the last
// prompt.
void choose_image() {
  const platform::dialogs::Result r = platform::dialogs::open_file();
  if (!r.chosen || r.paths.empty()) return;
  game::OverlayPort& ui = game::overlay();
  const std::vector<std::uint8_t> bytes = read_file_bytes(r.paths.front());
  Picture pic;
  if (bytes.empty() || !decode_picture(bytes, pic)) {
    ui.info_prompt("Crosshair", "That file couldn't be read as a picture. Use a PNG, JPG, BMP or TGA file.", "OK");
    return;
  }
  const std::filesystem::path file = custom_image_path();
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The old picture and its generation stay when the new one can't be kept.
  if (!platform::fs::safe_write(file, data)) {
    ui.info_prompt("Crosshair", "The picture couldn't be saved.", "OK");
    return;
  }
  // Raised after the file is in place, so that current_image() finds the new picture when it sees
  // the new number.
  ++g_generation;
  ui.info_prompt("Crosshair", "Picture saved. Set <b>Crosshair</b> to <b>Image</b> to use it.", "OK");
}

void reset_for_tests() {
  state() = State{};
  g_enabled = false;
  g_generation = 1;
}
}  // namespace zvk::crosshair
