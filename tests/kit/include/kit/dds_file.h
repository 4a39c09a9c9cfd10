#pragma once
// DDS headers for image-decoding tests: a legacy FourCC header, or the DX10
// extension when dx10Format is set.
#include <cstdint>
#include <cstring>
#include <vector>

namespace kit {

inline std::vector<std::uint8_t> ddsHeader(std::uint32_t width, std::uint32_t height, std::uint32_t mips,
                                           const char* fourCC, std::uint32_t dx10Format = 0, std::uint32_t caps2 = 0) {
  std::vector<std::uint8_t> h(dx10Format ? 148 : 128, 0);
  auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&h[at], &v, 4); };
  std::memcpy(h.data(), "DDS ", 4);
  put(4, 124);
  put(12, height);
  put(16, width);
  put(28, mips);
  put(80, 0x4);  // the FourCC flag
  std::memcpy(&h[84], dx10Format ? "DX10" : fourCC, 4);
  put(112, caps2);
  if (dx10Format) {
    put(128, dx10Format);
    put(132, 3);  // two-dimensional
    put(140, 1);
  }
  return h;
}

}  // namespace kit
