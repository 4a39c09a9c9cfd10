#pragma once
// Low-mip cache files ("native-low-mip-cache.bin") written record by record
// for the tests: each record's header, its level sizes and pitches, its
// path, then each level's bytes at the next 512-byte boundary.
#include <cstdint>
#include <cstring>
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
};

inline void append(std::vector<std::uint8_t>& file, const RecordSpec& r) {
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
  for (std::size_t k = 0; k < r.levels.size(); ++k) {
    file.resize((file.size() + 511) / 512 * 512, 0);
    file.resize(file.size() + r.levels[k].size, static_cast<std::uint8_t>(k + 1));
  }
}

inline std::vector<std::uint8_t> fileOf(const std::vector<RecordSpec>& records) {
  std::vector<std::uint8_t> file;
  for (const RecordSpec& r : records) append(file, r);
  return file;
}

}  // namespace low_mip_file
