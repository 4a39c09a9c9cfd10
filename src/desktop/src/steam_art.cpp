#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <jpeglib.h>

#include "platform/http.h"
#include "zvk/steam.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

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

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void jpeg_failed(j_common_ptr codec) {
  std::longjmp(reinterpret_cast<JpegFailure*>(codec->err)->back, 1);
}

// The coder writes into a small buffer that is appended to the file as it
// fills, so the picture's bytes are copied once, into a file reserved at
// the size of the raw pixels, which a JPEG of a photograph stays below.
struct JpegSink {
  jpeg_destination_mgr manager;
  std::vector<std::uint8_t>* file;
  std::uint8_t buffer[64 * 1024];
};

void sink_start(j_compress_ptr codec) {
  auto* sink = reinterpret_cast<JpegSink*>(codec->dest);
  sink->manager.next_output_byte = sink->buffer;
  sink->manager.free_in_buffer = sizeof sink->buffer;
}

boolean sink_full(j_compress_ptr codec) {
  auto* sink = reinterpret_cast<JpegSink*>(codec->dest);
  sink->file->insert(sink->file->end(), sink->buffer, sink->buffer + sizeof sink->buffer);
  sink_start(codec);
  return TRUE;
}

void sink_end(j_compress_ptr codec) {
  auto* sink = reinterpret_cast<JpegSink*>(codec->dest);
  sink->file->insert(sink->file->end(), sink->buffer, sink->buffer + (sizeof sink->buffer - sink->manager.free_in_buffer));
}

// The rows [first, first + count) of a picture, into rows of width × 3 bytes.
using Rows = std::function<void(std::int32_t first, std::int32_t count, std::uint8_t* into)>;

// Baseline JPEG at quality 92 with every channel at full resolution, as the
// pictures always were; the SIMD coder takes a fraction of the time a plain
// one does. The picture is made a band of rows at a time as the coder takes
// them, so no whole canvas is ever written and read back. Only the coder's C
// frames lie between setjmp and its longjmp.
bool encode_jpeg(std::int32_t width, std::int32_t height, const Rows& rows, std::vector<std::uint8_t>& out) {
  constexpr std::int32_t kBand = 16;
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> band(stride * kBand);
  JSAMPROW pointers[kBand];
  for (std::int32_t i = 0; i < kBand; ++i) pointers[i] = &band[static_cast<std::size_t>(i) * stride];
  out.clear();
  out.reserve(stride * static_cast<std::size_t>(height));
  auto sink = std::make_unique<JpegSink>();
  sink->manager.init_destination = sink_start;
  sink->manager.empty_output_buffer = sink_full;
  sink->manager.term_destination = sink_end;
  sink->file = &out;
  jpeg_compress_struct codec{};
  JpegFailure failure{};
  codec.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_failed;
  if (setjmp(failure.back) != 0) {
    jpeg_destroy_compress(&codec);
    return false;
  }
  jpeg_create_compress(&codec);
  codec.dest = &sink->manager;
  codec.image_width = static_cast<JDIMENSION>(width);
  codec.image_height = static_cast<JDIMENSION>(height);
  codec.input_components = 3;
  codec.in_color_space = JCS_RGB;
  jpeg_set_defaults(&codec);
  jpeg_set_quality(&codec, 92, TRUE);
  for (int c = 0; c < codec.num_components; ++c) {
    codec.comp_info[c].h_samp_factor = 1;
    codec.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&codec, TRUE);
  try {
    for (std::int32_t first = 0; first < height; first += kBand) {
      const std::int32_t count = std::min(kBand, height - first);
      rows(first, count, band.data());
      jpeg_write_scanlines(&codec, pointers, static_cast<JDIMENSION>(count));
    }
  } catch (...) {
    jpeg_destroy_compress(&codec);
    throw;
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  return true;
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
  // Each source row is blended across once into floats, and each output row
  // is then one vertical blend of two such rows: an enlargement reads the
  // same few source rows for many output rows, and the vertical pass runs in
  // vector lanes. The arithmetic is the same per byte as blending both ways
  // at every output pixel.
  const std::size_t lane = static_cast<std::size_t>(ww) * 3;
  std::vector<float> blended(lane * 2);
  float* rows[2] = {blended.data(), blended.data() + lane};
  std::int32_t held[2] = {-1, -1};
  auto blend_row = [&](std::int32_t sy, float* into) {
    const std::uint8_t* r = &source.pixels[static_cast<std::size_t>(sy) * w * 3];
    for (const Column& col : columns) {
      for (std::size_t c = 0; c < 3; ++c) {
        const float a = r[col.left + c], b = r[col.right + c];
        *into++ = a + (b - a) * col.fx;
      }
    }
  };
  auto row_of = [&](std::int32_t sy) -> const float* {
    for (int k = 0; k < 2; ++k)
      if (held[k] == sy) return rows[k];
    return nullptr;
  };
  for (std::int32_t j = 0; j < wh; ++j) {
    const std::int32_t y = oy + j;
    float sy = static_cast<float>(h) * (static_cast<float>(y) + 0.5f) / static_cast<float>(height) - 0.5f;
    if (sy < 0) sy = 0;
    const std::int32_t y0 = std::min(static_cast<std::int32_t>(sy), h - 1), y1 = std::min(y0 + 1, h - 1);
    const float fy = sy - static_cast<float>(y0);
    // Rows go down the source, so the row no longer needed is the one that
    // is neither of this output row's two.
    for (std::int32_t want : {y0, y1}) {
      if (row_of(want) != nullptr) continue;
      const int slot = held[0] == y0 || held[0] == y1 ? 1 : 0;
      blend_row(want, rows[slot]);
      held[slot] = want;
    }
    const float* top = row_of(y0);
    const float* bottom = row_of(y1);
    std::uint8_t* o = out + static_cast<std::size_t>(j) * stride;
    for (std::size_t k = 0; k < lane; ++k) o[k] = static_cast<std::uint8_t>((bottom[k] - top[k]) * fy + top[k] + 0.5f);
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

namespace {
// What one picture is made from: where everything goes and the blurred
// background at its small size. False for a source of proportions whose
// enlargement would be too big to make.
struct Plan {
  ArtLayout layout;
  Image small;
  std::int32_t width = 0, height = 0;
};

bool plan_picture(const Image& s, std::int32_t W, std::int32_t H, Plan& plan) {
  const ArtLayout l = art_layout(s.width, s.height, W, H);
  // A sliver (say 1 × 8000 for the wide banner) would be enlarged to
  // gigabytes, and the box sums' 32-bit products would wrap on the way.
  if (l.cover_width < W || l.cover_height < H ||
      static_cast<long long>(l.cover_width) * l.cover_height > kMaxPixels)
    return false;
  plan.layout = l;
  plan.small = blur(blur(box_shrink(s, l.small_width, l.small_height)));
  plan.width = W;
  plan.height = H;
  return true;
}

// The picture's rows [first, first + count): the darkened enlargement of the
// background, and over it the part of the fitted source those rows show.
void compose_rows(const Image& s, const Plan& plan, std::int32_t first, std::int32_t count, std::uint8_t* out) {
  const ArtLayout& l = plan.layout;
  const std::int32_t W = plan.width, H = plan.height;
  const std::size_t stride = static_cast<std::size_t>(W) * 3;
  resample_window(plan.small, l.cover_width, l.cover_height, (l.cover_width - W) / 2,
                  (l.cover_height - H) / 2 + first, W, count, out, stride);
  darken(out, stride * static_cast<std::size_t>(count));
  if (l.fit_width < 1 || l.fit_height < 1 || !usable(s)) return;
  const std::int32_t from = std::max(first, l.top), to = std::min(first + count, l.top + l.fit_height);
  if (from >= to) return;
  resample_window(s, l.fit_width, l.fit_height, 0, from - l.top, l.fit_width, to - from,
                  out + static_cast<std::size_t>(from - first) * stride + static_cast<std::size_t>(l.left) * 3, stride);
}
}  // namespace

Image fit_picture(const Image& s, std::int32_t W, std::int32_t H) {
  Plan plan;
  if (!plan_picture(s, W, H, plan)) return Image{};
  Image canvas{W, H, std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H * 3)};
  compose_rows(s, plan, 0, H, canvas.pixels.data());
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
    Plan plan;
    if (!plan_picture(s, picture.width, picture.height, plan)) continue;
    ArtFile file;
    file.name = std::to_string(id) + picture.suffix + ".jpg";
    const Rows rows = [&](std::int32_t first, std::int32_t count, std::uint8_t* into) {
      compose_rows(s, plan, first, count, into);
    };
    if (!encode_jpeg(picture.width, picture.height, rows, file.bytes)) continue;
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
