// The section table, the address map behind get_function and the mod
// linker's queries. No lock: the maps are written on the game start thread
// before the game runs (or by the mod system under its own mutex) and only
// read by game threads afterwards.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "runtime/sections.h"

namespace runtime {
namespace {

// Open addressing with linear probing: get_function sits on the path of every
// register call of translated code, so one multiply and usually one probe.
class AddressMap {
 public:
  void clear() {
    slots_.assign(kInitialSlots, Slot{});
    used_ = 0;
  }
  // Replaces the function of a known key, otherwise takes the first free slot of its probe chain.
  // func must not be null, because a null func is what marks a slot as free.
  void set(std::uint32_t key, GuestFunction* func) {
    if (slots_.empty()) clear();
    // Keeps at least half of the slots empty, which is what ends the probe loops. With 1024 slots
    // the 512th key still fits (512 * 2 = 1024); the next call to set doubles the table, even if
    // it only replaces a key.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    Slot& s = probe(key);
    if (!s.func) ++used_;
    s.key = key;
    s.func = func;
  }
  GuestFunction* find(std::uint32_t key) const {
    if (slots_.empty()) return nullptr;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      // An empty slot ends the chain: set would have put the key here or earlier.
      if (!s.func) return nullptr;
      if (s.key == key) return s.func;
    }
  }

 private:
  struct Slot {
    std::uint32_t key = 0;
    GuestFunction* func = nullptr;  // null: empty slot
  };
  // A power of two, so that size - 1 works as the probe mask; doubling in grow keeps it one.
  static constexpr std::size_t kInitialSlots = 1024;
  // Fibonacci hashing of the key's four bytes; the high bits are the best mixed.
  std::size_t hash(std::uint32_t key) const {
    // With bits_ at 10 the shift is 54, which leaves a number from 0 to 1023.
    return static_cast<std::size_t>((std::uint64_t(key) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  Slot& probe(std::uint32_t key) {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.func || s.key == key) return s;
    }
  }
  // Rehashes into twice the slots. bits_ has to go up before the keys are set again, as their
  // places depend on it, and used_ restarts at 0 because set counts each key anew.
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    ++bits_;
    used_ = 0;
    for (const Slot& s : old)
      if (s.func) set(s.key, s.func);
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  unsigned bits_ = 10;  // log2 of the slot count
};

// Two numberings meet here: by_rom and the lookups by index use a section's position in the sorted
// sections span, while section_address is indexed by the entry's own index field.
struct SectionTables {
  std::span<SectionEntry> sections;
  std::size_t total_sections = 0;
  std::vector<std::uint32_t> values;
  AddressMap address_map;
  AddressMap extra_map;  // section index 0xFFFE; nothing fills it in this program
  std::unordered_map<std::uint32_t, std::uint16_t> by_rom;
  std::vector<std::uint32_t> section_address;
  // The program replaces none of its functions: no patch sections, no image.
  std::span<SectionEntry> patch_sections;
  std::unordered_map<std::uint32_t, std::uint16_t> patch_by_rom;
  std::vector<std::uint8_t> patch_image;
  std::map<std::string, GuestFunction*, std::less<>> exports;
  std::map<std::string, ModExportFunction*, std::less<>> exports_with_mod;
};

SectionTables& tables() {
  static SectionTables t;
  return t;
}

// Matches only the exact start of a function; an offset into the middle of one gives null.
const FunctionEntry* find_entry(const SectionEntry& s, std::uint32_t offset) {
  for (std::size_t i = 0; i < s.num_funcs; ++i)
    if (s.funcs[i].offset == offset) return &s.funcs[i];
  return nullptr;
}

// Base and patch sections answer these the same way, each from its own list.
bool find_function_in(std::span<const SectionEntry> list, std::uint16_t index, std::uint32_t offset,
                      FunctionEntry& out) {
  // The size check turns away offsets outside the section before the list is searched; out stays
  // untouched on failure.
  if (index >= list.size() || offset >= list[index].size) return false;
  const FunctionEntry* e = find_entry(list[index], offset);
  if (!e) return false;
  out = *e;
  return true;
}

RelocationList relocations_in(std::span<const SectionEntry> list, std::uint16_t index) {
  if (index >= list.size()) return {};
  return {list[index].relocs, list[index].num_relocs};
}

}  // namespace

// Keeps a view of the caller's section array, which must therefore outlive its use here, but
// copies the values. The lookups by rom address and by game address are only ready after
// init_function_tables.
void register_section_tables(std::span<SectionEntry> sections, std::size_t total_section_count,
                             std::span<const std::uint32_t> values) {
  SectionTables& t = tables();
  t.sections = sections;
  t.total_sections = total_section_count;
  t.values.assign(values.begin(), values.end());
}

void init_function_tables() {
  SectionTables& t = tables();
  t.address_map.clear();
  // Sized by the total count, which may differ from the number of sections in the span; a section
  // without an entry there keeps address 0.
  t.section_address.assign(t.total_sections, 0);
  t.by_rom.clear();
  // Sorts the registered array in place. load_sections_at searches it by halving and by_rom stores
  // positions in it, so the order must not change afterwards.
  std::sort(t.sections.begin(), t.sections.end(),
            [](const SectionEntry& a, const SectionEntry& b) { return a.rom_addr < b.rom_addr; });
  for (std::size_t i = 0; i < t.sections.size(); ++i) {
    const SectionEntry& s = t.sections[i];
    if (s.index < t.section_address.size()) t.section_address[s.index] = s.ram_addr;
    t.by_rom[s.rom_addr] = static_cast<std::uint16_t>(i);
  }
  for (const SectionEntry& p : t.patch_sections)
    for (std::size_t f = 0; f < p.num_funcs; ++f)
      t.address_map.set(p.ram_addr + p.funcs[f].offset, p.funcs[f].func);
}

// Enters the functions of the sections that lie wholly in the rom range at the addresses where the
// range was loaded. Functions already known at other addresses stay; at the same address the later
// load wins.
void load_sections_at(std::uint32_t rom, std::uint32_t load, std::uint32_t size) {
  SectionTables& t = tables();
  auto begin = t.sections.begin(), end = t.sections.end();
  auto lower = std::partition_point(begin, end, [&](const SectionEntry& s) { return s.rom_addr < rom; });
  // Sections ending past the range are not loaded: a partly covered section
  // would leave some of its functions without their code.
  std::uint64_t range_end = std::uint64_t(rom) + size;
  // The search relies on section ends rising along with their starts. For rom 0x1000 and size
  // 0x3000 the range ends at 0x4000: a section at 0x1000 of size 0x2000 is loaded, the next at
  // 0x3000 of the same size ends at 0x5000 and is not.
  auto upper = std::partition_point(
      begin, end, [&](const SectionEntry& s) { return std::uint64_t(s.rom_addr) + s.size <= range_end; });
  // Compared with < because upper can come before lower, when the range lies inside a single
  // section; nothing is loaded then.
  for (auto it = lower; it < upper; ++it) {
    // Keeps the section's distance from the range start: rom 0x1000 loaded at 0x80100000 puts a
    // section at rom 0x2000 at 0x80101000.
    std::uint32_t address = it->rom_addr - rom + load;
    for (std::size_t f = 0; f < it->num_funcs; ++f)
      t.address_map.set(address + it->funcs[f].offset, it->funcs[f].func);
    if (it->index < t.section_address.size()) t.section_address[it->index] = address;
  }
}

// Overrides whatever a load put at this address, until a later load or call sets the same address
// again.
void set_function_at(std::uint32_t game_address, GuestFunction* func) { tables().address_map.set(game_address, func); }
GuestFunction* function_at(std::uint32_t game_address) { return tables().address_map.find(game_address); }

const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom() { return tables().by_rom; }

// Gives the address from the section table, not the one it was last loaded at. The index is not
// checked, so it must be a valid position.
std::uint32_t section_vram(std::uint16_t index) { return tables().sections[index].ram_addr; }

RelocationList section_relocations(std::uint16_t index) { return relocations_in(tables().sections, index); }

bool find_section_function(std::uint16_t index, std::uint32_t offset, FunctionEntry& out) {
  return find_function_in(tables().sections, index, offset, out);
}

GuestFunction* function_at_section_offset(std::uint16_t index, std::uint32_t offset) {
  const SectionTables& t = tables();
  // For this index the offset serves as the whole key of extra_map; offsets outside the range go
  // on to the ordinary bounds check.
  if (index == kExtraSectionIndex && offset >= 0x8F000000u && offset <= 0x8FFFFFFFu) return t.extra_map.find(offset);
  if (index >= t.sections.size()) return nullptr;
  const FunctionEntry* e = find_entry(t.sections[index], offset);
  return e ? e->func : nullptr;
}

GuestFunction* function_at_rom_section(std::uint32_t rom, std::uint32_t game_address) {
  const SectionTables& t = tables();
  auto it = t.by_rom.find(rom);
  // A rom address that starts no section is looked up in the section at position 0.
  std::uint16_t index = it == t.by_rom.end() ? 0 : it->second;
  if (index >= t.sections.size()) return nullptr;
  // The offset is taken from the table's ram_addr, so game_address must be in those terms even if
  // the section was loaded elsewhere: 0x80100040 in a section at 0x80100000 gives 0x40.
  return function_at_section_offset(index, game_address - t.sections[index].ram_addr);
}

// Finds base functions that a patch section also lists, matched by function pointer, and records
// the patch section and function number for each. Entries are added to out without clearing it.
void collect_patched_base_functions(std::unordered_map<GuestFunction*, PatchedFunction>& out) {
  const SectionTables& t = tables();
  std::unordered_map<GuestFunction*, PatchedFunction> patched;
  for (std::size_t p = 0; p < t.patch_sections.size(); ++p)
    for (std::size_t f = 0; f < t.patch_sections[p].num_funcs; ++f)
      patched[t.patch_sections[p].funcs[f].func] = {static_cast<std::uint16_t>(p), f};
  if (patched.empty()) return;
  for (const SectionEntry& s : t.sections)
    for (std::size_t f = 0; f < s.num_funcs; ++f)
      if (auto it = patched.find(s.funcs[f].func); it != patched.end()) out[s.funcs[f].func] = it->second;
}

// A view of the live table: later loads show through it, but init_function_tables may reallocate
// the storage and leave an older view dangling.
std::span<const std::uint32_t> section_addresses() { return tables().section_address; }

const std::unordered_map<std::uint32_t, std::uint16_t>& patch_sections_by_rom() { return tables().patch_by_rom; }

// The wider signed result keeps -1 apart from every 32-bit address, 0xFFFFFFFF included.
std::int64_t patch_section_vram(std::uint16_t index) {
  const SectionTables& t = tables();
  return index < t.patch_sections.size() ? std::int64_t(t.patch_sections[index].ram_addr) : -1;
}

std::int64_t patch_section_rom(std::uint16_t index) {
  const SectionTables& t = tables();
  return index < t.patch_sections.size() ? std::int64_t(t.patch_sections[index].rom_addr) : -1;
}

const FunctionEntry* patch_section_function_entry(std::uint16_t index, std::size_t function) {
  const SectionTables& t = tables();
  if (index >= t.patch_sections.size() || function >= t.patch_sections[index].num_funcs) return nullptr;
  return &t.patch_sections[index].funcs[function];
}

bool find_patch_section_function(std::uint16_t index, std::uint32_t offset, FunctionEntry& out) {
  return find_function_in(tables().patch_sections, index, offset, out);
}

RelocationList patch_section_relocations(std::uint16_t index) { return relocations_in(tables().patch_sections, index); }

std::span<const std::uint8_t> patch_data_image() { return tables().patch_image; }

void copy_patch_data_to_rdram(std::uint8_t* rdram, std::uint32_t game_address) {
  const std::vector<std::uint8_t>& image = tables().patch_image;
  copy_to_rdram(rdram, game_address, image.data(), image.size());
}

// The first registration of a name stays; emplace ignores a later one. The map holds its own copy
// of the name.
void add_runtime_export(std::string_view name, GuestFunction* func) { tables().exports.emplace(name, func); }

void add_runtime_export_with_mod(std::string_view name, ModExportFunction* func) {
  tables().exports_with_mod.emplace(name, func);
}

GuestFunction* find_runtime_export(std::string_view name) {
  const auto& m = tables().exports;
  auto it = m.find(name);
  return it == m.end() ? nullptr : it->second;
}

ModExportFunction* find_runtime_export_with_mod(std::string_view name) {
  const auto& m = tables().exports_with_mod;
  auto it = m.find(name);
  return it == m.end() ? nullptr : it->second;
}

// The program defines no built-in events; mods number theirs from 0.
std::int64_t find_builtin_event(std::string_view) { return -1; }
std::size_t builtin_event_count() { return 0; }

}  // namespace runtime

// Takes the address signed, as a sign-extended 32-bit register holds it: -2146435072 is looked up
// as 0x80100000. It never returns null, so callers can call the result directly.
extern "C" runtime::GuestFunction* get_function(std::int32_t game_address) {
  if (runtime::GuestFunction* f = runtime::tables().address_map.find(static_cast<std::uint32_t>(game_address))) return f;
  std::fprintf(stderr, "Failed to find function at 0x%08X\n", static_cast<unsigned>(game_address));
  // A normal exit, so handlers registered with atexit still run, among them the one that writes
  // pending save data.
  std::exit(1);
}
