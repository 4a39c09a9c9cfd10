/*
 * Turns a relocatable 32-bit big-endian MIPS ELF object into a mod: one binary, its sections'
 * addresses and a symbol file. read_mips_object checks the section table first, then copies the
 * loaded sections, places zero-initialised data behind the last of them, reads the symbols, lists
 * the functions and finally applies and records the relocations. Each stage relies on the checks
 * of the stage before, so their order matters. A bad or unsupported object ends the work with a
 * sentence in refusal and no mod; mod_from_mips_object prints that sentence.
 */
#include "kit/mips_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <unordered_map>

#include "kit/mod_symbols_builder.h"

namespace kit {
namespace {

constexpr std::uint32_t kProgbits = 1, kSymtab = 2, kStrtab = 3, kRela = 4, kNobits = 8, kRel = 9;
// Section numbers from kReserved up are special markers in a symbol, not places in the section
// table.
constexpr std::uint16_t kReserved = 0xFF00, kAbsolute = 0xFFF1, kCommon = 0xFFF2;
// This flag marks sections that occupy memory when the program runs; sections without it are not
// loaded.
constexpr std::uint32_t kAlloc = 2;
constexpr std::uint32_t kR32 = 2, kR26 = 4, kHi16 = 5, kLo16 = 6;
constexpr std::uint64_t kHeaderSize = 52, kSectionHeaderSize = 40, kSymbolSize = 16, kRelocationSize = 8;

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// Every read of the file is checked first. Offsets and sizes are added in
// 64 bits, where two 32-bit fields cannot wrap.
struct Bytes {
  std::span<const std::uint8_t> all;
  // Compares size with what is left after at instead of adding the two, so even huge values cannot
  // wrap. u32 and u16 do no check of their own.
  bool holds(std::uint64_t at, std::uint64_t size) const { return at <= all.size() && size <= all.size() - at; }
  std::uint32_t u32(std::uint64_t at) const {
    return std::uint32_t(all[at]) << 24 | std::uint32_t(all[at + 1]) << 16 | std::uint32_t(all[at + 2]) << 8 |
           all[at + 3];
  }
  std::uint16_t u16(std::uint64_t at) const { return std::uint16_t(all[at] << 8 | all[at + 1]); }
};

struct ElfSection {
  std::uint32_t name, type, flags, offset, size, link, info, align;
  std::string label;  // its name, or "section N" for a section without one
};
// Where a loaded ELF section lies in the mod: its mod section, and its
// offset there (zero-initialised data follows the last section's bytes).
struct Placement {
  std::size_t section;
  std::uint32_t offset;
};
// name is a view into the object's bytes, which must outlive it. type is the low four bits of the
// ELF info byte, where 2 means a function.
struct ElfSymbol {
  std::string_view name;
  std::uint32_t value, size;
  std::uint8_t type;
  std::uint16_t section;
};

std::uint32_t get(const std::vector<std::uint8_t>& b, std::uint32_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// Writes the word big-endian, most significant byte first. There is no range check: the first pass
// over a relocation table has proved that the word lies inside its section.
void put(std::vector<std::uint8_t>& b, std::uint32_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// A name of a string table: from its offset to its terminator, both inside
// the table (the table itself lies inside the file, checked before).
std::optional<std::string_view> string_in(std::span<const std::uint8_t> elf, const ElfSection& table,
                                          std::uint32_t offset) {
  // An offset equal to the size is refused too, so at least one byte is left to search.
  if (offset >= table.size) return std::nullopt;
  const auto* first = reinterpret_cast<const char*>(elf.data()) + table.offset + offset;
  const void* end = std::memchr(first, 0, table.size - offset);
  if (end == nullptr) return std::nullopt;
  return std::string_view(first, static_cast<const char*>(end) - first);
}

// A relocation as readelf names it: its type's name and number, the
// section and offset of the word it changes, and its symbol (a section's
// own symbol has no name: its section's), so that a modder can find the
// code it comes from.
std::string relocation_text(std::uint32_t type, const std::string& section, std::uint32_t offset,
                            const std::string& symbol) {
  // Indexed by relocation type, so the order is fixed and the null entries hold the places of
  // types 13 to 15. Type 5 at 0x10 in .text against foo reads "R_MIPS_HI16 (type 5) at .text+0x10
  // against foo"; a type without a name starts with "relocation" instead.
  static constexpr const char* kNames[] = {
      "NONE",          "16",           "32",           "REL32",           "26",
      "HI16",          "LO16",         "GPREL16",      "LITERAL",         "GOT16",
      "PC16",          "CALL16",       "GPREL32",      nullptr,           nullptr,
      nullptr,         "SHIFT5",       "SHIFT6",       "64",              "GOT_DISP",
      "GOT_PAGE",      "GOT_OFST",     "GOT_HI16",     "GOT_LO16",        "SUB",
      "INSERT_A",      "INSERT_B",     "DELETE",       "HIGHER",          "HIGHEST",
      "CALL_HI16",     "CALL_LO16",    "SCN_DISP",     "REL16",           "ADD_IMMEDIATE",
      "PJUMP",         "RELGOT",       "JALR",         "TLS_DTPMOD32",    "TLS_DTPREL32",
      "TLS_DTPMOD64",  "TLS_DTPREL64", "TLS_GD",       "TLS_LDM",         "TLS_DTPREL_HI16",
      "TLS_DTPREL_LO16", "TLS_GOTTPREL", "TLS_TPREL32", "TLS_TPREL64",    "TLS_TPREL_HI16",
      "TLS_TPREL_LO16", "GLOB_DAT"};
  const char* name = type < std::size(kNames) ? kNames[type]
                     : type == 126            ? "COPY"
                     : type == 127            ? "JUMP_SLOT"
                                              : nullptr;
  char number[24], at[16];
  std::snprintf(number, sizeof number, " (type %u)", unsigned(type));
  std::snprintf(at, sizeof at, "+0x%X", unsigned(offset));
  return (name ? std::string("R_MIPS_") + name : std::string("relocation")) + number + " at " + section + at +
         " against " + symbol;
}

}  // namespace

std::optional<MipsObjectMod> read_mips_object(std::span<const std::uint8_t> elf, const MipsObjectNames& names,
                                              std::string& refusal, std::uint32_t base) {
  // Stores the reason and gives back the empty result, so that a check can refuse and return in
  // one statement.
  const auto refuse = [&](std::string why) {
    refusal = std::move(why);
    return std::nullopt;
  };
  const auto damaged = [&](const std::string& what) { return refuse("damaged object: " + what); };
  const Bytes bytes{elf};
  if (elf.size() < kHeaderSize || elf[0] != 0x7F || elf[1] != 'E' || elf[2] != 'L' || elf[3] != 'F' || elf[4] != 1 ||
      elf[5] != 2)
    return refuse("not a 32-bit big-endian ELF");
  const std::uint32_t shoff = bytes.u32(0x20);
  const std::uint16_t shentsize = bytes.u16(0x2E), shnum = bytes.u16(0x30), shstrndx = bytes.u16(0x32);
  if (shnum == 0) return damaged("it has no section headers");
  if (shentsize < kSectionHeaderSize)
    return damaged("its section headers are " + std::to_string(shentsize) + " bytes long, not 40");
  // Steps by the size the file declares, which may be more than the 40 bytes read from each
  // header. This check covers every header read below.
  if (!bytes.holds(shoff, std::uint64_t(shnum) * shentsize))
    return damaged("its " + std::to_string(shnum) + " section headers at " + hex(shoff) +
                   " run past the end of the file (" + hex(elf.size()) + " bytes)");
  std::vector<ElfSection> sections(shnum);
  for (std::size_t i = 0; i < shnum; ++i) {
    const std::uint64_t at = shoff + std::uint64_t(i) * shentsize;
    sections[i] = {bytes.u32(at),      bytes.u32(at + 4),  bytes.u32(at + 8),  bytes.u32(at + 16),
                   bytes.u32(at + 20), bytes.u32(at + 24), bytes.u32(at + 28), bytes.u32(at + 32),
                   "section " + std::to_string(i)};
  }
  // Everything but zero-initialised data has its bytes in the file.
  const auto in_file = [&](const ElfSection& s) {
    return s.type == 0 || s.type == kNobits || bytes.holds(s.offset, s.size);
  };
  const auto past_the_file = [&](const ElfSection& s) {
    return damaged(s.label + " (" + hex(s.size) + " bytes at " + hex(s.offset) + ") runs past the end of the file (" +
                   hex(elf.size()) + " bytes)");
  };
  if (shstrndx >= shnum)
    return damaged("its section names are in section " + std::to_string(shstrndx) + ", past its " +
                   std::to_string(shnum) + " sections");
  const ElfSection& section_names = sections[shstrndx];
  if (section_names.type != kStrtab) return damaged("its section names, " + section_names.label + ", are not a string table");
  // Must come before the first string_in on this table, which checks offsets only against the
  // table's declared size.
  if (!in_file(section_names)) return past_the_file(section_names);
  // The table's own name first: every other section's damage names it.
  if (const auto own = string_in(elf, section_names, section_names.name); own && !own->empty())
    sections[shstrndx].label = *own;
  for (ElfSection& s : sections) {
    const auto name = string_in(elf, section_names, s.name);
    if (!name) return damaged("the name of " + s.label + " (at " + hex(s.name) + ") is not inside " + section_names.label);
    if (!name->empty()) s.label = *name;
  }
  for (const ElfSection& s : sections)
    if (!in_file(s)) return past_the_file(s);

  ModSymbolsBuilder builder;
  MipsObjectMod mod;
  // Number of an ELF section to number of a mod section. The two differ as soon as a section is
  // skipped, and later steps also use this map to ask whether a section was loaded with bytes.
  std::map<std::size_t, std::size_t> mod_section;  // ELF section -> mod section
  // Honest sections never share bytes: more loaded bytes than the file
  // holds are sections laid over each other, which would only multiply it.
  std::uint64_t loaded_bytes = 0;
  for (std::size_t i = 0; i < shnum; ++i) {
    const ElfSection& s = sections[i];
    if (s.type != kProgbits || !(s.flags & kAlloc) || s.size == 0) continue;
    loaded_bytes += s.size;
    if (loaded_bytes > elf.size())
      return damaged(s.label + " overlaps other loaded sections: their bytes add up past the file's " + hex(elf.size()));
    // Each section starts at a multiple of 16 in the binary: after 0x2C bytes the next one starts
    // at 0x30, with zeros between.
    mod.binary.resize((mod.binary.size() + 15) & ~std::size_t(15));
    ModSymbolsBuilder::Section out;
    out.file_offset = std::uint32_t(mod.binary.size());
    // Address and file offset differ by base for every section, so the binary keeps its layout
    // when it is loaded in one piece at base.
    out.vram = base + out.file_offset;
    out.size = s.size;
    mod.binary.insert(mod.binary.end(), elf.begin() + s.offset, elf.begin() + s.offset + s.size);
    // Ending exactly at the top of the address space is allowed, hence the sum in 64 bits and the
    // strict comparison.
    if (base + std::uint64_t(mod.binary.size()) > 0x100000000u)
      return damaged(s.label + " ends past the 32-bit address space");
    mod_section[i] = builder.sections.size();
    mod.section_vrams.push_back(out.vram);
    builder.sections.push_back(out);
  }
  std::map<std::size_t, Placement> placed;  // every loaded ELF section
  // Sections with bytes start at offset 0 of their own mod section; the loop below adds
  // zero-initialised ones at offsets behind the last section's bytes.
  for (const auto& [elf_section, section] : mod_section) placed[elf_section] = {section, 0};
  // Zero-initialised data (.bss) has no bytes in the object: the loader
  // zeroes it after the last section's bytes.
  for (std::size_t i = 0; i < shnum; ++i) {
    const ElfSection& s = sections[i];
    if (s.type != kNobits || !(s.flags & kAlloc) || s.size == 0) continue;
    if (builder.sections.empty()) return refuse("zero-initialised data without code");
    auto& last = builder.sections.back();
    // Raises an alignment of 0 or 1 to a word, which also keeps the division below from dividing
    // by zero.
    const std::uint64_t align = std::max<std::uint32_t>(s.align, 4);
    if ((align & (align - 1)) != 0) return damaged(s.label + "'s alignment " + hex(s.align) + " is not a power of two");
    // Counts from the start of the last section, over its bytes and the zeroed data already
    // placed. With size 0x24, no zeroed data yet and alignment 8, start is 0x28; 0x10 more bytes
    // then make bss_size 0x28 - 0x24 + 0x10 = 0x14, so the gap is counted and zeroed too.
    const std::uint64_t start = (std::uint64_t(last.size) + last.bss_size + align - 1) / align * align;
    if (std::uint64_t(last.vram) + start + s.size > 0x100000000u)
      return damaged(s.label + " (" + hex(s.size) + " bytes) ends past the 32-bit address space");
    last.bss_size = std::uint32_t(start - last.size + s.size);
    placed[i] = {builder.sections.size() - 1, std::uint32_t(start)};
  }

  std::vector<ElfSymbol> symbols;
  // 0 stands for no symbol table found yet.
  std::size_t symbol_table = 0;
  for (std::size_t i = 0; i < shnum; ++i) {
    const ElfSection& s = sections[i];
    if (s.type != kSymtab) continue;
    if (symbol_table != 0) return damaged("it has two symbol tables, " + sections[symbol_table].label + " and " + s.label);
    symbol_table = i;
    if (s.size % kSymbolSize != 0) return damaged(s.label + "'s size " + hex(s.size) + " is not a whole number of symbols");
    if (s.link >= shnum || sections[s.link].type != kStrtab)
      return damaged(s.label + "'s names are in section " + std::to_string(s.link) + ", which is not a string table");
    const ElfSection& strings = sections[s.link];
    for (std::uint64_t k = 0; k < s.size / kSymbolSize; ++k) {
      const std::uint64_t at = s.offset + k * kSymbolSize;
      const std::string where = "symbol " + std::to_string(k) + " of " + s.label;
      const auto name = string_in(elf, strings, bytes.u32(at));
      if (!name) return damaged(where + ": its name (at " + hex(bytes.u32(at)) + ") is not inside " + strings.label);
      const ElfSymbol sym{*name, bytes.u32(at + 4), bytes.u32(at + 8), std::uint8_t(elf[at + 12] & 15),
                          bytes.u16(at + 14)};
      const std::string what = where + " (" + std::string(sym.name) + ")";
      if (sym.section >= shnum && sym.section < kReserved)
        return damaged(what + " is in section " + std::to_string(sym.section) + ", past its " + std::to_string(shnum) +
                       " sections");
      if (sym.section >= kReserved && sym.section != kAbsolute && sym.section != kCommon)
        return damaged(what + " is in the reserved section " + hex(sym.section));
      // Only symbols in loaded sections have their range checked. Undefined, absolute and common
      // ones have no home section, and symbols of sections that are not loaded do not reach the
      // mod.
      if (placed.contains(sym.section)) {
        const ElfSection& home = sections[sym.section];
        // A function runs to its end inside its section; any other symbol
        // may stand at the section's very end.
        const std::uint64_t end = std::uint64_t(sym.value) + (sym.type == 2 ? sym.size : 0);
        const std::string at = what + " at " + home.label + "+" + hex(sym.value) +
                               (sym.type == 2 ? " of " + hex(sym.size) + " bytes" : "");
        if (end > home.size) return damaged(at + " runs past the end of " + home.label + " (" + hex(home.size) + " bytes)");
        // Code is whole instructions, as the translator reads it.
        if (sym.type == 2 && mod_section.contains(sym.section) && (sym.value % 4 != 0 || sym.size % 4 != 0))
          return damaged(at + " is not whole instructions");
      }
      // Every symbol is kept, the empty first one included, because relocations name symbols by
      // their position in this list. The function list below holds pointers into it, so it must
      // not grow after this loop.
      symbols.push_back(sym);
    }
  }

  // Functions, by address within each section; exported under their names.
  std::vector<std::pair<std::size_t, const ElfSymbol*>> functions;
  for (const ElfSymbol& sym : symbols)
    if (sym.type == 2 && mod_section.contains(sym.section)) functions.push_back({mod_section[sym.section], &sym});
  // This order fixes the function numbers: they run on from section to section, and by address
  // within each.
  std::sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->value < b.second->value;
  });
  for (auto [section, sym] : functions) {
    // The number a function gets is the count of names before it. Exports and replacements refer
    // to functions by it, so the map must grow by exactly one per round, in step with the
    // builder's lists.
    const auto index = std::uint32_t(mod.functions.size());
    // Exports are found by name: a second function of one name would be
    // exported and never found.
    if (!mod.functions.emplace(std::string(sym->name), index).second)
      return damaged("two functions are named " + std::string(sym->name));
    builder.sections[section].functions.push_back({sym->value, sym->size});
    builder.exports.push_back({index, builder.name(sym->name)});
  }
  for (const auto& [name, game_address] : names.replacements) {
    auto function = mod.functions.find(name);
    if (function == mod.functions.end()) return refuse("no function " + name + " to replace a game function with");
    builder.replacements.push_back({function->second, kGameCodeRom, game_address, 0});
  }
  // A copy, because undefined names may be added to it while relocations are read.
  std::vector<std::string> imports = names.imports;
  for (const auto& name : names.events) builder.events.push_back(builder.name(name));

  // Every relocation of a loaded section reaches the mod or refuses it: a
  // relocation left out is a word the loader never fixes, which the game
  // only finds out at run time.
  std::set<std::string_view> loaded_labels;
  for (const auto& [elf_section, section] : mod_section) loaded_labels.insert(sections[elf_section].label);
  std::set<std::size_t> relocated_sections;
  for (const ElfSection& rel : sections) {
    if (rel.type != kRel && rel.type != kRela) {
      std::string_view label = rel.label;
      // The longer prefix is tried first: ".rela.text" also starts with ".rel", and cutting only
      // that would leave "a.text", which matches no section.
      if (label.starts_with(".rela")) label.remove_prefix(5);
      else if (label.starts_with(".rel")) label.remove_prefix(4);
      else continue;
      // A section named like the relocation table of loaded code but of another type would
      // otherwise be passed over, and its relocations lost.
      if (loaded_labels.contains(label))
        return damaged(rel.label + " is not a table of relocations (its type is " + std::to_string(rel.type) + ")");
      continue;
    }
    if (rel.info >= shnum)
      return damaged(rel.label + " relocates section " + std::to_string(rel.info) + ", past its " + std::to_string(shnum) +
                     " sections");
    const ElfSection& relocated_section = sections[rel.info];
    if (!mod_section.contains(rel.info)) {
      // Tables of sections that never reach the game (.pdr, debugging
      // data) go with them; loaded data without bytes has nothing to fix.
      if (relocated_section.flags & kAlloc)
        return damaged(rel.label + " relocates " + relocated_section.label + ", which has no bytes in the object");
      continue;
    }
    if (rel.type == kRela) return refuse(rel.label + " holds relocations with addends, which are not read");
    // One table per section: words are changed in place, and a second table would take words
    // already changed for addends. A high half is also paired with its low half within one table
    // only.
    if (!relocated_sections.insert(rel.info).second)
      return damaged(rel.label + " relocates " + relocated_section.label + ", which another table relocates too");
    if (symbol_table == 0 || rel.link != symbol_table)
      return damaged(rel.label + "'s symbols are in section " + std::to_string(rel.link) + ", not a symbol table");
    if (rel.size % kRelocationSize != 0)
      return damaged(rel.label + "'s size " + hex(rel.size) + " is not a whole number of relocations");
    const std::size_t target_section = mod_section[rel.info];
    const std::string& relocated = relocated_section.label;
    auto& out = builder.sections[target_section];
    const std::uint64_t count = rel.size / kRelocationSize;
    const auto entry = [&](std::uint64_t k) { return rel.offset + kRelocationSize * k; };
    // Each entry is judged before any is applied: a high half reads the word
    // of its low half, further on.
    constexpr std::uint64_t kNone = ~std::uint64_t(0);
    std::vector<std::uint64_t> low_half(count, kNone);
    std::unordered_map<std::uint32_t, std::uint64_t> next_low;  // symbol -> its next LO16
    // Runs backwards, so that next_low holds the nearest low half after entry k when k is reached.
    // With HI16, HI16 and LO16 of one symbol at 0, 1 and 2, entry 2 is noted first and both high
    // halves then get 2: several may share one low half.
    for (std::uint64_t k = count; k-- > 0;) {
      const std::uint32_t offset = bytes.u32(entry(k)), info = bytes.u32(entry(k) + 4), sym_index = info >> 8;
      const std::string where = "relocation " + std::to_string(k) + " of " + rel.label;
      // Symbol 0 is the empty entry an ELF symbol table begins with, so it is no valid target
      // either.
      if (sym_index == 0 || sym_index >= symbols.size())
        return damaged(where + " names symbol " + std::to_string(sym_index) + ", not one of the " +
                       std::to_string(symbols.size() > 0 ? symbols.size() - 1 : 0) + " symbols of the object");
      // out.size counts only bytes in the binary, not zeroed data, so a word that passes can be
      // read and written.
      if (std::uint64_t(offset) + 4 > out.size)
        return damaged(where + " changes the word at " + relocated + "+" + hex(offset) + ", past its end (" + hex(out.size) +
                       " bytes)");
      const std::uint32_t type = info & 0xFF;
      if ((type == kR26 || type == kHi16 || type == kLo16) && offset % 4 != 0)
        return damaged(where + " changes an instruction at " + relocated + "+" + hex(offset) +
                       ", which is not on an instruction");
      if (type == kHi16) {
        if (auto low = next_low.find(sym_index); low != next_low.end()) low_half[k] = low->second;
      }
      if (type == kLo16) next_low[sym_index] = k;
    }
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint32_t offset = bytes.u32(entry(k)), info = bytes.u32(entry(k) + 4), type = info & 0xFF,
                          sym_index = info >> 8;
      const ElfSymbol& sym = symbols[sym_index];
      // Entries apply to the copy in mod.binary and never to the object, whose bytes keep the
      // relocation tables readable.
      const std::uint32_t place = out.file_offset + offset;
      const std::uint32_t word = get(mod.binary, place);
      const auto text = [&] {
        const std::string symbol = !sym.name.empty()  ? std::string(sym.name)
                                   : sym.section < shnum ? sections[sym.section].label
                                                         : std::string("no symbol");
        return relocation_text(type, relocated, offset, symbol);
      };
      // Section 0 means undefined in this object. The name is looked up among the game's functions
      // first, then the imports, then the events, so a name in two of them resolves to the
      // earlier.
      if (sym.section == 0) {
        if (type != kR26) return refuse("only calls may name undefined symbols: " + text());
        const std::string name(sym.name);
        std::uint32_t target = 0, target_offset = 0;
        auto import = std::find(imports.begin(), imports.end(), name);
        auto event = std::find(names.events.begin(), names.events.end(), name);
        if (auto game = names.game_functions.find(name); game != names.game_functions.end()) {
          target = kGameCodeRom;
          target_offset = game->second;
        } else if (import != imports.end()) {
          // This value marks an import and the one below an event; target_offset is then a
          // position in that list and not an address.
          target = 0xFFFFFFFEu;
          target_offset = std::uint32_t(import - imports.begin());
        } else if (event != names.events.end()) {
          target = 0xFFFFFFFDu;
          target_offset = std::uint32_t(event - names.events.begin());
        } else if (names.import_every_undefined && !name.empty()) {
          // Added once: a later call to the same name finds it in imports and takes the same
          // number.
          imports.push_back(name);
          target = 0xFFFFFFFEu;
          target_offset = std::uint32_t(imports.size() - 1);
        } else {
          return refuse("undefined symbol " + (name.empty() ? "without a name in " + text() : name));
        }
        // Keeps the six opcode bits and clears the jump field, since the callee's address is not
        // known here; the relocation entry names the callee instead.
        put(mod.binary, place, word & 0xFC000000u);
        out.relocs.push_back({offset, type, target_offset, target});
        continue;
      }
      if (sym.section == kCommon) return refuse(std::string(sym.name) + " is a common symbol: build with -fno-common");
      if (!placed.contains(sym.section)) return refuse("relocation against an unloaded section: " + text());
      const std::size_t symbol_section = placed[sym.section].section;
      // Counted from the start of the mod section. A symbol at 4 in zeroed data placed at 0x28
      // gets 0x2C.
      const std::uint32_t symbol_offset = placed[sym.section].offset + sym.value;
      const std::uint32_t symbol_vram = mod.section_vrams[symbol_section] + symbol_offset;
      // The addends and addresses below wrap as the CPU's own sums do.
      std::uint32_t addend = 0;
      switch (type) {
        case kR32:
          // Listed too: the loader moves the word with its target's section.
          addend = word;
          put(mod.binary, place, symbol_vram + addend);
          break;
        case kR26:
          // The field counts words, so it is shifted to bytes for the sum and back again. A field
          // of 4 with a symbol at 0x80001000 gives 0x80001010, stored as 0x404; the top address
          // bits do not fit in the field.
          addend = (word & 0x3FFFFFFu) << 2;
          put(mod.binary, place, (word & 0xFC000000u) | (((symbol_vram + addend) >> 2) & 0x3FFFFFFu));
          break;
        case kHi16: {
          // The low half of the addend sits in the next low-half relocation
          // of the symbol; without one the address is not known.
          if (low_half[k] == kNone) return damaged(text() + " has no R_MIPS_LO16 of its symbol after it");
          // Read from the binary while the low half still has its addend: its entry comes after k
          // in the table and has not been applied yet.
          const std::uint32_t lo = get(mod.binary, out.file_offset + bytes.u32(entry(low_half[k]))) & 0xFFFF;
          // The low half is signed. Halves 0x0001 and 0xFFF0 make 0x10000 - 0x10 = 0xFFF0.
          addend = ((word & 0xFFFF) << 16) + std::uint32_t(std::int32_t(std::int16_t(lo)));
          // The CPU adds the low half as a signed number, so the high half is rounded up when bit
          // 15 of the address is set. For 0x80018000 it becomes 0x8002, and the low half 0x8000
          // then takes 0x8000 away again.
          put(mod.binary, place, (word & 0xFFFF0000u) | (((symbol_vram + addend + 0x8000) >> 16) & 0xFFFF));
          break;
        }
        case kLo16:
          // Only this instruction's half of the addend is read. The high half is a multiple of
          // 0x10000 and cannot change the 16 bits stored here.
          addend = std::uint32_t(std::int32_t(std::int16_t(word & 0xFFFF)));
          put(mod.binary, place, (word & 0xFFFF0000u) | ((symbol_vram + addend) & 0xFFFF));
          break;
        default: return refuse("unsupported relocation " + text());
      }
      // The top bit sets a section of this mod apart from the game's code, and the low bits are
      // its number. The word already holds the right value for the addresses in section_vrams; the
      // entry tells what it points at, as an offset in that section.
      out.relocs.push_back({offset, type, symbol_offset + addend, 0x80000000u | std::uint32_t(symbol_section)});
    }
  }
  // The dependency is added only when something is imported. It is the sole one, so the 0 in each
  // import below refers to it.
  if (!imports.empty()) builder.dependencies.push_back(builder.name(names.import_dependency));
  // Written in the order of the list, because the call relocations above store positions in it.
  for (const auto& name : imports) builder.imports.push_back({builder.name(name), 0});
  // The translator walks each section's relocations in address order.
  for (auto& section : builder.sections)
    std::stable_sort(section.relocs.begin(), section.relocs.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
  mod.symbols = builder.build();
  return mod;
}

// For callers that need no reason as text: a refusal goes to the error output, and the result is
// empty.
std::optional<MipsObjectMod> mod_from_mips_object(std::span<const std::uint8_t> elf, const MipsObjectNames& names,
                                                  std::uint32_t base) {
  std::string refusal;
  auto mod = read_mips_object(elf, names, refusal, base);
  if (!mod) std::fprintf(stderr, "mips object: %s\n", refusal.c_str());
  return mod;
}

}  // namespace kit
