// Prints the name under which a texture pack replaces the synthetic game's
// texture, as a pack's database writes it ("hashes": {"native": ...}), for
// the whole-program cases that build their own packs; with the argument
// "background", the name of its brick-wall background.
#include <cstdio>
#include <cstring>

#include "kit/synthetic_texture_hash.h"
#include "render/texture_database.h"

int main(int argc, char** argv) {
  const bool background = argc > 1 && std::strcmp(argv[1], "background") == 0;
  const std::uint64_t hash = background ? kit::synthetic_background_hash() : kit::synthetic_texture_hash();
  std::printf("%s\n", render::formatTextureHash(hash).c_str());
  return 0;
}
