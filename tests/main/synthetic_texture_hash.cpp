// Prints the name under which a texture pack replaces the synthetic game's
// texture, as a pack's database writes it ("hashes": {"native": ...}), for
// the whole-program cases that build their own packs.
#include <cstdio>

#include "kit/synthetic_texture_hash.h"
#include "render/texture_database.h"

int main() {
  std::printf("%s\n", render::formatTextureHash(kit::synthetic_texture_hash()).c_str());
  return 0;
}
