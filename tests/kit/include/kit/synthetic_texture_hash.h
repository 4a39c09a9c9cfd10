#pragma once
// The name under which a texture pack replaces the synthetic game's
// texture: the TMEM hash (render/tmem_hash.h, the texture cache's current
// version) of its texels as the game's load block lays them in TMEM. The
// including target links the game (zvk_game), the renderer's textures and
// xxHash.
#include <xxhash.h>

#include <array>
#include <cstdint>
#include <vector>

#include "game/synthetic_game.h"
#include "render/tmem_hash.h"

namespace kit {

inline std::uint64_t synthetic_texture_hash() {
  // The load block copies the texture's words in order; each time its dxt
  // steps have made up a row, the next row begins with the 32-bit halves of
  // each 64-bit word swapped, as the RDP stores odd rows.
  constexpr std::uint32_t kRowBytes = synthetic::kTextureSide * 2;
  std::array<std::uint8_t, render::kTMEMBytes> tmem{};
  for (std::uint32_t y = 0; y < synthetic::kTextureSide; ++y)
    for (std::uint32_t x = 0; x < synthetic::kTextureSide; ++x) {
      const std::uint16_t texel = synthetic::texture_texel(x, y);
      const std::uint32_t swizzle = (y & 1u) != 0 ? 4u : 0u;
      tmem[y * kRowBytes + ((2 * x) ^ swizzle)] = static_cast<std::uint8_t>(texel >> 8);
      tmem[y * kRowBytes + ((2 * x + 1) ^ swizzle)] = static_cast<std::uint8_t>(texel);
    }
  render::TileDescriptor tile;  // the render tile: RGBA, 16-bit, from TMEM's start
  tile.fmt = 0;
  tile.siz = 2;
  tile.line = kRowBytes / 8;
  tile.tmem = 0;
  return render::computeTMEMHash(tmem.data(), tile, synthetic::kTextureSide, synthetic::kTextureSide, 0,
                                 render::kLatestTMEMHashVersion);
}

// The name under which a pack replaces an S2D background's image, the
// hash its command is listed by in the debugger: XXH3-64 of the whole
// image's bytes as RDRAM holds them, then its texel size and format (a byte
// each) and its width and height (16 bits each, host order).
inline std::uint64_t background_image_hash(const std::uint8_t* bytes, std::uint8_t siz, std::uint8_t fmt,
                                           std::uint16_t width, std::uint16_t height) {
  const std::size_t size = siz == 0 ? std::size_t(width) * height / 2 : std::size_t(width) * height << (siz - 1);
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  XXH3_64bits_update(state, bytes, size);
  XXH3_64bits_update(state, &siz, 1);
  XXH3_64bits_update(state, &fmt, 1);
  XXH3_64bits_update(state, &width, 2);
  XXH3_64bits_update(state, &height, 2);
  const std::uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

// The game's brick-wall background, 16-bit RGBA.
inline std::uint64_t synthetic_background_hash() {
  std::vector<std::uint8_t> rdram(8u << 20);
  synthetic::load_scene(rdram.data());
  return background_image_hash(rdram.data() + (synthetic::kBackground & 0x1FFFFFFFu), 2, 0,
                               synthetic::kBackgroundWidth, synthetic::kBackgroundHeight);
}

}  // namespace kit
