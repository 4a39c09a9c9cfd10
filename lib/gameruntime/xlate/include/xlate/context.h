#pragma once
// The recompiler context of one body of MIPS code (a mod's, or the hooked
// game functions'): its sections with relocations, functions with their
// instruction words, and the tables the mod linker resolves. Filled from a
// mod's symbol file, translated by the live recompiler, linked by the mod
// loader; used on the thread that loads mods only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace xlate {

// Section markers of a relocation's target.
constexpr std::uint16_t kSectionImport = 0xFFFD;
constexpr std::uint16_t kSectionEvent = 0xFFFC;
constexpr std::uint16_t kSectionNone = 0xFFFF;
constexpr std::uint16_t kSectionAbsolute = 0xFFFE;

struct SymbolReference {
  std::uint16_t section_index = 0;
  std::uint64_t symbol_index = 0;
};

struct Reloc {
  std::uint32_t address = 0;  // vram of the relocated word
  std::uint32_t target_section_offset = 0;
  std::uint32_t symbol_index = 0;
  std::uint16_t target_section = 0;
  std::uint8_t type = 0;
  bool reference_symbol = false;  // the target lies outside this body of code
};

struct Section {
  std::uint32_t rom_addr = 0;  // offset of its bytes in the code image
  std::uint32_t ram_addr = 0;
  std::uint32_t size = 0;
  std::uint32_t bss_size = 0;
  std::vector<std::size_t> function_addrs;  // filled by the recompiler
  std::vector<Reloc> relocs;
  std::string name;
  std::uint16_t bss_section_index = kSectionNone;
  bool executable = false;
  bool relocatable = false;
  bool has_mips32_relocs = false;
  bool fixed_address = false;
  bool globally_loaded = false;
  std::optional<std::uint32_t> got_address;
};

struct Function {
  std::uint32_t vram = 0;
  std::uint32_t rom_addr = 0;  // offset of its bytes in the code image
  std::vector<std::uint32_t> words;  // sized once the code is known to lie in the image
  std::uint32_t code_size = 0;       // bytes of MIPS code, as the symbol file gives it
  std::string name;  // the export name; empty when not exported
  std::uint16_t section_index = 0;
  bool ignored = false;
  bool reimplemented = false;
  bool stubbed = false;
};

struct ImportSymbol {
  std::string name;
  std::uint16_t section_index = kSectionImport;
  std::uint32_t offset = 0;
  bool is_function = true;
  std::uint64_t dependency_index = 0;
};

struct EventSymbol {
  std::string name;
  std::uint16_t section_index = kSectionEvent;
  std::uint32_t offset = 0;
  bool is_function = true;
};

struct DependencyEvent {
  std::uint64_t dependency_index = 0;
  std::string event_name;
};

// Copied from the symbol file as they stand; the linker reads the flags.
struct FunctionReplacement {
  std::uint32_t func_index = 0;
  std::uint32_t section_vrom = 0;
  std::uint32_t vram = 0;
  std::uint32_t flags = 0;
};
struct FunctionHook {
  std::uint32_t func_index = 0;
  std::uint32_t section_vrom = 0;
  std::uint32_t vram = 0;
  std::uint32_t flags = 0;  // bit 0: runs at the function's return
};

// A section of the game that a body's relocations may name.
struct ReferenceSection {
  std::uint32_t rom_addr = 0;
  std::uint32_t ram_addr = 0;
  std::uint32_t size = 0;
  bool relocatable = false;
};
// A game symbol that a body names, with its offset in its section.
struct ReferenceSymbol {
  std::string name;
  std::uint16_t section_index = 0;
  std::uint32_t offset = 0;
};

struct Callback {
  std::uint64_t function_index = 0;
  std::uint64_t dependency_event_index = 0;
};

class Context {
 public:
  std::unordered_map<std::string, SymbolReference> symbols_by_name;
  std::vector<Section> sections;
  std::vector<Function> functions;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> functions_by_vram;
  std::vector<std::string> dependencies;
  std::unordered_map<std::string, std::size_t> dependencies_by_name;
  std::vector<ImportSymbol> import_symbols;
  std::vector<DependencyEvent> dependency_events;
  std::vector<std::unordered_map<std::string, std::size_t>> dependency_events_by_name;
  std::vector<std::unordered_map<std::string, std::size_t>> dependency_imports_by_name;
  std::vector<FunctionReplacement> replacements;
  std::vector<std::size_t> exported_funcs;
  std::vector<Callback> callbacks;
  std::vector<EventSymbol> event_symbols;
  std::vector<FunctionHook> hooks;

  std::vector<ReferenceSection> reference_sections;
  std::vector<ReferenceSymbol> reference_symbols;
  // A relocation's target section -> the index the section tables use.
  std::unordered_map<std::uint16_t, std::uint16_t> relocation_section_map;

  // Set by the mod loader after the symbol file is read.
  std::vector<std::uint8_t> rom;
  bool keep_fixed_reference_relocs = false;
  // A new context takes jump targets with an addend; a loader that wants
  // them refused clears this.
  bool skip_jal_addend_check = true;
  bool jal_targets_by_lookup = false;

  // False and no change when the id is already recorded.
  bool add_dependency(const std::string& id);
  // A later import of the same name takes the name's entry over.
  void add_import_symbol(const std::string& name, std::size_t dependency_index);
  // False and no change for a dependency index out of range; an existing
  // name writes its index and adds nothing.
  bool add_dependency_event(const std::string& name, std::size_t dependency_index, std::size_t& index);
  bool add_callback(std::size_t dependency_event_index, std::size_t function_index);
  void add_event_symbol(const std::string& name);
};

// How messages name a function: its export name, else "func_" and its
// address in eight upper-case hexadecimal digits.
std::string function_display_name(const std::string& name, std::uint32_t vram);

using SectionsByRom = std::unordered_map<std::uint32_t, std::uint16_t>;

// 0 loaded; 1 bad magic; 2 bad version; 3 bad contents; 4 a function's code
// lies past the end of the code image. The context is reset first and left
// empty on every failure. Messages go to standard output.
int load_mod_symbol_file(std::span<const std::uint8_t> symbols, std::span<const std::uint8_t> binary,
                         const SectionsByRom& sections_by_rom, Context& context);
// The tables of a whole symbol file (header included); true when every
// table decoded and the file ends right after the hooks.
bool decode_mod_symbol_sections(std::span<const std::uint8_t> symbols, const SectionsByRom& sections_by_rom,
                                Context& context);

}  // namespace xlate
