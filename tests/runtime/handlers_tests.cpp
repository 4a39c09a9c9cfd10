/*
 * Checks the runtime handlers that translated code calls: status register access, function lookup
 * by address, and the paths that end the program. The status tests set a context's float mode,
 * then follow f_odd, the pointer that decides where odd float registers live. The fatal paths exit
 * the process, so they run in death-test children and are judged by exit code and printed line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "kit/game_memory.h"
#include "kit/guest.h"
#include "runtime/sections.h"
#include "runtime/translated.h"

namespace {
// The status, switch and break handlers print to standard output; death
// tests match standard error, so the child sends one to the other.
void stdout_to_stderr() {
  // Text already buffered must leave through the old descriptor, or it would come out on standard
  // error and mix with the line being matched.
  std::fflush(stdout);
  dup2(2, 1);
}

void a_native(std::uint8_t*, runtime::CpuContext* ctx) { runtime::return_u32(ctx, 0x1234u); }
}  // namespace

TEST(Cop0Status, OnlyTheFloatModeBitMayChange) {
  struct Case {
    std::uint32_t stored, written;
    bool fr_after;
  } cases[] = {
      {0x00000000u, 0x04000000u, true},
      {0x04000000u, 0x00000000u, false},
      {0x04000000u, 0x04000000u, true},
      {0x0000FF01u, 0x0400FF01u, true},  // other bits unchanged are fine
  };
  for (const Case& c : cases) {
    runtime::CpuContext ctx{};
    ctx.status = c.stored;
    // Mode and stored status must agree before the write, so that f_odd starts where that status
    // puts it.
    runtime::set_float_mode(&ctx, (c.stored & runtime::kStatusFR) != 0);
    cop0_status_write(&ctx, static_cast<std::int32_t>(c.written));
    EXPECT_EQ(ctx.status, c.written);
    EXPECT_EQ(ctx.mips3_float_mode, c.fr_after ? 1 : 0);
    // FR = 1: f1 has its own slot; FR = 0: f1 is the high half of f0's slot.
    float* expected = c.fr_after ? &ctx.f1.fl : reinterpret_cast<float*>(&ctx.f0) + 1;
    EXPECT_EQ(ctx.f_odd, expected);
    EXPECT_EQ(cop0_status_read(&ctx), static_cast<std::int32_t>(c.written));
  }
}

TEST(Cop0Status, FloatModeZeroPairsOddRegistersWithEvenSlots) {
  runtime::CpuContext ctx{};
  runtime::set_float_mode(&ctx, false);
  ctx.f_odd[0] = 2.5f;  // f1
  std::uint32_t high;
  std::memcpy(&high, reinterpret_cast<std::uint8_t*>(&ctx.f0) + 4, 4);
  float back;
  std::memcpy(&back, &high, 4);
  EXPECT_EQ(back, 2.5f);
  // f3 lies one register pair (two slots) further on: the high half of f2.
  ctx.f_odd[4] = 7.0f;
  // f_odd starts one float into f0, so its index 4 is float 5 counted from f0: slot 2, second
  // half.
  EXPECT_EQ(reinterpret_cast<float*>(&ctx.f2)[1], 7.0f);
}

TEST(Cop0Status, ReadWidensSigned) {
  runtime::CpuContext ctx{};
  ctx.status = 0x84000000u;
  std::int64_t v = cop0_status_read(&ctx);
  EXPECT_EQ(static_cast<std::uint64_t>(v), 0xFFFFFFFF84000000ull);
}

TEST(HandlersDeathTest, FatalPathsPrintTheirLineAndExitWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(get_function(static_cast<std::int32_t>(0x80DEAD00u)), testing::ExitedWithCode(1),
              "Failed to find function at 0x80DEAD00\n");
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        switch_error("func_002BD8A4", 0x002BD8F0u, 0x80120000u);
      },
      testing::ExitedWithCode(1), "Switch-case out of bounds in func_002BD8A4 at 0x002BD8F0 for jump table at 0x80120000\n");
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        do_break(0x002B0010u);
      },
      testing::ExitedWithCode(1), "Encountered break at original vram 0x002B0010\n");
  // Status starts at 0, so this write changes bits 26 and 0. The float mode bit is allowed, which
  // leaves 0x00000001 to report.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        runtime::CpuContext ctx{};
        cop0_status_write(&ctx, 0x04000001);
      },
      testing::ExitedWithCode(1), "Unhandled status register bits changed: 0x00000001\n");
}

TEST(GetFunction, FindsWhatSetFunctionAtRegistered) {
  runtime::set_function_at(0x80500000u, a_native);
  EXPECT_EQ(get_function(static_cast<std::int32_t>(0x80500000u)), &a_native);
  kit::GameMemory mem;
  runtime::CpuContext ctx = kit::fresh_context();
  EXPECT_EQ(kit::call_guest(get_function(static_cast<std::int32_t>(0x80500000u)), mem.rdram(), ctx), 0x1234);
}
