#pragma once
// An object of the compiled corpus loaded as a mod's code and translated
// whole through the live generator, with the answers the user-mode
// emulator gave for the same object at build time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/build_path.h"
#include "kit/mips_object.h"
#include "live_body.h"
#include "xlate/translate.h"

namespace xlate_test {

#ifdef ZVK_MIPS_CORPUS
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One call the emulator answered.
struct Answer {
  std::string name;
  std::uint32_t a = 0, b = 0, expected = 0;
};

struct CompiledBody {
  kit::MipsObjectMod mod;
  xlate::Context context;
  xlate::LiveCodeOutput out;
  std::string refusal;
  std::vector<Answer> answers;
  // Where the emitted code reads the sections' addresses.
  std::vector<std::int32_t> sections;
  std::int32_t game_sections[1] = {0};
};

// The body being run, for calls through pointers.
inline const CompiledBody* g_compiled = nullptr;
inline runtime::GuestFunction* compiled_lookup(std::uint32_t address) {
  auto it = g_compiled->context.functions_by_vram.find(address);
  return it == g_compiled->context.functions_by_vram.end() ? nullptr : g_compiled->out.functions.at(it->second.front());
}
[[noreturn]] inline void compiled_switch_error(const char* name, std::uint32_t, std::uint32_t) {
  throw std::runtime_error(std::string("switch out of range in ") + name);
}
[[noreturn]] inline void compiled_trap(const char*, const char* function, std::uint32_t vram, std::uint32_t code) {
  throw std::runtime_error(std::string("trap ") + std::to_string(code) + " in " + function + " at " +
                           std::to_string(vram));
}

// corpus_<stem>.o and .txt of the build folder, placed in `memory` and
// translated with the lookup, switch and trap handlers above and whatever
// else `params` holds; the body is the one calls through pointers reach
// until the next load. Not ok (with the refusal) when it was not translated.
inline std::unique_ptr<CompiledBody> load_compiled(const std::string& stem, kit::GameMemory& memory,
                                                   xlate::LiveCodeParams params = {}) {
  auto body = std::make_unique<CompiledBody>();
  const std::string path = (kit::build_path(ZVK_MIPS_CORPUS) / stem).string();
  auto mod = kit::mod_from_mips_object(read_file(path + ".o"), {});
  if (!mod) return nullptr;
  body->mod = std::move(*mod);
  xlate::Context& context = body->context;
  if (xlate::load_mod_symbol_file(body->mod.symbols, body->mod.binary, {{kit::kGameCodeRom, 0}}, context) != 0)
    return nullptr;
  context.rom = body->mod.binary;
  context.keep_fixed_reference_relocs = true;
  memory.write_bytes(body->mod.section_vrams[0], body->mod.binary);
  body->sections.assign(body->mod.section_vrams.begin(), body->mod.section_vrams.end());
  params.lookup_fn = &compiled_lookup;
  params.switch_error_fn = &compiled_switch_error;
  if (!params.trap_fn) params.trap_fn = &compiled_trap;
  params.local_section_table = body->sections.data();
  params.reference_section_table = body->game_sections;

  xlate::LiveGenerator g(context.functions.size(), params);
  std::ostream discarded(nullptr);
  testing::internal::CaptureStdout();
  bool translated = true;
  for (std::size_t i = 0; i < context.functions.size() && translated; ++i)
    translated = xlate::live_compile_function(g, context, i, discarded, nullptr, true);
  testing::internal::GetCapturedStdout();
  body->refusal = g.refusal();
  body->out = g.emit_output();
  if (!translated) body->out.ok = false;
  g_compiled = body.get();

  std::ifstream answers(path + ".txt");
  for (std::string line; std::getline(answers, line);) {
    std::istringstream fields(line);
    Answer answer;
    fields >> answer.name >> std::hex >> answer.a >> answer.b >> answer.expected;
    if (!fields) throw std::runtime_error("an answer line the test cannot read: " + line);
    body->answers.push_back(answer);
  }
  return body;
}

// One call of a corpus function as the emulator made it.
inline std::int64_t call_compiled(const CompiledBody& body, std::uint8_t* rdram, const Answer& answer) {
  runtime::CpuContext ctx = kit::fresh_context();
  runtime::set_float_mode(&ctx, false);  // the o32 ABI's paired registers
  return kit::call_guest(body.out.functions.at(body.mod.functions.at(answer.name)), rdram, ctx,
                         {answer.a, answer.b});
}
#endif

}  // namespace xlate_test
