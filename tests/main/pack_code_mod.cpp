// Packs a code mod: the cross compiler's object of one C file becomes a
// ".zmod" archive (manifest, symbol file and code image, stored) that the
// program loads. Every function of the object is exported under its name;
// every other function it calls is taken from the runtime's exports (the
// "runtime_" functions); its data, read-only data and zero-initialised data
// are placed after its code. Each --replace names a function of the mod that
// replaces the game function at a game address of the game's code section
// (the whole-program tests' mods replace the game's osSetTimer, 0x2BB5F0,
// whose messages the synthetic game only counts).
// Usage: zvk-pack-code-mod OBJECT OUT.zmod MOD_ID [--replace FUNCTION=ADDRESS]...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/mips_object.h"
#include "kit/zip_writer.h"
#include "platform/input_file.h"

namespace {

// The manifest's rule for an id (letters, digits and '_', from a letter or
// '_'): an id the program would refuse is refused here, before anything is
// packed, and one it takes needs no escaping inside the JSON text below.
bool usable_id(std::string_view id) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (id.empty() || !letter(id[0])) return false;
  for (char c : id.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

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

// A zip keeps each entry's time as an MS-DOS local date and time, from
// 1980 on; a date of 0 (month 0) is none, and zip tools refuse it.
struct DosTime {
  std::uint16_t time = 0, date = 0;
};
DosTime dos_now() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return {0, (1 << 5) | 1};  // 1980-01-01
  const int year = std::clamp(local->tm_year + 1900, 1980, 2107);
  return {static_cast<std::uint16_t>(local->tm_hour << 11 | local->tm_min << 5 | local->tm_sec / 2),
          static_cast<std::uint16_t>((year - 1980) << 9 | (local->tm_mon + 1) << 5 | local->tm_mday)};
}

kit::RawZipEntry stored(const std::string& name, std::string data, DosTime made) {
  kit::RawZipEntry e;
  e.name = name;
  e.size = data.size();
  e.crc = crc32(data);
  e.data = std::move(data);
  e.time = made.time;
  e.date = made.date;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  kit::MipsObjectNames names;
  names.import_dependency = "*";
  names.import_every_undefined = true;
  bool usable = argc >= 4;
  for (int i = 4; usable && i < argc; ++i) {
    const std::string option = argv[i];
    usable = option == "--replace" && i + 1 < argc;
    if (!usable) break;
    const std::string replace = argv[++i];
    const std::size_t at = replace.find('=');
    char* end = nullptr;
    const unsigned long address = at == std::string::npos ? 0 : std::strtoul(replace.c_str() + at + 1, &end, 0);
    usable = at != std::string::npos && at > 0 && end != nullptr && *end == '\0' && address <= 0xFFFFFFFFul;
    if (usable) names.replacements[replace.substr(0, at)] = static_cast<std::uint32_t>(address);
  }
  if (!usable) {
    std::fprintf(stderr, "usage: %s OBJECT OUT.zmod MOD_ID [--replace FUNCTION=ADDRESS]...\n", argv[0]);
    return 2;
  }
  if (!usable_id(argv[3])) {
    std::fprintf(stderr, "%s: the mod id \"%s\" is not letters, digits and '_' from a letter or '_'\n", argv[0],
                 argv[3]);
    return 1;
  }
  // Opened as the program opens a player's file: a pipe, socket or device
  // given as the object is refused at once, never waited on.
  platform::fs::InputFile in;
  if (!in.open(argv[1])) {
    std::fprintf(stderr, "%s can't be read: %s\n", argv[1], platform::fs::refusal_text(in.status()).c_str());
    return 1;
  }
  std::vector<std::uint8_t> object(static_cast<std::size_t>(in.size()));
  if (!in.read_all(std::as_writable_bytes(std::span(object)))) {
    std::fprintf(stderr, "%s can't be read: %s\n", argv[1],
                 in.error() != 0 ? std::strerror(in.error()) : "it ended before its size");
    return 1;
  }
  const auto mod = kit::mod_from_mips_object(object, names);
  if (!mod) return 1;
  const DosTime made = dos_now();
  const std::string archive = kit::rawZip({stored("mod.json", manifest(argv[3]), made),
                                           stored("mod_syms.bin", {mod->symbols.begin(), mod->symbols.end()}, made),
                                           stored("mod_binary.bin", {mod->binary.begin(), mod->binary.end()}, made)});
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s can't be written\n", argv[2]);
    return 1;
  }
  return 0;
}
