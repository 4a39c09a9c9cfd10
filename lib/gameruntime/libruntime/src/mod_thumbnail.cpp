#include "mod_thumbnail.h"

#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <span>

namespace runtime::mods {
namespace {

// A thumbnail is kept for the whole run; a picture larger than this is
// refused before the decoder ever sees it (a 1 MB file can hold a gigabyte
// of pixels).
constexpr std::uint32_t kMaxThumbnailSide = 1024;
// What such a picture needs at most: uncompressed 32-bit pixels, with a
// DDS header's room to spare. A file past it cannot be a picture of that
// size, whatever its header says.
constexpr std::uint64_t kMaxThumbnailBytes = std::uint64_t(kMaxThumbnailSide) * kMaxThumbnailSide * 4 + 4096;
// A DDS file may hold its smaller levels too: together they are less than a
// third of the first.
constexpr std::uint64_t kMaxDdsThumbnailBytes = std::uint64_t(kMaxThumbnailSide) * kMaxThumbnailSide * 4 / 3 * 4 + 4096;
// The mod list and the game-mode list show a thumbnail at 120 dp, the
// details panel at 100 dp, and a dp is the output's height over 1080: on a
// 2160-line (4K) output that is 240 pixels, the most any display the program
// is meant for shows. A taller output stretches it a little, which costs less
// than holding a 4 MB picture per mod for the run.
constexpr std::uint32_t kShownSide = 240;
// Text and colour-profile chunks are kept, and inflated, by the decoder;
// none of them is used, so they get little room. The image data is not
// bounded by it.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// What a picture of w x h may be held as: its 32-bit pixels, with room for
// a PNG's or a DDS header's own bytes. A file past it holds more than its
// picture (data after its end, private chunks, a padded stream) and is held
// re-encoded from its pixels, or refused when it cannot be.
std::uint64_t held_bound(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t(width) * height * 4 + 4096;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

enum class Kind { Png, Dds };

// The kind and sides its header gives: a PNG's first chunk, a DDS file's
// header.
std::optional<Kind> picture_sides(std::span<const std::uint8_t> b, std::uint32_t& width, std::uint32_t& height) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (b.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), b.begin())) {
    width = be32(&b[16]);
    height = be32(&b[20]);
    return Kind::Png;
  }
  if (b.size() >= 20 && b[0] == 'D' && b[1] == 'D' && b[2] == 'S' && b[3] == ' ') {
    height = le32(&b[12]);
    width = le32(&b[16]);
    return Kind::Dds;
  }
  return std::nullopt;
}

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Spng = std::unique_ptr<spng_ctx, SpngFree>;

// Sums of the source pixels that fall on each kept pixel. Colour is weighted
// by alpha, so that transparent pixels (whose colour is often black) do not
// darken the edges they share with opaque ones.
struct Shrink {
  std::uint32_t src_width = 0, src_height = 0, width = 0, height = 0;
  struct Sum {
    std::uint32_t r = 0, g = 0, b = 0, a = 0, n = 0;
  };
  std::vector<Sum> sums;
  std::vector<std::uint32_t> column;  // the kept column of each source column

  // A picture no larger than shown keeps its size (each kept pixel sums one).
  Shrink(std::uint32_t w, std::uint32_t h) : src_width(w), src_height(h) {
    const std::uint32_t longest = std::max(w, h), side = std::min(longest, kShownSide);
    width = std::max<std::uint32_t>(1, (w * side + longest / 2) / longest);
    height = std::max<std::uint32_t>(1, (h * side + longest / 2) / longest);
    sums.resize(std::size_t(width) * height);
    column.resize(w);
    for (std::uint32_t x = 0; x < w; ++x) column[x] = x * width / w;
  }
  // Pixels x0, x0 + dx, ... of source row y, as RGBA8 at their own columns.
  void add(std::uint32_t y, std::uint32_t x0, std::uint32_t dx, const std::uint8_t* row) {
    Sum* out = &sums[std::size_t(y * height / src_height) * width];
    for (std::uint32_t x = x0; x < src_width; x += dx) {
      const std::uint8_t* p = row + std::size_t(x) * 4;
      Sum& s = out[column[x]];
      s.r += std::uint32_t(p[0]) * p[3];
      s.g += std::uint32_t(p[1]) * p[3];
      s.b += std::uint32_t(p[2]) * p[3];
      s.a += p[3];
      s.n += 1;
    }
  }
  std::vector<std::uint8_t> pixels() const {
    std::vector<std::uint8_t> rgba(sums.size() * 4);
    for (std::size_t i = 0; i < sums.size(); ++i) {
      const Sum& s = sums[i];
      if (s.a != 0) {
        rgba[i * 4 + 0] = std::uint8_t((s.r + s.a / 2) / s.a);
        rgba[i * 4 + 1] = std::uint8_t((s.g + s.a / 2) / s.a);
        rgba[i * 4 + 2] = std::uint8_t((s.b + s.a / 2) / s.a);
      }
      rgba[i * 4 + 3] = s.n == 0 ? 0 : std::uint8_t((s.a + s.n / 2) / s.n);
    }
    return rgba;
  }
};

// Where each of Adam7's seven passes puts its pixels within a row.
constexpr std::uint32_t kPassFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

// Decodes every row, one at a time (the whole picture is never held), into
// the shrink when there is one; the reason it fails, or null.
const char* decode_rows(std::span<const std::uint8_t> png, std::uint32_t width, Shrink* shrink) {
  Spng ctx(spng_ctx_new(0));
  if (ctx == nullptr) return "no PNG decoder";
  int error = spng_set_image_limits(ctx.get(), kMaxThumbnailSide, kMaxThumbnailSide);
  if (error == 0) error = spng_set_chunk_limits(ctx.get(), kChunkBytes, kChunkBytes);
  if (error == 0) error = spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr header{};
  if (error == 0) error = spng_get_ihdr(ctx.get(), &header);
  if (error == 0 && header.width != width) return "a header the decoder reads otherwise";
  if (error == 0)
    error = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
  std::vector<std::uint8_t> row(std::size_t(width) * 4);
  while (error == 0) {
    spng_row_info info{};
    error = spng_get_row_info(ctx.get(), &info);
    if (error == 0) error = spng_decode_row(ctx.get(), row.data(), row.size());
    if (error != 0 && error != SPNG_EOI) break;
    if (shrink != nullptr) {
      // An interlaced row holds only its pass's pixels; the others are
      // whatever an earlier pass left there.
      const bool adam7 = header.interlace_method != 0 && info.pass >= 0 && info.pass < 7;
      shrink->add(info.row_num, adam7 ? kPassFirstColumn[info.pass] : 0, adam7 ? kPassColumnStep[info.pass] : 1,
                  row.data());
    }
  }
  return error == SPNG_EOI ? nullptr : spng_strerror(error);
}

// RGBA8 rows as a PNG file, or nothing.
std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  Spng ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (ctx == nullptr) return {};
  spng_ihdr header{};
  header.width = width;
  header.height = height;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int error = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Every mod's thumbnail is written at each scan of the mods folder: the
  // fastest deflate and the two cheapest filters cost a sixth of the
  // defaults' time for a file a little larger, still well under the pixels'.
  if (error == 0) error = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  if (error == 0) error = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB | SPNG_FILTER_CHOICE_UP);
  if (error == 0) error = spng_set_ihdr(ctx.get(), &header);
  if (error == 0) error = spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (error != 0) return {};
  std::size_t size = 0;
  void* file = spng_get_png_buffer(ctx.get(), &size, &error);
  if (file == nullptr) return {};
  std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(file), static_cast<const std::uint8_t*>(file) + size);
  std::free(file);
  return out;
}

void refuse(const std::string& mod_id, const char* why) {
  std::fprintf(stderr, "[ZVK] Mod %s: its thumbnail %s; none is shown\n", mod_id.c_str(), why);
}

// A DDS level no larger than this on a side is held as it is stored: at
// most four times the shown pixels' bytes.
constexpr std::uint32_t kHeldDdsSide = 2 * kShownSide;

constexpr std::uint32_t four_cc(const char* c) {
  return std::uint32_t(std::uint8_t(c[0])) | std::uint32_t(std::uint8_t(c[1])) << 8 |
         std::uint32_t(std::uint8_t(c[2])) << 16 | std::uint32_t(std::uint8_t(c[3])) << 24;
}

// How a DDS file stores its levels, as far as a thumbnail needs: 4 x 4
// blocks of block_bytes, or pixels of pixel_bits; rgba8 when its pixels are
// 8-bit R, G, B, A in that order (or B, G, R, A), which can be brought down
// here.
struct DdsLayout {
  std::size_t header = 128;
  std::uint32_t block_bytes = 0, pixel_bits = 0;
  bool rgba8 = false, bgra = false, opaque = false;
  std::uint32_t levels = 1;
  std::uint64_t level_bytes(std::uint32_t w, std::uint32_t h) const {
    w = std::max(1u, w);
    h = std::max(1u, h);
    if (block_bytes != 0) return std::uint64_t((w + 3) / 4) * ((h + 3) / 4) * block_bytes;
    return (std::uint64_t(w) * pixel_bits + 7) / 8 * h;
  }
};

std::optional<DdsLayout> dds_layout(std::span<const std::uint8_t> b) {
  if (b.size() < 128) return std::nullopt;
  DdsLayout l;
  l.levels = std::max(1u, le32(&b[28]));
  const std::uint32_t flags = le32(&b[80]), code = le32(&b[84]), bits = le32(&b[88]);
  const std::uint32_t r = le32(&b[92]), g = le32(&b[96]), bl = le32(&b[100]), a = le32(&b[104]);
  if ((flags & 0x4) != 0 && code == four_cc("DX10")) {
    if (b.size() < 148) return std::nullopt;
    l.header = 148;
    const std::uint32_t f = le32(&b[128]);
    if ((f >= 70 && f <= 72) || (f >= 79 && f <= 81)) l.block_bytes = 8;
    else if ((f >= 73 && f <= 78) || (f >= 82 && f <= 84) || (f >= 94 && f <= 99)) l.block_bytes = 16;
    else if (f >= 27 && f <= 32) l.pixel_bits = 32, l.rgba8 = f == 28 || f == 29;
    else if (f >= 87 && f <= 93) l.pixel_bits = 32, l.rgba8 = l.bgra = true, l.opaque = f == 88 || f == 92 || f == 93;
    else return std::nullopt;
    return l;
  }
  if ((flags & 0x4) != 0) {
    for (const char* c : {"DXT1", "ATI1", "BC4U", "BC4S"})
      if (code == four_cc(c)) l.block_bytes = 8;
    for (const char* c : {"DXT2", "DXT3", "DXT4", "DXT5", "ATI2", "BC5U", "BC5S"})
      if (code == four_cc(c)) l.block_bytes = 16;
    if (l.block_bytes == 0) return std::nullopt;
    return l;
  }
  // Pixels described by their masks (RGB, luminance, alpha).
  if ((flags & (0x40 | 0x20000 | 0x2)) == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return std::nullopt;
  l.pixel_bits = bits;
  if (bits == 32 && g == 0xFF00 && ((r == 0xFF && bl == 0xFF0000) || (r == 0xFF0000 && bl == 0xFF))) {
    l.rgba8 = true;
    l.bgra = r == 0xFF0000;
    l.opaque = (flags & 0x1) == 0 || a == 0;
  }
  return l;
}

// A file that ends within its first level shows nothing of it: it is said
// to be cut short, not held.
bool first_level_cut(std::span<const std::uint8_t> file, std::uint32_t width, std::uint32_t height) {
  const std::optional<DdsLayout> l = dds_layout(file);
  return l && l->header + l->level_bytes(width, height) > file.size();
}

// One level of a DDS file as a file of its own: the header of its sides
// with no further levels, then its bytes.
std::vector<std::uint8_t> dds_of_level(std::span<const std::uint8_t> file, const DdsLayout& l, std::uint64_t offset,
                                       std::uint32_t w, std::uint32_t h) {
  const std::uint64_t size = l.level_bytes(w, h);
  std::vector<std::uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(l.header));
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  std::uint32_t flags = le32(&out[8]) & ~0x20000u;  // no mip map count
  put(12, h);
  put(16, w);
  if ((flags & 0x80000) != 0) put(20, static_cast<std::uint32_t>(size));  // a linear size
  else if ((flags & 0x8) != 0) put(20, static_cast<std::uint32_t>(size / std::max(1u, h)));  // a pitch
  put(8, flags);
  put(28, 1);
  put(108, le32(&out[108]) & ~(0x400000u | 0x8u));  // neither a mip map nor complex
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
             file.begin() + static_cast<std::ptrdiff_t>(offset + size));
  return out;
}

// A DDS picture larger than shown, or a file larger than its first level:
// its largest level no more than twice the shown side is held as a file of
// its own; without one, 8-bit RGBA pixels are brought down to the shown size
// as a PNG. Anything else is refused with its line.
std::vector<std::uint8_t> fit_dds(std::span<const std::uint8_t> file, std::uint32_t width, std::uint32_t height,
                                  const std::string& mod_id) {
  const std::optional<DdsLayout> l = dds_layout(file);
  if (!l) {
    std::fprintf(stderr,
                 "[ZVK] Mod %s: its DDS thumbnail of %u x %u is larger than the %u x %u shown, in a format whose "
                 "levels cannot be read; none is shown\n",
                 mod_id.c_str(), width, height, kShownSide, kShownSide);
    return {};
  }
  std::uint64_t offset = l->header;
  // The first level the header promises and the file ends within.
  std::optional<std::uint32_t> cut;
  for (std::uint32_t level = 0; level < l->levels && level < 32; ++level) {
    const std::uint32_t w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    const std::uint64_t size = l->level_bytes(w, h);
    if (offset + size > file.size()) {
      cut = level;
      break;
    }
    if (std::max(w, h) <= kHeldDdsSide) return dds_of_level(file, *l, offset, w, h);
    offset += size;
  }
  if (l->rgba8 && l->header + l->level_bytes(width, height) <= file.size()) {
    Shrink shrink(width, height);
    std::vector<std::uint8_t> row(std::size_t(width) * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* p = file.data() + l->header + std::size_t(y) * width * 4;
      for (std::uint32_t x = 0; x < width; ++x, p += 4) {
        std::uint8_t* q = &row[std::size_t(x) * 4];
        q[0] = l->bgra ? p[2] : p[0];
        q[1] = p[1];
        q[2] = l->bgra ? p[0] : p[2];
        q[3] = l->opaque ? 255 : p[3];
      }
      shrink.add(y, 0, 1, row.data());
    }
    std::vector<std::uint8_t> out = encode_png(shrink.pixels(), shrink.width, shrink.height);
    if (out.empty()) refuse(mod_id, "cannot be made smaller");
    return out;
  }
  if (cut) {
    const std::uint32_t w = std::max(1u, width >> *cut), h = std::max(1u, height >> *cut);
    std::fprintf(stderr,
                 "[ZVK] Mod %s: its DDS thumbnail of %u x %u is cut short: its file of %zu bytes ends before the "
                 "end of its %u x %u level at byte %llu; none is shown\n",
                 mod_id.c_str(), width, height, file.size(), w, h,
                 static_cast<unsigned long long>(offset + l->level_bytes(w, h)));
    return {};
  }
  std::fprintf(stderr,
               "[ZVK] Mod %s: its DDS thumbnail of %u x %u is larger than %u x %u, with no smaller level within its "
               "file; none is shown\n",
               mod_id.c_str(), width, height, kHeldDdsSide, kHeldDdsSide);
  return {};
}

// The PNG to hold for a picture whose header was found sensible: its own
// bytes when it is no larger than shown and its file no larger than its
// pixels, else the picture encoded again from its pixels, brought down to
// the shown size with its shape kept.
std::vector<std::uint8_t> fit_png(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height,
                                  const std::string& mod_id) {
  std::optional<Shrink> shrink;
  if (width > kShownSide || height > kShownSide || png.size() > held_bound(width, height))
    shrink.emplace(width, height);
  if (const char* why = decode_rows(png, width, shrink ? &*shrink : nullptr)) {
    const std::string text = std::string("does not decode (") + why + ")";
    refuse(mod_id, text.c_str());
    return {};
  }
  if (!shrink) return png;
  png = {};
  std::vector<std::uint8_t> out = encode_png(shrink->pixels(), shrink->width, shrink->height);
  if (out.empty()) refuse(mod_id, "cannot be made smaller");
  return out;
}

}  // namespace

// Its size is looked at before it is read, and a refused one gives its
// memory back (it would be held for the run).
std::vector<std::uint8_t> read_thumbnail(ModFileHandle& files, const std::string& mod_id) {
  const bool dds = files.has_entry("thumb.dds");
  const char* name = dds ? "thumb.dds" : "thumb.png";
  const std::optional<std::uint64_t> size = files.entry_size(name);
  if (!size) return {};
  const std::uint64_t most = dds ? kMaxDdsThumbnailBytes : kMaxThumbnailBytes;
  if (*size > most) {
    std::fprintf(stderr, "[ZVK] Mod %s: its thumbnail of %llu bytes is larger than %llu; none is shown\n",
                 mod_id.c_str(), static_cast<unsigned long long>(*size), static_cast<unsigned long long>(most));
    return {};
  }
  bool found = false;
  std::vector<std::uint8_t> bytes = files.read_entry(name, found);
  if (!found) return {};
  std::uint32_t width = 0, height = 0;
  const std::optional<Kind> kind = picture_sides(bytes, width, height);
  if (!kind) {
    refuse(mod_id, "is neither a PNG nor a DDS picture");
    return {};
  }
  if (width == 0 || height == 0 || width > kMaxThumbnailSide || height > kMaxThumbnailSide) {
    std::fprintf(stderr, "[ZVK] Mod %s: its thumbnail of %u x %u is not within %u x %u; none is shown\n",
                 mod_id.c_str(), width, height, kMaxThumbnailSide, kMaxThumbnailSide);
    return {};
  }
  // A DDS picture goes to the GPU as it is stored (often block-compressed),
  // and its size is its file's: there is nothing to inflate. One larger
  // than shown, or with more in its file than one picture (its smaller
  // levels), is held by one level of it.
  // A header that promises levels other than its first (more than its
  // sides have, which the picture's decoder refuses) is held by one level
  // too, so that what is kept is what shows.
  if (*kind == Kind::Dds) {
    if (width > kShownSide || height > kShownSide || bytes.size() > held_bound(width, height) ||
        le32(&bytes[28]) > 1 || first_level_cut(bytes, width, height))
      return fit_dds(bytes, width, height, mod_id);
    return bytes;
  }
  return fit_png(std::move(bytes), width, height, mod_id);
}

}  // namespace runtime::mods
