#pragma once
// The games the runtime can host, their ROM check and stored copy, the ROM
// image that cartridge DMA reads, the data folder and the program version.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/translated.h"

namespace runtime {

struct SemVer {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;
  std::string suffix;  // empty, or beginning with '-' or '+'
  // Form: digits.digits.digits[suffix], each number 0-65535.
  static bool parse(std::string_view text, SemVer& out);
  // major.minor.patch in decimal, then the suffix as stored.
  static std::string to_text(const SemVer& version);
};

struct RegisteredGame;
using RomPreparation = void(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> rom,
                            const RegisteredGame& game, std::string_view game_mode_id);

struct RegisteredGame {
  std::uint64_t rom_hash = 0;     // XXH3-64, seed 0, of the big-endian image
  std::string internal_name;      // compared with the header bytes at 0x20
  std::string display_name;       // must not be empty
  std::string game_id;            // key; stored ROM is game_id + ".z64"
  std::string mod_game_id;        // empty: the game takes no mods
  std::uint32_t save_type = 0;
  std::span<const std::uint8_t> launcher_data;
  bool result_4_flag = false;
  RomPreparation* prepare_rom = nullptr;
  bool use_prepared_rom = false;
  std::int64_t entry_address = 0;
  GuestFunction* entry_function = nullptr;
  GuestFunction* thread_init = nullptr;
  GuestFunction* game_init = nullptr;
};

// Results of import_rom_file.
enum RomImportResult : int {
  kRomOk = 0,
  kRomUnreadable = 1,
  kRomNotN64 = 2,
  kRomWrongGame = 3,
  kRomNotSupported = 4,  // reserved: no check gives it
  kRomWrongVersion = 5,
  kRomUnknownGame = 6,
  // The ROM passed but its copy could not be stored in the data folder.
  kRomStoreFailed = 7,
};

bool register_game(const RegisteredGame& game);
const RegisteredGame* find_registered_game(std::string_view game_id);
std::vector<const RegisteredGame*> registered_games();

// A file refused before its bytes could be checked (missing, a folder, empty,
// too large) also gets its reason in `why`, the one the log line gives.
int import_rom_file(const std::filesystem::path& path, std::string_view game_id, std::string* why = nullptr);
bool stored_rom_open(std::string_view game_id);
bool check_stored_rom(const RegisteredGame& game);
std::filesystem::path stored_rom_path(std::string_view game_id);

// The ids whose stored ROM passed its check at this run's start.
void add_verified_rom(std::string_view game_id);
bool has_verified_rom(std::string_view game_id);

void set_data_folder(const std::filesystem::path& folder);
std::filesystem::path data_folder();
void set_program_version(const SemVer& version);
SemVer program_version();

void set_rom_image(std::vector<std::uint8_t> image);
std::span<const std::uint8_t> rom_image();
// Copies size bytes of the ROM image from cartridge address (0x10000000 +
// ROM offset) to a game address; bytes past the image's end arrive as zero.
// XXH3-64, seed 0: the hash a registered game names its ROM by.
std::uint64_t rom_hash(std::span<const std::uint8_t> big_endian_image);

void copy_rom_to_rdram(std::uint8_t* rdram, std::uint32_t game_address, std::uint32_t cart_address, std::uint32_t size);

// Tests: an empty registry, verified set, ROM image and data folder.
void reset_game_registry_for_tests();

}  // namespace runtime
