#include "kit/mips_object.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "kit/mod_symbols_builder.h"

namespace kit {
namespace {

constexpr std::uint32_t kProgbits = 1, kSymtab = 2, kNobits = 8, kRel = 9;
constexpr std::uint16_t kCommon = 0xFFF2;
constexpr std::uint32_t kAlloc = 2;
constexpr std::uint32_t kR32 = 2, kR26 = 4, kHi16 = 5, kLo16 = 6;

struct Reader {
  std::span<const std::uint8_t> bytes;
  bool ok = true;
  std::uint32_t u32(std::uint64_t at) {
    if (at + 4 > bytes.size()) return ok = false, 0;
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
  }
  std::uint16_t u16(std::uint64_t at) {
    if (at + 2 > bytes.size()) return ok = false, 0;
    return std::uint16_t(bytes[at] << 8 | bytes[at + 1]);
  }
  std::string text(std::uint64_t at) {
    std::string s;
    while (at < bytes.size() && bytes[at]) s.push_back(char(bytes[at++]));
    return s;
  }
};

struct ElfSection {
  std::uint32_t name, type, flags, offset, size, link, info, align;
};
// Where a loaded ELF section lies in the mod: its mod section, and its
// offset there (zero-initialised data follows the last section's bytes).
struct Placement {
  std::size_t section;
  std::uint32_t offset;
};
struct ElfSymbol {
  std::string name;
  std::uint32_t value, size;
  std::uint8_t type;
  std::uint16_t section;
};

std::uint32_t get(const std::vector<std::uint8_t>& b, std::uint32_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void put(std::vector<std::uint8_t>& b, std::uint32_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

bool fail(const char* what) {
  std::fprintf(stderr, "mips object: %s\n", what);
  return false;
}

// A relocation as readelf names it: its type's name and number, the
// section and offset of the word it changes, and its symbol (a section's
// own symbol has no name: its section's), so that a modder can find the
// code it comes from.
std::string relocation_text(std::uint32_t type, const std::string& section, std::uint32_t offset,
                            const std::string& symbol) {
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

std::optional<MipsObjectMod> mod_from_mips_object(std::span<const std::uint8_t> elf, const MipsObjectNames& names,
                                                  std::uint32_t base) {
  Reader r{elf};
  if (elf.size() < 52 || elf[0] != 0x7F || elf[4] != 1 || elf[5] != 2) return fail("not a 32-bit big-endian ELF"), std::nullopt;
  const std::uint32_t shoff = r.u32(0x20);
  const std::uint16_t shentsize = r.u16(0x2E), shnum = r.u16(0x30), shstrndx = r.u16(0x32);
  std::vector<ElfSection> sections(shnum);
  for (std::size_t i = 0; i < shnum; ++i) {
    const std::uint64_t at = shoff + std::uint64_t(i) * shentsize;
    sections[i] = {r.u32(at),      r.u32(at + 4),  r.u32(at + 8),  r.u32(at + 16),
                   r.u32(at + 20), r.u32(at + 24), r.u32(at + 28), r.u32(at + 32)};
  }
  if (!r.ok || shstrndx >= shnum) return fail("damaged section headers"), std::nullopt;

  ModSymbolsBuilder builder;
  MipsObjectMod mod;
  std::map<std::size_t, std::size_t> mod_section;  // ELF section -> mod section
  for (std::size_t i = 0; i < shnum; ++i) {
    const ElfSection& s = sections[i];
    if (s.type != kProgbits || !(s.flags & kAlloc) || s.size == 0) continue;
    mod.binary.resize((mod.binary.size() + 15) & ~std::size_t(15));
    ModSymbolsBuilder::Section out;
    out.file_offset = std::uint32_t(mod.binary.size());
    out.vram = base + out.file_offset;
    out.size = s.size;
    if (std::uint64_t(s.offset) + s.size > elf.size()) return fail("section past the end"), std::nullopt;
    mod.binary.insert(mod.binary.end(), elf.begin() + s.offset, elf.begin() + s.offset + s.size);
    mod_section[i] = builder.sections.size();
    mod.section_vrams.push_back(out.vram);
    builder.sections.push_back(out);
  }
  std::map<std::size_t, Placement> placed;  // every loaded ELF section
  for (const auto& [elf_section, section] : mod_section) placed[elf_section] = {section, 0};
  // Zero-initialised data (.bss) has no bytes in the object: the loader
  // zeroes it after the last section's bytes.
  for (std::size_t i = 0; i < shnum; ++i) {
    const ElfSection& s = sections[i];
    if (s.type != kNobits || !(s.flags & kAlloc) || s.size == 0) continue;
    if (builder.sections.empty()) return fail("zero-initialised data without code"), std::nullopt;
    auto& last = builder.sections.back();
    const std::uint32_t align = std::max<std::uint32_t>(s.align, 4);
    const std::uint32_t start = (last.size + last.bss_size + align - 1) / align * align;
    last.bss_size = start - last.size + s.size;
    placed[i] = {builder.sections.size() - 1, start};
  }

  std::vector<ElfSymbol> symbols;
  for (const ElfSection& s : sections) {
    if (s.type != kSymtab) continue;
    if (s.link >= shnum) return fail("symbol table without names"), std::nullopt;
    for (std::uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16)
      symbols.push_back({r.text(std::uint64_t(sections[s.link].offset) + r.u32(at)), r.u32(at + 4), r.u32(at + 8),
                         std::uint8_t(elf[at + 12] & 15), r.u16(at + 14)});
  }

  // Functions, by address within each section; exported under their names.
  std::vector<std::pair<std::size_t, const ElfSymbol*>> functions;
  for (const ElfSymbol& sym : symbols)
    if (sym.type == 2 && mod_section.contains(sym.section)) functions.push_back({mod_section[sym.section], &sym});
  std::sort(functions.begin(), functions.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->value < b.second->value;
  });
  for (auto [section, sym] : functions) {
    const auto index = std::uint32_t(mod.functions.size());
    builder.sections[section].functions.push_back({sym->value, sym->size});
    builder.exports.push_back({index, builder.name(sym->name)});
    mod.functions[sym->name] = index;
  }
  for (const auto& [name, game_address] : names.replacements) {
    auto function = mod.functions.find(name);
    if (function == mod.functions.end()) {
      std::fprintf(stderr, "mips object: no function %s to replace a game function with\n", name.c_str());
      return std::nullopt;
    }
    builder.replacements.push_back({function->second, kGameCodeRom, game_address, 0});
  }
  std::vector<std::string> imports = names.imports;
  for (const auto& name : names.events) builder.events.push_back(builder.name(name));

  for (const ElfSection& rel : sections) {
    if (rel.type != kRel || !mod_section.contains(rel.info)) continue;
    const std::size_t target_section = mod_section[rel.info];
    auto section_name = [&](std::size_t i) {
      return r.text(std::uint64_t(sections[shstrndx].offset) + sections[i].name);
    };
    const std::string relocated = section_name(rel.info);
    auto& out = builder.sections[target_section];
    const std::uint32_t count = rel.size / 8;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t at = rel.offset + 8 * k;
      const std::uint32_t offset = r.u32(at), info = r.u32(at + 4), type = info & 0xFF, sym_index = info >> 8;
      if (sym_index >= symbols.size() || offset + 4 > out.size) return fail("damaged relocation"), std::nullopt;
      const ElfSymbol& sym = symbols[sym_index];
      const std::uint32_t place = out.file_offset + offset;
      const std::uint32_t word = get(mod.binary, place);
      auto refuse = [&](const char* why) {
        const std::string symbol = !sym.name.empty() ? sym.name
                                   : sym.section < shnum ? section_name(sym.section)
                                                         : std::string("no symbol");
        return fail((why + relocation_text(type, relocated, offset, symbol)).c_str()), std::nullopt;
      };
      if (sym.section == 0) {
        if (type != kR26) return refuse("only calls may name undefined symbols: ");
        std::uint32_t target = 0, target_offset = 0;
        auto import = std::find(imports.begin(), imports.end(), sym.name);
        auto event = std::find(names.events.begin(), names.events.end(), sym.name);
        if (auto game = names.game_functions.find(sym.name); game != names.game_functions.end()) {
          target = kGameCodeRom;
          target_offset = game->second;
        } else if (import != imports.end()) {
          target = 0xFFFFFFFEu;
          target_offset = std::uint32_t(import - imports.begin());
        } else if (event != names.events.end()) {
          target = 0xFFFFFFFDu;
          target_offset = std::uint32_t(event - names.events.begin());
        } else if (names.import_every_undefined) {
          imports.push_back(sym.name);
          target = 0xFFFFFFFEu;
          target_offset = std::uint32_t(imports.size() - 1);
        } else {
          std::fprintf(stderr, "mips object: undefined symbol %s\n", sym.name.c_str());
          return std::nullopt;
        }
        put(mod.binary, place, word & 0xFC000000u);
        out.relocs.push_back({offset, type, target_offset, target});
        continue;
      }
      if (sym.section == kCommon) {
        std::fprintf(stderr, "mips object: %s is a common symbol: build with -fno-common\n", sym.name.c_str());
        return std::nullopt;
      }
      if (!placed.contains(sym.section)) return fail("relocation against an unloaded section"), std::nullopt;
      const std::size_t symbol_section = placed[sym.section].section;
      const std::uint32_t symbol_offset = placed[sym.section].offset + sym.value;
      const std::uint32_t symbol_vram = mod.section_vrams[symbol_section] + symbol_offset;
      std::uint32_t addend = 0;
      switch (type) {
        case kR32:
          // Listed too: the loader moves the word with its target's section.
          addend = word;
          put(mod.binary, place, symbol_vram + addend);
          break;
        case kR26:
          addend = (word & 0x3FFFFFFu) << 2;
          put(mod.binary, place, (word & 0xFC000000u) | (((symbol_vram + addend) >> 2) & 0x3FFFFFFu));
          break;
        case kHi16: {
          // The low half of the addend sits in the next low-half relocation of the symbol.
          std::uint32_t lo = 0;
          for (std::uint32_t n = k + 1; n < count; ++n) {
            const std::uint32_t next = rel.offset + 8 * n, next_info = r.u32(next + 4);
            if ((next_info & 0xFF) == kLo16 && next_info >> 8 == sym_index) {
              lo = get(mod.binary, out.file_offset + r.u32(next)) & 0xFFFF;
              break;
            }
          }
          addend = ((word & 0xFFFF) << 16) + std::uint32_t(std::int32_t(std::int16_t(lo)));
          put(mod.binary, place, (word & 0xFFFF0000u) | (((symbol_vram + addend + 0x8000) >> 16) & 0xFFFF));
          break;
        }
        case kLo16:
          addend = std::uint32_t(std::int32_t(std::int16_t(word & 0xFFFF)));
          put(mod.binary, place, (word & 0xFFFF0000u) | ((symbol_vram + addend) & 0xFFFF));
          break;
        default: return refuse("unsupported relocation ");
      }
      out.relocs.push_back({offset, type, symbol_offset + addend, 0x80000000u | std::uint32_t(symbol_section)});
    }
  }
  if (!r.ok) return fail("damaged object"), std::nullopt;
  if (!imports.empty()) builder.dependencies.push_back(builder.name(names.import_dependency));
  for (const auto& name : imports) builder.imports.push_back({builder.name(name), 0});
  // The translator walks each section's relocations in address order.
  for (auto& section : builder.sections)
    std::stable_sort(section.relocs.begin(), section.relocs.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
  mod.symbols = builder.build();
  return mod;
}

}  // namespace kit
