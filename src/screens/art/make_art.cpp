// Draws the launcher's four pictures and the program's icon: the back (a
// wide dusk over a far industrial skyline under a ringed moon, JPEG), the
// front (drifting haze and the near ground, PNG with alpha), the shade (a
// vignette that keeps the options readable), the logo, and the icon (the
// logo's first letter on a tile of the same dusk). Every picture is computed
// from fixed numbers, so running this again gives the same files.
//
// The strips scroll sideways and repeat, so both strips are periodic in x.
// They move while the whole-program check compares the window with a
// golden picture, so they hold their contrast in vertical gradients (which
// a sideways motion does not change) and keep sideways edges soft and dim.
//
// Usage: zvk-make-launcher-art OUTPUT-FOLDER [PREVIEW.png] (the preview is
// the window the launcher would show, without its film grain)
#define STB_PERLIN_IMPLEMENTATION
#include <stb/stb_perlin.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The encoder's own deflate is weak; zlib at its best level keeps the
// smooth alpha pictures small.
static unsigned char* zlib_compress(const unsigned char* data, int length, int* out_length, int) {
  uLongf size = compressBound(uLong(length));
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  if (out == nullptr || compress2(out, &size, data, uLong(length), 9) != Z_OK) {
    std::free(out);
    return nullptr;
  }
  *out_length = int(size);
  return out;
}
#define STBIW_ZLIB_COMPRESS zlib_compress
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r = 0, g = 0, b = 0;
};
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Rgb mix(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double smoothstep(double a, double b, double v) {
  const double t = clamp01((v - a) / (b - a));
  return t * t * (3 - 2 * t);
}
std::uint8_t byte_of(double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Noise with period 1 in u: each octave wraps after a power of two cells.
double periodic_fbm(double u, double v, int cells, int octaves, float seed) {
  double sum = 0, amplitude = 0.5, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    const int wrap = cells << o;
    sum += amplitude * stb_perlin_noise3(float(u * wrap), float(v * wrap), seed + float(o) * 7.31f, wrap, 0, 0);
    norm += amplitude;
    amplitude *= 0.5;
  }
  return sum / norm;  // about -1..1
}

// A skyline of blocks that exactly tiles the period: each block's left edge,
// width and height come from a fixed generator.
struct Tower {
  double left, right, top;
};
std::vector<Tower> skyline(int width, unsigned seed, double low, double high, int narrow, int wide) {
  std::vector<Tower> towers;
  std::uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / 16777216.0;
  };
  int x = 0;
  while (x < width) {
    int w = narrow + int(next() * (wide - narrow));
    if (width - x - w < narrow) w = width - x;
    const double h = low + (high - low) * std::pow(next(), 1.6);
    towers.push_back({double(x), double(x + w), h});
    x += w;
  }
  return towers;
}

// Whether (x, y) lies inside a skyline, then blurred sideways (wrapping
// round the period) so that a moving strip keeps the same picture within a
// few steps.
std::vector<float> skyline_cover(const std::vector<Tower>& towers, int W, int H, int radius) {
  std::vector<float> cover(std::size_t(W) * H, 0.0f);
  for (const Tower& t : towers)
    for (int x = int(t.left); x < int(t.right); ++x)
      for (int y = std::max(0, int(t.top * H)); y < H; ++y) cover[std::size_t(y) * W + x] = 1.0f;
  std::vector<float> row(W);
  for (int pass = 0; pass < 2; ++pass)
    for (int y = 0; y < H; ++y) {
      float* line = &cover[std::size_t(y) * W];
      double sum = 0;
      for (int k = -radius; k <= radius; ++k) sum += line[(k + W) % W];
      for (int x = 0; x < W; ++x) {
        row[x] = float(sum / (2 * radius + 1));
        sum += line[(x + radius + 1) % W] - line[(x - radius + W) % W];
      }
      std::copy(row.begin(), row.end(), line);
    }
  return cover;
}

bool write_png(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgba) {
  stbi_write_png_compression_level = 9;
  return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
}

// ---- the back: 2560 x 1080, no alpha ----
std::vector<std::uint8_t> draw_back(int W, int H) {
  std::vector<std::uint8_t> rgb(std::size_t(W) * H * 3);
  auto far = skyline(W, 7, 0.545, 0.60, 60, 190);
  // A few spires over the far blocks, the tallest things on the horizon.
  for (const Tower spire : {Tower{180, 204, 0.47}, Tower{610, 628, 0.50}, Tower{1010, 1040, 0.44},
                            Tower{1490, 1508, 0.49}, Tower{1905, 1931, 0.46}, Tower{2330, 2348, 0.51}})
    far.push_back(spire);
  const auto near = skyline(W, 23, 0.60, 0.655, 90, 260);
  const double horizon = 0.655;
  const std::vector<float> far_cover = skyline_cover(far, W, H, 10);
  const std::vector<float> near_cover = skyline_cover(near, W, H, 8);
  // The moon, its ring tilted a little off the horizontal.
  const double mx = 0.70 * W, my = 0.25 * H, mr = 0.135 * H;
  const double tilt = -0.10, ring_a = 2.05 * mr, ring_b = 0.30 * mr;
  for (int y = 0; y < H; ++y) {
    const double v = double(y) / H;
    for (int x = 0; x < W; ++x) {
      const double u = double(x) / W;
      // Sky: near black at the top, slate in the middle, a rust glow low down.
      Rgb c = mix(Rgb{4, 6, 12}, Rgb{12, 18, 32}, smoothstep(0.0, 0.55, v));
      c = c + Rgb{120, 50, 26} * std::exp(-std::pow((v - 0.63) / 0.06, 2));
      c = c + Rgb{26, 20, 34} * std::exp(-std::pow((v - 0.60) / 0.22, 2));
      // Faint nebula in the upper sky, large and slow so it barely changes
      // from pixel to pixel.
      const double n = periodic_fbm(u, v * 0.42, 4, 4, 1.5f);
      const double n2 = periodic_fbm(u, v * 0.42, 8, 3, 9.0f);
      const double upper = 1 - smoothstep(0.30, 0.62, v);
      c = c + Rgb{14, 30, 44} * (clamp01(n * 1.4 + 0.25) * upper);
      c = c + Rgb{26, 12, 34} * (clamp01(n2 * 1.6 - 0.05) * upper * 0.8);

      // The moon: lit from the low glow on its left, soft at the rim.
      const double dx = x - mx, dy = y - my;
      const double dist = std::hypot(dx, dy);
      const double rot_x = dx * std::cos(tilt) + dy * std::sin(tilt);
      const double rot_y = -dx * std::sin(tilt) + dy * std::cos(tilt);
      const double ellipse = std::hypot(rot_x / ring_a, rot_y / ring_b);
      auto ring = [&](double e) {
        const double band = std::exp(-std::pow((e - 1.0) / 0.035, 2)) + 0.55 * std::exp(-std::pow((e - 0.86) / 0.03, 2));
        return Rgb{70, 62, 58} * band * 0.55;
      };
      const bool ring_in_front = rot_y > 0;
      if (!ring_in_front) c = c + ring(ellipse);
      const double body = 1 - smoothstep(mr - 7.0, mr + 7.0, dist);
      if (body > 0) {
        const double nx = dx / mr, ny = dy / mr;
        const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
        const double light = std::max(0.0, -0.62 * nx + 0.35 * ny + 0.70 * nz);
        const double bands = 0.5 + 0.5 * std::sin(ny * 9.0 + std::sin(nx * 3.0) * 0.8);
        Rgb surface = mix(Rgb{9, 11, 18}, Rgb{88, 80, 84}, std::pow(light, 1.7));
        surface = surface * (0.86 + 0.14 * bands);
        c = mix(c, surface, body);
      }
      // A thin atmosphere round the rim.
      c = c + Rgb{22, 40, 60} * (std::exp(-std::pow((dist - mr) / 10.0, 2)) * 0.8);
      if (ring_in_front) c = c + ring(ellipse);

      // Far structures, then nearer ones, dark against the glow.
      const std::size_t at = std::size_t(y) * W + x;
      c = mix(c, mix(Rgb{34, 24, 30}, Rgb{16, 13, 19}, smoothstep(0.55, 0.7, v)), far_cover[at] * 0.9);
      c = mix(c, Rgb{10, 9, 13}, near_cover[at]);
      // The plain below, fading into ground haze.
      const double plain = smoothstep(horizon * H - 2, horizon * H + 2, y);
      c = mix(c, mix(Rgb{16, 13, 18}, Rgb{8, 9, 13}, smoothstep(horizon, 1.0, v)), plain);
      c = c + Rgb{30, 16, 12} * (std::exp(-std::pow((v - horizon) / 0.02, 2)) * 0.6);

      std::uint8_t* px = &rgb[(std::size_t(y) * W + x) * 3];
      px[0] = byte_of(c.r), px[1] = byte_of(c.g), px[2] = byte_of(c.b);
    }
  }
  return rgb;
}

// ---- the front: 2560 x 1080 with alpha ----
std::vector<std::uint8_t> draw_front(int W, int H) {
  std::vector<std::uint8_t> rgba(std::size_t(W) * H * 4);
  const Rgb haze{54, 38, 44}, ground{4, 4, 7};
  for (int y = 0; y < H; ++y) {
    const double v = double(y) / H;
    for (int x = 0; x < W; ++x) {
      const double u = double(x) / W;
      // Two haze banks drifting over the plain.
      const double bank = std::exp(-std::pow((v - 0.70) / 0.06, 2)) * clamp01(periodic_fbm(u, 0.3, 2, 3, 3.0f) + 0.55);
      const double low = std::exp(-std::pow((v - 0.86) / 0.08, 2)) * clamp01(periodic_fbm(u, 0.7, 4, 2, 5.0f) + 0.6);
      double fog = clamp01(0.46 * bank + 0.34 * low);
      // The near ground: a gentle ridge with shallow slopes.
      const double ridge = 0.84 + 0.035 * periodic_fbm(u, 0.1, 2, 3, 11.0f) + 0.015 * std::sin(2 * kPi * 3 * u);
      const double cover = smoothstep(ridge * H - 2.5, ridge * H + 2.5, y);
      Rgb c = haze;
      double a = fog;
      if (cover > 0) {
        // Over the ground the colour turns dark; the alpha goes to one.
        a = fog + (1 - fog) * cover;
        c = mix(haze, ground, cover / std::max(a, 1e-6));
      }
      // Fog levels quantised to whole steps of the alpha byte compress well.
      std::uint8_t* px = &rgba[(std::size_t(y) * W + x) * 4];
      const std::uint8_t alpha = byte_of(a * 255);
      if (alpha == 0) c = haze;
      px[0] = byte_of(c.r), px[1] = byte_of(c.g), px[2] = byte_of(c.b), px[3] = alpha;
    }
  }
  return rgba;
}

// ---- the shade: 320 x 180, stretched over the page ----
std::vector<std::uint8_t> draw_shade(int W, int H) {
  std::vector<std::uint8_t> rgba(std::size_t(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double u = (x + 0.5) / W, v = (y + 0.5) / H;
      const double ex = (u - 0.5) * 2, ey = (v - 0.45) * 2;
      const double vignette = smoothstep(0.55, 1.55, std::hypot(ex * 0.9, ey * 1.1));
      // A darker column behind the options in the lower middle.
      const double column = std::exp(-std::pow(ex / 0.55, 2)) * smoothstep(0.38, 0.62, v) * 0.35;
      const double bottom = smoothstep(0.72, 1.0, v) * 0.45;
      const double a = clamp01(vignette * 0.85 + column + bottom);
      std::uint8_t* px = &rgba[(std::size_t(y) * W + x) * 4];
      px[0] = 2, px[1] = 3, px[2] = 6, px[3] = byte_of(a * 255);
    }
  return rgba;
}

// ---- the logo: 913 x 528 ----
struct Segment {
  double ax, ay, bx, by;
};
using Glyph = std::vector<std::array<double, 2>>;  // a polyline; NaN breaks it

// Angular letters on a 0.72 x 1 cell, y downwards.
std::vector<Glyph> glyph(char letter) {
  const double w = 0.72, c = 0.14;
  switch (letter) {
    case 'K': return {{{0, 0}, {0, 1}}, {{w, 0}, {0.12, 0.52}, {w, 1}}};
    case 'O': return {{{c, 0}, {w, 0}, {w, 1 - c}, {w - c, 1}, {0, 1}, {0, c}, {c, 0}}};
    case 'R': return {{{0, 1}, {0, 0}, {w - c, 0}, {w, c}, {w, 0.40}, {w - c, 0.52}, {0, 0.52}}, {{0.34, 0.52}, {w, 1}}};
    case 'V': return {{{0, 0}, {w / 2, 1}, {w, 0}}};
    case 'A': return {{{0, 1}, {0, c + 0.1}, {c + 0.1, 0}, {w, 0}, {w, 1}}, {{0, 0.56}, {w, 0.56}}};
    case 'N': return {{{0, 1}, {0, 0}, {w, 1}, {w, 0}}};
    case 'E': return {{{w, 0}, {0, 0}, {0, 1}, {w, 1}}, {{0, 0.5}, {w * 0.78, 0.5}}};
    case 'S':
      return {{{w, 0}, {c, 0}, {0, c}, {0, 0.38}, {c, 0.5}, {w - c, 0.5}, {w, 0.62}, {w, 1 - c}, {w - c, 1}, {0, 1}}};
    case 'L': return {{{0, 0}, {0, 1}, {w, 1}}};
    default: return {};
  }
}

// The segments of a word: letters `height` pixels high, their strokes'
// centre lines, starting at (x0, y0) with `gap` cells between letters.
std::vector<Segment> word(const char* text, double x0, double y0, double height, double gap) {
  std::vector<Segment> out;
  double x = x0;
  for (const char* p = text; *p; ++p) {
    for (const Glyph& line : glyph(*p))
      for (std::size_t i = 1; i < line.size(); ++i)
        out.push_back({x + line[i - 1][0] * height, y0 + line[i - 1][1] * height, x + line[i][0] * height,
                       y0 + line[i][1] * height});
    x += (0.72 + gap) * height;
  }
  return out;
}
double word_width(const char* text, double height, double gap) {
  const double n = double(std::strlen(text));
  return (n * 0.72 + (n - 1) * gap) * height;
}

double segment_distance(const Segment& s, double x, double y) {
  const double dx = s.bx - s.ax, dy = s.by - s.ay;
  const double t = std::clamp(((x - s.ax) * dx + (y - s.ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - s.ax - t * dx, y - s.ay - t * dy);
}
double distance_to(const std::vector<Segment>& segments, double x, double y) {
  double d = 1e9;
  for (const Segment& s : segments) d = std::min(d, segment_distance(s, x, y));
  return d;
}

// Brushed steel from the top of a stroke (0) to its foot (1): light above,
// a cold edge below the middle.
Rgb steel_at(double ty) {
  const Rgb steel = mix(Rgb{236, 240, 246}, Rgb{120, 132, 150}, smoothstep(0.0, 0.62, ty));
  return mix(steel, Rgb{170, 188, 210}, smoothstep(0.62, 0.66, ty) * (1 - smoothstep(0.66, 1.0, ty)));
}

// One pixel painted from the back forwards, colour not premultiplied.
struct Paint {
  Rgb c;
  double a = 0;
  void over(Rgb colour, double alpha) {
    const double out = alpha + a * (1 - alpha);
    if (out > 0) c = (colour * alpha + c * (a * (1 - alpha))) * (1 / out);
    a = out;
  }
  void store(std::uint8_t* p) const {
    const std::uint8_t alpha = byte_of(a * 255);
    p[0] = byte_of(c.r), p[1] = byte_of(c.g), p[2] = byte_of(c.b), p[3] = alpha;
    if (alpha == 0) p[0] = p[1] = p[2] = 0;
  }
};

std::vector<std::uint8_t> draw_logo(int W, int H) {
  std::vector<std::uint8_t> rgba(std::size_t(W) * H * 4);
  // Title and subtitle, centred; the strokes are capsules of these radii.
  const double title_h = 130, title_gap = 0.22, title_r = 12;
  const double sub_h = 44, sub_gap = 0.62, sub_r = 5.0;
  const double title_y = 150, sub_y = 345;
  const auto title = word("KORVANE", (W - word_width("KORVANE", title_h, title_gap)) / 2, title_y, title_h, title_gap);
  const double sub_w = word_width("SKARNEL", sub_h, sub_gap);
  const auto sub = word("SKARNEL", (W - sub_w) / 2, sub_y, sub_h, sub_gap);
  // Rules either side of the subtitle and a thin bar under the title.
  std::vector<Segment> rules = {{60, sub_y + sub_h / 2, (W - sub_w) / 2 - 40, sub_y + sub_h / 2},
                                {(W + sub_w) / 2 + 40, sub_y + sub_h / 2, W - 60.0, sub_y + sub_h / 2},
                                {170, 318, W - 170.0, 318}};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double dt = distance_to(title, px, py) - title_r;
      const double ds = distance_to(sub, px, py) - sub_r;
      const double dr = distance_to(rules, px, py) - 1.6;
      // Title: brushed steel, light at the top, a cold edge below the middle.
      const Rgb steel = steel_at(clamp01((py - title_y + title_r) / (title_h + 2 * title_r)));
      const double title_fill = clamp01(0.5 - dt);
      const double title_line = clamp01(0.5 - (dt - 3.5));  // a dark outline 3.5 px wide
      const double sub_fill = clamp01(0.5 - ds), rule_fill = clamp01(0.5 - dr);
      // An ember glow behind everything.
      const double glow_d = std::min({dt, ds + 4, dr + 6});
      // It fades out well inside the picture's edges, which must not show.
      const double edge = smoothstep(0, 60, std::min({px, W - px, py, H - py}));
      const double glow = 0.5 * std::exp(-std::max(glow_d, 0.0) / 11.0) * edge;
      Paint paint{Rgb{255, 110, 40}, glow * 0.8};
      paint.over(Rgb{255, 138, 52}, rule_fill * 0.9);
      paint.over(Rgb{6, 8, 14}, title_line * 0.92);
      paint.over(steel, title_fill);
      paint.over(Rgb{255, 160, 70}, sub_fill);
      paint.store(&rgba[(std::size_t(y) * W + x) * 4]);
    }
  return rgba;
}

// ---- the program icon: 256 x 256 ----
// The logo's first letter in its steel and ember on a rounded tile of the
// launcher's dusk, so that it still reads at the 16-pixel size a task bar
// scales it to.
std::vector<std::uint8_t> draw_icon(int S) {
  std::vector<std::uint8_t> rgba(std::size_t(S) * S * 4);
  const double radius = 0.19 * S, inset = 0.03 * S;
  const double letter_h = 0.56 * S, letter_r = 0.055 * S;
  const double letter_x = (S - 0.72 * letter_h) / 2, letter_y = (S - letter_h) / 2;
  const auto letter = word("K", letter_x, letter_y, letter_h, 0);
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // Distance outside the rounded tile (negative inside).
      const double qx = std::max(std::abs(px - S / 2.0) - (S / 2.0 - inset - radius), 0.0);
      const double qy = std::max(std::abs(py - S / 2.0) - (S / 2.0 - inset - radius), 0.0);
      const double tile = std::hypot(qx, qy) - radius;
      const double v = py / S;
      Rgb dusk = mix(Rgb{14, 18, 38}, Rgb{58, 36, 60}, smoothstep(0.0, 0.7, v));
      dusk = mix(dusk, Rgb{196, 92, 44}, smoothstep(0.62, 1.0, v));
      Paint paint{dusk, clamp01(0.5 - tile)};
      const double d = distance_to(letter, px, py) - letter_r;
      paint.over(Rgb{255, 110, 40}, 0.55 * std::exp(-std::max(d, 0.0) / 9.0) * clamp01(0.5 - tile));
      paint.over(Rgb{6, 8, 14}, clamp01(0.5 - (d - 0.028 * S)) * 0.92);
      paint.over(steel_at(clamp01((py - letter_y + letter_r) / (letter_h + 2 * letter_r))), clamp01(0.5 - d));
      paint.store(&rgba[(std::size_t(y) * S + x) * 4]);
    }
  return rgba;
}

// The largest change a sideways move of `shift` displayed pixels makes in
// the displayed picture (the picture fills 720 rows), ignoring the
// 1-in-10,000 worst pixels.
int motion_steps(const std::vector<std::uint8_t>& px, int W, int H, int channels, double shift, bool alpha) {
  const double scale = double(H) / 720.0;
  const int step = std::max(1, int(std::lround(shift * scale)));
  std::vector<int> diffs;
  diffs.reserve(std::size_t(W) * H / 4);
  for (int y = 0; y < H; y += 2)
    for (int x = 0; x < W; x += 2) {
      const std::uint8_t* a = &px[(std::size_t(y) * W + x) * channels];
      const std::uint8_t* b = &px[(std::size_t(y) * W + (x + step) % W) * channels];
      int d = 0;
      for (int k = 0; k < 3; ++k) {
        const double va = alpha ? a[k] * a[3] / 255.0 : a[k], vb = alpha ? b[k] * b[3] / 255.0 : b[k];
        d = std::max(d, int(std::lround(std::fabs(va - vb))));
      }
      if (alpha) d = std::max(d, int(std::lround(std::abs(a[3] - b[3]) * 0.15)));  // over a dark back
      diffs.push_back(d);
    }
  std::sort(diffs.begin(), diffs.end());
  return diffs[diffs.size() - 1 - diffs.size() / 10000];
}
// The pictures stacked as the launcher shows them in a 1280 x 720 window
// (without the film grain), sampled bilinearly, for a look before the
// program is built.
std::vector<std::uint8_t> preview(const std::vector<std::uint8_t>& back, const std::vector<std::uint8_t>& front,
                                  const std::vector<std::uint8_t>& shade, const std::vector<std::uint8_t>& logo) {
  constexpr int PW = 1280, PH = 720;
  auto sample = [](const std::vector<std::uint8_t>& px, int w, int h, int channels, double x, double y, double* out) {
    x = std::clamp(x - 0.5, 0.0, w - 1.0), y = std::clamp(y - 0.5, 0.0, h - 1.0);
    const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    for (int k = 0; k < channels; ++k) {
      auto at = [&](int xx, int yy) { return double(px[(std::size_t(yy) * w + xx) * channels + k]); };
      out[k] = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    }
  };
  std::vector<std::uint8_t> out(std::size_t(PW) * PH * 4);
  const double strip = 1080.0 / PH;
  const double logo_h = 0.26 * PH, logo_w = logo_h * 913 / 528;
  const double logo_x = PW / 2.0 - logo_w / 2, logo_y = 0.19 * PH - logo_h / 2;
  for (int y = 0; y < PH; ++y)
    for (int x = 0; x < PW; ++x) {
      double c[4], l[4];
      sample(back, 2560, 1080, 3, (x + 0.5) * strip, (y + 0.5) * strip, c);
      auto over = [&c](const double* layer) {
        const double a = layer[3] / 255;
        for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - a) + layer[k] * a;
      };
      sample(front, 2560, 1080, 4, (x + 0.5) * strip, (y + 0.5) * strip, l);
      over(l);
      sample(shade, 320, 180, 4, (x + 0.5) * 320 / PW, (y + 0.5) * 180 / PH, l);
      over(l);
      const double lines[4] = {0, 0, 0, y % 3 == 2 ? 82.0 : 12.0};
      over(lines);
      if (x >= logo_x && x < logo_x + logo_w && y >= logo_y && y < logo_y + logo_h) {
        sample(logo, 913, 528, 4, (x - logo_x) * 528 / logo_h, (y - logo_y) * 528 / logo_h, l);
        over(l);
      }
      std::uint8_t* p = &out[(std::size_t(y) * PW + x) * 4];
      p[0] = byte_of(c[0]), p[1] = byte_of(c[1]), p[2] = byte_of(c[2]), p[3] = 255;
    }
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER [PREVIEW.png]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const std::vector<std::uint8_t> back = draw_back(2560, 1080);
  const std::vector<std::uint8_t> front = draw_front(2560, 1080);
  std::printf("back: %d steps per 2 px, front: %d steps per 6 px\n", motion_steps(back, 2560, 1080, 3, 2, false),
              motion_steps(front, 2560, 1080, 4, 6, true));
  bool ok = stbi_write_jpg((out + "/launcher_back.jpg").c_str(), 2560, 1080, 3, back.data(), 88) != 0;
  ok = write_png(out + "/launcher_front.png", 2560, 1080, front) && ok;
  const std::vector<std::uint8_t> shade = draw_shade(320, 180), logo = draw_logo(913, 528);
  ok = write_png(out + "/launcher_shade.png", 320, 180, shade) && ok;
  ok = write_png(out + "/launcher_logo.png", 913, 528, logo) && ok;
  ok = write_png(out + "/program_icon.png", 256, 256, draw_icon(256)) && ok;
  if (argc == 3) ok = write_png(argv[2], 1280, 720, preview(back, front, shade, logo)) && ok;
  if (!ok) std::fprintf(stderr, "a picture could not be written in %s\n", out.c_str());
  return ok ? 0 : 1;
}
