#pragma once
// The table of translated functions by code section, the address map that
// get_function reads, and the questions the mod linker asks about sections.
//
// Registration happens once at program start; the maps are rebuilt at every
// game start on the game start thread, before any game thread runs, and are
// only read afterwards (the mod system writes them under its own mutex).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/translated.h"

namespace runtime {

// An export that needs to know its caller: the index of the calling mod
// among the opened mods comes third.
using ModExportFunction = void(std::uint8_t* rdram, CpuContext* ctx, std::uint64_t mod_index);

struct RelocationList {
  const RelocEntry* entries = nullptr;
  std::size_t count = 0;
};

struct PatchedFunction {
  std::uint16_t section = 0;
  std::size_t index = 0;
};

// Index 0xFFFE names the second address map, for game addresses 0x8F000000-0x8FFFFFFF.
constexpr std::uint16_t kExtraSectionIndex = 0xFFFE;

void register_section_tables(std::span<SectionEntry> sections, std::size_t total_section_count,
                             std::span<const std::uint32_t> values);
void init_function_tables();
void load_sections_at(std::uint32_t rom, std::uint32_t load, std::uint32_t size);
void set_function_at(std::uint32_t game_address, GuestFunction* func);
// The function at a game address, or null where none starts.
GuestFunction* function_at(std::uint32_t game_address);

const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom();
std::uint32_t section_vram(std::uint16_t index);
RelocationList section_relocations(std::uint16_t index);
bool find_section_function(std::uint16_t index, std::uint32_t offset, FunctionEntry& out);
GuestFunction* function_at_section_offset(std::uint16_t index, std::uint32_t offset);
GuestFunction* function_at_rom_section(std::uint32_t rom, std::uint32_t game_address);
void collect_patched_base_functions(std::unordered_map<GuestFunction*, PatchedFunction>& out);
// Where the section with section index n was last loaded (0 = never).
std::span<const std::uint32_t> section_addresses();

// The program's own replacements; empty here, so every query finds nothing.
const std::unordered_map<std::uint32_t, std::uint16_t>& patch_sections_by_rom();
std::int64_t patch_section_vram(std::uint16_t index);
std::int64_t patch_section_rom(std::uint16_t index);
const FunctionEntry* patch_section_function_entry(std::uint16_t index, std::size_t function);
bool find_patch_section_function(std::uint16_t index, std::uint32_t offset, FunctionEntry& out);
RelocationList patch_section_relocations(std::uint16_t index);
std::span<const std::uint8_t> patch_data_image();
void copy_patch_data_to_rdram(std::uint8_t* rdram, std::uint32_t game_address);

// Functions that mod code may import from the runtime by name; the first
// registration of a name wins.
void add_runtime_export(std::string_view name, GuestFunction* func);
void add_runtime_export_with_mod(std::string_view name, ModExportFunction* func);
GuestFunction* find_runtime_export(std::string_view name);
ModExportFunction* find_runtime_export_with_mod(std::string_view name);
std::int64_t find_builtin_event(std::string_view name);
std::size_t builtin_event_count();

}  // namespace runtime
