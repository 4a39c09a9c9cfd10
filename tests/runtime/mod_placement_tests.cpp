// Placing code mods in game RAM: layout of sections, relocation between
// them, the result codes, and that a damaged mod writes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/build_path.h"
#include "kit/game_memory.h"
#include "kit/mips_object.h"
#include "kit/mod_symbols_builder.h"
#include "mod_fixtures.h"
#include "runtime/mods.h"

namespace mods = runtime::mods;

namespace {

// Tests place mods from here, far from the 0x801xxxxx addresses their sections name, so an address
// left unrelocated cannot pass by chance.
constexpr std::uint32_t kStart = 0x81000000u;
// Key of the one entry in game_sections; hooks and replacements must name this ROM address to
// refer to a known game section.
constexpr std::uint32_t kGameRom = 0x1000u;

// Holds everything one placement needs. Looping tests build a new one for each case, so hook
// slots, opened mods and written RAM do not carry over. Members are destroyed in reverse order, so
// the registry goes before the folder its mods were opened from.
struct Placement {
  mods_kit::DataFolder df;
  mods::ModRegistry reg{std::chrono::milliseconds(10)};
  kit::GameMemory memory;
  xlate::SectionsByRom game_sections{{kGameRom, 0}};

  Placement() { reg.register_game_id("zvk"); }

  // A folder mod; an empty optional leaves that file out.
  void add(const std::string& id, const std::optional<kit::ModSymbolsBuilder>& syms,
           const std::optional<std::vector<std::uint8_t>>& binary, const std::string& manifest_extra = "") {
    mods_kit::folder_mod(df.mods, id, manifest_extra);
    if (syms) mods_kit::write_bytes(df.mods / id / "mod_syms.bin", syms->build());
    if (binary) mods_kit::write_bytes(df.mods / id / "mod_binary.bin", *binary);
    std::string param;
    // A fatal assertion returns only from add(), so the test carries on after a mod fails to open.
    ASSERT_EQ(reg.open_one_mod(df.mods / id, param, {}, true), mods::ModOpenError::Good) << param;
  }
  // The mod must have been opened through add() or open_one_mod() first. The result is a
  // reference, so a test can alter the registry's own entry, as the offline case does.
  mods::OpenedMod& mod(const std::string& id) { return reg.opened_mod_for_tests(reg.opened_mod_index(id).value()); }
  // Places one opened mod at start and reports the bytes taken through used. Standard output is
  // captured to keep the log quiet; gtest allows one capture at a time, so do not call this while
  // another is active.
  mods::CodeLoadError place(const std::string& id, std::uint32_t start, std::uint32_t& used, bool base_code = true) {
    testing::internal::CaptureStdout();
    mods::CodeLoadError code = reg.place_mod_code(memory.rdram(), game_sections, mod(id), start, base_code, used);
    testing::internal::GetCapturedStdout();
    return code;
  }
};

kit::ModSymbolsBuilder::Section section(std::uint32_t file_offset, std::uint32_t vram, std::uint32_t size,
                                        std::uint32_t bss = 0, std::uint32_t flags = 0) {
  kit::ModSymbolsBuilder::Section s;
  s.flags = flags;
  s.file_offset = file_offset;
  s.vram = vram;
  s.size = size;
  s.bss_size = bss;
  return s;
}

// Byte i holds i + 1, so a copied byte reveals its file offset and the first one differs from
// zeroed RAM. Values wrap: in a 0x100 byte image the last byte is 0.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

}  // namespace

TEST(ModPlacement, SectionsAreLaidOutAlignedWithAGapAndFixedSectionsTakeNoSpace) {
  struct Case {
    const char* name;
    std::vector<kit::ModSymbolsBuilder::Section> sections;
    std::vector<std::uint32_t> load_addresses;
    std::uint32_t used;
  };
  // Each placed section takes its bytes plus zeroes, then a 0x400 gap, rounded up to 16. So 0x10 +
  // 0x20 + 0x400 = 0x430, while a single byte ends at 0x401 and rounds to 0x410, where the next
  // section starts. The section with flags 3 keeps its own address and adds nothing to used.
  const std::vector<Case> cases = {
      {"bytes and zeroes", {section(0, 0x80100000, 0x10, 0x20)}, {kStart}, 0x430},
      {"one byte", {section(0, 0x80100000, 1), section(4, 0x80200000, 0x10)}, {kStart, kStart + 0x410}, 0x820},
      {"fixed address",
       {section(0, 0x80500000, 0x10, 0, 3), section(0x10, 0x80100000, 0x10)},
       {0x80500000, kStart},
       0x410},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    kit::ModSymbolsBuilder syms;
    syms.sections = c.sections;
    p.add("m", syms, counting_bytes(0x40));
    // Zero bytes must be written, not assumed.
    for (std::uint32_t a = 0; a < 0x40; ++a) p.memory.set_u8(kStart + 0x10 + a, 0xEE);
    std::uint32_t used = 0;
    ASSERT_EQ(p.place("m", kStart, used), mods::CodeLoadError::Good);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(p.mod("m").section_load_addresses, c.load_addresses);
    // Every section is checked at its own load address: first its file bytes, then the zeroes that
    // directly follow them.
    for (std::size_t i = 0; i < c.sections.size(); ++i) {
      const auto& s = c.sections[i];
      const std::uint32_t at = c.load_addresses[i];
      // For a section with flags set the expected value is 0: its image bytes must not be copied
      // to the fixed address.
      for (std::uint32_t b = 0; b < s.size; ++b)
        EXPECT_EQ(p.memory.u8(at + b), s.flags ? 0 : s.file_offset + b + 1) << std::hex << at + b;
      for (std::uint32_t b = 0; b < s.bss_size; ++b) EXPECT_EQ(p.memory.u8(at + s.size + b), 0) << b;
    }
  }
}

TEST(ModPlacement, TwoModsFollowEachOtherAndARelocationBetweenSectionsAddsTheDelta) {
  Placement p;
  kit::ModSymbolsBuilder first;
  first.sections = {section(0, 0x80100000, 0x100)};
  p.add("a", first, counting_bytes(0x100));

  kit::ModSymbolsBuilder second;
  second.sections = {section(0, 0x80100000, 0x10), section(0x10, 0x80200000, 0x10)};
  // The word at offset 4 of section 0 holds section 1's address + 8.
  second.sections[0].relocs = {{4, 2, 8, 0x80000001u}};
  std::vector<std::uint8_t> image(0x20, 0);
  // Big-endian 0x80200008, the address as linked. Section 1 moves from 0x80200000 to 0x81000910, a
  // delta of 0xE00910, so the word in RAM must become 0x81000918.
  image[4] = 0x80, image[5] = 0x20, image[6] = 0x00, image[7] = 0x08;
  p.add("b", second, image);

  std::uint32_t used_a = 0, used_b = 0;
  ASSERT_EQ(p.place("a", kStart, used_a), mods::CodeLoadError::Good);
  ASSERT_EQ(p.place("b", kStart + used_a, used_b), mods::CodeLoadError::Good);
  EXPECT_EQ(used_a, 0x500u);
  // Mod a used 0x100 + 0x400 = 0x500. Section 0 of b takes 0x10 + 0x400 = 0x410, which puts
  // section 1 at 0x81000910.
  const std::uint32_t b0 = kStart + 0x500, b1 = b0 + 0x410;
  EXPECT_EQ(p.mod("b").section_load_addresses, (std::vector<std::uint32_t>{b0, b1}));
  EXPECT_EQ(p.memory.u32(b0 + 4), b1 + 8);
  // Relocation patches only the copy in game RAM; the context keeps the image as it was read from
  // the file.
  EXPECT_EQ(p.mod("b").recompiler_context->rom, image);
  EXPECT_TRUE(p.mod("b").recompiler_context->keep_fixed_reference_relocs);
}

TEST(ModPlacement, MissingFilesUndeclaredDependenciesAndHooksWithoutBaseCodeAreRefused) {
  kit::ModSymbolsBuilder plain;
  plain.sections = {section(0, 0x80100000, 0x10)};
  // Copies the plain mod and adds one dependency. The name is registered on the copy because that
  // is the builder whose symbols get written.
  auto with_dependency = [&](const char* id) {
    kit::ModSymbolsBuilder s = plain;
    s.dependencies = {s.name(id)};
    return s;
  };
  kit::ModSymbolsBuilder hooked = plain;
  hooked.hooks = {{0, kGameRom, 0x80001000, 0}};
  kit::ModSymbolsBuilder damaged = plain;
  damaged.version = 99;
  const std::vector<std::uint8_t> image(0x10, 0);
  struct Case {
    const char* name;
    std::optional<kit::ModSymbolsBuilder> syms;
    std::optional<std::vector<std::uint8_t>> binary;
    std::string manifest_extra;
    bool base_code;
    mods::CodeLoadError expected;
  };
  // Only the manifest decides the dependency cases: "other" is never opened here, yet declaring it
  // is enough. The names "*" and "." need no declaration.
  const std::vector<Case> cases = {
      {"no binary", plain, std::nullopt, "", true, mods::CodeLoadError::HasSymsButNoBinary},
      {"no symbols", std::nullopt, image, "", true, mods::CodeLoadError::HasBinaryButNoSyms},
      {"undecodable", damaged, image, "", true, mods::CodeLoadError::FailedToParseSyms},
      {"undeclared", with_dependency("other"), image, "", true, mods::CodeLoadError::MissingDependencyInManifest},
      {"declared", with_dependency("other"), image, R"("dependencies": ["other:1.0.0"])", true,
       mods::CodeLoadError::Good},
      {"runtime", with_dependency("*"), image, "", true, mods::CodeLoadError::Good},
      {"itself", with_dependency("."), image, "", true, mods::CodeLoadError::Good},
      {"hooks without base code", hooked, image, "", false, mods::CodeLoadError::HooksUnavailable},
      {"hooks with base code", hooked, image, "", true, mods::CodeLoadError::Good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    p.add("m", c.syms, c.binary, c.manifest_extra);
    // Starts nonzero so that the 0 expected after a refusal must have been written by the call.
    std::uint32_t used = 1;
    EXPECT_EQ(p.place("m", kStart, used, c.base_code), c.expected);
    EXPECT_EQ(used, c.expected == mods::CodeLoadError::Good ? 0x410u : 0u);
  }
}

TEST(ModPlacement, DataOutsideTheImageItsSectionOrGameRamGivesFourAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<kit::ModSymbolsBuilder::Section> sections;
    std::uint32_t start;
  };
  // Builds a 0x10 byte section with one relocated word at the given offset. The word is four
  // bytes, so the last offset that fits is 0xC.
  auto relocated = [](std::uint32_t offset) {
    auto s = section(0, 0x80100000, 0x10);
    s.relocs = {{offset, 2, 0, 0x80000000u}};
    return s;
  };
  // The image is 0x20 bytes, so a section at 0x18 of size 0x10 would end at 0x28. From 0x9FFFFF00
  // the section needs 0x210 bytes and ends at 0xA0000110; from 0xFFFFFF00 the same sum overflows
  // 32 bits to 0x110, which a plain end comparison would accept. A word at 0xE covers 0xE to 0x11.
  // Where a good section comes first, it must not be written before the bad one is found.
  const std::vector<Case> cases = {
      {"bytes past the image", {section(0, 0x80100000, 0x10), section(0x18, 0x80200000, 0x10)}, kStart},
      {"past the end of game RAM", {section(0, 0x80100000, 0x10, 0x200)}, 0x9FFFFF00u},
      {"wrapping round", {section(0, 0x80100000, 0x10, 0x200)}, 0xFFFFFF00u},
      {"word past its section", {section(0, 0x80100000, 0x10), relocated(0x10)}, kStart},
      {"word straddling its section's end", {relocated(0xE)}, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    kit::ModSymbolsBuilder syms;
    syms.sections = c.sections;
    p.add("m", syms, counting_bytes(0x20));
    // Fills the whole target range with a marker, so even a partial copy, zeroing or relocation
    // shows up below.
    for (std::uint32_t a = 0; a < 0x1000; a += 4) p.memory.set_u32(kStart + a, 0xDEADBEEF);
    std::uint32_t used = 1;
    EXPECT_EQ(p.place("m", c.start, used), mods::CodeLoadError::FailedToParseSyms);
    EXPECT_EQ(used, 0u);
    for (std::uint32_t a = 0; a < 0x1000; a += 4) ASSERT_EQ(p.memory.u32(kStart + a), 0xDEADBEEFu) << a;
  }
}

TEST(ModPlacement, HooksShareSlotsByMomentAndExportsAndEventsAreNumbered) {
  Placement p;
  auto with_hooks = [](std::vector<std::array<std::uint32_t, 4>> hooks) {
    kit::ModSymbolsBuilder s;
    s.sections = {section(0, 0x80100000, 0x10)};
    s.sections[0].functions = {{0, 8}};
    s.hooks = std::move(hooks);
    return s;
  };
  // The last field picks the moment and becomes the bool in HookDefinition. The same function
  // hooked at both moments therefore takes two slots.
  kit::ModSymbolsBuilder a = with_hooks({{0, kGameRom, 0x80001000, 0}, {0, kGameRom, 0x80001000, 1}});
  a.exports = {{0, a.name("speed_up")}};
  a.events = {a.name("started"), a.name("stopped")};
  p.add("a", a, std::vector<std::uint8_t>(0x10, 0));
  p.add("b", with_hooks({{0, kGameRom, 0x80001000, 0}, {0, kGameRom, 0x80002000, 0}}),
        std::vector<std::uint8_t>(0x10, 0));

  // The registry may already count events before a mod is placed, so the check below compares the
  // increase.
  const std::uint64_t events_before = p.reg.event_count();
  std::uint32_t used = 0;
  ASSERT_EQ(p.place("a", kStart, used), mods::CodeLoadError::Good);
  // The start address is passed by value and computed before the call overwrites used.
  ASSERT_EQ(p.place("b", kStart + used, used), mods::CodeLoadError::Good);
  // Four hooks give three slots. Mod b's first hook matches mod a's and reuses slot 0, its second
  // names a new function and gets 2. Slots are numbered in order of first appearance, so placing b
  // first would change them.
  const std::map<mods::HookDefinition, std::size_t> expected = {
      {{kGameRom, 0x80001000, false}, 0}, {{kGameRom, 0x80001000, true}, 1}, {{kGameRom, 0x80002000, false}, 2}};
  EXPECT_EQ(p.reg.hook_definitions(), expected);
  EXPECT_EQ(p.reg.event_count(), events_before + 2);
  EXPECT_EQ(p.mod("a").exported_functions, (std::map<std::string, std::size_t, std::less<>>{{"speed_up", 0}}));
  EXPECT_EQ(p.mod("a").event_indices, (std::map<std::string, std::uint32_t, std::less<>>{{"started", 0}, {"stopped", 1}}));
  p.reg.reset_loaded_state();
  EXPECT_TRUE(p.reg.hook_definitions().empty());
}

TEST(ModPlacement, TheGameStartLoadPlacesEveryCodeModAndReportsEachFailedPlacement) {
  struct Case {
    const char* name;
    bool with_binaries;
    std::uint32_t used;
    std::vector<std::string> failed;
  };
  // Two mods of 0x100 bytes take 0x500 each, 0xA00 in all. In the failing case both ids are
  // expected, so the first failure must not stop the load from trying the second mod.
  const std::vector<Case> cases = {
      {"both placed", true, 0xA00, {}},
      {"both failing", false, 0, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p;
    kit::ModSymbolsBuilder syms;
    syms.sections = {section(0, 0x80100000, 0x100)};
    for (const char* id : {"a", "b"}) {
      // Wrapping the bytes in an optional gives both arms of the conditional a common type, since
      // a vector and nullopt have none.
      p.add(id, syms, c.with_binaries ? std::optional(counting_bytes(0x100)) : std::nullopt);
      p.reg.set_enabled(id, true, false);
    }
    runtime::RegisteredGame game;
    // Must match the id the fixture registered.
    game.mod_game_id = "zvk";
    runtime::set_program_version({1, 0, 0, ""});
    std::uint32_t used = 1;
    testing::internal::CaptureStdout();
    std::vector<mods::LoadErrorRecord> errors = p.reg.load_enabled_mods(game, "", p.memory.rdram(), kStart, used);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(used, c.used);
    ASSERT_EQ(errors.size(), c.failed.size()) << (errors.empty() ? "" : errors[0].mod_id + " " + std::to_string(errors[0].code) + " " + errors[0].detail);
    for (std::size_t i = 0; i < errors.size(); ++i) {
      EXPECT_EQ(errors[i].mod_id, c.failed[i]);
      EXPECT_EQ(errors[i].code, 5u);
      EXPECT_EQ(errors[i].detail, "Mod has a symbol file but no binary file");
    }
    if (c.failed.empty()) {
      EXPECT_EQ(p.mod("b").section_load_addresses, std::vector<std::uint32_t>{kStart + 0x500});
      // The first byte of the counting image is 1, so this shows that b's bytes really arrived at
      // its address.
      EXPECT_EQ(p.memory.u8(kStart + 0x500), 1);
      EXPECT_TRUE(p.mod("b").code_handle && p.mod("b").code_handle->is_ready());
    }
    // The program version is set through a free function and outlives this Placement, so it is put
    // back for later tests.
    p.reg.reset_loaded_state();
    runtime::set_program_version({});
  }
}

TEST(ModPlacement, ASecondLoadAfterOneThatReplacedNothingIsRefusedAndKeepsTheFirst) {
  Placement p;
  kit::ModSymbolsBuilder syms;
  syms.sections = {section(0, 0x80100000, 0x100)};
  p.add("a", syms, counting_bytes(0x100));
  p.reg.set_enabled("a", true, false);
  runtime::RegisteredGame game;
  game.mod_game_id = "zvk";
  runtime::set_program_version({1, 0, 0, ""});
  std::uint32_t used = 0;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(p.reg.load_enabled_mods(game, "", p.memory.rdram(), kStart, used).empty());
  testing::internal::GetCapturedStdout();
  ASSERT_GT(used, 0u);
  // Guards the premise: with no replacements recorded, the second load must recognise the earlier
  // one by some other sign.
  ASSERT_TRUE(p.reg.base_function_replacements().empty()) << "the case: nothing replaced";
  // Overwrites the first placed byte, which was 1. A second placement would restore it, so a
  // surviving 0xEE proves that RAM was left alone.
  p.memory.set_u8(kStart, 0xEE);

  testing::internal::CaptureStdout();
  EXPECT_TRUE(p.reg.load_enabled_mods(game, "", p.memory.rdram(), kStart, used).empty());
  // The refusal shows only in this message; the returned error list is empty, just as after a
  // successful load.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Mods already loaded!\n");
  EXPECT_EQ(p.memory.u8(kStart), 0xEE) << "nothing placed again";
  EXPECT_TRUE(p.mod("a").code_handle && p.mod("a").code_handle->is_ready());
  p.reg.reset_loaded_state();
  runtime::set_program_version({});
}

TEST(ModPlacement, AReplacerOfAHookedFunctionCarriesTheHookUnlessItIsOffline) {
  for (const bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline" : "live");
    Placement p;
    // The hooker is placed before the replacer's code handle is created, so its hook already holds
    // slot 0 when the replacer of the same game function is examined.
    kit::ModSymbolsBuilder hooker;
    hooker.sections = {section(0, 0x80100000, 0x10)};
    hooker.hooks = {{0, kGameRom, 0x80001000, 0}};
    p.add("h", hooker, std::vector<std::uint8_t>(0x10, 0));
    kit::ModSymbolsBuilder replacer;
    replacer.sections = {section(0, 0x80100000, 0x8)};
    replacer.sections[0].functions = {{0, 8}};
    replacer.replacements = {{0, kGameRom, 0x80001000, 0}};
    // jr ra; nop
    p.add("r", replacer, std::vector<std::uint8_t>{0x03, 0xE0, 0x00, 0x08, 0, 0, 0, 0});
    std::uint32_t used = 0;
    ASSERT_EQ(p.place("h", kStart, used), mods::CodeLoadError::Good);
    ASSERT_EQ(p.place("r", kStart + used, used), mods::CodeLoadError::Good);
    mods::OpenedMod& r = p.mod("r");
    // Changed after placement and just before the handle is created, so the path alone separates
    // the two cases.
    if (offline) r.descriptor.mod_path = p.df.mods / "r.offline.zmod";
    std::string error;
    EXPECT_EQ(p.reg.create_code_handle(r, 0, error),
              offline ? mods::CodeLoadError::OfflineModHooked : mods::CodeLoadError::Good)
        << error;
    // The slot is recorded in both cases, even when creating the handle is refused.
    EXPECT_EQ(p.reg.replacement_hook_slots(), std::set<std::size_t>{0});
    p.reg.reset_loaded_state();
  }
}

// The assembled mod holds a pointer to its first function right after its
// jump table; placed away from where the converter put it, the pointer
// follows the function.
TEST(ModPlacement, AFunctionPointerInAModsDataFollowsThePlacement) {
  // If the object cannot be opened, the vector is simply empty and the failure shows up at the
  // conversion check.
  std::ifstream in(kit::build_path(ZVK_MIPS_OBJECTS) / "mod_functions.o", std::ios::binary);
  const std::vector<std::uint8_t> object{std::istreambuf_iterator<char>(in), {}};
  kit::MipsObjectNames names{{{"game_double", 0x20}}, {"imported_add"}, {"first_event", "second_event"}};
  auto built = kit::mod_from_mips_object(object, names);
  ASSERT_TRUE(built);
  // The pointer check below compares with the start of section 0, which holds only while fib sits
  // at offset 0.
  ASSERT_EQ(built->functions.at("fib"), 0u);
  Placement p;
  // Written by hand instead of through add(), which takes a builder, because the converter already
  // returns finished symbol bytes.
  mods_kit::folder_mod(p.df.mods, "pointer", R"("dependencies": ["dependency:1.0.0"])");
  mods_kit::write_bytes(p.df.mods / "pointer" / "mod_syms.bin", built->symbols);
  mods_kit::write_bytes(p.df.mods / "pointer" / "mod_binary.bin", built->binary);
  std::string param;
  ASSERT_EQ(p.reg.open_one_mod(p.df.mods / "pointer", param, {}, true), mods::ModOpenError::Good) << param;
  std::uint32_t used = 0;
  ASSERT_EQ(p.place("pointer", kStart, used), mods::CodeLoadError::Good);
  const std::vector<std::uint32_t>& placed = p.mod("pointer").section_load_addresses;
  ASSERT_GE(placed.size(), 2u);
  // Were the section placed where it was linked, the pointer would be right without any relocation
  // and the test would prove nothing.
  ASSERT_NE(placed[0], built->section_vrams[0]);
  // Size of the jump table at the start of section 1; the function pointer is the word right after
  // it. Update this if the table in the assembled source changes length.
  const std::uint32_t table_bytes = 16;
  EXPECT_EQ(p.memory.u32(placed[1] + table_bytes), placed[0]);
  // The table's entries moved with their code as well.
  EXPECT_LT(p.memory.u32(placed[1]) - placed[0], 0x1000u);
}
