#pragma once
// The name under which a texture pack replaces the synthetic game's
// texture: the TMEM hash (render/tmem_hash.h, the texture cache's current
// version) of its texels as the game's load block lays them in TMEM. The
// including target links the game (zvk_game) and the renderer's textures.
#include <array>
#include <cstdint>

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

}  // namespace kit
