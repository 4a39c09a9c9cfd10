// Collecting hooked base functions from the game's section table and
// building their recompiler context from the ROM, without running a game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "runtime/mods.h"
#include "runtime/sections.h"

namespace mods = runtime::mods;

namespace {

// The bodies are empty because nothing here calls them; only their addresses matter, compared in
// the results or used as the key of a patched function.
void host_a(std::uint8_t*, runtime::CpuContext*) {}
void host_b(std::uint8_t*, runtime::CpuContext*) {}

// Two functions of 0x10 bytes at offsets 0x20 and 0x40 of a section at ROM
// 0x1000, loaded at 0x80000400, with relocations before, inside and after
// each of them.
struct Table {
  runtime::FunctionEntry functions[2] = {{host_a, 0x20, 0x10}, {host_b, 0x40, 0x10}};
  runtime::RelocEntry relocs[5] = {
      {0x10, 0, 5, 0x100},   // before both
      {0x24, 0, 5, 0x200},   // in a
      {0x2C, 0xFFFC, 4, 3},  // in a: an event
      {0x44, 0, 6, 0x300},   // in b
      {0x50, 0, 2, 0x400},   // after both
  };
  runtime::SectionEntry sections[1] = {{0x1000, 0x80000400, 0x100, functions, 2, relocs, 5, 0}};
  const std::uint32_t values[1] = {0xFFFFFFFFu};
  Table() {
    runtime::register_section_tables(sections, 1, values);
    runtime::init_function_tables();
  }
  // Registers an empty section table and initialises again, in the constructor's order, so that no
  // pointer into this object's arrays stays registered once it is gone.
  ~Table() {
    runtime::register_section_tables({}, 0, {});
    runtime::init_function_tables();
  }
};

}  // namespace

TEST(HookedFunctions, CollectionTakesEachFunctionOnceWithTheRelocationsInsideIt) {
  Table t;
  // A request gives the section's ROM address, the function's RAM address, whether the hook is on
  // the return, and its slot: slots 0 and 1 are entry and return of host_a, slot 2 the entry of
  // host_b.
  const std::vector<mods::HookRequest> requests = {
      {0x1000, 0x80000420, false, 0}, {0x1000, 0x80000420, true, 1}, {0x1000, 0x80000440, false, 2}};
  std::vector<mods::LoadErrorRecord> errors;
  mods::HookedFunctionSet set;
  mods::collect_hooked_base_functions(errors, requests, runtime::sections_by_rom(), {}, set);
  ASSERT_TRUE(errors.empty()) << errors[0].detail;
  ASSERT_EQ(set.sections.size(), 1u);
  EXPECT_EQ(set.sections[0].ram_addr, 0x80000400u);
  EXPECT_TRUE(set.sections[0].has_relocs);
  ASSERT_EQ(set.functions.size(), 2u);
  EXPECT_EQ(set.functions[0].offset, 0x20u);
  EXPECT_EQ(set.compiled_functions, (std::vector<runtime::GuestFunction*>{host_a, host_b}));
  // A function's range leaves out its end: 0x24 and 0x2C lie in 0x20 to 0x30, 0x44 lies in 0x40 to
  // 0x50, and the relocation at 0x50 is dropped because host_b has ended there.
  ASSERT_EQ(set.relocs.size(), 3u);
  EXPECT_EQ(set.relocs[0].offset, 0x24u);
  EXPECT_EQ(set.relocs[1].target_section, 0xFFFCu);
  EXPECT_EQ(set.relocs[2].offset, 0x44u);
  // Keys are indices into set.functions and values are hook slots, so host_b, collected second,
  // maps 1 to 2.
  EXPECT_EQ(set.entry_hooks, (std::map<std::uint64_t, std::uint64_t>{{0, 0}, {1, 2}}));
  EXPECT_EQ(set.return_hooks, (std::map<std::uint64_t, std::uint64_t>{{0, 1}}));
}

TEST(HookedFunctions, AFunctionThatAPatchReplacesGoesToThePatchWithEveryHookOnIt) {
  Table t;
  const std::vector<mods::HookRequest> requests = {
      {0x1000, 0x80000420, false, 0}, {0x1000, 0x80000420, true, 1}, {0x1000, 0x80000440, false, 2}};
  const std::unordered_map<runtime::GuestFunction*, runtime::PatchedFunction> patched = {{host_a, {3, 7}}};
  std::vector<mods::LoadErrorRecord> errors;
  mods::HookedFunctionSet set;
  mods::collect_hooked_base_functions(errors, requests, runtime::sections_by_rom(), patched, set);
  ASSERT_TRUE(errors.empty());
  ASSERT_EQ(set.patch_function_hooks.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(set.patch_function_hooks[i].patch_section, 3u);
    EXPECT_EQ(set.patch_function_hooks[i].function, 7u);
    EXPECT_EQ(set.patch_function_hooks[i].slot, i);
  }
  EXPECT_EQ(set.compiled_functions, std::vector<runtime::GuestFunction*>{host_b});
  // With host_a left out, host_b is collected first, so its key is 0 instead of 1 while its slot
  // stays 2.
  EXPECT_EQ(set.entry_hooks, (std::map<std::uint64_t, std::uint64_t>{{0, 2}}));
  EXPECT_TRUE(set.return_hooks.empty());
}

TEST(HookedFunctions, TheContextTakesTheMipsFromTheImageAndStaysInsideIt) {
  mods::HookedFunctionSet set;
  set.sections = {{0x1000, 0x80000400, 0, 0, 0, true}};
  set.functions = {{0x20, 8}};
  set.relocs = {{0x24, 6, 0xFFFC, 9}};
  // The image ends exactly where the function does, 0x1000 + 0x20 + 8 = 0x1028, so code that fits
  // to the last byte has to be accepted.
  std::vector<std::uint8_t> image(0x1028, 0);
  const std::uint8_t words[8] = {0x03, 0xE0, 0x00, 0x08, 0x24, 0x82, 0x00, 0x01};
  std::copy(words, words + 8, image.begin() + 0x1020);
  xlate::Context context;
  ASSERT_EQ(mods::make_hooked_functions_context(context, set, image), mods::CodeLoadError::Good);
  ASSERT_EQ(context.functions.size(), 1u);
  const xlate::Function& f = context.functions[0];
  EXPECT_EQ(f.vram, 0x80000420u);
  EXPECT_EQ(f.rom_addr, 0x1020u);
  EXPECT_EQ(f.name, "patch_function_0");
  ASSERT_EQ(f.words.size(), 2u);
  EXPECT_EQ(std::memcmp(f.words.data(), words, 8), 0) << "the image's bytes as they stand";
  EXPECT_EQ(context.sections[0].name, "patch_section_0");
  ASSERT_EQ(context.sections[0].relocs.size(), 1u);
  const xlate::Reloc& r = context.sections[0].relocs[0];
  EXPECT_EQ(r.address, 0x80000424u);
  EXPECT_EQ(r.symbol_index, 9u) << "an event reference carries its event";
  EXPECT_TRUE(r.reference_symbol);
  EXPECT_EQ(context.rom.size(), image.size());

  // Code that ends past the image, or lists that do not fit, are refused
  // before anything is read.
  struct Case {
    const char* what;
    void (*spoil)(mods::HookedFunctionSet&);
  };
  // Size 16 would end at 0x1030, past 0x1028. ROM address 0xFFFFFFF0 plus offset 0x20 wraps to
  // 0x10 in 32 bits, so a bounds check in that width would take it for a place inside the image.
  // The set has one function and one relocation, so first indices 2 and 5 lie past both lists.
  const Case cases[] = {
      {"function past the end", [](mods::HookedFunctionSet& s) { s.functions[0].size = 16; }},
      {"section past the end", [](mods::HookedFunctionSet& s) { s.sections[0].rom_addr = 0xFFFFFFF0u; }},
      {"first function out of range", [](mods::HookedFunctionSet& s) { s.sections[0].first_function = 2; }},
      {"first relocation out of range", [](mods::HookedFunctionSet& s) { s.sections[0].first_reloc = 5; }},
  };
  for (const Case& c : cases) {
    mods::HookedFunctionSet spoiled = set;
    c.spoil(spoiled);
    EXPECT_EQ(mods::make_hooked_functions_context(context, spoiled, image), mods::CodeLoadError::FailedToParseSyms)
        << c.what;
    // When the first case runs, the context still holds the result of the good call above, so a
    // refusal has to empty it and not merely leave it alone.
    EXPECT_TRUE(context.functions.empty() && context.sections.empty() && context.rom.empty()) << c.what;
  }
}
