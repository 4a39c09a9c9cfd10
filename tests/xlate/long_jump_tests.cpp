// A mod's own setjmp and longjmp in assembly, jumping back from 1 to 8
// calls down, compiled at -O0 to -O3 and -Os: each function either gives
// the emulator's answers or stops at the longjmp's return with one line
// that names the mod, the function and the address of its "jr ra"; never a
// run into the caller's next function, a fault or a hang. Each function
// runs in a child process with a bound on its processor time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "compiled_corpus.h"

namespace {
using namespace xlate_test;

#ifndef ZVK_MIPS_CORPUS
TEST(LongJumps, ReachTheirTargetOrStopWithALine) {
  GTEST_SKIP() << "no MIPS cross compiler or user-mode emulator at build time: the long jumps are not checked";
}
#else

bool is_return(std::uint32_t word) { return word == 0x03E00008u; }  // jr ra
bool is_jal(std::uint32_t word) { return word >> 26 == 3; }

class LongJumps : public LiveCodeTest {};

TEST_F(LongJumps, ReachTheirTargetOrStopWithALine) {
  runtime::mods::turn_off_pseudo_instructions();
  for (const char* level : {"O0", "O1", "O2", "O3", "Os"}) {
    SCOPED_TRACE(level);
    xlate::LiveCodeParams params;
    params.stray_return_fn = &stray_return_line;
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
