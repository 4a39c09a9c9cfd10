#pragma once
// Writes mod symbol files ("mod_syms.bin") table by table, for the loader's
// tests. Names go into the string data as they are added; counts come from
// the tables unless a test overrides one to make a damaged file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct ModSymbolsBuilder {
  struct Function {
    std::uint32_t offset, size;
  };
  struct Reloc {
    std::uint32_t offset, type, target_offset, target;
  };
  struct Section {
    std::uint32_t flags = 0, file_offset = 0, vram = 0, size = 0, bss_size = 0;
    std::vector<Function> functions;
    std::vector<Reloc> relocs;
  };
  struct Name {
    std::uint32_t start, size;
  };

  std::uint32_t version = 1;
  std::string strings;
  std::vector<Section> sections;
  std::vector<Name> dependencies;
  std::vector<std::pair<Name, std::uint32_t>> imports;        // name, dependency index
  std::vector<std::pair<Name, std::uint32_t>> dependency_events;
  std::vector<std::array<std::uint32_t, 4>> replacements;
  std::vector<std::pair<std::uint32_t, Name>> exports;        // function index, name
  std::vector<std::pair<std::uint32_t, std::uint32_t>> callbacks;  // dependency event, function
  std::vector<Name> events;
  std::vector<std::array<std::uint32_t, 4>> hooks;
  // Header counts that differ from the tables (index: 0 sections ... 8 hooks, 9 string size).
  std::optional<std::uint32_t> count_override[10];

  // Adds a name to the string data (padded to 4 bytes at build time).
  Name name(std::string_view text);
  std::vector<std::uint8_t> build() const;
};

}  // namespace kit
