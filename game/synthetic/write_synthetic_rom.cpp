// Writes the synthetic game's ROM image to the file named by the argument,
// for "--rom": what a fresh checkout plays, and what the whole-program tests
// hand the program. With "--bytes N" it writes only the first N bytes (a
// file that is no ROM).
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "game/synthetic_game.h"

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--bytes") == 0)) {
    std::fprintf(stderr, "usage: %s FILE [--bytes N]\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> image = synthetic::rom();
  if (argc == 4) image.resize(std::min<std::size_t>(image.size(), std::strtoul(argv[3], nullptr, 10)));
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
