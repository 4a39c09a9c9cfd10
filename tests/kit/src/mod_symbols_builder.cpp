/*
 * Serialises a set of mod symbol tables into one little-endian byte blob. Text goes in through
 * name(), which appends to a shared string pool and hands back a start and size for the records to
 * carry. build() then writes magic, version, ten counts, the pool and the tables. Nothing in the
 * blob marks where a table begins, so the order of the writes must match the order of the counts.
 */
#include "kit/mod_symbols_builder.h"

namespace kit {
namespace {

// Shifting makes the result independent of the host's byte order: 0x01020304 goes out as 04 03 02
// 01.
void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

ModSymbolsBuilder::Name ModSymbolsBuilder::name(std::string_view text) {
  // The start is read before the append. On an empty pool "abc" gives {0, 3}, then "de" gives {3,
  // 2}; there is no terminator and equal texts are stored twice.
  Name n{static_cast<std::uint32_t>(strings.size()), static_cast<std::uint32_t>(text.size())};
  strings.append(text);
  return n;
}

std::vector<std::uint8_t> ModSymbolsBuilder::build() const {
  // Padding happens on a copy, so build() can be repeated and name() can still append afterwards.
  // A 5-byte pool is written as 8 bytes, and 8 is also the count in the header.
  std::string padded = strings;
  while (padded.size() % 4) padded.push_back('\0');
  const std::uint32_t counts[10] = {
      std::uint32_t(sections.size()),     std::uint32_t(dependencies.size()), std::uint32_t(imports.size()),
      std::uint32_t(dependency_events.size()), std::uint32_t(replacements.size()), std::uint32_t(exports.size()),
      std::uint32_t(callbacks.size()),    std::uint32_t(events.size()),       std::uint32_t(hooks.size()),
      std::uint32_t(padded.size())};
  std::vector<std::uint8_t> out{'N', '6', '4', 'M', 'S', 'Y', 'M', 'S'};
  put(out, version);
  // An override changes only the number in the header; the tables below are still written in full
  // from the real vectors.
  for (int i = 0; i < 10; ++i) put(out, count_override[i].value_or(counts[i]));
  out.insert(out.end(), padded.begin(), padded.end());
  for (const Section& s : sections) {
    for (std::uint32_t v : {s.flags, s.file_offset, s.vram, s.size, s.bss_size, std::uint32_t(s.functions.size()),
                            std::uint32_t(s.relocs.size())})
      put(out, v);
    for (const Function& f : s.functions) {
      put(out, f.offset);
      put(out, f.size);
    }
    for (const Reloc& r : s.relocs)
      for (std::uint32_t v : {r.offset, r.type, r.target_offset, r.target}) put(out, v);
  }
  for (const Name& d : dependencies) {
    put(out, 0);
    put(out, d.start);
    put(out, d.size);
  }
  for (const auto& table : {&imports, &dependency_events})
    for (const auto& [n, dep] : *table) {
      put(out, n.start);
      put(out, n.size);
      put(out, dep);
    }
  for (const auto& r : replacements)
    for (std::uint32_t v : r) put(out, v);
  for (const auto& [func, n] : exports) {
    put(out, func);
    put(out, n.start);
    put(out, n.size);
  }
  for (const auto& [event, func] : callbacks) {
    put(out, event);
    put(out, func);
  }
  for (const Name& e : events) {
    put(out, e.start);
    put(out, e.size);
  }
  for (const auto& h : hooks)
    for (std::uint32_t v : h) put(out, v);
  return out;
}

}  // namespace kit
