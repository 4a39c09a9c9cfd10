// A code mod packed as a ".zmod" (assembled MIPS, its symbol file and code
// image), opened by the registry, loaded and translated by the live
// recompiler, and run with its game reference bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "kit/build_path.h"
#include "kit/game_memory.h"
#include "kit/guest.h"
#include "kit/mips_object.h"
#include "mod_fixtures.h"
#include "runtime/mods.h"
#include "xlate/translate.h"

namespace {
namespace mods = runtime::mods;

void game_double(std::uint8_t*, runtime::CpuContext* ctx) { ctx->r2 = std::int32_t(ctx->r4 * 2); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ModCode, APackedCodeModIsOpenedTranslatedAndRun) {
  const std::string object = read_file(kit::build_path(ZVK_MIPS_OBJECTS) / "mod_functions.o");
  kit::MipsObjectNames names{{{"game_double", 0x20}}, {"imported_add"}, {"first_event", "second_event"}};
  auto built = kit::mod_from_mips_object(std::span(reinterpret_cast<const std::uint8_t*>(object.data()), object.size()),
                                         names);
  ASSERT_TRUE(built);
  mods_kit::DataFolder df;
  mods::ModRegistry reg;
  reg.register_game_id("zvk");
  mods_kit::write_zip(df.mods / "code.zmod",
                      {{"mod.json", mods_kit::manifest("code")},
                       {"mod_syms.bin", std::string(built->symbols.begin(), built->symbols.end())},
                       {"mod_binary.bin", std::string(built->binary.begin(), built->binary.end()), false, true}});
  std::string param;
  ASSERT_EQ(reg.open_one_mod(df.mods / "code.zmod", param, {}, true), mods::ModOpenError::Good) << param;
  const mods::OpenedMod& mod = reg.opened_mods().at(reg.opened_mod_index("code").value());
  bool found_symbols = false, found_binary = false;
  auto symbols = mod.descriptor.file_handle->read_entry("mod_syms.bin", found_symbols);
  auto binary = mod.descriptor.file_handle->read_entry("mod_binary.bin", found_binary);
  ASSERT_TRUE(found_symbols && found_binary);

  xlate::Context context;
  ASSERT_EQ(xlate::load_mod_symbol_file(symbols, binary, {{kit::kGameCodeRom, 0}}, context), 0);
  context.rom = binary;
  context.keep_fixed_reference_relocs = true;
  context.skip_jal_addend_check = true;
  mods::turn_off_pseudo_instructions();

  std::vector<std::int32_t> local(built->section_vrams.begin(), built->section_vrams.end());
  std::int32_t game[1] = {std::int32_t(0x80000400u)};
  xlate::LiveCodeParams params;
  params.reference_section_table = game;
  params.local_section_table = local.data();
  params.lookup_fn = [](std::uint32_t) -> runtime::GuestFunction* { return nullptr; };
  params.pause_fn = [](std::uint8_t*) {};
  params.event_fn = [](std::uint8_t*, runtime::CpuContext*, std::uint32_t) {};
  params.status_read_fn = [](runtime::CpuContext*) { return std::int32_t(0); };
  xlate::LiveGenerator generator(context.functions.size(), params);
  std::ostream discarded(nullptr);
  testing::internal::CaptureStdout();
  for (std::size_t i = 0; i < context.functions.size(); ++i)
    ASSERT_TRUE(xlate::live_compile_function(generator, context, i, discarded, nullptr, true)) << i;
  testing::internal::GetCapturedStdout();
  xlate::LiveCodeOutput out = generator.emit_output();
  ASSERT_TRUE(out.ok);
  ASSERT_EQ(out.reference_reloc_count(), 1u);
  out.set_reference_jump(0, &game_double);

  kit::GameMemory memory;
  runtime::CpuContext ctx = kit::fresh_context();
  EXPECT_EQ(kit::call_guest(out.functions.at(built->functions.at("fib")), memory.rdram(), ctx, {10}), 55);
  ctx = kit::fresh_context();
  EXPECT_EQ(kit::call_guest(out.functions.at(built->functions.at("call_game")), memory.rdram(), ctx, {21}), 42);

  // Loaded, bound and run: no mapping of the process is writable and
  // executable at once.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto permissions = line.find(' ');
    ASSERT_NE(permissions, std::string::npos);
    EXPECT_NE(line.substr(permissions + 1, 3), "rwx") << line;
  }
}

// A mod of the hand-written functions, placed and recompiled the way a game
// start does.
class ModCodeDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { load("past_end.o", "divider", 0x81000000u); }
  // The object of the build folder as mod `id`, placed at `start`.
  void load(const char* object_name, const char* id, std::uint32_t start) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string object = read_file(kit::build_path(ZVK_MIPS_OBJECTS) / object_name);
    built = kit::mod_from_mips_object(
        std::span(reinterpret_cast<const std::uint8_t*>(object.data()), object.size()), {});
    ASSERT_TRUE(built);
    reg.register_game_id("zvk");
    mods_kit::folder_mod(df.mods, id);
    mods_kit::write_bytes(df.mods / id / "mod_syms.bin", built->symbols);
    mods_kit::write_bytes(df.mods / id / "mod_binary.bin", built->binary);
    std::string param;
    ASSERT_EQ(reg.open_one_mod(df.mods / id, param, {}, true), mods::ModOpenError::Good) << param;
    mod = &reg.opened_mod_for_tests(reg.opened_mod_index(id).value());
    std::uint32_t used = 0;
    testing::internal::CaptureStderr();
    ASSERT_EQ(reg.place_mod_code(memory.rdram(), {{kit::kGameCodeRom, 0}}, *mod, start, true, used),
              mods::CodeLoadError::Good);
    testing::internal::GetCapturedStderr();
    mods::turn_off_pseudo_instructions();
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_EQ(reg.create_code_handle(*mod, 0, error), mods::CodeLoadError::Good) << error;
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override { reg.reset_loaded_state(); }
  runtime::GuestFunction* function(const char* name) {
    return mod->code_handle->function_at(built->functions.at(name));
  }
  std::uint32_t vram_of(const char* name) const {
    return mod->recompiler_context->functions[built->functions.at(name)].vram;
  }
  // Every call the emulator answered in `answers` (of the build folder),
  // but those of the functions that stop the game, made through the loaded
  // code: each wrong result fails; the number of functions called.
  std::size_t give_the_emulators_answers(const std::string& answers_name, const std::set<std::string>& stopping) {
    std::ifstream answers(kit::build_path(ZVK_MIPS_OBJECTS) / answers_name);
    std::map<std::string, int> calls, wrong;
    for (std::string line; std::getline(answers, line);) {
      std::istringstream fields(line);
      std::string name;
      std::uint32_t a = 0, b = 0, expected = 0;
      fields >> name >> std::hex >> a >> b >> expected;
      if (!fields) ADD_FAILURE() << line;
      if (!fields || stopping.contains(name)) continue;
      ++calls[name];
      runtime::CpuContext ctx = kit::fresh_context();
      runtime::set_float_mode(&ctx, false);
      const std::int64_t got = kit::call_guest(function(name.c_str()), memory.rdram(), ctx, {a, b});
      if (got != std::int64_t(std::int32_t(expected)) && ++wrong[name] <= 2)
        ADD_FAILURE() << name << "(0x" << std::hex << a << ", 0x" << b << ") gave 0x" << got << ", the emulator 0x"
                      << expected;
    }
    for (const auto& [name, count] : wrong) ADD_FAILURE() << name << ": " << count << " of " << calls[name] << " wrong";
    return calls.size();
  }

  std::optional<kit::MipsObjectMod> built;
  mods_kit::DataFolder df;
  mods::ModRegistry reg;
  mods::OpenedMod* mod = nullptr;
  kit::GameMemory memory;
};

// gcc's division, as a modder's compiler leaves it by default: a divisor of
// zero stops the game with the trap's line, naming the mod, the function,
// the address (the mod's own, as its disassembly shows it) and the code;
// any other divisor divides.
TEST_F(ModCodeDeathTest, ADivisionByZeroStopsTheGameWithTheTrapsLine) {
  runtime::GuestFunction* divide = function("divide");
  runtime::CpuContext ctx = kit::fresh_context();
  EXPECT_EQ(kit::call_guest(divide, memory.rdram(), ctx, {42, 6}), 7);
  char line[160];
  std::snprintf(line, sizeof line,
                "^\\[ZVK\\] Game trap: mod divider, function divide at 0x%08X, trap code 7 \\(division by zero\\)\n$",
                vram_of("divide") + 4);
  EXPECT_EXIT(
      {
        ctx = kit::fresh_context();
        kit::call_guest(divide, memory.rdram(), ctx, {42, 0});
      },
      testing::ExitedWithCode(1), line);
}

// A return to another address than the one the function was called from
// (ra set from a0, as a hand-made longjmp sets it) would run on in the
// caller as if the call had returned: the game stops with one line naming
// the mod, the function, the return's address and its target. A function
// that returns where it was called from runs as ever.
TEST_F(ModCodeDeathTest, AReturnElsewhereStopsTheGameWithALine) {
  runtime::CpuContext ctx = kit::fresh_context();
  EXPECT_EQ(kit::call_guest(function("add_one"), memory.rdram(), ctx, {}), 1);
  char line[200];
  std::snprintf(line, sizeof line,
                "^\\[ZVK\\] Game stopped: mod divider, function return_elsewhere at 0x%08X returns to 0x80001234, "
                "not to where it was called from, which recompiled code cannot follow\n$",
                vram_of("return_elsewhere") + 4);
  EXPECT_EXIT(
      {
        ctx = kit::fresh_context();
        kit::call_guest(function("return_elsewhere"), memory.rdram(), ctx, {0x80001234u});
      },
      testing::ExitedWithCode(1), line);
}

// C compiled at -O2 as a modder's compiler leaves it (tail calls through
// tables of function pointers among it), loaded by the mod loader 8 MiB and
// 24 bytes past where it was linked: it loads, and gives the answers the
// user-mode emulator gave for the same object; a return through t9 stops
// the game with one line naming the mod, the function and the jump.
class CompiledModDeathTest : public ModCodeDeathTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kit::build_path(ZVK_MIPS_OBJECTS) / "links_O2.txt"))
      GTEST_SKIP() << "no MIPS cross compiler or user-mode emulator at build time";
    load("links_O2.o", "links", 0x81000018u);
    std::string error;
    ASSERT_EQ(reg.link_mod_code(*mod, 0, {}, error), mods::CodeLoadError::Good) << error;
  }
};

TEST_F(CompiledModDeathTest, TableTailCallsAndReturnAddressesGiveTheEmulatorsAnswers) {
  ASSERT_EQ(mod->section_load_addresses.at(0), 0x81000018u) << "placed where the test means";
  // The hand-made call and the return through t9 stop the game.
  EXPECT_EQ(give_the_emulators_answers("links_O2.txt", {"hand_made_call", "return_through_t9"}), 9u);

  char line[200];
  std::snprintf(line, sizeof line,
                "^\\[ZVK\\] Game stopped: mod links, function return_through_t9 at 0x%08X jumps to 0x[0-9A-F]{8}, "
                "where no function starts\n$",
                vram_of("return_through_t9") + 4);
  EXPECT_EXIT(
      {
        runtime::CpuContext ctx = kit::fresh_context();
        kit::call_guest(function("return_through_t9"), memory.rdram(), ctx, {1, 2});
      },
      testing::ExitedWithCode(1), line);
}

// C whose jumps through registers land inside their own function (switch
// tables kept in a saved register across a loop, nested switches, a switch
// through ra, computed goto in its three forms, a jump to the slot of a
// function's last return), at every level, loaded by the mod loader 24
// bytes past a page: it loads, and gives the answers the user-mode
// emulator gave for the same object; a jump to code that no function
// covers, or a run on into it, stops the game with the program's line.
class InnerJumpsModDeathTest : public ModCodeDeathTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    stem = std::string("inner_jumps_") + GetParam();
    if (!std::filesystem::exists(kit::build_path(ZVK_MIPS_OBJECTS) / (stem + ".txt")))
      GTEST_SKIP() << "no MIPS cross compiler or user-mode emulator at build time";
    load((stem + ".o").c_str(), "inner_jumps", 0x81000018u);
    std::string error;
    ASSERT_EQ(reg.link_mod_code(*mod, 0, {}, error), mods::CodeLoadError::Good) << error;
  }
  std::string stem;
};

TEST_P(InnerJumpsModDeathTest, JumpsInsideTheirFunctionGiveTheEmulatorsAnswers) {
  EXPECT_EQ(give_the_emulators_answers(stem + ".txt", {"jump_past_end", "slot_runs_off"}), 8u);

  // Each stop's target is the word past the function's last, as the mod
  // lies in game memory: jump_past_end's jump is its third word;
  // slot_runs_off runs on from its last word, the slot its jump landed on.
  for (const auto& [name, from_end] : {std::pair{"jump_past_end", 0u}, std::pair{"slot_runs_off", 1u}}) {
    const xlate::Function& f = mod->recompiler_context->functions[built->functions.at(name)];
    const std::uint32_t end = f.vram + 4 * std::uint32_t(f.words.size());
    char line[200];
    std::snprintf(line, sizeof line,
                  "^\\[ZVK\\] Game stopped: mod inner_jumps, function %s at 0x%08X jumps to 0x%08X, where "
                  "no function starts\n$",
                  name, from_end ? end - 4 : f.vram + 8,
                  end - built->section_vrams.at(0) + mod->section_load_addresses.at(0));
    EXPECT_EXIT(
        {
          runtime::CpuContext ctx = kit::fresh_context();
          kit::call_guest(function(name), memory.rdram(), ctx, {1, 2});
        },
        testing::ExitedWithCode(1), line)
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, InnerJumpsModDeathTest, testing::Values("O0", "O1", "O2", "O3", "O3u", "Os"));

}  // namespace
