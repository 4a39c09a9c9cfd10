// Game threads end by a C++ exception thrown below translated frames; it has
// to pass through emitted functions, thunks and stop stubs to a host
// handler, with the host's callee-saved registers restored on the way.
#include <gtest/gtest.h>

#include <stdexcept>

#include "live_body.h"

namespace {
using namespace xlate_test;

[[noreturn]] void throwing_native(std::uint8_t*, runtime::CpuContext*) { throw std::runtime_error("thread ends"); }
runtime::GuestFunction* lookup_throwing(std::uint32_t) { return &throwing_native; }
[[noreturn]] void throwing_hook(std::uint8_t*, runtime::CpuContext*, std::uint64_t value) {
  throw std::runtime_error(std::to_string(value));
}

class LiveUnwind : public LiveCodeTest {
 protected:
  // Function 0 calls function 1 by index; function 1 ends in `inner`.
  xlate::LiveCodeOutput two_frames(const Emit& inner, const xlate::LiveCodeParams& params) {
    xlate::Context context;
    context.sections.resize(1);
    xlate::LiveGenerator g(2, params);
    g.gen_function_start(named("outer"), 0);
    g.gen_call_index(context, 1);
    g.gen_return(context, 0);
    g.gen_function_end();
    g.gen_function_start(named("inner"), 1);
    inner(g);
    g.gen_return(context, 1);
    g.gen_function_end();
    return g.emit_output();
  }

  // Calls the body's function 0 with known values pinned in the registers
  // that emitted code takes over, and returns the message caught.
  std::string call_and_catch(const xlate::LiveCodeOutput& out, bool& registers_intact) __attribute__((noinline)) {
    register std::uint64_t b asm("rbx") = 0x0B0B0B0B0B0B0B0Bull;
    register std::uint64_t r12 asm("r12") = 0x1212121212121212ull;
    register std::uint64_t r13 asm("r13") = 0x1313131313131313ull;
    register std::uint64_t r14 asm("r14") = 0x1414141414141414ull;
    register std::uint64_t r15 asm("r15") = 0x1515151515151515ull;
    asm volatile("" : "+r"(b), "+r"(r12), "+r"(r13), "+r"(r14), "+r"(r15));
    std::string caught;
    try {
      out.functions[0](rdram(), &ctx);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    asm volatile("" : "+r"(b), "+r"(r12), "+r"(r13), "+r"(r14), "+r"(r15));
    registers_intact = b == 0x0B0B0B0B0B0B0B0Bull && r12 == 0x1212121212121212ull &&
                       r13 == 0x1313131313131313ull && r14 == 0x1414141414141414ull &&
                       r15 == 0x1515151515151515ull;
    return caught;
  }
};

TEST_F(LiveUnwind, ANativeThatThrowsIsCaughtTwoFramesUp) {
  xlate::LiveCodeParams params;
  params.lookup_fn = &lookup_throwing;
  auto out = two_frames([](auto& g) { g.gen_call_lookup(0x80001000); }, params);
  ASSERT_TRUE(out.ok);
  bool intact = false;
  EXPECT_EQ(call_and_catch(out, intact), "thread ends");
  EXPECT_TRUE(intact);
}

// A function whose table of jumps within it lies among its code.
TEST_F(LiveUnwind, AThrowPastAJumpWithinTheFunctionIsCaughtTwoFramesUp) {
  xlate::LiveCodeParams params;
  params.lookup_fn = &lookup_throwing;
  auto out = two_frames(
      [](auto& g) {
        xlate::Context context;
        context.sections.resize(1);
        g.gen_jump_within(context, 0, 0x80000000u, 0x80000008u, 4, false);
        g.gen_label("L_80000000");
        g.gen_return(context, 1);
        g.gen_label("L_80000004");
        g.gen_call_lookup(0x80001000);
      },
      params);
  ASSERT_TRUE(out.ok);
  ctx.r4 = static_cast<std::int32_t>(0x80000004u);
  bool intact = false;
  EXPECT_EQ(call_and_catch(out, intact), "thread ends");
  EXPECT_TRUE(intact);
}

TEST_F(LiveUnwind, AThrowPassesThroughAThunk) {
  auto thunk = runtime::mods::make_hook_thunk(&throwing_hook, 77);
  ASSERT_NE(thunk.entry, nullptr);
  static runtime::GuestFunction* target;
  target = thunk.entry;
  xlate::LiveCodeParams params;
  params.lookup_fn = [](std::uint32_t) { return target; };
  auto out = two_frames([](auto& g) { g.gen_call_lookup(0x80001000); }, params);
  ASSERT_TRUE(out.ok);
  bool intact = false;
  EXPECT_EQ(call_and_catch(out, intact), "77");
  EXPECT_TRUE(intact);
  runtime::mods::free_generated_code(thunk);
}

}  // namespace
