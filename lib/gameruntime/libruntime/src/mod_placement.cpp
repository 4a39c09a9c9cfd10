// Placing a code mod's sections in game RAM: reading its symbol and image
// files, copying the sections one after another, relocating absolute words
// between them and numbering its exports, events and hook slots.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mods.h"
#include "runtime/translated.h"

namespace runtime::mods {

namespace {

constexpr std::uint64_t kGameRamStart = 0x80000000ull;
// Mod code may use all of game RAM's reservation, and nothing past it.
constexpr std::uint64_t kGameRamEnd = kGameRamStart + 0x20000000ull;
constexpr std::uint32_t kSectionGap = 1024;
constexpr std::uint8_t kRelocMips32 = 2;

bool in_game_ram(std::uint64_t address, std::uint64_t size) {
  return address >= kGameRamStart && address <= kGameRamEnd && size <= kGameRamEnd - address;
}

}  // namespace

CodeLoadError ModRegistry::place_mod_code(std::uint8_t* rdram, const xlate::SectionsByRom& sections_by_rom,
                                          OpenedMod& mod, std::uint32_t start_address, bool base_code_available,
                                          std::uint32_t& used_size) {
  used_size = 0;
  ModFileHandle* files = mod.descriptor.file_handle.get();
  if (files == nullptr) return CodeLoadError::InternalError;
  bool syms_found = false, binary_found = false;
  std::vector<std::uint8_t> syms = files->read_entry("mod_syms.bin", syms_found);
  std::vector<std::uint8_t> binary = files->read_entry("mod_binary.bin", binary_found);
  if (syms_found && !binary_found) return CodeLoadError::HasSymsButNoBinary;
  if (binary_found && !syms_found) return CodeLoadError::HasBinaryButNoSyms;

  if (!mod.recompiler_context) mod.recompiler_context = std::make_unique<xlate::Context>();
  xlate::Context& context = *mod.recompiler_context;
  if (xlate::load_mod_symbol_file(syms, binary, sections_by_rom, context) != 0)
    return CodeLoadError::FailedToParseSyms;
  if (!base_code_available && !context.hooks.empty()) return CodeLoadError::HooksUnavailable;

  context.keep_fixed_reference_relocs = true;
  context.skip_jal_addend_check = true;

  for (std::size_t index : context.exported_funcs) {
    if (index >= context.functions.size()) return CodeLoadError::FailedToParseSyms;
    mod.exported_functions.try_emplace(context.functions[index].name, index);
  }
  for (std::size_t i = 0; i < context.event_symbols.size(); ++i)
    mod.event_indices.try_emplace(context.event_symbols[i].name, static_cast<std::uint32_t>(i));

  for (const std::string& dependency : context.dependencies) {
    if (dependency == "*" || dependency == ".") continue;
    if (mod.descriptor.dependencies_by_id.count(dependency) == 0) return CodeLoadError::MissingDependencyInManifest;
  }

  // Every address is worked out and checked before the first byte is
  // written, so a damaged mod leaves game RAM as it was.
  const std::size_t section_count = context.sections.size();
  std::vector<std::uint32_t> load_addresses(section_count);
  std::uint64_t next = start_address;
  for (std::size_t i = 0; i < section_count; ++i) {
    const xlate::Section& section = context.sections[i];
    if (section.fixed_address) {
      load_addresses[i] = section.ram_addr;
      continue;
    }
    if (std::uint64_t(section.rom_addr) + section.size > binary.size()) return CodeLoadError::FailedToParseSyms;
    const std::uint64_t bytes = std::uint64_t(section.size) + section.bss_size;
    if (!in_game_ram(next, bytes)) return CodeLoadError::FailedToParseSyms;
    load_addresses[i] = static_cast<std::uint32_t>(next);
    next = ((next + bytes + 15) & ~std::uint64_t(15)) + kSectionGap;
  }
  // The gap after the last section may reach past game RAM; nothing lies
  // there, but the heap that follows must not start beyond it.
  if (next > kGameRamEnd) return CodeLoadError::FailedToParseSyms;

  for (std::size_t i = 0; i < section_count; ++i) {
    const xlate::Section& section = context.sections[i];
    for (const xlate::Reloc& reloc : section.relocs) {
      if (reloc.type != kRelocMips32 || reloc.reference_symbol) continue;
      if (reloc.target_section >= section_count) return CodeLoadError::FailedToParseSyms;
      const std::uint64_t offset = std::uint64_t(reloc.address) - section.ram_addr;
      // The word must lie whole inside the section's own placed bytes.
      if (reloc.address < section.ram_addr || offset % 4 != 0 || offset + 4 > section.size)
        return CodeLoadError::FailedToParseSyms;
      if (!in_game_ram(std::uint64_t(load_addresses[i]) + offset, 4)) return CodeLoadError::FailedToParseSyms;
    }
  }

  mod.section_load_addresses = load_addresses;
  for (std::size_t i = 0; i < section_count; ++i) {
    const xlate::Section& section = context.sections[i];
    if (section.fixed_address) continue;
    copy_to_rdram(rdram, load_addresses[i], binary.data() + section.rom_addr, section.size);
    for (std::uint32_t b = 0; b < section.bss_size; ++b) store_u8(rdram, load_addresses[i] + section.size + b, 0);
  }
  for (std::size_t i = 0; i < section_count; ++i) {
    const xlate::Section& section = context.sections[i];
    for (const xlate::Reloc& reloc : section.relocs) {
      if (reloc.type != kRelocMips32 || reloc.reference_symbol) continue;
      const std::uint32_t word_address = load_addresses[i] + (reloc.address - section.ram_addr);
      const std::uint32_t delta = load_addresses[reloc.target_section] - context.sections[reloc.target_section].ram_addr;
      store_u32(rdram, word_address, load_u32(rdram, word_address) + delta);
    }
  }
  used_size = static_cast<std::uint32_t>(next - start_address);
  event_count_ += context.event_symbols.size();

  for (const xlate::FunctionHook& hook : context.hooks) {
    HookDefinition key{hook.section_vrom, hook.vram, (hook.flags & 1u) != 0};
    hook_definitions_.try_emplace(key, hook_definitions_.size());
  }
  context.rom.insert(context.rom.end(), binary.begin(), binary.end());
  return CodeLoadError::Good;
}

}  // namespace runtime::mods
