// The symbol file "mod_syms.bin": a header of counts, the string data, the
// sections with their functions and relocations, then the linker's tables.
// Every count comes from outside, so each one is checked against the bytes
// that are left before anything is sized by it.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "xlate/context.h"

namespace xlate {
namespace {

// Magic and version take 12 bytes and the ten counts 40, which makes 52. The string data starts
// right after.
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kSectionHeaderSize = 28;

// A cursor over the file bytes. word() and next() do no bounds check, so each run of reads must be
// preceded by a has() or size test that covers it.
struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;

  // Relies on pos never passing the end: the subtraction is unsigned and would otherwise give a
  // huge number that lets has() accept anything.
  std::size_t left() const { return bytes.size() - pos; }
  // Whether count entries of size bytes follow, in 64 bits so no count wraps.
  bool has(std::uint64_t count, std::uint64_t size) const { return count <= left() / size; }
  std::uint32_t word(std::size_t at) const {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;  // little-endian, as the host is
  }
  std::uint32_t next() {
    std::uint32_t v = word(pos);
    pos += 4;
    return v;
  }
};

// Reservations never outgrow what the file could hold.
std::size_t bounded(std::uint32_t count, const Reader& r, std::size_t entry) {
  // For example, a count of 4 billion with 1200 bytes left and 12-byte entries gives 100. The real
  // check against the count comes later, in table_fits().
  return std::min<std::size_t>(count, r.left() / entry);
}

// Fills ctx step by step while r moves through the file. A failure leaves ctx partly filled, and
// load_mod_symbol_file() clears it in that case.
struct Decoder {
  Reader r;
  const SectionsByRom& sections_by_rom;
  Context& ctx;
  std::span<const std::uint8_t> strings;

  bool name(const char* table, std::size_t entry, std::uint32_t start, std::uint32_t size, std::string& out) {
    // The sum is made in 64 bits, since a start of 0xFFFFFFFF and a size of 2 would wrap to 1 in
    // 32 bits and pass.
    if (std::uint64_t(start) + size > strings.size()) {
      std::printf("%s %zu has a name start of %u and size of %u, which extend beyond the string data's total size of %zu\n",
                  table, entry, start, size, strings.size());
      return false;
    }
    out.assign(reinterpret_cast<const char*>(strings.data()) + start, size);
    return true;
  }

  bool table_fits(const char* what, std::uint32_t count, std::size_t entry) {
    if (r.has(count, entry)) return true;
    std::printf("Failed to read %s (count: %zu)\n", what, std::size_t(count));
    return false;
  }

  bool section(std::size_t s) {
    if (!r.has(1, kSectionHeaderSize)) return false;
    // Declarators are initialised from left to right, so the words are taken in file order. The
    // same calls written as arguments of one function would have no fixed order.
    std::uint32_t flags = r.next(), file_offset = r.next(), vram = r.next(), size = r.next(), bss = r.next();
    std::uint32_t func_count = r.next(), reloc_count = r.next();
    Section& sec = ctx.sections[s];
    sec.rom_addr = file_offset;
    sec.ram_addr = vram;
    sec.size = size;
    sec.bss_size = bss;
    sec.name = "mod_section_" + std::to_string(s);
    sec.relocatable = true;
    sec.fixed_address = flags & 1;
    sec.globally_loaded = flags & 2;
    // Together with the next test this accepts the low two flag bits only when both are set or
    // both are clear.
    if (sec.fixed_address && !sec.globally_loaded) {
      std::printf("Fixed address sections that aren't globally loaded aren't currently supported\n");
      return false;
    }
    if (sec.globally_loaded && !sec.fixed_address) {
      std::printf("A globally loaded section must have a fixed address\n");
      return false;
    }
    if (!r.has(func_count, 8)) {
      std::printf("Failed to read funcs (count: %d)\n", int(func_count));
      return false;
    }
    // Functions and relocations follow each other, so their sizes are checked as a sum. This must
    // precede the two resizes, which allocate by these counts. The terms are 64-bit, so the
    // largest counts cannot wrap.
    if (std::uint64_t(func_count) * 8 + std::uint64_t(reloc_count) * 16 > r.left()) {
      std::printf("Failed to read relocs (count: %d)\n", int(reloc_count));
      return false;
    }
    // Functions of all sections share one list, so first turns this section's k into the file-wide
    // index that exports and callbacks use.
    std::size_t first = ctx.functions.size();
    ctx.functions.resize(first + func_count);
    sec.relocs.resize(reloc_count);
    for (std::size_t k = 0; k < func_count; ++k) {
      std::uint32_t offset = r.next(), func_size = r.next();
      // In 32 bits an offset of 8 from 0xFFFFFFFC would wrap to 4 and look like a valid place near
      // the start of the image.
      std::uint64_t rom = std::uint64_t(file_offset) + offset;
      if (rom % 4 != 0) {
        std::printf("Function %zu in section %zu file offset is not a multiple of 4\n", k, s);
        return false;
      }
      if (func_size % 4 != 0) {
        std::printf("Function %zu in section %zu size is not a multiple of 4\n", k, s);
        return false;
      }
      // Code past 4 GiB cannot be in any code image.
      if (rom > 0xFFFFFFFFu) {
        std::printf("Function %zu in section %zu starts past 4 GiB (0x%" PRIX64 ")\n", k, s, rom);
        return false;
      }
      Function& f = ctx.functions[first + k];
      f.vram = vram + offset;
      f.rom_addr = static_cast<std::uint32_t>(rom);
      // The words are sized only after the image check: a damaged size must
      // not allocate gigabytes.
      f.code_size = func_size;
      f.section_index = static_cast<std::uint16_t>(s);
      // The map holds a list per address because more than one function may start there.
      ctx.functions_by_vram[f.vram].push_back(first + k);
    }
    for (std::size_t j = 0; j < reloc_count; ++j) {
      std::uint32_t offset = r.next(), type = r.next(), target_offset = r.next(), target = r.next();
      Reloc& rel = sec.relocs[j];
      rel.address = vram + offset;
      rel.type = static_cast<std::uint8_t>(type);
      // These two markers also have the top bit set, so they must be tested before the local case,
      // which would read them as sections 0xFFFD and 0xFFFE. Here target_offset is a symbol index
      // and not a byte offset.
      if (target == 0xFFFFFFFDu || target == 0xFFFFFFFEu) {
        rel.target_section = target == 0xFFFFFFFDu ? kSectionEvent : kSectionImport;
        rel.symbol_index = target_offset;
        rel.reference_symbol = true;
      } else if (target & 0x80000000u) {
        std::uint32_t local = target & 0xFFFF;
        // All sections were created before the first was read, so a relocation may point to a
        // later one.
        if (local >= ctx.sections.size()) {
          std::printf("Reloc %zu in section %zu references local section %u, but only %zu exist\n", j, s, local,
                      ctx.sections.size());
          return false;
        }
        rel.target_section = static_cast<std::uint16_t>(local);
        rel.target_section_offset = target_offset;
      } else {
        // Without the top bit the target is the ROM address of a section outside this file, and it
        // must match a key of the map exactly.
        auto it = sections_by_rom.find(target);
        if (it == sections_by_rom.end()) {
          std::printf("Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any original section\n",
                      j, s, target);
          return false;
        }
        rel.target_section = it->second;
        rel.target_section_offset = target_offset;
        rel.reference_symbol = true;
      }
    }
    return true;
  }

  // The tables are read in the order of their counts, and later ones check indices into earlier
  // ones: exports and callbacks need the functions, imports need the dependencies, callbacks need
  // the dependency events.
  bool run(const std::uint32_t (&counts)[10]) {
    const auto [section_count, dep_count, import_count, dep_event_count, replacement_count, export_count,
                callback_count, event_count, hook_count, unused] = std::to_array(counts);
    (void)unused;
    // Each section needs its 28-byte header: a count beyond that is a damaged file.
    if (!r.has(section_count, kSectionHeaderSize)) return false;
    // Sized once for all sections, because section() holds a reference to its element while it
    // works.
    ctx.sections.resize(section_count);
    ctx.dependencies.reserve(bounded(dep_count, r, 12));
    ctx.dependencies_by_name.reserve(bounded(dep_count, r, 12));
    ctx.import_symbols.reserve(bounded(import_count, r, 12));
    ctx.dependency_events.reserve(bounded(dep_event_count, r, 12));
    ctx.callbacks.reserve(bounded(callback_count, r, 8));
    ctx.event_symbols.reserve(bounded(event_count, r, 8));
    // These two are filled by index, so their size must equal the count by then. It does: the
    // bytes left only shrink, so a count that passes table_fits() later also fitted here and was
    // not cut down.
    ctx.replacements.resize(bounded(replacement_count, r, 16));
    ctx.exported_funcs.resize(bounded(export_count, r, 12));

    for (std::size_t s = 0; s < section_count; ++s)
      if (!section(s)) return false;

    std::string text;
    if (!table_fits("dependencies", dep_count, 12)) return false;
    for (std::size_t i = 0; i < dep_count; ++i) {
      // The first word of an entry is skipped, but it still counts towards the 12 bytes.
      r.next();
      std::uint32_t start = r.next(), size = r.next();
      if (!name("Dependency", i, start, size, text)) return false;
      // A repeat would shift every later dependency index of the file.
      if (!ctx.add_dependency(text)) {
        std::printf("Dependency %zu repeats the mod id %s\n", i, text.c_str());
        return false;
      }
    }
    if (!table_fits("imports", import_count, 12)) return false;
    for (std::size_t i = 0; i < import_count; ++i) {
      std::uint32_t start = r.next(), size = r.next(), dep = r.next();
      if (!name("Import", i, start, size, text)) return false;
      if (dep >= ctx.dependencies.size()) {
        std::printf("Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", i, dep,
                    ctx.dependencies.size());
        return false;
      }
      ctx.add_import_symbol(text, dep);
    }
    if (!table_fits("dependency events", dep_event_count, 12)) return false;
    for (std::size_t i = 0; i < dep_event_count; ++i) {
      std::uint32_t start = r.next(), size = r.next(), dep = r.next();
      if (!name("Dependency event", i, start, size, text)) return false;
      // Callbacks count dependency events by their place in the file, so
      // each entry must become exactly the next recorded one.
      std::size_t index = 0;
      if (!ctx.add_dependency_event(text, dep, index) || index != i) {
        std::printf("Dependency event %zu (%s of dependency %u) is out of range or repeated\n", i, text.c_str(), dep);
        return false;
      }
    }
    if (!table_fits("replacements", replacement_count, 16)) return false;
    for (std::size_t i = 0; i < replacement_count; ++i) {
      // The four words are stored as read, with no check of the index or addresses at this point.
      FunctionReplacement& rep = ctx.replacements[i];
      rep.func_index = r.next();
      rep.section_vrom = r.next();
      rep.vram = r.next();
      rep.flags = r.next();
    }
    if (!table_fits("exports", export_count, 12)) return false;
    for (std::size_t m = 0; m < export_count; ++m) {
      std::uint32_t func = r.next(), start = r.next(), size = r.next();
      if (func >= ctx.functions.size()) {
        std::printf("Export %zu has a function index of %u, but the symbol file only has %zu functions\n", m, func,
                    ctx.functions.size());
        return false;
      }
      if (!name("Export", m, start, size, text)) return false;
      Function& f = ctx.functions[func];
      // Functions come out of section() without a name and get one only here, so a name already
      // present means an earlier export.
      if (!f.name.empty()) {
        std::printf("Function %u is exported twice (%s and %s)\n", func, f.name.c_str(), text.c_str());
        return false;
      }
      ctx.exported_funcs[m] = func;
      f.name = text;
    }
    if (!table_fits("callbacks", callback_count, 8)) return false;
    for (std::size_t c = 0; c < callback_count; ++c) {
      std::uint32_t event = r.next(), func = r.next();
      if (event >= ctx.dependency_events.size()) {
        std::printf("Callback %zu is connected to dependency event %u, but only %zu dependency events were specified\n",
                    c, event, ctx.dependency_events.size());
        return false;
      }
      if (func >= ctx.functions.size()) {
        std::printf("Callback %zu uses function %u, but only %zu functions were specified\n", c, func,
                    ctx.functions.size());
        return false;
      }
      if (!ctx.add_callback(event, func)) {
        std::printf("Failed to add callback %zu\n", c);
        return false;
      }
    }
    if (!table_fits("events", event_count, 8)) return false;
    for (std::size_t i = 0; i < event_count; ++i) {
      std::uint32_t start = r.next(), size = r.next();
      if (!name("Event", i, start, size, text)) return false;
      ctx.add_event_symbol(text);
    }
    if (!table_fits("hooks", hook_count, 16)) return false;
    // The count has passed table_fits(), so it can be reserved in full.
    ctx.hooks.reserve(hook_count);
    for (std::size_t i = 0; i < hook_count; ++i) {
      FunctionHook h;
      h.func_index = r.next();
      h.section_vrom = r.next();
      h.vram = r.next();
      h.flags = r.next();
      ctx.hooks.push_back(h);
    }
    // Bytes left over mean that the counts and the contents disagree, so the file is refused.
    return r.left() == 0;
  }
};

// Assembly without ".size" leaves a function symbol of size 0: its code is
// taken to run to the next function of its section, or to the section's
// end. One with no code before either refuses the file.
bool size_unsized_functions(Context& context) {
  // Each section's function starts, in order, looked up once per function
  // (the counts come from outside).
  std::vector<std::vector<std::uint32_t>> starts;
  for (Function& f : context.functions) {
    if (f.code_size != 0 || f.section_index >= context.sections.size()) continue;
    // Built at the first function without a size, so files that give all sizes skip this work. The
    // lists hold addresses only, so sizes filled in along the way do not change later results.
    if (starts.empty()) {
      starts.resize(context.sections.size());
      for (const Function& g : context.functions)
        if (g.section_index < starts.size()) starts[g.section_index].push_back(g.vram);
      for (auto& list : starts) std::sort(list.begin(), list.end());
    }
    const Section& section = context.sections[f.section_index];
    const auto& list = starts[f.section_index];
    // This wraps to a huge value if the function lies before its section. The test on f.vram below
    // catches that before the value is used.
    const std::uint64_t start = std::uint64_t(f.vram) - section.ram_addr;
    std::uint64_t end = section.size;
    bool to_next = false;
    // upper_bound finds the first start strictly above this one, so functions sharing the address
    // do not make each other empty.
    if (auto next = std::upper_bound(list.begin(), list.end(), f.vram); next != list.end()) {
      const std::uint64_t at = std::uint64_t(*next) - section.ram_addr;
      if (at < end) {
        end = at;
        to_next = true;
      }
    }
    const std::string name = function_display_name(f.name, f.vram);
    if (f.vram < section.ram_addr || start + 4 > end) {
      std::fprintf(stderr, "[ZVK] Function %s has no size and no code follows it in its section\n", name.c_str());
      return false;
    }
    // Rounded down to whole instructions. In a section at 0x80400000 of size 0x42, a function at
    // offset 0x10 followed by one at 0x24 gets 20 bytes. The one at 0x24 has 30 bytes left and
    // gets 28.
    f.code_size = static_cast<std::uint32_t>((end - start) & ~std::uint64_t(3));
    std::fprintf(stderr, "[ZVK] Function %s has no size: taken as its %u bytes up to %s\n", name.c_str(),
                 unsigned(f.code_size), to_next ? "the next function" : "the end of its section");
  }
  return true;
}

}  // namespace

bool decode_mod_symbol_sections(std::span<const std::uint8_t> symbols, const SectionsByRom& sections_by_rom,
                                Context& context) {
  // With 52 bytes present, the ten reads from offset 12 stay inside the file. Magic and version
  // are not looked at here, the caller must have checked them.
  if (symbols.size() < kHeaderSize) return false;
  Reader r{symbols, 12};
  std::uint32_t counts[10];
  for (std::uint32_t& c : counts) c = r.next();
  // The tenth count is the size of the string data, which run() receives but does not use.
  std::uint32_t string_size = counts[9];
  if (string_size % 4 != 0) {
    std::printf("String data size of %zu is not a multiple of 4\n", std::size_t(string_size));
    return false;
  }
  if (r.left() < string_size) return false;
  Decoder d{r, sections_by_rom, context, symbols.subspan(kHeaderSize, string_size)};
  // The decoder has its own copy of the reader, so it is that copy that must step over the strings
  // to the first section.
  d.r.pos += string_size;
  return d.run(counts);
}

// Returns 0 on success, 1 for a wrong magic or too short a file, 2 for another version, 3 for
// malformed contents and 4 for code outside the binary. The context is empty after any failure.
int load_mod_symbol_file(std::span<const std::uint8_t> symbols, std::span<const std::uint8_t> binary,
                         const SectionsByRom& sections_by_rom, Context& context) {
  context = Context{};
  if (symbols.size() < 12 || std::memcmp(symbols.data(), "N64MSYMS", 8) != 0) return 1;
  std::uint32_t version;
  std::memcpy(&version, symbols.data() + 8, 4);
  if (version != 1) return 2;
  if (!decode_mod_symbol_sections(symbols, sections_by_rom, context)) {
    context = Context{};
    return 3;
  }
  // Must run before the loop below, which takes code_size as final for both the range check and
  // the copy.
  if (!size_unsized_functions(context)) {
    context = Context{};
    return 3;
  }
  for (Function& f : context.functions) {
    // An empty function past the end counts as out of the image too.
    if (std::uint64_t(f.rom_addr) + f.code_size > binary.size()) {
      context = Context{};
      return 4;
    }
    f.words.assign(f.code_size / 4, 0);
    // The bytes are copied unchanged, so words keep the byte order of the binary. The test avoids
    // handing memcpy the possibly null pointer of an empty vector.
    if (!f.words.empty()) std::memcpy(f.words.data(), binary.data() + f.rom_addr, 4 * f.words.size());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace xlate
