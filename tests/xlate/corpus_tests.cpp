// C functions compiled by the MIPS cross compiler at -O0, -O2, -O3 with
// unrolled loops and -Os, each with gcc's default division traps and with
// -mno-check-zero-division, loaded as a mod's code and translated through
// the live generator, against the answers the same objects gave under the
// user-mode emulator at build time.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "compiled_corpus.h"

namespace {
using namespace xlate_test;

#ifndef ZVK_MIPS_CORPUS
TEST(CompiledCorpus, EveryFunctionGivesTheEmulatorsAnswers) {
  GTEST_SKIP() << "no MIPS cross compiler or user-mode emulator at build time: the compiled corpus is not checked";
}
#else

class CompiledCorpus : public LiveCodeTest {};

TEST_F(CompiledCorpus, EveryFunctionGivesTheEmulatorsAnswers) {
  runtime::mods::turn_off_pseudo_instructions();
  for (const char* build : {"O0_traps", "O0_no_traps", "O2_traps", "O2_no_traps", "O3_traps", "O3_no_traps",
                            "Os_traps", "Os_no_traps"}) {
    SCOPED_TRACE(build);
    const auto body = load_compiled(std::string("corpus_") + build, memory());
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->out.ok) << body->refusal;
    std::map<std::string, int> calls, wrong;
    for (const Answer& answer : body->answers) {
      ++calls[answer.name];
      const std::int64_t got = call_compiled(*body, rdram(), answer);
      if (got != std::int64_t(std::int32_t(answer.expected)) && ++wrong[answer.name] <= 3)
        ADD_FAILURE() << answer.name << "(0x" << std::hex << answer.a << ", 0x" << answer.b << ") gave 0x" << got
                      << ", the emulator 0x" << answer.expected;
    }
    EXPECT_EQ(calls.size(), 28u) << "functions with answers";
    for (const auto& [name, count] : wrong) ADD_FAILURE() << name << ": " << count << " of " << calls[name] << " wrong";
  }
}
#endif

}  // namespace
