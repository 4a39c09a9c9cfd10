/*
 * Checks the tables of event callbacks and hook slots: which callbacks run, in what order, and
 * what registers they see. The tables outlive a single test, so the fixture empties them before
 * and after; a test then sizes a table, adds plain functions, sorts where order matters, and fires
 * runtime_trigger_event or run_hook. The callbacks cannot capture anything, so they leave what
 * they saw in globals for the test to read. Later tests read a hooked function's result through
 * the exported accessors: inside nested hooks, on another thread, and outside any hook.
 */
#include "runtime/mod_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "mod_fixtures.h"

#include "runtime/mods.h"
#include "runtime/sections.h"

namespace {

using runtime::CpuContext;
namespace mods = runtime::mods;

// What the callbacks saw, in the order they ran.
std::string g_trace;
std::int64_t g_seen_a0[4];

CpuContext context_with(std::int64_t a0) {
  CpuContext c{};
  c.r4 = a0;
  c.r2 = 77;
  return c;
}

// Tag and N are template arguments so that each pair gives a distinct plain function, which a
// table can hold without captured state.
template <char Tag, int N>
void tagged(std::uint8_t*, CpuContext* ctx) {
  g_trace += Tag;
  g_seen_a0[N] = ctx->r4;
  ctx->r4 = -1;  // must not reach the next callback
  ctx->r2 = -2;
}

struct HookTables : ::testing::Test {
  void SetUp() override {
    g_trace.clear();
    mods::clear_event_callbacks();
    mods::clear_hook_slots();
  }
  void TearDown() override {
    mods::clear_event_callbacks();
    mods::clear_hook_slots();
  }
};

TEST_F(HookTables, EachCallbackSeesTheTriggerContext) {
  mods::resize_event_table(2);
  mods::add_event_callback(1, 0, tagged<'a', 0>);
  mods::add_event_callback(1, 0, tagged<'b', 1>);
  mods::resize_hook_slots(1);
  mods::add_hook(0, 0, tagged<'c', 2>);
  mods::add_hook(0, 0, tagged<'d', 3>);
  CpuContext ctx = context_with(5);
  runtime_trigger_event(nullptr, &ctx, 1);
  run_hook(nullptr, &ctx, 0);
  EXPECT_EQ(g_trace, "abcd");
  // Each callback sets r4 to -1, so a 5 in all four entries means the context is put back before
  // the next one runs. The two checks below show that the caller gets its registers back as well.
  for (std::int64_t a0 : g_seen_a0) EXPECT_EQ(a0, 5);
  EXPECT_EQ(ctx.r4, 5);
  EXPECT_EQ(ctx.r2, 77);
  // An event without callbacks leaves everything as it was.
  runtime_trigger_event(nullptr, &ctx, 0);
  EXPECT_EQ(g_trace, "abcd");
}

TEST_F(HookTables, LoadOrderDecidesTheRunOrder) {
  // Mods 0 and 1 at positions 1 and 0; index 2 names no opened mod, so it
  // stands outside the order.
  mods_kit::DataFolder df;
  mods::ModRegistry position(std::chrono::milliseconds(50));
  position.register_game_id("zvk");
  std::string param;
  for (const char* id : {"A", "B"}) {
    mods_kit::folder_mod(df.mods, id);
    ASSERT_EQ(position.open_one_mod(df.mods / id, param, {}, true), mods::ModOpenError::Good);
  }
  position.move_mod_in_order("", "B", 0);
  ASSERT_EQ(position.load_position(1), 0u);
  ASSERT_EQ(position.load_position(2), mods::ModRegistry::kNoPosition);
  // B stands at position 0 and A at 1, so the plain order is b, a, then the unplaced c; a reversed
  // slot turns the whole list round, which puts c first.
  struct Case {
    std::uint8_t reverse;
    const char* order;
  } cases[] = {{0, "bac"}, {1, "cab"}};
  mods::resize_hook_slots(2);
  for (std::uint64_t s = 0; s < 2; ++s) {
    mods::set_hook_slot_order(s, cases[s].reverse);
    mods::add_hook(s, 2, tagged<'c', 0>);
    mods::add_hook(s, 0, tagged<'a', 0>);
    mods::add_hook(s, 1, tagged<'b', 0>);
  }
  mods::resize_event_table(1);
  mods::add_event_callback(0, 2, tagged<'c', 0>);
  mods::add_event_callback(0, 0, tagged<'a', 0>);
  mods::add_event_callback(0, 1, tagged<'b', 0>);
  mods::sort_hook_slots(position);
  mods::sort_event_callbacks(position);
  CpuContext ctx{};
  for (std::uint64_t s = 0; s < 2; ++s) {
    g_trace.clear();
    run_hook(nullptr, &ctx, s);
    EXPECT_EQ(g_trace, cases[s].order) << "reverse " << int(cases[s].reverse);
  }
  g_trace.clear();
  runtime_trigger_event(nullptr, &ctx, 0);
  EXPECT_EQ(g_trace, "bac");
}

// Shrinking to one event drops the list of event 2, and growing again gives that event an empty
// one, so only "a" is traced.
TEST_F(HookTables, ResizeKeepsTheListsBelowTheCount) {
  mods::resize_event_table(3);
  mods::add_event_callback(0, 0, tagged<'a', 0>);
  mods::add_event_callback(2, 0, tagged<'b', 0>);
  mods::resize_event_table(1);
  mods::resize_event_table(3);
  CpuContext ctx{};
  runtime_trigger_event(nullptr, &ctx, 0);
  runtime_trigger_event(nullptr, &ctx, 2);
  EXPECT_EQ(g_trace, "a");
}

// The accessors, registered as the runtime registers them.
runtime::GuestFunction* accessor(const char* name) {
  // The initialiser of a local static runs once, on the first call, even with several threads, so
  // the exports are registered before the first lookup and not again.
  static bool registered = (mods::export_hook_return_functions(), true);
  (void)registered;
  return runtime::find_runtime_export(name);
}

std::int64_t g_inner_result;
std::int64_t g_outer_result_after_inner;

void inner_return_hook(std::uint8_t* rdram, CpuContext* ctx) {
  accessor("runtimehook_get_return_s32")(rdram, ctx);
  g_inner_result = ctx->r2;
}

// A return hook that calls another hooked function (slot 1) and reads its own
// result afterwards.
void outer_return_hook(std::uint8_t* rdram, CpuContext* ctx) {
  CpuContext inner{};
  inner.r2 = 222;
  // The inner run saves 222 as its result and has to remove it on the way out; otherwise the read
  // below would give 222 and not 111.
  run_hook(rdram, &inner, 1);
  accessor("runtimehook_get_return_s32")(rdram, ctx);
  g_outer_result_after_inner = ctx->r2;
}

TEST_F(HookTables, NestedReturnHookReadsItsOwnResult) {
  mods::resize_hook_slots(2);
  mods::add_hook(0, 0, outer_return_hook);
  mods::add_hook(1, 0, inner_return_hook);
  CpuContext ctx{};
  ctx.r2 = 111;
  run_hook(nullptr, &ctx, 0);
  EXPECT_EQ(g_inner_result, 222);
  EXPECT_EQ(g_outer_result_after_inner, 111);
  // Outside any hook the bottom entry is all zero.
  CpuContext probe{};
  // The 9 is there to be overwritten: the accessor takes the result from the saved entry, not from
  // the context it is given.
  probe.r2 = 9;
  accessor("runtimehook_get_return_s32")(nullptr, &probe);
  EXPECT_EQ(probe.r2, 0);
}

CpuContext g_saved_for_table;
void run_accessor_table_case(std::uint8_t* rdram, CpuContext* ctx);

TEST_F(HookTables, AccessorTable) {
  // v0 and v1 are the hooked function's r2 and r3. A 32-bit result is sign-extended even when
  // unsigned: 0x1'8000'0000 is cut to 0x80000000 and becomes a negative register. For a 64-bit
  // result each register is cut to its low 32 bits and sign-extended, so 0x2'FFFF'FFFF gives -1.
  struct Case {
    const char* name;
    std::int64_t v0, v1;
    std::int64_t want_v0, want_v1;
  } cases[] = {
      {"runtimehook_get_return_u8", 0x1FF, 0, 0xFF, 0},
      {"runtimehook_get_return_s8", 0x1FF, 0, -1, 0},
      {"runtimehook_get_return_u16", 0x18000, 0, 0x8000, 0},
      {"runtimehook_get_return_s16", 0x18000, 0, -0x8000, 0},
      {"runtimehook_get_return_u32", 0x1'8000'0000, 0, std::int32_t(0x80000000u), 0},
      {"runtimehook_get_return_ptr", 0x80001234, 0, std::int32_t(0x80001234u), 0},
      {"runtimehook_get_return_s64", 0x1'0000'0001, 0x2'FFFF'FFFF, 1, -1},
      {"runtimehook_get_return_u64", -5, 7, -5, 7},
  };
  mods::resize_hook_slots(1);
  mods::add_hook(0, 0, run_accessor_table_case);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_saved_for_table = {};
    CpuContext ctx{};
    ctx.r2 = c.v0;
    ctx.r3 = c.v1;
    ctx.r5 = reinterpret_cast<std::int64_t>(c.name);  // which accessor the hook calls
    run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(g_saved_for_table.r2, c.want_v0);
    EXPECT_EQ(g_saved_for_table.r3, c.want_v1);
  }
  // float replaces the low half only; double the whole slot.
  CpuContext ctx{};
  ctx.f0.u64 = 0x1111'1111'4049'0FDBull;
  ctx.r5 = reinterpret_cast<std::int64_t>("runtimehook_get_return_float");
  run_hook(nullptr, &ctx, 0);
  EXPECT_EQ(g_saved_for_table.f0.u64, 0xAAAA'AAAA'4049'0FDBull);
  ctx.r5 = reinterpret_cast<std::int64_t>("runtimehook_get_return_double");
  run_hook(nullptr, &ctx, 0);
  EXPECT_EQ(g_saved_for_table.f0.u64, 0x1111'1111'4049'0FDBull);
}

// Calls the accessor whose name r5 points to on a fresh context, so the hooked function's values
// can only get there from the saved result. The pattern in the high half of f0 shows whether an
// accessor wrote 32 bits or all 64.
void run_accessor_table_case(std::uint8_t* rdram, CpuContext* ctx) {
  CpuContext out{};
  out.r3 = 0;
  out.f0.u64 = 0xAAAA'AAAA'0000'0000ull;
  accessor(reinterpret_cast<const char*>(ctx->r5))(rdram, &out);
  g_saved_for_table = out;
}

void read_result_on_thread(std::uint8_t* rdram, CpuContext* ctx) {
  // Another thread's stack holds only its bottom entry.
  std::int64_t other = -1;
  // The join comes before other is read. Its start value of -1 differs from the expected 0, so a 0
  // shows that the accessor ran on that thread.
  std::thread([&] {
    CpuContext c{};
    accessor("runtimehook_get_return_s32")(nullptr, &c);
    other = c.r2;
  }).join();
  g_inner_result = other;
  accessor("runtimehook_get_return_s32")(rdram, ctx);
  g_outer_result_after_inner = ctx->r2;
}

TEST_F(HookTables, ThreadsKeepSeparateStacks) {
  mods::resize_hook_slots(1);
  mods::add_hook(0, 0, read_result_on_thread);
  CpuContext ctx{};
  ctx.r2 = 42;
  run_hook(nullptr, &ctx, 0);
  EXPECT_EQ(g_inner_result, 0);
  EXPECT_EQ(g_outer_result_after_inner, 42);
}

using HookTablesDeathTest = HookTables;

// GoogleTest runs suites whose names end in DeathTest before the others. In the threadsafe style
// the child starts the program anew and runs this test up to its own EXPECT_EXIT, instead of going
// on from a fork.
TEST_F(HookTablesDeathTest, OutOfRangeEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mods::resize_event_table(2);
  mods::resize_hook_slots(1);
  CpuContext ctx{};
  // Standard output goes to standard error in the child, so the death test
  // sees both lines.
  auto event = [&] {
    // Text still buffered has to go out before descriptor 1 is redirected, or it would land in the
    // output being matched.
    std::fflush(stdout);
    dup2(2, 1);
    runtime_trigger_event(nullptr, &ctx, 2);
  };
  EXPECT_EXIT(event(), ::testing::ExitedWithCode(1),
              "Event 2 triggered, but only 2 events have been registered!\n"
              "(.|\n)*Encountered an error with loaded mods: event index out of bounds\n"
              "Exiting with exit status '1'. Function runtime_trigger_event, at file mod_events:30");
  auto hook = [&] {
    std::fflush(stdout);
    dup2(2, 1);
    run_hook(nullptr, &ctx, 1);
  };
  EXPECT_EXIT(hook(), ::testing::ExitedWithCode(1),
              "Hook slot 1 triggered, but only 1 hook slots have been registered!\n"
              "(.|\n)*Encountered an error with loaded mods: hook slot out of bounds\n"
              "Exiting with exit status '1'. Function run_hook, at file mod_hooks:34");
}

}  // namespace
