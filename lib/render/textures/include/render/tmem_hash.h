#pragma once
// The 64-bit name of a texture as the RDP samples it from TMEM: the bytes its
// texels occupy, the palette entries they use and the parameters that change
// how the bytes are read. Texture packs store the version their hashes were
// made with, so every version is reproduced exactly.
#include <cstdint>

#include "render/workload_records.h"

namespace render {

inline constexpr std::uint32_t kTMEMBytes = 4096;
inline constexpr std::uint32_t kLatestTMEMHashVersion = 5;

// tmem: the 4,096 bytes of TMEM, byte A at index A. Versions below 2 act as 1.
std::uint64_t computeTMEMHash(const std::uint8_t* tmem, const TileDescriptor& tile, std::uint16_t width,
                              std::uint16_t height, std::uint32_t tlut, std::uint32_t version);

}  // namespace render
