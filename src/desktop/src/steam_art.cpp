#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/http.h"
#include "zvk/steam.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace zvk::steam {
namespace {
constexpr const char* kSourcePaths[2] = {"/grid/91c44589f4ae17e42f4b16cc9553a46c.jpg",
                                         "/grid/6b673055b5adeab3ef2168feb480e84f.png"};
struct Picture {
  const char* suffix;
  int source;
  std::int32_t width, height;
};
constexpr Picture kPictures[3] = {{"p", 0, 600, 900}, {"", 1, 920, 430}, {"_hero", 1, 1920, 620}};
// Sources beyond these would drive the 32-bit sizes below past their range.
constexpr int kMaxSide = 8192;
constexpr long long kMaxPixels = 64ll * 1024 * 1024;
constexpr float kMaxCoverSide = 1 << 24;

Image box_shrink(const Image& s, std::int32_t sw, std::int32_t sh) {
  Image out{sw, sh, std::vector<std::uint8_t>(static_cast<std::size_t>(sw) * sh * 3)};
  const std::int32_t w = s.width, h = s.height;
  for (std::int32_t j = 0; j < sh; ++j) {
    std::int32_t y0 = (j * h) / sh, y1 = ((j + 1) * h) / sh;
    if (y1 < y0 + 1) y1 = y0 + 1;
    for (std::int32_t i = 0; i < sw; ++i) {
      std::int32_t x0 = (i * w) / sw, x1 = ((i + 1) * w) / sw;
      if (x1 < x0 + 1) x1 = x0 + 1;
      for (int c = 0; c < 3; ++c) {
        std::int32_t sum = 0;
        for (std::int32_t y = y0; y < y1; ++y)
          for (std::int32_t x = x0; x < x1; ++x) sum += s.pixels[(static_cast<std::size_t>(y) * w + x) * 3 + c];
        out.pixels[(static_cast<std::size_t>(j) * sw + i) * 3 + c] =
            static_cast<std::uint8_t>(sum / ((x1 - x0) * (y1 - y0)));
      }
    }
  }
  return out;
}

Image blur(const Image& s) {
  Image out{s.width, s.height, std::vector<std::uint8_t>(s.pixels.size())};
  for (std::int32_t y = 0; y < s.height; ++y)
    for (std::int32_t x = 0; x < s.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0, count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            std::int32_t xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= s.width || yy >= s.height) continue;
            sum += s.pixels[(static_cast<std::size_t>(yy) * s.width + xx) * 3 + c];
            ++count;
          }
        out.pixels[(static_cast<std::size_t>(y) * s.width + x) * 3 + c] = static_cast<std::uint8_t>(sum / count);
      }
  return out;
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  // The encoder hands over its entropy-coded bytes one at a time.
  if (size == 1) {
    out->push_back(*static_cast<std::uint8_t*>(data));
    return;
  }
  out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}
}  // namespace

void darken(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((bytes[i] * 26216u) >> 16);
}

namespace {
// Samples the bilinear resampling of `source` to width × height over the
// window of ww × wh whose top left corner is (ox, oy), into rows `stride`
// bytes apart. The pictures need only the part of the enlarged background
// that shows, and the fitted source lands straight in the canvas.
void resample_window(const Image& source, std::int32_t width, std::int32_t height, std::int32_t ox,
                     std::int32_t oy, std::int32_t ww, std::int32_t wh, std::uint8_t* out, std::size_t stride) {
  const std::int32_t w = source.width, h = source.height;
  struct Column {
    std::size_t left, right;  // byte offsets of the two source pixels in a row
    float fx;
  };
  std::vector<Column> columns(static_cast<std::size_t>(ww));
  for (std::int32_t i = 0; i < ww; ++i) {
    const std::int32_t x = ox + i;
    float sx = static_cast<float>(w) * (static_cast<float>(x) + 0.5f) / static_cast<float>(width) - 0.5f;
    if (sx < 0) sx = 0;
    const std::int32_t x0 = std::min(static_cast<std::int32_t>(sx), w - 1), x1 = std::min(x0 + 1, w - 1);
    columns[static_cast<std::size_t>(i)] = {static_cast<std::size_t>(x0) * 3, static_cast<std::size_t>(x1) * 3,
                                            sx - static_cast<float>(x0)};
  }
  for (std::int32_t j = 0; j < wh; ++j) {
    const std::int32_t y = oy + j;
    float sy = static_cast<float>(h) * (static_cast<float>(y) + 0.5f) / static_cast<float>(height) - 0.5f;
    if (sy < 0) sy = 0;
    const std::int32_t y0 = std::min(static_cast<std::int32_t>(sy), h - 1), y1 = std::min(y0 + 1, h - 1);
    const float fy = sy - static_cast<float>(y0);
    const std::uint8_t* r0 = &source.pixels[static_cast<std::size_t>(y0) * w * 3];
    const std::uint8_t* r1 = &source.pixels[static_cast<std::size_t>(y1) * w * 3];
    std::uint8_t* o = out + static_cast<std::size_t>(j) * stride;
    for (const Column& col : columns) {
      for (std::size_t c = 0; c < 3; ++c) {
        const float a = r0[col.left + c], b = r0[col.right + c], d = r1[col.left + c], e = r1[col.right + c];
        const float top = a + (b - a) * col.fx;
        const float bottom = d + (e - d) * col.fx;
        *o++ = static_cast<std::uint8_t>((bottom - top) * fy + top + 0.5f);
      }
    }
  }
}

bool usable(const Image& s) {
  return s.width >= 1 && s.height >= 1 && s.pixels.size() >= static_cast<std::size_t>(s.width) * s.height * 3;
}
}  // namespace

Image resize_rgb(const Image& source, std::int32_t width, std::int32_t height) {
  Image out{width, height, {}};
  if (width < 1 || height < 1) return out;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 3, 0);
  if (usable(source))
    resample_window(source, width, height, 0, 0, width, height, out.pixels.data(), static_cast<std::size_t>(width) * 3);
  return out;
}

ArtLayout art_layout(std::int32_t w, std::int32_t h, std::int32_t W, std::int32_t H) {
  ArtLayout l;
  const float sx = static_cast<float>(W) / static_cast<float>(w);
  const float sy = static_cast<float>(H) / static_cast<float>(h);
  const float cover = std::max(sx, sy), fit = std::min(sx, sy);
  const float cw = static_cast<float>(w) * cover + 0.5f, ch = static_cast<float>(h) * cover + 0.5f;
  if (!(cw < kMaxCoverSide && ch < kMaxCoverSide)) return l;
  l.cover_width = static_cast<std::int32_t>(cw);
  l.cover_height = static_cast<std::int32_t>(ch);
  l.small_width = l.cover_width / 24 < 2 ? 1 : l.cover_width / 24;
  l.small_height = l.cover_height / 24 < 2 ? 1 : l.cover_height / 24;
  l.fit_width = static_cast<std::int32_t>(static_cast<float>(w) * fit + 0.5f);
  l.fit_height = static_cast<std::int32_t>(static_cast<float>(h) * fit + 0.5f);
  l.left = (W - l.fit_width) / 2;
  l.top = (H - l.fit_height) / 2;
  return l;
}

Image fit_picture(const Image& s, std::int32_t W, std::int32_t H) {
  const ArtLayout l = art_layout(s.width, s.height, W, H);
  // A sliver (say 1 × 8000 for the wide banner) would be enlarged to
  // gigabytes, and the box sums' 32-bit products would wrap on the way.
  if (l.cover_width < W || l.cover_height < H ||
      static_cast<long long>(l.cover_width) * l.cover_height > kMaxPixels)
    return Image{};
  Image canvas{W, H, std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H * 3)};
  const std::size_t stride = static_cast<std::size_t>(W) * 3;
  const Image small = blur(blur(box_shrink(s, l.small_width, l.small_height)));
  resample_window(small, l.cover_width, l.cover_height, (l.cover_width - W) / 2, (l.cover_height - H) / 2, W, H,
                  canvas.pixels.data(), stride);
  darken(canvas.pixels.data(), canvas.pixels.size());
  if (l.fit_width >= 1 && l.fit_height >= 1 && usable(s))
    resample_window(s, l.fit_width, l.fit_height, 0, 0, l.fit_width, l.fit_height,
                    &canvas.pixels[static_cast<std::size_t>(l.top) * stride + static_cast<std::size_t>(l.left) * 3],
                    stride);
  return canvas;
}

Image decode_source(const std::string& bytes) {
  Image image;
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return image;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &w, &h, &channels)) return image;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || static_cast<long long>(w) * h > kMaxPixels) return image;
  stbi_uc* pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 3);
  if (pixels == nullptr) return image;
  image.width = w;
  image.height = h;
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 3);
  stbi_image_free(pixels);
  return image;
}

std::vector<ArtFile> make_artwork_from(std::uint32_t id, const Image& source0, const Image& source1) {
  const Image* sources[2] = {&source0, &source1};
  std::vector<ArtFile> files;
  for (const Picture& picture : kPictures) {
    const Image& s = *sources[picture.source];
    if (s.pixels.empty() || s.width < 1 || s.height < 1) continue;
    Image canvas = fit_picture(s, picture.width, picture.height);
    if (canvas.pixels.empty()) continue;
    ArtFile file;
    file.name = std::to_string(id) + picture.suffix + ".jpg";
    file.bytes.reserve(canvas.pixels.size() / 2);
    if (!stbi_write_jpg_to_func(append_bytes, &file.bytes, canvas.width, canvas.height, 3, canvas.pixels.data(), 92))
      continue;
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<ArtFile> make_artwork(std::uint32_t id) {
  Image sources[2];
  const char* host = std::getenv("KORVANE_STEAM_ART");
  if (host != nullptr && host[0] != '\0') {
    for (int i = 0; i < 2; ++i) {
      // Into memory, whole or not at all: nothing lands in a shared folder.
      platform::http::Response r =
          platform::http::get(std::string(host) + kSourcePaths[i], std::chrono::seconds(30), 64u << 20);
      if (r.ok && r.body.size() <= (64u << 20)) sources[i] = decode_source(r.body);
    }
  }
  return make_artwork_from(id, sources[0], sources[1]);
}
}  // namespace zvk::steam
