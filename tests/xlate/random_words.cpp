// Writes a file of pseudo-random big-endian 32-bit words for the disassembler
// that the decoder tests compare against: <file> <count> <seed>.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 1;
  const unsigned long count = std::strtoul(argv[2], nullptr, 10);
  std::uint64_t state = std::strtoull(argv[3], nullptr, 10) | 1;
  for (unsigned long i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const auto w = static_cast<std::uint32_t>(state >> 16);
    const unsigned char bytes[4] = {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                                    static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
    std::fwrite(bytes, 1, 4, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
