// A small game started through the game start with code mods: translated
// functions in one code section (with their MIPS in the ROM), mods that
// hook and replace them, ROM patch mods, and the failures the start shows.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/bps_patch_writer.h"
#include "kit/game_memory.h"
#include "kit/guest.h"
#include "kit/mod_symbols_builder.h"
#include "kit/registered_game.h"
#include "kit/rom_builder.h"
#include "mod_fixtures.h"
#include "platform/library.h"
#include "runtime/game_start.h"
#include "runtime/mod_hooks.h"
#include "runtime/mods.h"
#include "runtime/pi.h"
#include "runtime/run_state.h"
#include "runtime/sections.h"

namespace mods = runtime::mods;
namespace fs = std::filesystem;

namespace {

// Functions append a number to this list in game RAM: a count word, then
// one word per entry.
constexpr std::uint32_t kTrace = 0x80200000u;
constexpr std::uint32_t kSectionRom = 0x1000u;
constexpr std::uint32_t kSectionVram = 0x80000400u;
constexpr std::uint32_t kF = kSectionVram + 0x100;  // traces 100, returns a0 + 1
constexpr std::uint32_t kG = kSectionVram + 0x200;  // traces 200, returns a0 + 2
constexpr std::uint32_t kH = kSectionVram + 0x280;  // returns a0 + 3, touches no memory
constexpr std::uint32_t kNative = kSectionVram + 0x300;

void append_trace(std::uint8_t* rdram, std::uint32_t value) {
  const std::uint32_t count = runtime::load_u32(rdram, kTrace);
  runtime::store_u32(rdram, kTrace + 4 + 4 * count, value);
  runtime::store_u32(rdram, kTrace, count + 1);
}

// The MIPS of append_trace(k), then a return with the given delay slot.
std::vector<std::uint32_t> trace_words(std::uint16_t k, std::uint32_t delay_slot = 0) {
  return {0x3C088020,      // lui t0, 0x8020
          0x8D090000,      // lw t1, 0(t0)
          0x00095080,      // sll t2, t1, 2
          0x01485021,      // addu t2, t2, t0
          0x240B0000u | k, // addiu t3, zero, k
          0xAD4B0004,      // sw t3, 4(t2)
          0x25290001,      // addiu t1, t1, 1
          0xAD090000,      // sw t1, 0(t0)
          0x03E00008,      // jr ra
          delay_slot};
}
constexpr std::uint32_t addiu_v0_a0(std::uint16_t k) { return 0x24820000u | k; }
// lw t0, 0(sp); addiu t0, t0, k; sw t0, 0(sp); jr ra; nop: a count kept
// in the calling thread's own stack.
std::vector<std::uint32_t> stack_count_words(std::uint16_t k) {
  return {0x8FA80000, 0x25080000u | k, 0xAFA80000, 0x03E00008, 0};
}

// The translated forms of the functions above, as the static recompiler
// would emit them: entry bytes that mods may patch, never inlined.
#define TRANSLATED ZVK_TRANSLATED_FUNCTION __attribute__((noipa))
TRANSLATED void fixture_f(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  append_trace(rdram, 100);
  ctx->r2 = std::int32_t(ctx->r4 + 1);
}
TRANSLATED void fixture_g(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  append_trace(rdram, 200);
  ctx->r2 = std::int32_t(ctx->r4 + 2);
}
TRANSLATED void fixture_h(std::uint8_t*, runtime::CpuContext* ctx) { ctx->r2 = std::int32_t(ctx->r4 + 3); }
void fixture_native(std::uint8_t*, runtime::CpuContext* ctx) { ctx->r2 = 0; }

runtime::FunctionEntry g_functions[] = {
    {fixture_f, kF - kSectionVram, 40},
    {fixture_g, kG - kSectionVram, 40},
    {fixture_h, kH - kSectionVram, 8},
    {fixture_native, kNative - kSectionVram, 0},
};
runtime::SectionEntry g_sections[] = {{kSectionRom, kSectionVram, 0x400, g_functions, 4, nullptr, 0, 0}};
const std::uint32_t g_section_values[] = {0xFFFFFFFFu};

struct Results {
  std::int64_t f = 0, g = 0;
  int runs = 0;
};
Results g_results;

// The game's entry calls its translated functions directly, as translated
// code does, so only a patched entry can redirect them.
void fixture_entry(std::uint8_t* rdram, runtime::CpuContext*) {
  runtime::store_u32(rdram, kTrace, 0);
  runtime::CpuContext ctx = kit::fresh_context();
  g_results.f = kit::call_guest(fixture_f, rdram, ctx, {10});
  ctx = kit::fresh_context();
  g_results.g = kit::call_guest(fixture_g, rdram, ctx, {20});
  ++g_results.runs;
}

std::array<std::uint8_t, 16> entry_of(runtime::GuestFunction* f) {
  std::array<std::uint8_t, 16> bytes;
  std::memcpy(bytes.data(), reinterpret_cast<const void*>(f), bytes.size());
  return bytes;
}

struct CodeMod {
  std::vector<std::vector<std::uint32_t>> functions;
  std::vector<std::array<std::uint32_t, 4>> hooks;         // function, section ROM, address, at return
  std::vector<std::array<std::uint32_t, 4>> replacements;  // function, section ROM, address, flags
};

class ModGame : public ::testing::Test {
 protected:
  kit::TempFolder folder;
  kit::RomBuilder rom{0x4000};
  kit::GameMemory mem;
  fs::path mods_folder;
  std::string out, err;

  void SetUp() override {
    mods::reset_mods_for_tests(std::chrono::milliseconds(10));
    runtime::reset_game_registry_for_tests();
    runtime::reset_game_start_for_tests();
    kit::use_data_folder(folder);
    std::vector<std::uint32_t> f = trace_words(100, addiu_v0_a0(1));
    std::vector<std::uint32_t> g = trace_words(200, addiu_v0_a0(2));
    std::vector<std::uint32_t> h = {0x03E00008, addiu_v0_a0(3)};
    rom.name("GRAEL SKARNEL").words(kSectionRom + (kF - kSectionVram), f).words(kSectionRom + (kG - kSectionVram), g);
    rom.words(kSectionRom + (kH - kSectionVram), h);
    runtime::RegisteredGame game = kit::grael_registration(rom, "grael");
    game.entry_address = static_cast<std::int32_t>(kSectionVram);
    game.entry_function = fixture_entry;
    runtime::register_game(game);
    ASSERT_EQ(kit::import_rom(folder, rom, "grael"), runtime::kRomOk);
    runtime::register_section_tables(g_sections, 1, g_section_values);
    runtime::set_program_version({1, 0, 0, ""});
    mods::init_mod_folders();
    mods_folder = runtime::data_folder() / "mods";
    g_results = {};
  }
  void TearDown() override {
    runtime::request_exit();
    runtime::join_save_writer();
    runtime::reset_game_start_for_tests();
    // The registry puts the translated functions' bytes back as it goes.
    mods::reset_mods_for_tests();
    runtime::register_section_tables({}, 0, {});
    runtime::init_function_tables();
    runtime::reset_game_registry_for_tests();
  }

  void write_code_mod(const std::string& id, const CodeMod& m, const std::string& extra = "") {
    mods_kit::folder_mod(mods_folder, id, extra);
    kit::ModSymbolsBuilder syms;
    kit::ModSymbolsBuilder::Section section;
    section.vram = 0x80900000u;
    std::vector<std::uint8_t> binary;
    for (const auto& words : m.functions) {
      section.functions.push_back({static_cast<std::uint32_t>(binary.size()), static_cast<std::uint32_t>(4 * words.size())});
      for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) binary.push_back(static_cast<std::uint8_t>(w >> (24 - 8 * i)));
    }
    section.size = static_cast<std::uint32_t>(binary.size());
    syms.sections = {section};
    syms.hooks = m.hooks;
    syms.replacements = m.replacements;
    mods_kit::write_bytes(mods_folder / id / "mod_syms.bin", syms.build());
    mods_kit::write_bytes(mods_folder / id / "mod_binary.bin", binary);
  }
  // Opens the mods folder and enables the ids, the first at load position 0.
  void enable(const std::vector<std::string>& ids) {
    testing::internal::CaptureStdout();
    mods::open_all_mods();
    testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      mods::change_mod_enabled(ids[i], true);
      mods::move_mod_in_order("", ids[i], i);
    }
  }
  bool launch(const std::string& game_mode = "") {
    runtime::reset_game_start_for_tests();
    runtime::launch_game("grael", game_mode);
    runtime::CpuContext ctx = kit::fresh_context();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ran = runtime::game_entry(mem.rdram(), &ctx);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return ran;
  }
  std::vector<std::uint32_t> trace() const {
    std::vector<std::uint32_t> t;
    for (std::uint32_t i = 0; i < mem.u32(kTrace) && i < 64; ++i) t.push_back(mem.u32(kTrace + 4 + 4 * i));
    return t;
  }
};

}  // namespace

TEST_F(ModGame, HooksOfTwoModsRunAroundTheBodyInLoadOrderFromOnePatch) {
  struct Case {
    std::vector<std::string> order;
    std::vector<std::uint32_t> trace;
  };
  const std::vector<Case> cases = {
      {{"a", "b"}, {1, 2, 100, 4, 5, 200}},
      {{"b", "a"}, {2, 1, 100, 5, 4, 200}},
  };
  write_code_mod("a", {{trace_words(1), trace_words(5)}, {{0, kSectionRom, kF, 0}, {1, kSectionRom, kF, 1}}, {}});
  write_code_mod("b", {{trace_words(2), trace_words(4)}, {{0, kSectionRom, kF, 0}, {1, kSectionRom, kF, 1}}, {}});
  const auto before = entry_of(fixture_f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order.front() + " first");
    enable(c.order);
    ASSERT_TRUE(launch()) << err;
    EXPECT_EQ(trace(), c.trace);
    EXPECT_EQ(g_results.f, 11);
    EXPECT_EQ(g_results.g, 22);
    // Entry and return hooks of one function: it is regenerated and patched once.
    ASSERT_EQ(mods::registry().regenerated_functions().size(), 1u);
    EXPECT_EQ(mods::registry().regenerated_functions().count(fixture_f), 1u);
    EXPECT_EQ(entry_of(fixture_f)[0], 0x48);
    EXPECT_EQ(entry_of(fixture_f)[1], 0xB8);
    // Each mod's one section of 0x50 bytes takes 0x450; the heap follows.
    EXPECT_NE(out.find("Initializing runtime heap at offset 0x010008A0 with size 0x1EFFF760"), std::string::npos)
        << out;
    // Undone, the function is the game's again: its slots are cleared, so
    // the regenerated code must no longer be reached.
    mods::registry().reset_loaded_state();
    EXPECT_EQ(entry_of(fixture_f), before);
    mem.set_u32(kTrace, 0);
    runtime::CpuContext ctx = kit::fresh_context();
    EXPECT_EQ(kit::call_guest(fixture_f, mem.rdram(), ctx, {1}), 2);
    EXPECT_EQ(trace(), std::vector<std::uint32_t>{100});
  }
}

TEST_F(ModGame, AReplacementRunsCarriesOtherModsHooksAndASecondReplacerIsUndone) {
  const CodeMod replacer{{{0x03E00008, addiu_v0_a0(50)}}, {}, {{0, kSectionRom, kG, 0}}};
  write_code_mod("r1", replacer);
  write_code_mod("r2", replacer);
  write_code_mod("h", {{trace_words(7)}, {{0, kSectionRom, kG, 0}}, {}});
  const auto before = entry_of(fixture_g);
  // 16 no-ops: the jump stays inside them.
  EXPECT_EQ(before, (std::array<std::uint8_t, 16>{0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                                                   0x90, 0x90, 0x90, 0x90, 0x90}));
  enable({"r1", "r2"});
  EXPECT_FALSE(launch());
  EXPECT_NE(err.find("Error loading mods:\n\nMod r2: Failed to load mod code (Conflicts with other mod:r1)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(g_results.runs, 0);
  EXPECT_EQ(entry_of(fixture_g), before);

  mods::change_mod_enabled("r2", false);
  mods::change_mod_enabled("h", true);
  ASSERT_TRUE(launch()) << err;
  // G's hook runs in the replacing code; G itself is not regenerated.
  EXPECT_EQ(trace(), (std::vector<std::uint32_t>{100, 7}));
  EXPECT_EQ(g_results.g, 70);
  EXPECT_TRUE(mods::registry().regenerated_functions().empty());
}

TEST_F(ModGame, HooksOnNoFunctionStartOrOnANativeAreRefusedWithTheirAddresses) {
  struct Case {
    std::uint32_t address;
    std::string text;
  };
  const std::vector<Case> cases = {
      {kF + 4, "Function to be hooked does not exist:section: 0x1000 func: 0x80000504"},
      {kNative, "Function is not hookable:section: 0x1000 func: 0x80000700"},
      {0x00000400, "Function to be hooked does not exist:section: 0x1000 func: 0x00000400"},
  };
  const auto before = entry_of(fixture_f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_code_mod("bad", {{trace_words(9)}, {{0, kSectionRom, c.address, 0}}, {}});
    write_code_mod("good", {{trace_words(1)}, {{0, kSectionRom, kF, 0}}, {}});
    enable({"good", "bad"});
    EXPECT_FALSE(launch());
    // The record names no mod: the line begins with the separator.
    EXPECT_NE(err.find("Error loading mods:\n\n: Failed to load mod code (" + c.text + ")\n"), std::string::npos) << err;
    EXPECT_EQ(entry_of(fixture_f), before);
    EXPECT_TRUE(mods::hook_slots().empty() || mods::hook_slots()[0].callbacks.empty());
  }
}

TEST_F(ModGame, ARomPatchModPatchesTheRomAndAFailedLoadPutsTheOriginalBack) {
  std::vector<std::uint8_t> source = rom.image();
  std::vector<std::uint8_t> target = source;
  const std::string mark = "PATCHED";
  std::memcpy(target.data() + 0x3000, mark.data(), mark.size());
  kit::BpsPatchWriter w;
  w.header(source.size(), target.size());
  w.action(0, 0x3000);
  w.literal(mark);
  w.action(0, source.size() - 0x3000 - mark.size());
  const std::vector<std::uint8_t> patch = w.finish(source, target);
  for (const char* id : {"p1", "p2"}) {
    mods_kit::folder_mod(mods_folder, id);
    mods_kit::write_bytes(mods_folder / id / "patch.bps", patch);
  }
  // Needs a mod nobody installed: the load fails after the patch went in.
  mods_kit::folder_mod(mods_folder, "needy", R"("dependencies": ["absent:1.0.0"])");

  enable({"p1", "p2"});
  EXPECT_FALSE(launch());
  EXPECT_NE(err.find("Error loading mods:\n\nMod p2: ROM patch mod conflict (conflicts with Mod p1)\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(std::equal(source.begin(), source.end(), runtime::rom_image().begin(), runtime::rom_image().end()));

  mods::change_mod_enabled("p2", false);
  mods::change_mod_enabled("needy", true);
  EXPECT_FALSE(launch());
  EXPECT_NE(err.find("Mod needy: Missing dependency (absent)\n"), std::string::npos) << err;
  const auto image = runtime::rom_image();
  ASSERT_EQ(image.size(), source.size());
  EXPECT_TRUE(std::equal(source.begin(), source.end(), image.begin())) << "a failed load keeps no patch";
  // The retry therefore patches the original again rather than failing with 7.
  mods::change_mod_enabled("needy", false);
  ASSERT_TRUE(launch()) << err;
  const auto patched = runtime::rom_image();
  ASSERT_EQ(patched.size(), target.size());
  EXPECT_TRUE(std::equal(target.begin(), target.end(), patched.begin()));
  // Cartridge reads see the patched bytes from then on.
  runtime::copy_rom_to_rdram(mem.rdram(), 0x80400000u, 0x10003000u, 8);
  EXPECT_EQ(mem.u32(0x80400000u), 0x50415443u);  // "PATC"
}

TEST_F(ModGame, APatchForAnotherRomIsInvalid) {
  std::vector<std::uint8_t> other(0x100, 7);
  kit::BpsPatchWriter w;
  w.header(other.size(), other.size());
  w.action(0, other.size());
  mods_kit::folder_mod(mods_folder, "p");
  mods_kit::write_bytes(mods_folder / "p" / "patch.bps", w.finish(other, other));
  enable({"p"});
  EXPECT_FALSE(launch());
  EXPECT_NE(err.find("Error loading mods:\n\nMod p: Invalid ROM patch\n"), std::string::npos) << err;
}

TEST_F(ModGame, CodeTheRecompilerRefusesIsShownAsOneLineWithItsAddressAndReason) {
  write_code_mod("r", {{{0x00000000, 0x03E00008, 0x00000000}, {0x0000000C, 0x03E00008, 0x00000000}}});
  enable({"r"});
  EXPECT_FALSE(launch());
  EXPECT_NE(err.find("Error loading mods:\n\nMod r: Failed to load mod code (Failed to recompile mod:func_8090000C at "
                     "0x8090000C (syscall): syscall, which mod code cannot make)\n"),
            std::string::npos)
      << err;
  // The mods menu shows the same reason beside the mod until a start loads
  // without errors.
  EXPECT_EQ(mods::mod_load_failure("r"),
            "Failed to load mod code (Failed to recompile mod:func_8090000C at 0x8090000C (syscall): syscall, which "
            "mod code cannot make)");
  EXPECT_EQ(mods::mod_load_failure("other"), "");
  mods::change_mod_enabled("r", false);
  EXPECT_TRUE(launch());
  EXPECT_EQ(mods::mod_load_failure("r"), "");
}

TEST_F(ModGame, AnOfflineModWithoutItsLibraryIsShownAsOneLine) {
  kit::ModSymbolsBuilder syms;
  kit::ModSymbolsBuilder::Section section;
  section.size = 8;
  section.vram = 0x80900000u;
  section.functions = {{0, 8}};
  syms.sections = {section};
  const std::vector<std::uint8_t> symbols = syms.build();
  mods_kit::write_zip(mods_folder / "o.offline.zmod",
                      {{"mod.json", mods_kit::manifest("o")},
                       {"mod_syms.bin", std::string(symbols.begin(), symbols.end())},
                       {"mod_binary.bin", std::string("\x03\xE0\x00\x08\0\0\0\0", 8)}});
  enable({"o"});
  EXPECT_FALSE(launch());
  const fs::path library = mods_folder / ("o.offline" + std::string(platform::library_suffix()));
  EXPECT_NE(err.find("Error loading mods:\n\nMod o: Failed to load mod code (Failed to load offline mod library:" +
                     library.string() + ")\n"),
            std::string::npos)
      << err;
}

TEST_F(ModGame, GameThreadsCallHookedAndReplacedFunctionsOnceLoaded) {
  write_code_mod("t", {{stack_count_words(1), stack_count_words(16)}, {{0, kSectionRom, kH, 0}, {1, kSectionRom, kH, 1}}, {}});
  write_code_mod("r", {{{0x03E00008, addiu_v0_a0(50)}}, {}, {{0, kSectionRom, kG, 0}}});
  enable({"t", "r"});
  ASSERT_TRUE(launch()) << err;
  constexpr int kThreads = 4, kCalls = 200;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::uint32_t sp = 0x80300000u + 0x1000u * t;
      for (int i = 0; i < kCalls; ++i) {
        runtime::CpuContext ctx = kit::fresh_context(sp);
        if (kit::call_guest(fixture_h, mem.rdram(), ctx, {std::uint32_t(i)}) != i + 3) ++wrong[t];
        ctx = kit::fresh_context(sp);
        if (kit::call_guest(fixture_g, mem.rdram(), ctx, {std::uint32_t(i)}) != i + 50) ++wrong[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[t], 0);
    EXPECT_EQ(mem.u32(0x80300000u + 0x1000u * t), std::uint32_t(17 * kCalls)) << "thread " << t;
  }
}

TEST_F(ModGame, ACustomGameModeLoadsOnlyWhenItIsTheChosenMode) {
  write_code_mod("ctf", {{trace_words(9)}, {{0, kSectionRom, kF, 0}}, {}}, R"("custom_gamemode": true)");
  enable({"ctf"});
  ASSERT_TRUE(launch()) << err;
  EXPECT_EQ(trace(), (std::vector<std::uint32_t>{100, 200}));
  EXPECT_EQ(out.find("Loading mod ctf"), std::string::npos);
  // A program loads mods once: the next start of the game is a new run.
  mods::registry().reset_loaded_state();
  mem.set_u32(kTrace, 0);
  ASSERT_TRUE(launch("ctf")) << err;
  EXPECT_EQ(trace(), (std::vector<std::uint32_t>{9, 100, 200}));
}

TEST_F(ModGame, ADependencyIsCheckedByMajorMinorAndPatchOnly) {
  struct Case {
    const char* loaded;
    const char* required;
    std::string error;  // empty: the game starts
  };
  const Case cases[] = {
      {"1.2.10", "1.2.3", ""},
      {"1.3.0-beta", "1.2.3", ""},
      {"1.2.9", "1.3.0", "Mod user: Wrong dependency version (requires mod \"dep\" 1.3.0, got 1.2.9)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loaded);
    fs::remove_all(mods_folder);
    fs::create_directories(mods_folder);
    mods_kit::folder_mod(mods_folder, "dep", "", "zvk", c.loaded);
    mods_kit::folder_mod(mods_folder, "user", std::string(R"("dependencies": ["dep:)") + c.required + R"("])");
    enable({"user"});
    EXPECT_EQ(launch(), c.error.empty()) << err;
    if (!c.error.empty()) {
      EXPECT_NE(err.find("Error loading mods:\n\n" + c.error), std::string::npos) << err;
    }
    // Each case is a run of its own: a program loads mods once.
    mods::registry().reset_loaded_state();
  }
}
