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
  out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}
}  // namespace

void darken(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((bytes[i] * 26216u) >> 16);
}

Image resize_rgb(const Image& source, std::int32_t width, std::int32_t height) {
  Image out{width, height, {}};
  if (width < 1 || height < 1) return out;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 3, 0);
  const std::int32_t w = source.width, h = source.height;
  if (w < 1 || h < 1 || source.pixels.size() < static_cast<std::size_t>(w) * h * 3) return out;
  auto p = [&](std::int32_t x, std::int32_t y, int c) {
    return static_cast<float>(source.pixels[(static_cast<std::size_t>(y) * w + x) * 3 + c]);
  };
  for (std::int32_t y = 0; y < height; ++y) {
    float sy = static_cast<float>(h) * (static_cast<float>(y) + 0.5f) / static_cast<float>(height) - 0.5f;
    if (sy < 0) sy = 0;
    std::int32_t y0 = std::min(static_cast<std::int32_t>(sy), h - 1), y1 = std::min(y0 + 1, h - 1);
    float fy = sy - static_cast<float>(y0);
    for (std::int32_t x = 0; x < width; ++x) {
      float sx = static_cast<float>(w) * (static_cast<float>(x) + 0.5f) / static_cast<float>(width) - 0.5f;
      if (sx < 0) sx = 0;
      std::int32_t x0 = std::min(static_cast<std::int32_t>(sx), w - 1), x1 = std::min(x0 + 1, w - 1);
      float fx = sx - static_cast<float>(x0);
      for (int c = 0; c < 3; ++c) {
        float top = p(x0, y0, c) + (p(x1, y0, c) - p(x0, y0, c)) * fx;
        float bottom = p(x0, y1, c) + (p(x1, y1, c) - p(x0, y1, c)) * fx;
        out.pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>((bottom - top) * fy + top + 0.5f);
      }
    }
  }
  return out;
}

Image fit_picture(const Image& s, std::int32_t W, std::int32_t H) {
  const float sx = static_cast<float>(W) / static_cast<float>(s.width);
  const float sy = static_cast<float>(H) / static_cast<float>(s.height);
  const float cover = std::max(sx, sy), fit = std::min(sx, sy);
  const auto cw = static_cast<std::int32_t>(static_cast<float>(s.width) * cover + 0.5f);
  const auto ch = static_cast<std::int32_t>(static_cast<float>(s.height) * cover + 0.5f);
  std::int32_t sw = cw / 24, sh = ch / 24;
  if (sw < 2) sw = 1;
  if (sh < 2) sh = 1;
  Image back = resize_rgb(blur(blur(box_shrink(s, sw, sh))), cw, ch);
  Image canvas{W, H, std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H * 3)};
  const std::int32_t ox = (cw - W) / 2, oy = (ch - H) / 2;
  for (std::int32_t y = 0; y < H; ++y)
    std::memcpy(&canvas.pixels[static_cast<std::size_t>(y) * W * 3],
                &back.pixels[(static_cast<std::size_t>(y + oy) * cw + ox) * 3], static_cast<std::size_t>(W) * 3);
  darken(canvas.pixels.data(), canvas.pixels.size());
  Image front = resize_rgb(s, static_cast<std::int32_t>(static_cast<float>(s.width) * fit + 0.5f),
                           static_cast<std::int32_t>(static_cast<float>(s.height) * fit + 0.5f));
  if (front.width >= 1 && front.height >= 1) {
    const std::int32_t left = (W - front.width) / 2, top = (H - front.height) / 2;
    for (std::int32_t y = 0; y < front.height; ++y)
      std::memcpy(&canvas.pixels[(static_cast<std::size_t>(y + top) * W + left) * 3],
                  &front.pixels[static_cast<std::size_t>(y) * front.width * 3],
                  static_cast<std::size_t>(front.width) * 3);
  }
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
    ArtFile file;
    file.name = std::to_string(id) + picture.suffix + ".jpg";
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
