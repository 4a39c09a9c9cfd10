/*
 * Builds a small mod symbol file in memory, loads it with xlate::load_mod_symbol_file and checks
 * what arrives in the Context. full_file() is the common start: one test checks what it decodes
 * to, others damage the builder's tables or the finished bytes and check the return code and that
 * nothing is left in the context. binary_image() supplies the code that the file's functions point
 * into, so its length and the section layout in full_file() must be changed together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "kit/mod_symbols_builder.h"
#include "xlate/context.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kit::ModSymbolsBuilder;

// The one game section known to the loader: ROM address 0x1000 is section index 3. A relocation
// against ROM 0x1000 must therefore come out with target section 3.
const xlate::SectionsByRom kGameSections{{0x1000, 3}};

// Two sections (one fixed and global), three functions, one relocation of
// each target kind, and every later table with one or two entries.
ModSymbolsBuilder full_file() {
  ModSymbolsBuilder b;
  // The values are flags, offset in the image, address, size and bss size, then the functions as
  // offset and size. Functions are numbered across sections: 0 and 1 are here, and 2 is the one in
  // s1.
  ModSymbolsBuilder::Section s0{0, 0, 0x80100000, 0x20, 0, {{0, 8}, {8, 4}}, {}};
  // Each entry is offset, type, a value and target. The value is an index for imports and events
  // but an offset into the target for sections. The type 0x104 has a bit above the low byte, and
  // the decoded type is expected to be 4.
  s0.relocs = {{0x0, 0x104, 1, 0xFFFFFFFEu},   // import 1
               {0x4, 4, 0, 0xFFFFFFFDu},       // event 0
               {0x8, 5, 0x10, 0x80000001u},    // local section 1
               {0xC, 6, 0x40, 0x1000}};        // game section at ROM 0x1000
  ModSymbolsBuilder::Section s1{3, 0x20, 0x80200000, 0x10, 0x30, {{4, 4}}, {}};
  b.sections = {s0, s1};
  // The second number in imports and dependency events is an index into this list, so the order
  // here matters. The names of this file come to 45 characters, stored as 48 because the string
  // data is a multiple of 4; one refusal below quotes that 48.
  b.dependencies = {b.name("dep_a"), b.name("dep_b")};
  b.imports = {{b.name("imp0"), 0}, {b.name("imp1"), 1}};
  b.dependency_events = {{b.name("on_a"), 0}, {b.name("on_b"), 1}};
  b.replacements = {{{2, 0x1000, 0x80001234, 7}}};
  b.exports = {{1, b.name("exported_fn")}};
  // Connects dependency event 1 (on_b) to function 0.
  b.callbacks = {{1, 0}};
  b.events = {b.name("my_event")};
  b.hooks = {{{0, 0x1000, 0x80002000, 1}}};
  return b;
}

// Covers both sections: s1 starts at 0x20 and is 0x10 long. Each byte holds its own offset, so a
// word read from the wrong place cannot compare equal.
Bytes binary_image() {
  Bytes bin(0x30);
  for (std::size_t i = 0; i < bin.size(); ++i) bin[i] = std::uint8_t(i);
  return bin;
}

// Copies the bytes without reordering them, and works at any offset whatever its alignment.
std::uint32_t image_word(const Bytes& bin, std::size_t at) {
  std::uint32_t w;
  std::memcpy(&w, bin.data() + at, 4);
  return w;
}

TEST(ModSymbols, FullFileDecodesEveryTable) {
  Bytes file = full_file().build(), bin = binary_image();
  xlate::Context ctx;
  ctx.functions.resize(9);  // anything held before is dropped
  ASSERT_EQ(xlate::load_mod_symbol_file(file, bin, kGameSections, ctx), 0);

  ASSERT_EQ(ctx.sections.size(), 2u);
  const xlate::Section& s1 = ctx.sections[1];
  EXPECT_EQ(s1.name, "mod_section_1");
  EXPECT_EQ(s1.rom_addr, 0x20u);
  EXPECT_EQ(s1.bss_size, 0x30u);
  EXPECT_TRUE(s1.fixed_address && s1.globally_loaded && s1.relocatable);
  EXPECT_FALSE(ctx.sections[0].fixed_address || ctx.sections[0].globally_loaded);
  EXPECT_EQ(s1.bss_section_index, 0xFFFF);
  EXPECT_FALSE(s1.got_address);

  // The expected form of the four relocations of s0, in order. Addresses are the section's address
  // plus the offset, so 0xC becomes 0x8010000C. Imports and events get the special sections 0xFFFD
  // and 0xFFFC with their index in symbol_index; 0x80000001 loses its top bit and becomes local
  // section 1, the only one that is not a reference symbol.
  struct RelocWant {
    std::uint32_t address, target_section_offset, symbol_index;
    std::uint16_t target_section;
    std::uint8_t type;
    bool reference;
  } want[] = {{0x80100000, 0, 1, 0xFFFD, 4, true},
              {0x80100004, 0, 0, 0xFFFC, 4, true},
              {0x80100008, 0x10, 0, 1, 5, false},
              {0x8010000C, 0x40, 0, 3, 6, true}};
  ASSERT_EQ(ctx.sections[0].relocs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const xlate::Reloc& r = ctx.sections[0].relocs[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.address, want[i].address);
    EXPECT_EQ(r.target_section_offset, want[i].target_section_offset);
    EXPECT_EQ(r.symbol_index, want[i].symbol_index);
    EXPECT_EQ(r.target_section, want[i].target_section);
    EXPECT_EQ(r.type, want[i].type);
    EXPECT_EQ(r.reference_symbol, want[i].reference);
  }

  ASSERT_EQ(ctx.functions.size(), 3u);
  // Function 2 lies 4 bytes into s1, hence address 0x80200000 + 4 and ROM 0x20 + 4. Its size of 4
  // bytes makes one word.
  const xlate::Function& f2 = ctx.functions[2];
  EXPECT_EQ(f2.vram, 0x80200004u);
  EXPECT_EQ(f2.rom_addr, 0x24u);
  EXPECT_EQ(f2.section_index, 1);
  // Words keep the image's byte order.
  EXPECT_EQ(f2.words, std::vector<std::uint32_t>{image_word(bin, 0x24)});
  EXPECT_EQ(ctx.functions[0].words, (std::vector<std::uint32_t>{image_word(bin, 0), image_word(bin, 4)}));
  // The function takes its name from the export table, which names function 1.
  EXPECT_EQ(ctx.functions[1].name, "exported_fn");
  EXPECT_EQ(ctx.exported_funcs, std::vector<std::size_t>{1});
  EXPECT_EQ(ctx.functions_by_vram.at(0x80100008), std::vector<std::size_t>{1});

  EXPECT_EQ(ctx.dependencies, (std::vector<std::string>{"dep_a", "dep_b"}));
  EXPECT_EQ(ctx.dependencies_by_name.at("dep_b"), 1u);
  ASSERT_EQ(ctx.import_symbols.size(), 2u);
  EXPECT_EQ(ctx.import_symbols[1].name, "imp1");
  EXPECT_EQ(ctx.import_symbols[1].dependency_index, 1u);
  EXPECT_EQ(ctx.dependency_imports_by_name.at(1).at("imp1"), 1u);
  ASSERT_EQ(ctx.dependency_events.size(), 2u);
  EXPECT_EQ(ctx.dependency_events_by_name.at(0).at("on_a"), 0u);
  ASSERT_EQ(ctx.callbacks.size(), 1u);
  EXPECT_EQ(ctx.callbacks[0].dependency_event_index, 1u);
  EXPECT_EQ(ctx.callbacks[0].function_index, 0u);
  ASSERT_EQ(ctx.event_symbols.size(), 1u);
  // Events are also entered by name, under the same special section that the event relocation
  // above points to.
  EXPECT_EQ(ctx.symbols_by_name.at("my_event").section_index, 0xFFFC);
  ASSERT_EQ(ctx.replacements.size(), 1u);
  EXPECT_EQ(ctx.replacements[0].vram, 0x80001234u);
  EXPECT_EQ(ctx.replacements[0].flags, 7u);
  ASSERT_EQ(ctx.hooks.size(), 1u);
  EXPECT_EQ(ctx.hooks[0].flags, 1u);
}

TEST(ModSymbols, EmptyFileLoads) {
  ModSymbolsBuilder b;
  Bytes file = b.build();
  // With no entries in any table the file is 52 bytes long, and an empty image is enough to load
  // it.
  ASSERT_EQ(file.size(), 52u);
  xlate::Context ctx;
  EXPECT_EQ(xlate::load_mod_symbol_file(file, {}, kGameSections, ctx), 0);
  EXPECT_TRUE(ctx.sections.empty() && ctx.functions.empty());
}

// Each damaged file gives its code and exactly its line on standard output,
// and leaves the context empty.
TEST(ModSymbols, DamagedFiles) {
  // The expected code is 1 for a file cut off at 11 bytes, 2 for another version and 3 for damaged
  // contents. An empty line means that the loader must print nothing, not that the text is
  // ignored.
  struct Case {
    const char* name;
    Bytes file;
    int result;
    std::string line;
  };
  std::vector<Case> cases;
  // Starts from a new full file for each case, so damages never add up, and changes it before
  // build() lays out the bytes. count_override alters a count in the file without altering the
  // table it belongs to.
  auto with = [](auto change) {
    ModSymbolsBuilder b = full_file();
    change(b);
    return b.build();
  };
  {
    // Edited after building, because the damage is to the length of the file and not to a table.
    Bytes f = full_file().build();
    f.resize(11);
    cases.push_back({"11 bytes", f, 1, ""});
  }
  cases.push_back({"version 2", with([](ModSymbolsBuilder& b) { b.version = 2; }), 2, ""});
  cases.push_back({"string size 6", with([](ModSymbolsBuilder& b) { b.count_override[9] = 6; }), 3,
                   "String data size of 6 is not a multiple of 4\n"});
  // Flag 1 is a fixed address and flag 2 is globally loaded. The loader takes neither or both, as
  // in the 0 and 3 of full_file(), and refuses each alone.
  cases.push_back({"flags 1", with([](ModSymbolsBuilder& b) { b.sections[1].flags = 1; }), 3,
                   "Fixed address sections that aren't globally loaded aren't currently supported\n"});
  cases.push_back({"flags 2", with([](ModSymbolsBuilder& b) { b.sections[1].flags = 2; }), 3,
                   "A globally loaded section must have a fixed address\n"});
  // The top bit marks a local section, and the refusal shows the number left for this target,
  // 65535. It is one above the value for imports, so it must not be taken for a special target.
  cases.push_back({"target 0xFFFFFFFF", with([](ModSymbolsBuilder& b) { b.sections[0].relocs[2].target = 0xFFFFFFFFu; }),
                   3, "Reloc 2 in section 0 references local section 65535, but only 2 exist\n"});
  cases.push_back({"unknown game section", with([](ModSymbolsBuilder& b) { b.sections[0].relocs[3].target = 0x2000; }),
                   3, "Reloc 3 in section 0 has a target section vrom (00002000) that doesn't match any original section\n"});
  cases.push_back({"export twice", with([](ModSymbolsBuilder& b) { b.exports.push_back({1, b.name("again")}); }), 3,
                   "Function 1 is exported twice (exported_fn and again)\n"});
  {
    Bytes f = full_file().build();
    f.push_back(0);
    cases.push_back({"trailing byte", f, 3, ""});
  }
  cases.push_back({"0xFFFFFFFF sections", with([](ModSymbolsBuilder& b) { b.count_override[0] = 0xFFFFFFFFu; }), 3, ""});
  cases.push_back({"repeated dependency", with([](ModSymbolsBuilder& b) { b.dependencies[1] = b.name("dep_a"); }), 3,
                   "Dependency 1 repeats the mod id dep_a\n"});
  // Index 2 is the first one past the two dependencies, so this tests the exact border; the import
  // and callback cases below do the same.
  cases.push_back({"dependency event out of range",
                   with([](ModSymbolsBuilder& b) { b.dependency_events[0].second = 2; }), 3,
                   "Dependency event 0 (on_a of dependency 2) is out of range or repeated\n"});
  cases.push_back({"dependency event repeated",
                   with([](ModSymbolsBuilder& b) { b.dependency_events[1] = {b.name("on_a"), 0}; }), 3,
                   "Dependency event 1 (on_a of dependency 0) is out of range or repeated\n"});
  cases.push_back({"import of a missing dependency", with([](ModSymbolsBuilder& b) { b.imports[0].second = 2; }), 3,
                   "Import 0 belongs to dependency 2, but only 2 dependencies were specified\n"});
  cases.push_back({"callback past the events", with([](ModSymbolsBuilder& b) { b.callbacks[0].first = 2; }), 3,
                   "Callback 0 is connected to dependency event 2, but only 2 dependency events were specified\n"});
  // Start plus size wraps in 32 bits: 0xFFFFFFF0 + 0x20 is 0x10, which would seem to lie inside
  // the 48 bytes.
  cases.push_back({"name past the strings",
                   with([](ModSymbolsBuilder& b) { b.events[0] = {0xFFFFFFF0u, 0x20}; }), 3,
                   "Event 0 has a name start of 4294967280 and size of 32, which extend beyond the string data's total size of 48\n"});
  // Section 1 starts at 0x20 in the image, and 0x20 + 0xFFFFFFE0 is exactly 0x100000000. In 32
  // bits that would be 0, the start of the image.
  cases.push_back({"function offset past 4 GiB",
                   with([](ModSymbolsBuilder& b) { b.sections[1].functions[0].offset = 0xFFFFFFE0u; }), 3,
                   "Function 0 in section 1 starts past 4 GiB (0x100000000)\n"});
  cases.push_back({"huge hook count", with([](ModSymbolsBuilder& b) { b.count_override[8] = 0xFFFFFFFFu; }), 3,
                   "Failed to read hooks (count: 4294967295)\n"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xlate::Context ctx;
    ::testing::internal::CaptureStdout();
    // The result is kept and the capture closed before any check, so the output of a failed check
    // cannot mix with the loader's.
    int r = xlate::load_mod_symbol_file(c.file, binary_image(), kGameSections, ctx);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(out, c.line);
    EXPECT_TRUE(ctx.sections.empty() && ctx.functions.empty() && ctx.dependencies.empty());
  }
}

TEST(ModSymbols, CodePastTheImageGivesFour) {
  Bytes file = full_file().build(), bin = binary_image();
  xlate::Context ctx;
  // Function 2 ends at 0x28: one byte short of that is one byte past the end.
  bin.resize(0x27);
  EXPECT_EQ(xlate::load_mod_symbol_file(file, bin, kGameSections, ctx), 4);
  EXPECT_TRUE(ctx.sections.empty() && ctx.functions.empty() && ctx.hooks.empty());
  // Enough although section 1 runs to 0x30: the limit tested here is the end of the last
  // function's code, not the end of its section.
  bin.resize(0x28);
  EXPECT_EQ(xlate::load_mod_symbol_file(file, bin, kGameSections, ctx), 0);
}

// Makes one to three random edits to a good file and checks what must hold for any outcome: a code
// from 0 to 4, no functions after a refusal, and indices that stay inside their lists. The seed is
// constant, so each run makes the same edits.
TEST(ModSymbols, MutatedFilesRunClean) {
  const Bytes good = full_file().build(), bin = binary_image();
  std::mt19937 rng(11);
  // One capture for the whole run: the refusals' lines are not the point here.
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 10000; ++i) {
    Bytes f = good;
    int edits = 1 + int(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % f.size();
      switch (rng() % 4) {
        case 0: f[at] = std::uint8_t(rng()); break;
        case 1: f[at & ~std::size_t(3)] = 0xFF, f[(at & ~std::size_t(3)) + 3] = 0xFF; break;
        case 2: f.resize(at); break;
        default: f.insert(f.begin() + long(at), std::uint8_t(rng())); break;
      }
      // A cut may leave nothing, and the next edit would then take a remainder by zero.
      if (f.empty()) break;
    }
    xlate::Context ctx;
    int r = xlate::load_mod_symbol_file(f, bin, kGameSections, ctx);
    ASSERT_TRUE(r >= 0 && r <= 4);
    if (r != 0) {
      ASSERT_TRUE(ctx.functions.empty());
    }
    // An edit can still leave a file that loads. Its callbacks and imports must then point at
    // entries that exist, since code using the context may index with them directly.
    for (const xlate::Callback& c : ctx.callbacks) ASSERT_LT(c.dependency_event_index, ctx.dependency_events.size());
    for (const xlate::ImportSymbol& s : ctx.import_symbols) ASSERT_LT(s.dependency_index, ctx.dependencies.size());
  }
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
