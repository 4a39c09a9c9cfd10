#pragma once
// An object of the compiled corpus loaded as a mod's code and translated
// whole through the live generator, with the answers the user-mode
// emulator gave for the same object at build time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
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
  // How far from where it was linked the code was placed.
  std::uint32_t shift = 0;
};

// The body being run, for calls through pointers.
inline const CompiledBody* g_compiled = nullptr;
inline runtime::GuestFunction* compiled_lookup(std::uint32_t address) {
  auto it = g_compiled->context.functions_by_vram.find(address - g_compiled->shift);
  return it == g_compiled->context.functions_by_vram.end() ? nullptr : g_compiled->out.functions.at(it->second.front());
}
[[noreturn]] inline void compiled_trap(const char*, const char* function, std::uint32_t vram, std::uint32_t code) {
  throw std::runtime_error(std::string("trap ") + std::to_string(code) + " in " + function + " at " +
                           std::to_string(vram));
}

// corpus_<stem>.o and .txt of the build folder, placed in `memory`
// `shift` bytes past where it was linked (its words that hold addresses
// moved along, as the mod loader moves them) and translated with the
// lookup and trap handlers above and whatever else `params` holds;
// the body is the one calls through pointers reach until the next load.
// Not ok (with the refusal) when it was not translated.
inline std::unique_ptr<CompiledBody> load_compiled(const std::string& stem, kit::GameMemory& memory,
                                                   xlate::LiveCodeParams params = {}, std::uint32_t shift = 0) {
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
  body->shift = shift;
  memory.write_bytes(body->mod.section_vrams[0] + shift, body->mod.binary);
  constexpr std::uint8_t kWordReloc = 2;
  for (const xlate::Section& section : context.sections)
    for (const xlate::Reloc& reloc : section.relocs)
      if (reloc.type == kWordReloc && !reloc.reference_symbol)
        memory.set_u32(reloc.address + shift, memory.u32(reloc.address + shift) + shift);
  for (std::uint32_t vram : body->mod.section_vrams) body->sections.push_back(std::int32_t(vram + shift));
  params.lookup_fn = &compiled_lookup;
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

// The exit status of a child whose code stopped the game with a line.
constexpr int kStopped = 3;

// Handlers that print the stop's line, as the runtime's do, and end the
// child with kStopped.
[[noreturn]] inline void stop_line(const char* what, const char* owner, const char* function, std::uint32_t vram,
                                   std::uint32_t target) {
  std::fprintf(stderr, "%s: mod %s, function %s at 0x%08X to 0x%08X\n", what, owner, function, vram, target);
  std::fflush(stderr);
  std::_Exit(kStopped);
}
[[noreturn]] inline void stray_return_line(const char* owner, const char* function, std::uint32_t vram,
                                           std::uint32_t target) {
  stop_line("stray return", owner, function, vram, target);
}
[[noreturn]] inline void missing_function_line(const char* owner, const char* function, std::uint32_t vram,
                                               std::uint32_t target) {
  stop_line("no function", owner, function, vram, target);
}

// Every answer of the function matched (status 0), or the stop's status.
inline bool matched_or_stopped(int status) {
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kStopped);
}

// In a child: every call of the function the emulator answered; exits 0
// when all gave its answers, 1 at the first that did not.
[[noreturn]] inline void answer_all(const CompiledBody& body, std::uint8_t* rdram, const std::string& name) {
  // A hang ends with the processor-time limit's signal.
  const rlimit limit{20, 20};
  setrlimit(RLIMIT_CPU, &limit);
  for (const Answer& answer : body.answers) {
    if (answer.name != name) continue;
    const std::int64_t got = call_compiled(body, rdram, answer);
    if (got != std::int64_t(std::int32_t(answer.expected))) {
      std::fprintf(stderr, "%s(0x%x, 0x%x) gave 0x%llx, the emulator 0x%x\n", name.c_str(), answer.a, answer.b,
                   static_cast<unsigned long long>(got), answer.expected);
      std::_Exit(1);
    }
  }
  std::_Exit(0);
}

inline std::uint32_t word_at(const CompiledBody& body, std::uint32_t vram) {
  const std::uint32_t offset = vram - body.mod.section_vrams[0];
  const std::uint8_t* p = body.mod.binary.data() + offset;
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The address of the function's first word that `is`, or 0.
inline std::uint32_t first_of(const CompiledBody& body, const std::string& name, bool (*is)(std::uint32_t word)) {
  const xlate::Function& f = body.context.functions.at(body.mod.functions.at(name));
  for (std::uint32_t at = f.vram; at < f.vram + 4 * f.words.size(); at += 4)
    if (is(word_at(body, at))) return at;
  return 0;
}
#endif

}  // namespace xlate_test
