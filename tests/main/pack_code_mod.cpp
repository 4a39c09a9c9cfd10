// Packs a code mod of the whole-program tests: the cross compiler's object
// of one of mods/*.c, whose mod_set_timer stands in for the game's
// osSetTimer, becomes a ".zmod" archive (manifest, symbol file and code
// image, stored) that the program loads for the synthetic game.
// Usage: zvk-pack-code-mod OBJECT OUT.zmod MOD_ID
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/mips_object.h"
#include "kit/zip_writer.h"

namespace {

// Where the game's section table files osSetTimer, the routine the mod
// stands in for (the game only counts the timer's messages).
constexpr std::uint32_t kSetTimerAddress = 0x002BB5F0u;

std::string manifest(const std::string& id) {
  return R"({"game_id": "zvk", "id": ")" + id + R"(", "display_name": ")" + id +
         R"(", "short_description": "A code mod of the whole-program tests.", "version": "1.0.0",
 "authors": ["Korvane tests"], "minimum_runtime_version": "0.1.0"}
)";
}

std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

kit::RawZipEntry stored(const std::string& name, std::string data) {
  kit::RawZipEntry e;
  e.name = name;
  e.size = data.size();
  e.crc = crc32(data);
  e.data = std::move(data);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OBJECT OUT.zmod MOD_ID\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> object{std::istreambuf_iterator<char>(in), {}};
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "%s can't be read\n", argv[1]);
    return 1;
  }
  kit::MipsObjectNames names;
  names.imports = {"runtime_change_save_file"};
  names.import_dependency = "*";
  names.replacements = {{"mod_set_timer", kSetTimerAddress}};
  const auto mod = kit::mod_from_mips_object(object, names);
  if (!mod) return 1;
  const std::string archive =
      kit::rawZip({stored("mod.json", manifest(argv[3])), stored("mod_syms.bin", {mod->symbols.begin(), mod->symbols.end()}),
                   stored("mod_binary.bin", {mod->binary.begin(), mod->binary.end()})});
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s can't be written\n", argv[2]);
    return 1;
  }
  return 0;
}
