// Calls through tables of function pointers, return addresses, delay slots
// of calls and returns, linking branches and odd single moves, compiled at
// -O0 to -O3 and -Os and placed 8 MiB and 24 bytes past where they were
// linked, as the mod loader may place a mod: every body loads, and each
// function gives the emulator's answers, or, for the two that recompiled
// code cannot follow, stops with one line naming the mod, the function and
// the jump's address. Each function runs in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "compiled_corpus.h"

namespace {
using namespace xlate_test;

#ifndef ZVK_MIPS_CORPUS
TEST(Links, GiveTheEmulatorsAnswersWhereverTheCodeIsPlaced) {
  GTEST_SKIP() << "no MIPS cross compiler or user-mode emulator at build time: the links are not checked";
}
#else

bool is_j(std::uint32_t word) { return word >> 26 == 2; }
bool is_jr_t9(std::uint32_t word) { return word == 0x03200008u; }

class Links : public LiveCodeTest {};

TEST_F(Links, GiveTheEmulatorsAnswersWhereverTheCodeIsPlaced) {
  runtime::mods::turn_off_pseudo_instructions();
  constexpr std::uint32_t kShift = 0x00800018u;
  for (const char* level : {"O0", "O1", "O2", "O3", "Os"}) {
    SCOPED_TRACE(level);
    xlate::LiveCodeParams params;
    params.stray_return_fn = &stray_return_line;
    params.missing_function_fn = &missing_function_line;
    params.owner = "links";
    const auto body = load_compiled(std::string("links_") + level, memory(), params, kShift);
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->out.ok) << body->refusal;

    // The hand-made call's jump leaves with ra at its label, which its
    // callee would return to past this frame; the return through t9 goes
    // to the caller's return address, where no function starts.
    const std::uint32_t hand_jump = first_of(*body, "hand_made_call", is_j);
    const std::uint32_t t9_return = first_of(*body, "return_through_t9", is_jr_t9);
    ASSERT_NE(hand_jump, 0u);
    ASSERT_NE(t9_return, 0u);
    char hand_stop[160], t9_stop[160];
    std::snprintf(hand_stop, sizeof hand_stop,
                  "^(stray return: mod links, function hand_made_call at 0x%08X to 0x%08X\n)?$", hand_jump,
                  hand_jump + 8 + kShift);
    std::snprintf(t9_stop, sizeof t9_stop,
                  "^(no function: mod links, function return_through_t9 at 0x%08X to 0x[0-9A-F]{8}\n)?$", t9_return);
    struct Row {
      const char* name;
      const char* stop;  // the one line it may stop with, or null
    };
    const Row rows[] = {
        {"table_tail", nullptr},        {"table_tail_four", nullptr},      {"table_filled", nullptr},
        {"return_address", nullptr},    {"cleared_leaf_returns", nullptr}, {"slot_sees_ra", nullptr},
        {"jalr_before_slot", nullptr},  {"links_always", nullptr},         {"odd_single_moves", nullptr},
        {"hand_made_call", hand_stop},  {"return_through_t9", t9_stop},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      int answers = 0;
      for (const Answer& answer : body->answers) answers += answer.name == row.name;
      ASSERT_EQ(answers, 500) << "calls the emulator answered";
      if (row.stop)
        EXPECT_EXIT(answer_all(*body, rdram(), row.name), matched_or_stopped, row.stop);
      else
        EXPECT_EXIT(answer_all(*body, rdram(), row.name), testing::ExitedWithCode(0), "^$");
    }
  }
}
#endif

}  // namespace
