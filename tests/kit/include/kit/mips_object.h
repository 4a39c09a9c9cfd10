#pragma once
// Turns a relocatable big-endian MIPS ELF object (as the cross assembler
// writes it) into a mod's "mod_syms.bin" and "mod_binary.bin": its loaded
// sections placed one after another from a base address (its zero-initialised
// data, .bss, after the last of them), its sized functions, and its
// relocations. Relocations the code image can hold are
// applied for that placement; jumps, high and low halves and the 32-bit
// words of data are also listed for the loader. Undefined symbols become calls of game functions (the code
// section at ROM 0x1000), of imports of one dependency, or events. Named
// functions may replace functions of that game section.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kit {

constexpr std::uint32_t kGameCodeRom = 0x1000;

struct MipsObjectNames {
  std::map<std::string, std::uint32_t> game_functions;  // name -> offset in the game's code section
  std::vector<std::string> imports;
  std::vector<std::string> events;
  // The mod id the imports come from ("*": the runtime's own exports).
  std::string import_dependency = "dependency";
  // Every other undefined function the object calls is an import too.
  bool import_every_undefined = false;
  // Function of the object -> game address of the function of the game's
  // code section that it replaces.
  std::map<std::string, std::uint32_t> replacements;
};

struct MipsObjectMod {
  std::vector<std::uint8_t> symbols;
  std::vector<std::uint8_t> binary;
  std::map<std::string, std::uint32_t> functions;  // name -> function index
  std::vector<std::uint32_t> section_vrams;
};

// Nothing for an object it cannot read or carry whole into a mod: refusal
// is then one line (no prefix, no line feed) that says what it refused and
// where. A damaged object (an offset, size or index that points outside
// what it belongs to) is refused before anything is read through it.
std::optional<MipsObjectMod> read_mips_object(std::span<const std::uint8_t> elf, const MipsObjectNames& names,
                                              std::string& refusal, std::uint32_t base = 0x80800000u);
// The same, saying the refusal on standard error after "mips object: ".
std::optional<MipsObjectMod> mod_from_mips_object(std::span<const std::uint8_t> elf, const MipsObjectNames& names,
                                                  std::uint32_t base = 0x80800000u);

}  // namespace kit
