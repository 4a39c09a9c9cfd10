#pragma once
// PNG files of RGBA8 pixels for image-decoding tests. The including target
// links stb, which holds the writer.
#include <stb/stb_image_write.h>

#include <cstdint>
#include <vector>

namespace kit {

inline std::vector<std::uint8_t> pngFile(const std::uint8_t* rgba, int width, int height) {
  std::vector<std::uint8_t> out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(context);
        o->insert(o->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &out, width, height, 4, rgba, width * 4);
  return out;
}

}  // namespace kit
