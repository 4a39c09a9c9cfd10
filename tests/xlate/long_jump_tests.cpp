// A mod's own setjmp and longjmp in assembly, jumping back from 1 to 8
// calls down, compiled at -O0 to -O3 and -Os: each function either gives
// the emulator's answers or stops at the longjmp's return with one line
// that names the mod, the function and the address of its "jr ra"; never a
// run into the caller's next function, a fault or a hang. Each function
// runs in a child process with a bound on its processor time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "compiled_corpus.h"

namespace {
using namespace xlate_test;

#ifndef ZVK_MIPS_CORPUS
TEST(LongJumps, ReachTheirTargetOrStopWithALine) {
  GTEST_SKIP() << "no MIPS cross compiler or user-mode emulator at build time: the long jumps are not checked";
}
#else

constexpr int kStopped = 3;

[[noreturn]] void stray_return(const char* owner, const char* function, std::uint32_t vram, std::uint32_t target) {
  std::fprintf(stderr, "stray return: mod %s, function %s at 0x%08X to 0x%08X\n", owner, function, vram, target);
  std::fflush(stderr);
  std::_Exit(kStopped);
}

// Every answer of the function matched (status 0), or the stop's status.
bool matched_or_stopped(int status) {
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kStopped);
}

std::uint32_t word_at(const CompiledBody& body, std::uint32_t vram) {
  const std::uint32_t offset = vram - body.mod.section_vrams[0];
  const std::uint8_t* p = body.mod.binary.data() + offset;
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The address of the function's first word that `is`, or 0.
std::uint32_t first_of(const CompiledBody& body, const std::string& name, bool (*is)(std::uint32_t word)) {
  const xlate::Function& f = body.context.functions.at(body.mod.functions.at(name));
  for (std::uint32_t at = f.vram; at < f.vram + 4 * f.words.size(); at += 4)
    if (is(word_at(body, at))) return at;
  return 0;
}
bool is_return(std::uint32_t word) { return word == 0x03E00008u; }  // jr ra
bool is_jal(std::uint32_t word) { return word >> 26 == 3; }

// In the child: every call of the function the emulator answered; exits 0
// when all gave its answers, 1 at the first that did not.
[[noreturn]] void answer_all(const CompiledBody& body, std::uint8_t* rdram, const std::string& name) {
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

class LongJumps : public LiveCodeTest {};

TEST_F(LongJumps, ReachTheirTargetOrStopWithALine) {
  runtime::mods::turn_off_pseudo_instructions();
  for (const char* level : {"O0", "O1", "O2", "O3", "Os"}) {
    SCOPED_TRACE(level);
    xlate::LiveCodeParams params;
    params.stray_return_fn = &stray_return;
    params.owner = "long_jumps";
    const auto body = load_compiled(std::string("long_jumps_") + level, memory(), params);
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->out.ok) << body->refusal;
    const std::uint32_t longjmp_return = first_of(*body, "corpus_longjmp", is_return);
    ASSERT_NE(longjmp_return, 0u);
    for (int levels = 1; levels <= 8; ++levels) {
      const std::string name = "jump_" + std::to_string(levels);
      SCOPED_TRACE(name);
      // The longjmp would return past the function's call of the setjmp,
      // its first call, whose return address the setjmp saved.
      const std::uint32_t setjmp_call = first_of(*body, name, is_jal);
      ASSERT_NE(setjmp_call, 0u);
      char stop[160];
      std::snprintf(stop, sizeof stop,
                    "^(stray return: mod long_jumps, function corpus_longjmp at 0x%08X to 0x%08X\n)?$",
                    longjmp_return, setjmp_call + 8);
      int answers = 0;
      for (const Answer& answer : body->answers) answers += answer.name == name;
      ASSERT_EQ(answers, 500) << "calls the emulator answered";
      EXPECT_EXIT(answer_all(*body, rdram(), name), matched_or_stopped, stop);
    }
  }
}
#endif

}  // namespace
