// Jumps through registers that land inside their own function (switch
// tables kept in a saved register across a loop, nested switches, a switch
// through ra, computed goto through a pointer, a label table and label
// differences, a jump to the delay slot of a function's last return, which
// goes on past it), compiled at -O0 to -O3, -O3 with unrolled loops and -Os and
// placed at several distances from where they were linked: every body
// loads, and each function gives the emulator's answers; a jump to code no
// function covers stops with one line naming the mod, the function, the
// jump and its target. Each function runs in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "compiled_corpus.h"

namespace {
using namespace xlate_test;

#ifndef ZVK_MIPS_CORPUS
TEST(InnerJumps, GiveTheEmulatorsAnswersWhereverTheCodeIsPlaced) {
  GTEST_SKIP() << "no MIPS cross compiler or user-mode emulator at build time: the jumps are not checked";
}
#else

bool is_jr_t0(std::uint32_t word) { return word == 0x01000008u; }

class InnerJumps : public LiveCodeTest {};

TEST_F(InnerJumps, GiveTheEmulatorsAnswersWhereverTheCodeIsPlaced) {
  runtime::mods::turn_off_pseudo_instructions();
  for (const char* level : {"O0", "O1", "O2", "O3", "O3u", "Os"}) {
    for (std::uint32_t shift : {0u, 0x18u, 0x1004u, 0x00800018u}) {
      SCOPED_TRACE(std::string(level) + " placed " + std::to_string(shift) + " bytes on");
      xlate::LiveCodeParams params;
      params.stray_return_fn = &stray_return_line;
      params.missing_function_fn = &missing_function_line;
      params.owner = "inner_jumps";
      const auto body = load_compiled(std::string("inner_jumps_") + level, memory(), params, shift);
      ASSERT_TRUE(body);
      ASSERT_TRUE(body->out.ok) << body->refusal;

      // The word after the function's last: code, but no function's.
      const std::uint32_t jump = first_of(*body, "jump_past_end", is_jr_t0);
      ASSERT_NE(jump, 0u);
      const xlate::Function& past = body->context.functions.at(body->mod.functions.at("jump_past_end"));
      char past_stop[160];
      std::snprintf(past_stop, sizeof past_stop,
                    "^no function: mod inner_jumps, function jump_past_end at 0x%08X to 0x%08X\n$", jump,
                    past.vram + 4 * std::uint32_t(past.words.size()) + shift);
      // The slot of the last return, run on into the word after it, which
      // no function covers: the run-on names the slot.
      const xlate::Function& off = body->context.functions.at(body->mod.functions.at("slot_runs_off"));
      const std::uint32_t off_end = off.vram + 4 * std::uint32_t(off.words.size());
      char off_stop[160];
      std::snprintf(off_stop, sizeof off_stop,
                    "^no function: mod inner_jumps, function slot_runs_off at 0x%08X to 0x%08X\n$", off_end - 4,
                    off_end + shift);
      for (const char* name : {"hoisted_table", "nested_switches", "switch_many_live", "goto_pointer", "label_table",
                               "label_differences", "switch_through_ra", "jump_past_end", "slot_runs_on",
                               "slot_runs_off"}) {
        SCOPED_TRACE(name);
        int answers = 0;
        for (const Answer& answer : body->answers) answers += answer.name == name;
        ASSERT_EQ(answers, 500) << "calls the emulator answered";
        if (std::string(name) == "jump_past_end")
          EXPECT_EXIT(answer_all(*body, rdram(), name), testing::ExitedWithCode(kStopped), past_stop);
        else if (std::string(name) == "slot_runs_off")
          EXPECT_EXIT(answer_all(*body, rdram(), name), testing::ExitedWithCode(kStopped), off_stop);
        else
          EXPECT_EXIT(answer_all(*body, rdram(), name), testing::ExitedWithCode(0), "^$");
      }
    }
  }
}
#endif

}  // namespace
