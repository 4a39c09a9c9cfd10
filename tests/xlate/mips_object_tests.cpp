// The code-mod packer's reader of MIPS objects refuses a relocation it
// cannot carry into a mod with one line that names the relocation's type,
// the section and offset of the word it changes, and its symbol; it
// refuses a damaged object with one line that says what is damaged and
// where, before it reads anything through the damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kit/build_path.h"
#include "kit/mips_object.h"
#include "xlate/context.h"

namespace {

// Reads a test object whole, in binary mode so that no byte is translated. A file that cannot be
// opened gives an empty vector, not an error, which is why the tests assert that the bytes are not
// empty before using them.
std::vector<std::uint8_t> read_object(const std::string& name) {
  std::ifstream in(kit::build_path(ZVK_MIPS_DUMPS) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Takes relocations a mod cannot carry, in objects used just as they are on disk.
// mod_from_mips_object reports on standard error and ends its line with a newline; the damage
// tests below call read_mips_object, which hands its text back in a string without one.
TEST(MipsObjectRefusals, NameTheRelocationItsSectionOffsetAndSymbol) {
  struct Case {
    const char* object;
    const char* line;
  };
  const Case cases[] = {
      {"cross_section_branch.o",
       "mips object: unsupported relocation R_MIPS_PC16 (type 10) at .text+0x4 against cold_part\n"},
      {"undefined_address.o",
       "mips object: only calls may name undefined symbols: R_MIPS_HI16 (type 5) at .text+0x0 against "
       "somewhere_else\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    const std::vector<std::uint8_t> bytes = read_object(c.object);
    ASSERT_FALSE(bytes.empty());
    testing::internal::CaptureStderr();
    const auto mod = kit::mod_from_mips_object(bytes, {});
    // The whole captured text is compared, so an extra line or a missing newline fails just as a
    // wrong word does.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_FALSE(mod);
  }
}

#ifndef ZVK_PACKER_OBJECTS
// Carries the same suite and test name as the real test below, so a build without the objects
// reports that test as skipped instead of dropping it from the list.
TEST(DamagedMipsObjects, AreRefusedWithWhatAndWhere) {
  GTEST_SKIP() << "no MIPS cross compiler at build time: damaged objects are not made";
}
#else

// A big-endian ELF object's section headers, found by name, for writing
// damage into a compiler's own object.
struct Object {
  // The complete file image. The offsets used below are file offsets into it, and copying an
  // Object copies the bytes, so damage to a copy leaves the honest object as it was.
  std::vector<std::uint8_t> bytes;
  // Reads big-endian whatever the host's order: bytes 12 34 56 78 give 0x12345678. There is no
  // bounds check, so at + 3 must lie inside the file.
  std::uint32_t u32(std::size_t at) const {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
  }
  // Writes the highest byte first: the shifts are 24, 16, 8 and 0, so 0xFFFFFFFC is stored as FF
  // FF FF FC. The four bytes must already exist, as the vector is not grown.
  void put(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(v >> (24 - 8 * i));
  }
  void put16(std::size_t at, std::uint16_t v) {
    bytes[at] = std::uint8_t(v >> 8);
    bytes[at + 1] = std::uint8_t(v);
  }
  // The ELF32 header keeps the number of sections in the two bytes at 0x30, and the index of the
  // section that holds their names at 0x32.
  std::size_t sections() const { return std::size_t(bytes[0x30]) << 8 | bytes[0x31]; }
  // The word at 0x20 is the file offset of the section headers, which take 40 bytes each: with a
  // table at 0x200, header 2 is at 0x250.
  std::size_t header(std::size_t i) const { return u32(0x20) + 40 * i; }
  // The header of the named section (0 if there is none).
  std::size_t header(const char* name) const {
    // Inside a section header, offset 0 is the name, 4 the type, 16 the file offset, 20 the size
    // and 28 the info word, which for relocations is the section they change. The tests below use
    // these numbers directly.
    const std::size_t names = u32(header(std::size_t(bytes[0x32]) << 8 | bytes[0x33]) + 16);
    // Starts at 1 because ELF reserves section 0 as an empty entry.
    for (std::size_t i = 1; i < sections(); ++i)
      if (std::strcmp(reinterpret_cast<const char*>(bytes.data()) + names + u32(header(i)), name) == 0)
        return header(i);
    // Zero cannot be mistaken for a real header, since the file's own ELF header lies at offset 0.
    return 0;
  }
  // The section must exist: for an unknown name header() gives 0, and this would read from the ELF
  // header instead. Callers that are not sure test header() first.
  std::uint32_t field(const char* section, std::size_t at) const { return u32(header(section) + at); }
  // Where the k-th entry of a table section starts in the file.
  std::size_t entry(const char* section, std::size_t size, std::size_t k) const {
    // Symbols take 16 bytes and relocations 8, so with .symtab at 0x400 its symbol 1 starts at
    // 0x410.
    return field(section, 16) + size * k;
  }
  // The first relocation of .rel.text of the type, its index in the table.
  std::size_t relocation(std::uint32_t type) const {
    // A relocation is two words, the offset it changes and then an info word with the type in its
    // low byte and the symbol's index in the upper 24 bits.
    for (std::size_t k = 0; k < field(".rel.text", 20) / 8; ++k)
      if ((u32(entry(".rel.text", 8, k) + 4) & 0xFF) == type) return k;
    // Marks the test as failed but lets it go on with index 0.
    ADD_FAILURE() << "no relocation of type " << type;
    return 0;
  }
};

// Capital digits without padding, to match the spelling in the refusals, which are compared
// character for character.
std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

kit::MipsObjectNames packer_names() {
  kit::MipsObjectNames names;
  names.import_dependency = "*";
  names.import_every_undefined = true;
  return names;
}

// Damages one thing at a time in an object that reads well and expects the exact refusal. Sizes,
// counts and offsets in the expected lines come from the honest object where they depend on the
// compiler's output; names such as $LC0 and save_switch.c are written out.
TEST(DamagedMipsObjects, AreRefusedWithWhatAndWhere) {
  const Object honest{read_object("packer_save_switch.o")};
  ASSERT_FALSE(honest.bytes.empty());
  std::string refusal;
  // Without this check, a refusal further down might come from the object itself and not from the
  // damage.
  ASSERT_TRUE(kit::read_mips_object(honest.bytes, packer_names(), refusal)) << refusal;
  const std::string file = hex(honest.bytes.size()), text = hex(honest.field(".text", 20));
  // Types 5 and 6 are the HI16 and LO16 halves of an address. The order is asserted because the
  // high half is paired with a low half that comes after it.
  const std::size_t hi16 = honest.relocation(5), lo16 = honest.relocation(6);
  ASSERT_LT(hi16, lo16);
  // This count includes ELF's empty symbol 0, so the refusal about a relocation's symbol speaks of
  // one fewer.
  const std::uint32_t symbols = honest.field(".symtab", 20) / 16;
  struct Case {
    const char* damage;
    std::function<void(Object&)> write;
    std::string line;
  };
  // Many values are chosen to wrap in 32 bits: a word at 0xFFFFFFFC ends at 0, which a narrow sum
  // would find inside the section. Others show in decimal in the refusal: 0x1234 is section 4660,
  // and the info word 0xFFFFFF04 is symbol 16777215 with type 4.
  const Case cases[] = {
      {"a relocation's offset four bytes short of 4 GiB",
       [](Object& o) { o.put(o.entry(".rel.text", 8, 0), 0xFFFFFFFC); },
       "relocation 0 of .rel.text changes the word at .text+0xFFFFFFFC, past its end (" + text + " bytes)"},
      {"a relocation's offset two bytes short of 4 GiB",
       [](Object& o) { o.put(o.entry(".rel.text", 8, 0), 0xFFFFFFFE); },
       "relocation 0 of .rel.text changes the word at .text+0xFFFFFFFE, past its end (" + text + " bytes)"},
      {"a high half's low half past the section",
       [&](Object& o) { o.put(o.entry(".rel.text", 8, lo16), 0xFFFFFFF0); },
       "relocation " + std::to_string(lo16) + " of .rel.text changes the word at .text+0xFFFFFFF0, past its end (" +
           text + " bytes)"},
      {"a high half without a low half",
       [&](Object& o) { o.bytes[o.entry(".rel.text", 8, lo16) + 7] = 2; },
       "R_MIPS_HI16 (type 5) at .text+" + hex(honest.u32(honest.entry(".rel.text", 8, hi16))) +
           " against $LC0 has no R_MIPS_LO16 of its symbol after it"},
      {"the symbol table's offset past the file",
       [](Object& o) { o.put(o.header(".symtab") + 16, 0xFFFFFF00); },
       ".symtab (" + hex(symbols * 16) + " bytes at 0xFFFFFF00) runs past the end of the file (" + file + " bytes)"},
      {"the symbol table's size past the file",
       [](Object& o) { o.put(o.header(".symtab") + 20, 0xFFFFFFF0); },
       ".symtab (0xFFFFFFF0 bytes at " + hex(honest.field(".symtab", 16)) + ") runs past the end of the file (" +
           file + " bytes)"},
      {"the section headers past the file", [](Object& o) { o.put(0x20, 0xFFFFFFF0); },
       "its " + std::to_string(honest.sections()) + " section headers at 0xFFFFFFF0 run past the end of the file (" +
           file + " bytes)"},
      {"the section names' index past the sections", [](Object& o) { o.put16(0x32, 0x7FFF); },
       "its section names are in section 32767, past its " + std::to_string(honest.sections()) + " sections"},
      {"a section's name past the names", [](Object& o) { o.put(o.header(".text"), 0x7FFFFFFF); },
       "the name of section 1 (at 0x7FFFFFFF) is not inside .shstrtab"},
      {"a symbol's name past the names", [](Object& o) { o.put(o.entry(".symtab", 16, 1), 0xFFFFFFFF); },
       "symbol 1 of .symtab: its name (at 0xFFFFFFFF) is not inside .strtab"},
      {"a symbol's section past the sections",
       [](Object& o) { o.put16(o.entry(".symtab", 16, 1) + 14, 0x1234); },
       "symbol 1 of .symtab (save_switch.c) is in section 4660, past its " + std::to_string(honest.sections()) + " sections"},
      {"a relocation's symbol past the symbols",
       [](Object& o) { o.put(o.entry(".rel.text", 8, 0) + 4, 0xFFFFFF00u | 4u); },
       "relocation 0 of .rel.text names symbol 16777215, not one of the " + std::to_string(symbols - 1) +
           " symbols of the object"},
      {"the relocations made another kind of section (dropped)",
       [](Object& o) { o.put(o.header(".rel.text") + 4, 1); },
       ".rel.text is not a table of relocations (its type is 1)"},
      {"the relocations moved to a section past the sections (dropped)",
       [](Object& o) { o.put(o.header(".rel.text") + 28, 0x10000); },
       ".rel.text relocates section 65536, past its " + std::to_string(honest.sections()) + " sections"},
      {"the relocations moved to data without bytes (dropped)",
       [](Object& o) { o.put(o.header(".rel.text") + 28, std::uint32_t((o.header(".bss") - o.u32(0x20)) / 40)); },
       ".rel.text relocates .bss, which has no bytes in the object"},
      {"the relocations' size not a whole number of entries",
       [](Object& o) { o.put(o.header(".rel.text") + 20, o.field(".rel.text", 20) - 3); },
       ".rel.text's size " + hex(honest.field(".rel.text", 20) - 3) + " is not a whole number of relocations"},
      {"a function longer than its section",
       [](Object& o) {
         // The low four bits of a symbol's byte 12 are its type, 2 for a function, and the word at
         // 8 is its size. Each function gets the huge size, so which one is refused first depends
         // on the compiler's symbol order; the empty line selects the looser check below.
         for (std::size_t k = 1; k < o.field(".symtab", 20) / 16; ++k)
           if ((o.bytes[o.entry(".symtab", 16, k) + 12] & 15) == 2) o.put(o.entry(".symtab", 16, k) + 8, 0xFFFFFFFF);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    Object damaged = honest;
    c.write(damaged);
    // Cleared so that text left by the case before cannot satisfy this one.
    refusal.clear();
    const auto mod = kit::read_mips_object(damaged.bytes, packer_names(), refusal);
    EXPECT_FALSE(mod);
    if (c.line.empty()) {
      EXPECT_TRUE(refusal.starts_with("damaged object: symbol ")) << refusal;
      EXPECT_NE(refusal.find(" of 0xFFFFFFFF bytes runs past the end of .text ("), std::string::npos) << refusal;
    } else {
      EXPECT_EQ(refusal, "damaged object: " + c.line);
    }
  }
}

// Mutations of real mods' objects, aimed mostly at what the reader follows
// (the headers, the symbol table, the relocations), with the values that
// wrap sums and indices. Every object read is a mod or one line.
TEST(DamagedMipsObjects, MutatedObjectsAreReadOrRefusedInOneLine) {
  constexpr int kMutationsPerObject = 5000;
  // Chosen for the borders of 16-bit and 32-bit arithmetic: 0xFFFFFFF8 plus one 8-byte relocation
  // is 0, for example. The 16-bit writes keep the low half, so 0x10000 becomes 0 there and
  // 0xFFFFFFF0 becomes 0xFFF0.
  constexpr std::uint32_t kEdges[] = {0,          1,          3,          4,          8,          0x10,
                                      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000,
                                      0xFFFFFFF0, 0xFFFFFFF8, 0xFFFFFFFC, 0xFFFFFFFE, 0xFFFFFFFF};
  int read = 0, refused = 0;
  for (const char* name : {"packer_save_switch.o", "packer_divide_trap.o", "packer_table_calls.o",
                           "packer_counter.o"}) {
    SCOPED_TRACE(name);
    const Object honest{read_object(name)};
    ASSERT_FALSE(honest.bytes.empty());
    std::string refusal;
    ASSERT_TRUE(kit::read_mips_object(honest.bytes, packer_names(), refusal)) << refusal;
    // The regions the reader follows, each as (start, size).
    std::vector<std::pair<std::size_t, std::size_t>> regions = {{0, 52},
                                                                {honest.u32(0x20), 40 * honest.sections()}};
    // An object need not have each of these tables, and field() must not be asked about one that
    // is absent.
    for (const char* table : {".symtab", ".rel.text", ".rel.data", ".rel.rodata"})
      if (honest.header(table) != 0) regions.push_back({honest.field(table, 16), honest.field(table, 20)});
    // The seed is constant and the generator is made anew for each object, so the object's name
    // and the mutation's number are enough to repeat a failure.
    std::mt19937 random(20261226);
    for (int i = 0; i < kMutationsPerObject; ++i) {
      Object o = honest;
      const int writes = 1 + int(random() % 3);
      for (int w = 0; w < writes; ++w) {
        // Three writes in four land in a region the reader follows, the rest anywhere in the file.
        const auto& [start, size] = random() % 4 != 0 ? regions[random() % regions.size()]
                                                      : std::pair<std::size_t, std::size_t>{0, o.bytes.size()};
        // An empty region counts as one byte, which avoids a remainder by zero. The upper limit
        // leaves room for a four-byte write: in a file of 1000 bytes, 998 becomes 996.
        const std::size_t at = std::min(start + random() % std::max<std::size_t>(size, 1), o.bytes.size() - 4);
        switch (random() % 4) {
          // Rounding down to a multiple of 4 makes the write replace one whole word instead of
          // parts of two neighbours.
          case 0: o.put(at & ~std::size_t(3), kEdges[random() % std::size(kEdges)]); break;
          case 1: o.put(at & ~std::size_t(3), std::uint32_t(random())); break;
          case 2: o.put16(at & ~std::size_t(1), std::uint16_t(kEdges[random() % std::size(kEdges)])); break;
          default: o.bytes[at] ^= std::uint8_t(1u << (random() % 8)); break;
        }
      }
      // Cuts about one object in 16 to a random shorter length, possibly zero. It must follow the
      // writes, which need at least four bytes.
      if (random() % 16 == 0) o.bytes.resize(random() % o.bytes.size());
      refusal.clear();
      const auto mod = kit::read_mips_object(o.bytes, packer_names(), refusal);
      if (mod) {
        ++read;
        EXPECT_TRUE(refusal.empty()) << refusal;
        // What the packer writes, the game loads.
        xlate::Context context;
        // A mutation may still give a readable object, so success is checked one step further: the
        // symbols and binary made from it must load with code 0 into a new context.
        EXPECT_EQ(xlate::load_mod_symbol_file(mod->symbols, mod->binary, {{kit::kGameCodeRom, 0}}, context), 0)
            << "mutation " << i;
      } else {
        ++refused;
        // An assertion, so the first refusal without a reason ends the test instead of repeating
        // thousands of times.
        ASSERT_FALSE(refusal.empty()) << "mutation " << i;
        ASSERT_EQ(refusal.find('\n'), std::string::npos) << "mutation " << i << ": " << refusal;
      }
    }
  }
  // Most mutations land on what the reader follows: a run that refused none
  // mutated nothing it reads.
  EXPECT_GT(refused, 0);
  std::printf("%d mutated objects read, %d refused\n", read, refused);
}
#endif

}  // namespace
