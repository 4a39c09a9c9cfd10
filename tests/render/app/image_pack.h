#pragma once
// A folder texture pack of one image, made for a test: the image replaces
// the texture of one hash, stalled for, so that the next frames draw it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/png_file.h"
#include "render/texture_database.h"

namespace apptest {

// folder/name holding width x height of pixel(x, y) (red, green, blue) as
// image.png, under the hash's native name.
template <class Pixel>
std::filesystem::path writeImagePack(const std::filesystem::path& folder, const std::string& name, std::uint64_t hash,
                                     std::uint32_t width, std::uint32_t height, Pixel pixel) {
  const std::filesystem::path dir = folder / name;
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::array<int, 3> colour = pixel(x, y);
      std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(colour[c]);
      p[3] = 255;
    }
  const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), int(width), int(height));
  std::ofstream(dir / "image.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const nlohmann::json database{{"configuration", {{"configurationVersion", 3}, {"hashVersion", 5}}},
                                {"textures",
                                 {{{"path", "image.png"},
                                   {"hashes", {{"native", render::formatTextureHash(hash)}}},
                                   {"operation", "stall"}}}}};
  std::ofstream(dir / "render.json") << database.dump();
  return dir;
}

}  // namespace apptest
