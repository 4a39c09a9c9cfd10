#pragma once
// Header-only on purpose: the kit library does not link the runtime; the test
// binaries that include this do.
#include <filesystem>
#include <string>

#include "kit/rom_builder.h"
#include "kit/temp_folder.h"
#include "runtime/game_registry.h"

namespace kit {

// The game as the registry knows it, over a test ROM: the header name the
// import checks, the name players see and the id mods are written against.
// The caller adds what its test needs (entry, save type) and registers it.
inline runtime::RegisteredGame grael_registration(const RomBuilder& rom, const char* game_id) {
  runtime::RegisteredGame g;
  g.rom_hash = rom.hash();
  g.internal_name = "GRAEL SKARNEL";
  g.display_name = "Grael: Skarnel";
  g.game_id = game_id;
  g.mod_game_id = "zvk";
  return g;
}

// Points the runtime's data folder at "data" inside the test's folder.
inline void use_data_folder(const TempFolder& folder) {
  runtime::set_data_folder(folder / "data");
  std::filesystem::create_directories(folder / "data");
}

// Writes the big-endian image as "rom.z64" in the test's folder and imports it.
inline int import_rom(const TempFolder& folder, const RomBuilder& rom, const char* game_id) {
  std::filesystem::path file = folder / "rom.z64";
  write_file(file, std::string(rom.image().begin(), rom.image().end()));
  return runtime::import_rom_file(file, game_id);
}

}  // namespace kit
