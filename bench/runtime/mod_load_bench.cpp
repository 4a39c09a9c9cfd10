// Code mods at game start: a whole load of K live-recompiled mods of F
// functions each with H hooked base functions (then undone, so every
// iteration loads afresh), and what an entry and a return hook add to a
// call of a translated function.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/mod_symbols_builder.h"
#include "platform/console.h"
#include "runtime/game_registry.h"
#include "runtime/mods.h"
#include "runtime/sections.h"

namespace mods = runtime::mods;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSectionRom = 0x1000u;
constexpr std::uint32_t kSectionVram = 0x80000400u;
constexpr int kBaseFunctions = 16;

// Translated base functions: v0 = a0 + n, in the translated-code scheme.
#define BASE_FUNCTION(n)                                                                      \
  ZVK_TRANSLATED_FUNCTION __attribute__((noipa)) void base_##n(std::uint8_t*, runtime::CpuContext* ctx) { \
    ctx->r2 = std::int32_t(ctx->r4 + n);                                                      \
  }
BASE_FUNCTION(0) BASE_FUNCTION(1) BASE_FUNCTION(2) BASE_FUNCTION(3) BASE_FUNCTION(4) BASE_FUNCTION(5)
BASE_FUNCTION(6) BASE_FUNCTION(7) BASE_FUNCTION(8) BASE_FUNCTION(9) BASE_FUNCTION(10) BASE_FUNCTION(11)
BASE_FUNCTION(12) BASE_FUNCTION(13) BASE_FUNCTION(14) BASE_FUNCTION(15)

runtime::FunctionEntry g_functions[kBaseFunctions] = {
    {base_0, 0x00, 8},  {base_1, 0x08, 8},  {base_2, 0x10, 8},  {base_3, 0x18, 8},
    {base_4, 0x20, 8},  {base_5, 0x28, 8},  {base_6, 0x30, 8},  {base_7, 0x38, 8},
    {base_8, 0x40, 8},  {base_9, 0x48, 8},  {base_10, 0x50, 8}, {base_11, 0x58, 8},
    {base_12, 0x60, 8}, {base_13, 0x68, 8}, {base_14, 0x70, 8}, {base_15, 0x78, 8},
};
runtime::SectionEntry g_sections[] = {{kSectionRom, kSectionVram, 0x100, g_functions, kBaseFunctions, nullptr, 0, 0}};
const std::uint32_t g_values[] = {0xFFFFFFFFu};

void put_words(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& words) {
  for (std::uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (24 - 8 * i)));
}

// A mod function of ordinary length: appends a number to a list in game RAM.
const std::vector<std::uint32_t> kModFunction = {0x3C088020, 0x8D090000, 0x00095080, 0x01485021, 0x240B0001,
                                                 0xAD4B0004, 0x25290001, 0xAD090000, 0x03E00008, 0};
const std::vector<std::uint32_t> kEmptyHook = {0x03E00008, 0};  // jr ra; nop

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// One folder mod of the given functions; hooks name base functions by index.
void write_mod(const fs::path& folder, const std::string& id, int functions,
               const std::vector<std::vector<std::uint32_t>>& hooked, const std::vector<std::uint32_t>& words) {
  fs::create_directories(folder / id);
  std::ofstream(folder / id / "mod.json")
      << R"({"game_id": "zvk", "id": ")" << id << R"(", "display_name": ")" << id
      << R"(", "version": "1.0.0", "authors": ["Ann"], "minimum_runtime_version": "0.1.0"})";
  kit::ModSymbolsBuilder syms;
  kit::ModSymbolsBuilder::Section section;
  section.vram = 0x80900000u;
  std::vector<std::uint8_t> binary;
  for (int f = 0; f < functions; ++f) {
    section.functions.push_back({static_cast<std::uint32_t>(binary.size()), static_cast<std::uint32_t>(4 * words.size())});
    put_words(binary, words);
  }
  section.size = static_cast<std::uint32_t>(binary.size());
  syms.sections = {section};
  for (std::uint32_t f = 0; f < hooked.size(); ++f)
    for (std::uint32_t at_return : hooked[f]) syms.hooks.push_back({f, kSectionRom, kSectionVram + 8 * f, at_return});
  write_file(folder / id / "mod_syms.bin", syms.build());
  write_file(folder / id / "mod_binary.bin", binary);
}

// The game's section with the MIPS of its base functions in the ROM, a
// registry, and game RAM up to the mods' code area and a little past it.
struct Game {
  fs::path folder;
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(32u << 20);
  mods::ModRegistry reg{std::chrono::milliseconds(10)};
  runtime::RegisteredGame game;

  Game() {
    static std::atomic<int> counter{0};
    std::string name = "zvk-mod-load-bench-";
    name += std::to_string(counter++);
    folder = fs::temp_directory_path() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::uint8_t> rom(0x2000);
    for (int n = 0; n < kBaseFunctions; ++n) {
      std::vector<std::uint8_t> words;
      put_words(words, {0x03E00008, 0x24820000u | std::uint32_t(n)});  // jr ra; addiu v0, a0, n
      std::copy(words.begin(), words.end(), rom.begin() + kSectionRom + 8 * n);
    }
    runtime::set_rom_image(std::move(rom));
    runtime::register_section_tables(g_sections, 1, g_values);
    runtime::init_function_tables();
    runtime::load_sections_at(kSectionRom, kSectionVram, 0x100);
    runtime::set_program_version({1, 0, 0, ""});
    reg.register_game_id("zvk");
    game.mod_game_id = "zvk";
  }
  ~Game() {
    reg.reset_loaded_state();
    fs::remove_all(folder);
  }
  void open(const std::string& id) {
    std::string param;
    if (reg.open_one_mod(folder / id, param, {}, true) == mods::ModOpenError::Good) reg.set_enabled(id, true, false);
  }
};

// rdram is the base of the 4 GiB view; game address A lies at
// rdram + int32(A) + 0x80000000, so the buffer's start is game address 0x80000000.
std::uint8_t* rdram_of(Game& g) { return g.ram.data(); }

void BM_LoadEnabledMods(benchmark::State& state) {
  const int mod_count = static_cast<int>(state.range(0));
  const int functions = static_cast<int>(state.range(1));
  const int hooks = static_cast<int>(state.range(2));
  Game g;
  for (int k = 0; k < mod_count; ++k) {
    write_mod(g.folder, "m" + std::to_string(k), functions, {}, kModFunction);
    g.open("m" + std::to_string(k));
  }
  if (hooks > 0) {
    std::vector<std::vector<std::uint32_t>> hooked(static_cast<std::size_t>(hooks), {0});
    write_mod(g.folder, "hooks", hooks, hooked, kEmptyHook);
    g.open("hooks");
  }
  // The loader reports every mod it loads on standard output, once per
  // iteration here: thousands of lines that would bury the figures.
  bool ok = true;
  {
    platform::console::QuietStdout quiet;
    for (auto _ : state) {
      std::uint32_t used = 0;
      ok = ok && g.reg.load_enabled_mods(g.game, "", rdram_of(g), 0x81000000u, used).empty();
      g.reg.reset_loaded_state();
    }
  }
  if (!ok) state.SkipWithError("a load failed");
  // Compiled functions: the mods' own, the hook functions and the
  // regenerated base functions.
  const double compiled = double(mod_count) * functions + 2.0 * hooks;
  state.counters["per_function"] =
      benchmark::Counter(compiled, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadEnabledMods)
    ->ArgNames({"K", "F", "H"})
    ->Args({1, 16, 0})
    ->Args({4, 64, 0})
    ->Args({4, 64, 16})
    ->Unit(benchmark::kMillisecond);

// One base function called through its translated entry, with an entry and
// a return hook (one empty hook each) or without any.
void BM_CallTranslatedFunction(benchmark::State& state) {
  const bool hooked = state.range(0) != 0;
  Game g;
  write_mod(g.folder, "hooks", 1, {{0, 1}}, kEmptyHook);
  g.open("hooks");
  std::uint32_t used = 0;
  bool ok;
  {
    // Google Benchmark runs this function several times to size its loop;
    // the loader's line for each load would land among the figures.
    platform::console::QuietStdout quiet;
    ok = g.reg.load_enabled_mods(g.game, "", rdram_of(g), 0x81000000u, used).empty();
  }
  if (!ok) {
    state.SkipWithError("the load failed");
    return;
  }
  // base_0 is hooked at entry and return; base_1 is the same code untouched.
  runtime::GuestFunction* f = hooked ? base_0 : base_1;
  runtime::CpuContext ctx{};
  ctx.r29 = std::int32_t(0x80100000u);
  for (auto _ : state) {
    ctx.r4 = 5;
    f(rdram_of(g), &ctx);
    benchmark::DoNotOptimize(ctx.r2);
  }
}
BENCHMARK(BM_CallTranslatedFunction)->ArgName("hooked")->Arg(0)->Arg(1);

}  // namespace
