#pragma once
// Low-mip cache files ("native-low-mip-cache.bin") written record by record
// for the tests: each record's header, its level sizes and pitches, its
// path, then each level's bytes at the next 512-byte boundary.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "render/low_mip_cache.h"

namespace low_mip_file {

struct LevelSpec {
  std::uint32_t size, pitch;
};

struct RecordSpec {
  std::string path;
  std::uint32_t width = 16, height = 8, format = 71;
  std::vector<LevelSpec> levels = {{512, 256}, {256, 256}, {256, 256}};
  std::uint32_t magic = render::lowMipCacheMagic, version = 3;
  // Each level byte a hash of its file offset, so that a row copied to the
  // wrong place, or from a staging buffer written over, shows; otherwise
  // level k is all k + 1.
  bool patterned = false;
};

// Where each level of the record begins in the file.
inline std::vector<std::size_t> append(std::vector<std::uint8_t>& file, const RecordSpec& r) {
  auto put = [&](std::uint32_t v) {
    const std::size_t at = file.size();
    file.resize(at + 4);
    std::memcpy(&file[at], &v, 4);
  };
  for (std::uint32_t v : {r.magic, r.version, r.width, r.height, r.format, std::uint32_t(r.levels.size()),
                          std::uint32_t(r.path.size())})
    put(v);
  for (const LevelSpec& l : r.levels) put(l.size);
  for (const LevelSpec& l : r.levels) put(l.pitch);
  file.insert(file.end(), r.path.begin(), r.path.end());
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k < r.levels.size(); ++k) {
    file.resize((file.size() + 511) / 512 * 512, 0);
    offsets.push_back(file.size());
    file.resize(file.size() + r.levels[k].size, static_cast<std::uint8_t>(k + 1));
    if (r.patterned)
      for (std::size_t at = offsets.back(); at < file.size(); at++)
        file[at] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(at) * 2654435761u) >> 24);
  }
  return offsets;
}

// A level's rows as a texture holds them, each `rowBytes` long, taken from
// the file at `pitch` apart from `offset`.
inline std::vector<std::uint8_t> levelRows(const std::vector<std::uint8_t>& file, std::size_t offset,
                                           std::size_t rows, std::size_t rowBytes, std::size_t pitch) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < rows; i++)
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(offset + i * pitch),
               file.begin() + static_cast<std::ptrdiff_t>(offset + i * pitch + rowBytes));
  return out;
}

// Level k of a record of formats 28 (RGBA8), 71 (BC1) or 77 (BC3): its
// texel sides, its rows (of blocks) and their bytes.
struct LevelShape {
  std::uint32_t width, height, rows, rowBytes;
};
inline LevelShape shapeOf(const RecordSpec& r, std::uint32_t k) {
  const std::uint32_t block = r.format == 28 ? 1 : 4, bytes = r.format == 28 ? 4 : r.format == 71 ? 8 : 16;
  const std::uint32_t w = std::max(1u, r.width >> k), h = std::max(1u, r.height >> k);
  return {w, h, (h + block - 1) / block, (w + block - 1) / block * bytes};
}

// Records that a staging of 2 KiB copies in several bands each: RGBA8 rows
// that do not divide into them, BC1 and BC3 block rows over several
// levels, a level whose last row is short, a pitch of twice the least and
// a level larger than the staging.
inline std::vector<RecordSpec> bandedRecords() {
  RecordSpec rgba{"wall\\rgba.png", 64, 37, 28, {{37 * 256, 256}}};
  RecordSpec bc1{"bc1.dds", 32, 24, 71, {{5 * 256 + 64, 256}, {3 * 256, 256}, {512, 256}}};
  RecordSpec bc3{"bc3.dds", 40, 20, 77, {{4 * 512 + 160, 512}, {2 * 256 + 80, 256}}};
  std::vector<RecordSpec> records{rgba, bc1, bc3};
  for (RecordSpec& r : records) r.patterned = true;
  return records;
}

// A file handed out `piece` bytes at a time, `onRead` told how many it has
// handed out.
struct PieceReader : render::FileReader {
  const std::vector<std::uint8_t>& bytes;
  std::size_t piece, handed = 0;
  std::function<void(std::size_t)> onRead = nullptr;
  PieceReader(const std::vector<std::uint8_t>& b, std::size_t p) : bytes(b), piece(p) {}
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const std::size_t n = std::min({size, piece, bytes.size() - handed});
    std::memcpy(into, bytes.data() + handed, n);
    handed += n;
    if (onRead) onRead(handed);
    return n;
  }
};

inline std::vector<std::uint8_t> fileOf(const std::vector<RecordSpec>& records) {
  std::vector<std::uint8_t> file;
  for (const RecordSpec& r : records) append(file, r);
  return file;
}

}  // namespace low_mip_file
