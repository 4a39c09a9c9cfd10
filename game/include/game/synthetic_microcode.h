#pragma once
// Registers the synthetic game's stand-in microcodes with the renderer's
// catalogue, once per process. For the program and the harnesses that run
// the game with the real renderer; they link the renderer and libxxhash.
#include <xxhash.h>

#include <cstdint>
#include <vector>

#include "game/synthetic_game.h"
#include "render/gbi_database.h"

namespace synthetic {

inline bool register_microcode() {
  static const bool registered = [] {
    // Hashed as the bytes lie in RDRAM: the words in host order.
    auto hash = [](const std::vector<std::uint32_t>& words) {
      return XXH3_64bits(words.data(), words.size() * sizeof(std::uint32_t));
    };
    auto add = [&](const std::vector<std::uint32_t>& text, const std::vector<std::uint32_t>& data,
                   const char* name) {
      const bool textAdded = render::GBIDatabase::registerEntry(render::GBISegment::Text,
                                                                std::uint32_t(text.size() * 4), hash(text), {name});
      const bool dataAdded = render::GBIDatabase::registerEntry(render::GBISegment::Data,
                                                                std::uint32_t(data.size() * 4), hash(data), {name});
      return textAdded && dataAdded;
    };
    const bool own = add(microcode_text(), microcode_data(), kMicrocodeName);
    return add(s2dex_microcode_text(), s2dex_microcode_data(), kS2dexMicrocodeName) && own;
  }();
  return registered;
}

}  // namespace synthetic
