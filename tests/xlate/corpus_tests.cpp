// C functions compiled by the MIPS cross compiler at -O0, -O2, -O3 with
// unrolled loops and -Os, each with gcc's default division traps and with
// -mno-check-zero-division, loaded as a mod's code and translated through
// the live generator, against the answers the same objects gave under the
// user-mode emulator at build time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/build_path.h"
#include "kit/mips_object.h"
#include "live_body.h"
#include "xlate/translate.h"

namespace {
using namespace xlate_test;

#ifndef ZVK_MIPS_CORPUS
TEST(CompiledCorpus, EveryFunctionGivesTheEmulatorsAnswers) {
  GTEST_SKIP() << "no MIPS cross compiler or user-mode emulator at build time: the compiled corpus is not checked";
}
#else

// The body being run, for calls through pointers.
const xlate::LiveCodeOutput* g_body = nullptr;
const xlate::Context* g_context = nullptr;
runtime::GuestFunction* lookup(std::uint32_t address) {
  auto it = g_context->functions_by_vram.find(address);
  return it == g_context->functions_by_vram.end() ? nullptr : g_body->functions.at(it->second.front());
}
[[noreturn]] void switch_error(const char* name, std::uint32_t, std::uint32_t) {
  throw std::runtime_error(std::string("switch out of range in ") + name);
}
[[noreturn]] void trap(const char*, const char* function, std::uint32_t vram, std::uint32_t code) {
  throw std::runtime_error(std::string("trap ") + std::to_string(code) + " in " + function + " at " +
                           std::to_string(vram));
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CompiledCorpus : public LiveCodeTest {};

TEST_F(CompiledCorpus, EveryFunctionGivesTheEmulatorsAnswers) {
  runtime::mods::turn_off_pseudo_instructions();
  for (const char* build : {"O0_traps", "O0_no_traps", "O2_traps", "O2_no_traps", "O3_traps", "O3_no_traps",
                            "Os_traps", "Os_no_traps"}) {
    SCOPED_TRACE(build);
    const std::string stem = (kit::build_path(ZVK_MIPS_CORPUS) / (std::string("corpus_") + build)).string();
    auto mod = kit::mod_from_mips_object(read_file(stem + ".o"), {});
    ASSERT_TRUE(mod);
    xlate::Context context;
    ASSERT_EQ(xlate::load_mod_symbol_file(mod->symbols, mod->binary, {{kit::kGameCodeRom, 0}}, context), 0);
    context.rom = mod->binary;
    context.keep_fixed_reference_relocs = true;
    memory().write_bytes(mod->section_vrams[0], mod->binary);
    std::vector<std::int32_t> sections(mod->section_vrams.begin(), mod->section_vrams.end());
    std::int32_t game_sections[1] = {0};
    xlate::LiveCodeParams params;
    params.lookup_fn = &lookup;
    params.switch_error_fn = &switch_error;
    params.trap_fn = &trap;
    params.local_section_table = sections.data();
    params.reference_section_table = game_sections;

    xlate::LiveGenerator g(context.functions.size(), params);
    std::ostream discarded(nullptr);
    testing::internal::CaptureStdout();
    bool translated = true;
    for (std::size_t i = 0; i < context.functions.size() && translated; ++i)
      translated = xlate::live_compile_function(g, context, i, discarded, nullptr, true);
    testing::internal::GetCapturedStdout();
    const std::string refusal = g.refusal();
    xlate::LiveCodeOutput out = g.emit_output();
    ASSERT_TRUE(translated && out.ok) << refusal;
    g_body = &out;
    g_context = &context;

    std::ifstream answers(stem + ".txt");
    std::map<std::string, int> calls, wrong;
    for (std::string line; std::getline(answers, line);) {
      std::istringstream fields(line);
      std::string name;
      std::uint32_t a = 0, b = 0, expected = 0;
      fields >> name >> std::hex >> a >> b >> expected;
      ASSERT_TRUE(fields) << line;
      ++calls[name];
      ctx = kit::fresh_context();
      runtime::set_float_mode(&ctx, false);  // the o32 ABI's paired registers
      const std::int64_t got = kit::call_guest(out.functions.at(mod->functions.at(name)), rdram(), ctx, {a, b});
      if (got != std::int64_t(std::int32_t(expected)) && ++wrong[name] <= 3)
        ADD_FAILURE() << name << "(0x" << std::hex << a << ", 0x" << b << ") gave 0x" << got << ", the emulator 0x"
                      << expected;
    }
    EXPECT_EQ(calls.size(), 28u) << "functions with answers";
    for (const auto& [name, count] : wrong) ADD_FAILURE() << name << ": " << count << " of " << calls[name] << " wrong";
    g_body = nullptr;
    g_context = nullptr;
  }
}
#endif

}  // namespace
