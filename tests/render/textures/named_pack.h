#pragma once
// The shape of pack the filter tests and benchmarks share: a catch-all on
// "hud", which three quarters of the paths hold and no name, and 255
// exceptions each on a name of its own, of 40 lengths, which the other
// paths hold one of, some beside "hud". Most paths are 100 bytes, some 400
// and 4,000.
#include <cstddef>
#include <string>
#include <vector>

namespace named_pack {

constexpr int kRows = 20000;

inline std::vector<std::string> names() {
  const char* words[] = {"grass", "stone", "water", "metal", "brick", "cloud"};
  std::vector<std::string> out;
  for (int k = 0; k < 255; k++) {
    std::string name = std::string(words[k % 6]) + "_" + std::to_string(k);
    name.resize(10 + std::size_t(k % 40), 'q');
    out.push_back(name);
  }
  return out;
}

// The path of row `i`, an image of its own.
inline std::string path(int i, const std::vector<std::string>& names) {
  const std::size_t size = i % 40 < 34 ? 100 : i % 40 < 39 ? 400 : 4000;
  std::string start = "textures/" + std::to_string(i) + "/";
  if (i % 4 != 0 || i % 8 == 0) start += "hud_";
  if (i % 4 == 0) start += names[std::size_t(i / 4) % names.size()];
  return start + std::string(size - start.size() - 4, '-') + ".png";
}

}  // namespace named_pack
