// Function frames, labels, branches, jump tables, calls and the output of the
// live generator, run as emitted code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_body.h"
#include "platform/vm.h"

namespace {
using namespace xlate_test;
using xlate::BinaryKind;
using xlate::UnaryKind;
using K = xlate::OperandKind;

// What the host callbacks saw, in order.
struct Calls {
  // One line for each callback in the order they ran, so comparing the whole vector checks order,
  // arguments and that nothing else was called.
  std::vector<std::string> log;
  std::uint8_t* rdram = nullptr;
  runtime::CpuContext* ctx = nullptr;
};
// The callbacks are plain functions with no user pointer, so they reach the running test's record
// through this global. It points at the fixture's calls from SetUp until TearDown, and note() uses
// it without a null check.
Calls* g_calls = nullptr;

// A null pointer leaves the one seen earlier in place, so a callback that is handed only one of
// the two, or neither, does not wipe what a previous callback recorded.
void note(std::string what, std::uint8_t* rdram = nullptr, runtime::CpuContext* ctx = nullptr) {
  g_calls->log.push_back(std::move(what));
  if (rdram) g_calls->rdram = rdram;
  if (ctx) g_calls->ctx = ctx;
}

class LiveGeneratorTest : public LiveCodeTest {
 protected:
  void SetUp() override {
    LiveCodeTest::SetUp();
    g_calls = &calls;
  }
  void TearDown() override { g_calls = nullptr; }
  Calls calls;
  // Starts with no sections; the tests of jumps within a function size the section list and set
  // its addresses before they emit.
  xlate::Context context;
};

// r2 = r2 + imm
void add_to_v0(xlate::LiveGenerator& g, std::int16_t imm) {
  // The arguments of operands() run rd, rs, rt, immediate, so 2 is given both as source and as
  // destination. The result accumulates, which lets a test tell from the sum in v0 which
  // instructions ran.
  g.gen_binary(binary(BinaryKind::add32, K::rt, K::rs, K::imm_signed), operands(0, 2, 2, imm));
}

TEST_F(LiveGeneratorTest, ZeroFunctionsGiveAnOkEmptyOutput) {
  xlate::LiveGenerator g(0, {});
  auto out = g.emit_output();
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.functions.empty());
  EXPECT_EQ(out.reference_reloc_count(), 0u);
}

TEST_F(LiveGeneratorTest, MisuseFailsTheBody) {
  // Left at its defaults, the condition holds when the two registers are equal; here it only has
  // to open a block.
  xlate::BranchCondition equal;
  const std::pair<const char*, Emit> cases[] = {
      {"undefined label", [](auto& g) { g.gen_jump("L_80001000"); }},
      {"nested branch block",
       [&](auto& g) {
         // Both blocks are closed again, so the nesting itself is the only misuse in this case.
         g.gen_branch_test(equal, operands(0, 4, 5));
         g.gen_branch_test(equal, operands(0, 4, 5));
         g.gen_branch_end();
         g.gen_branch_end();
       }},
      {"block never opened", [](auto& g) { g.gen_branch_end(); }},
      {"block left open", [&](auto& g) { g.gen_branch_test(equal, operands(0, 4, 5)); }},
      {"named call", [](auto& g) { g.gen_call_named("static_0_80001000"); }},
      {"syscall without a handler", [](auto& g) { g.gen_syscall(0x80001000); }},
      {"lookup call without a lookup", [](auto& g) { g.gen_call_lookup(0x80001000); }},
  };
  for (const auto& [what, emit] : cases) {
    auto out = one_function(emit);
    // Besides clearing ok, a failed body must hand out neither a code pointer nor function
    // entries, so there is nothing a caller could run.
    EXPECT_FALSE(out.ok) << what;
    EXPECT_EQ(out.code, nullptr) << what;
    EXPECT_TRUE(out.functions.empty()) << what;
  }
}

TEST_F(LiveGeneratorTest, CallOfAFunctionNeverStartedFailsTheBody) {
  // Ten functions are declared but only 0 to 7 are started, so the index 9 called below is within
  // range and yet has no body.
  xlate::LiveGenerator g(10, {});
  for (std::size_t i = 0; i <= 7; ++i) {
    g.gen_function_start(named("f"), i);
    if (i == 3) g.gen_call_index(context, 9);
    g.gen_return(context, i);
    g.gen_function_end();
  }
  // The call is accepted while emitting, because function 9 could still be started later. Only
  // emit_output can know that it never was, so the failure shows there and not in errored().
  EXPECT_FALSE(g.errored());
  EXPECT_FALSE(g.emit_output().ok);
}

// Translation that stops inside a function leaves a body that must not run.
TEST_F(LiveGeneratorTest, AFunctionLeftUnfinishedFailsTheBody) {
  xlate::LiveGenerator g(2, {});
  g.gen_function_start(named("done"), 0);
  g.gen_return(context, 0);
  g.gen_function_end();
  // The second function gets neither a return nor an end, while the first is complete; one
  // unfinished function is enough to fail the whole output.
  g.gen_function_start(named("stopped"), 1);
  add_to_v0(g, 1);
  EXPECT_FALSE(g.emit_output().ok);
}

TEST_F(LiveGeneratorTest, LabelsBindEveryJumpBeforeAndAfterThem) {
  xlate::BranchCondition equal;
  auto out = one_function([&](auto& g) {
    g.gen_label("L_top");
    // With r4 equal to r5 the block's jump skips both adds, and v0 ends as 0 + 10 = 10. Otherwise
    // the block is passed over and v0 is 1 + 10 = 11; had the second jump been missed, it would be
    // 111.
    g.gen_branch_test(equal, operands(0, 4, 5));
    // Both jumps to L_end are emitted before the label exists, so their targets have to be filled
    // in later.
    g.gen_jump("L_end");
    g.gen_branch_end();
    add_to_v0(g, 1);
    g.gen_jump("L_end");
    add_to_v0(g, 100);  // never runs
    g.gen_label("L_end");
    g.gen_label("L_end");  // a second definition keeps the first
    add_to_v0(g, 10);
  });
  ASSERT_TRUE(out.ok);
  ctx.r4 = ctx.r5 = 3;
  run(out);
  EXPECT_EQ(ctx.r2, 10);
  // v0 is added to, not set, so it has to be cleared before the body runs again.
  ctx.r2 = 0;
  ctx.r5 = 4;
  run(out);
  EXPECT_EQ(ctx.r2, 11);
}

// a and b are whole 64-bit register values, and is_signed picks how both are read. The pair -1 and
// 0 shows the difference: signed, -1 is less than 0; unsigned, it is the largest 64-bit value and
// so greater.
struct BranchCase {
  BinaryKind comparison;
  bool is_signed;
  std::int64_t a, b;
  bool taken;
};

TEST_F(LiveGeneratorTest, BranchBlocksRunOnlyWhenTheComparisonHolds) {
  const BranchCase cases[] = {
      {BinaryKind::equal, false, 5, 5, true},         {BinaryKind::equal, false, 5, 6, false},
      {BinaryKind::not_equal, false, 5, 6, true},     {BinaryKind::less, true, -1, 0, true},
      {BinaryKind::less, false, -1, 0, false},        {BinaryKind::less_equal, true, 0, 0, true},
      {BinaryKind::greater, true, 0, -1, true},       {BinaryKind::greater, false, 0, -1, false},
      {BinaryKind::greater_equal, true, -2, -1, false}, {BinaryKind::greater_equal, false, -1, -2, true},
  };
  for (const auto& c : cases) {
    xlate::BranchCondition condition;
    condition.comparison = c.comparison;
    // Both inputs converted, as the translator's sign-test rows give them.
    const UnaryKind conversion = c.is_signed ? UnaryKind::to_s64 : UnaryKind::to_u64;
    condition.input_conversions[0] = condition.input_conversions[1] = conversion;
    // The add lies inside the block, so v0 ends as 1 when the comparison holds and stays 0 when
    // the block is skipped.
    auto out = one_function([&](auto& g) {
      g.gen_branch_test(condition, operands(0, 4, 5));
      add_to_v0(g, 1);
      g.gen_branch_end();
    });
    ASSERT_TRUE(out.ok);
    ctx.r2 = 0;
    ctx.r4 = c.a;
    ctx.r5 = c.b;
    run(out);
    EXPECT_EQ(ctx.r2, c.taken ? 1 : 0) << static_cast<int>(c.comparison) << " " << c.a << " " << c.b;
  }
}

// The generator finds the instructions of a jump within a function by label name, so the spelling
// must match: upper-case hex padded to eight digits, as in L_80000004. With the terminator that
// takes 11 of the 16 bytes.
std::string label_at(std::uint32_t address) {
  char name[16];
  std::snprintf(name, sizeof name, "L_%08X", address);
  return name;
}

// A function "dispatch" over [0x80000000, 0x80000010) whose jump through
// `gpr` reaches instructions that set v0 to 1 << 16 to 4 << 16; a target it
// does not take goes on to set v0 to 99 << 16. `labelled` instructions have
// their label.
xlate::LiveCodeOutput dispatch(const xlate::Context& context, const xlate::LiveCodeParams& params, unsigned gpr,
                               bool return_first, std::size_t labelled = 4, std::uint16_t section = 0) {
  xlate::LiveGenerator g(1, params);
  g.gen_function_start(named("dispatch"), 0);
  // A jump that matches no labelled instruction does not leave the function; control goes on to
  // the next emitted instruction, which is the one that sets 99.
  g.gen_jump_within(context, section, 0x80000000u, 0x80000010u, gpr, return_first);
  g.gen_unary(unary(UnaryKind::lui, K::rt, K::imm_unsigned), operands(0, 0, 2, 99));
  g.gen_return(context, 0);
  // The range holds four words, so the default of 4 labels them all. A smaller count leaves the
  // last words of the range with neither a label nor code.
  for (std::size_t i = 0; i < labelled; ++i) {
    g.gen_label(label_at(0x80000000u + 4 * std::uint32_t(i)));
    g.gen_unary(unary(UnaryKind::lui, K::rt, K::imm_unsigned), operands(0, 0, 2, std::int16_t(i + 1)));
    // Each target returns at once; without this, control would run on into the next target and v0
    // would show the last one instead of the one reached.
    g.gen_return(context, 0);
  }
  g.gen_function_end();
  return g.emit_output();
}

// Each word of the range is reached; the range's end, an address below it
// and one off the instruction grid are not.
TEST_F(LiveGeneratorTest, AJumpWithinTheFunctionReachesEachOfItsInstructionsAndNothingElse) {
  context.sections.resize(1);
  context.sections[0].ram_addr = 0x80000000;
  auto out = dispatch(context, {}, 4, false);
  ASSERT_TRUE(out.ok);
  for (int i = 0; i < 4; ++i) {
    // The cast to a signed 32-bit value sign-extends the address into the 64-bit register, the
    // form a 32-bit address has there. For i = 2 the target is 0x80000008, the third word, and v0
    // becomes 3 << 16.
    ctx.r4 = static_cast<std::int32_t>(0x80000000u + 4 * i);
    run(out);
    EXPECT_EQ(ctx.r2, (i + 1) << 16);
  }
  // 0x80000006 lies inside the range but between two instructions, so a bounds check alone would
  // not turn it away.
  for (std::uint32_t value : {0x80000010u, 0x7FFFFFFCu, 0x80000006u, 0u}) {
    ctx.r4 = static_cast<std::int32_t>(value);
    run(out);
    EXPECT_EQ(ctx.r2, 99 << 16) << std::hex << value;
  }
}

// Does nothing, so that a call of it leaves the registers as they were and the test can judge by
// v0 alone.
void ignore_stray_return(const char*, const char*, std::uint32_t, std::uint32_t) {}

// ra holding the address the function was entered with returns, even where
// that address lies inside the function (a recursive call's return point);
// any other address inside is jumped to.
TEST_F(LiveGeneratorTest, AJumpThroughRaReturnsToTheEntryAddressAndJumpsElsewhereInside) {
  context.sections.resize(1);
  context.sections[0].ram_addr = 0x80000000;
  xlate::LiveCodeParams params;
  params.stray_return_fn = &ignore_stray_return;
  auto out = dispatch(context, params, 31, true);
  ASSERT_TRUE(out.ok);
  ctx.r31 = static_cast<std::int32_t>(0x80000008u);
  run(out);
  // Returning here means going on past the jump to the code emitted after it, hence 99. Had the
  // address been taken as a target inside the function, v0 would be 3 << 16.
  EXPECT_EQ(ctx.r2, 99 << 16) << "returned";
  // Entered from elsewhere, the same ra is a case of the function's.
  ctx.r31 = static_cast<std::int32_t>(0x80400000u);
  const xlate::UnaryOperation move_a0 = unary(UnaryKind::move, K::rd, K::rs);
  xlate::LiveGenerator g(1, params);
  g.gen_function_start(named("dispatch"), 0);
  // ra is changed only after entry, so at the jump it differs from the 0x80400000 the function was
  // entered with and counts as a target inside.
  g.gen_unary(move_a0, operands(31, 4, 0));
  g.gen_jump_within(context, 0, 0x80000000u, 0x80000010u, 31, true);
  g.gen_unary(unary(UnaryKind::lui, K::rt, K::imm_unsigned), operands(0, 0, 2, 99));
  g.gen_return(context, 0);
  for (std::uint32_t i = 0; i < 4; ++i) {
    g.gen_label(label_at(0x80000000u + 4 * i));
    g.gen_unary(unary(UnaryKind::lui, K::rt, K::imm_unsigned), operands(0, 0, 2, std::int16_t(i + 1)));
    // Puts the entry address, which the test keeps in r5, back into ra before returning, so that
    // the function returns with the ra it was entered with.
    g.gen_unary(move_a0, operands(31, 5, 0));
    g.gen_return(context, 0);
  }
  g.gen_function_end();
  auto moved = g.emit_output();
  ASSERT_TRUE(moved.ok);
  ctx.r4 = static_cast<std::int32_t>(0x80000008u);
  ctx.r5 = ctx.r31;
  run(moved);
  EXPECT_EQ(ctx.r2, 3 << 16);
}

TEST_F(LiveGeneratorTest, AJumpWithinFollowsTheSectionsPlace) {
  context.sections.resize(2);
  context.sections[1].ram_addr = 0x80000000;
  context.sections[1].relocatable = true;
  std::int32_t placed[3] = {0, 0, 0};
  xlate::LiveCodeParams params;
  params.local_section_table = placed;
  // The map is indexed by the body's own section number and gives the entry in
  // local_section_table, so section 1 reads placed[2] and not placed[1].
  params.section_index_map = {0, 2};  // this body's section 1 is entry 2
  auto out = dispatch(context, params, 4, false, 4, 1);
  ASSERT_TRUE(out.ok);
  // The place is written after the body was emitted, so the code has to read the table when it
  // runs. The target 0x80200008 is then 8 bytes into the section, the third word, and gives 3 <<
  // 16.
  placed[2] = static_cast<std::int32_t>(0x80200000u);
  ctx.r4 = static_cast<std::int32_t>(0x80200000u + 8);
  run(out);
  EXPECT_EQ(ctx.r2, 3 << 16);
  ctx.r4 = static_cast<std::int32_t>(0x80000000u + 8);  // where it was linked, not where it lies
  run(out);
  EXPECT_EQ(ctx.r2, 99 << 16);
}

// An instruction no jump was expected to reach has no label: a jump there
// goes on as one outside the range does.
TEST_F(LiveGeneratorTest, AJumpToAnInstructionWithoutALabelGoesOnAsOneOutside) {
  context.sections.resize(1);
  context.sections[0].ram_addr = 0x80000000;
  // Only three of the four words get a label, while the range passed to the jump still covers
  // 0x8000000C.
  auto out = dispatch(context, {}, 4, false, 3);
  ASSERT_TRUE(out.ok);
  ctx.r4 = static_cast<std::int32_t>(0x80000008u);
  run(out);
  EXPECT_EQ(ctx.r2, 3 << 16);
  ctx.r4 = static_cast<std::int32_t>(0x8000000Cu);
  run(out);
  EXPECT_EQ(ctx.r2, 99 << 16);
}

// Logs v0 as it stands at the call, which shows whether the hook ran before or after the body's
// add.
void record_hook(std::uint8_t* rdram, runtime::CpuContext* ctx, std::uint64_t slot) {
  note("hook " + std::to_string(slot) + " v0=" + std::to_string(ctx->r2), rdram, ctx);
}
void record_syscall(std::uint8_t* rdram, runtime::CpuContext* ctx, std::uint32_t vram) {
  note("syscall " + std::to_string(vram), rdram, ctx);
}

TEST_F(LiveGeneratorTest, EntryAndReturnHooksRunAtEveryReturn) {
  xlate::LiveCodeParams params;
  params.hook_fn = &record_hook;
  params.syscall_fn = &record_syscall;
  // Each entry pairs a function index with the value handed to the hook as its slot, so function 0
  // reports 11 on entry and 22 on return.
  params.entry_hooks = {{0, 11}};
  params.return_hooks = {{0, 22}};
  xlate::BranchCondition equal;
  auto out = one_function(
      [&](auto& g) {
        // Compares r4 with register 0. When r4 is 0 the early return is taken, and its return hook
        // must run just as the one at the function's end does.
        g.gen_branch_test(equal, operands(0, 4, 0));
        g.gen_return(context, 0);
        g.gen_branch_end();
        add_to_v0(g, 5);
        g.gen_syscall(1000);
        // (the function's own return follows)
      },
      params);
  ASSERT_TRUE(out.ok);
  ctx.r4 = 0;
  run(out);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"hook 11 v0=0", "hook 22 v0=0"}));
  calls.log.clear();
  ctx.r4 = 1;
  run(out);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"hook 11 v0=0", "syscall 1000", "hook 22 v0=5"}));
  EXPECT_EQ(calls.rdram, rdram());
  EXPECT_EQ(calls.ctx, &ctx);
}

void import_a(std::uint8_t* rdram, runtime::CpuContext* ctx) { note("import a", rdram, ctx); }
void import_b(std::uint8_t* rdram, runtime::CpuContext* ctx) { note("import b", rdram, ctx); }
void game_function(std::uint8_t* rdram, runtime::CpuContext* ctx) { note("game", rdram, ctx); }

// A call site is the address of a 64-bit slot that holds the call's target, so reading it shows
// what the call is bound to at the moment.
std::uint64_t slot_value(std::uintptr_t call_site) { return *reinterpret_cast<const std::uint64_t*>(call_site); }

TEST_F(LiveGeneratorTest, ImportAndReferenceCallsReachWhatTheyAreBoundTo) {
  auto out = one_function([&](auto& g) {
    // With kSectionImport the next argument is the import's index. An ordinary section number, as
    // in the following call, makes a reference relocation that is recorded as section and offset,
    // here 2 and 0x40.
    g.gen_call_reference(context, xlate::kSectionImport, 3, 0);
    g.gen_call_reference(context, 2, 0, 0x40);
    g.gen_call_reference(context, xlate::kSectionImport, 3, 0);
    g.gen_call_reference(context, xlate::kSectionImport, 4, 0);
  });
  ASSERT_TRUE(out.ok);
  // Every call has a slot of its own, even when two name the same import, so one
  // set_import_jumps(3, ...) has to fill both sites.
  ASSERT_EQ(out.import_calls.count(3), 2u);
  ASSERT_EQ(out.reference_reloc_count(), 1u);
  EXPECT_EQ(out.reference_reloc_target(0), (std::pair<std::uint16_t, std::uint32_t>{2, 0x40}));
  // Unbound sites keep their placeholders.
  for (auto [index, site] : out.import_calls) EXPECT_EQ(slot_value(site), xlate::kUnboundImport);
  EXPECT_EQ(slot_value(out.reference_calls[0].call_site), xlate::kUnboundReference);

  out.set_import_jumps(7, &import_b);  // no call uses import 7
  for (auto [index, site] : out.import_calls) EXPECT_EQ(slot_value(site), xlate::kUnboundImport);
  out.set_import_jumps(3, &import_a);
  out.set_import_jumps(4, &import_b);
  // The index is the call's position in the list of reference relocations, not its section number.
  out.set_reference_jump(0, &game_function);
  run(out);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"import a", "game", "import a", "import b"}));
  EXPECT_EQ(calls.rdram, rdram());
  EXPECT_EQ(calls.ctx, &ctx);
}

std::uint32_t g_looked_up = 0;
// The emitted code calls whatever function is returned here, passing it rdram and the context;
// that is why "game" turns up in the log.
runtime::GuestFunction* record_lookup(std::uint32_t address) {
  g_looked_up = address;
  return &game_function;
}

TEST_F(LiveGeneratorTest, LookupCallsPassTheAddressThenTheGameArguments) {
  xlate::LiveCodeParams params;
  params.lookup_fn = &record_lookup;
  auto by_address = one_function([](auto& g) { g.gen_call_lookup(0x80123456); }, params);
  auto by_register = one_function([](auto& g) { g.gen_call_register(25); }, params);
  ASSERT_TRUE(by_address.ok && by_register.ok);
  run(by_address);
  EXPECT_EQ(g_looked_up, 0x80123456u);
  ctx.r25 = static_cast<std::int64_t>(0x1234567880001000ull);  // only the low word counts
  run(by_register);
  EXPECT_EQ(g_looked_up, 0x80001000u);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"game", "game"}));
  EXPECT_EQ(calls.ctx, &ctx);
}

void record_event(std::uint8_t* rdram, runtime::CpuContext* ctx, std::uint32_t index) {
  note("event " + std::to_string(index), rdram, ctx);
}
void record_break(std::uint32_t vram) { note("break " + std::to_string(vram)); }
void record_pause(std::uint8_t* rdram) { note("pause", rdram); }
// The result is negative as a signed 32-bit value, so the test can see it sign-extended in the
// 64-bit register: 0x84000000 becomes 0xFFFFFFFF84000000.
std::int32_t read_status(runtime::CpuContext* ctx) {
  note("status read", nullptr, ctx);
  return static_cast<std::int32_t>(0x84000000u);
}
void write_status(runtime::CpuContext* ctx, std::uint32_t value) {
  note("status write " + std::to_string(value), nullptr, ctx);
}

TEST_F(LiveGeneratorTest, FixedCallbacksGetTheirArguments) {
  xlate::LiveCodeParams params;
  params.event_fn = &record_event;
  // Added to the index given to gen_event, so event 3 of this body reaches the callback as 103.
  params.event_index_base = 100;
  params.break_fn = &record_break;
  params.pause_fn = &record_pause;
  params.status_read_fn = &read_status;
  params.status_write_fn = &write_status;
  auto out = one_function(
      [](auto& g) {
        g.gen_event(3);
        g.gen_break(0x80000040);
        g.gen_pause();
        g.gen_status_read(8);
        // The callback takes 32 bits, so only the low word of r9 arrives: 0xFFFFFFFF00000005 is
        // logged as 5. The write after it names register 0 and passes 0.
        g.gen_status_write(9);
        g.gen_status_write(0);
      },
      params);
  ASSERT_TRUE(out.ok);
  ctx.r9 = static_cast<std::int64_t>(0xFFFFFFFF00000005ull);
  run(out);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"event 103", "break 2147483712", "pause", "status read",
                                                 "status write 5", "status write 0"}));
  EXPECT_EQ(static_cast<std::uint64_t>(ctx.r8), 0xFFFFFFFF84000000ull);
  EXPECT_EQ(calls.rdram, rdram());
}

TEST_F(LiveGeneratorTest, CalleesKeepTheirOwnHiAndLo) {
  xlate::LiveGenerator g(2, {});
  g.gen_function_start(named("caller"), 0);
  g.gen_unary(unary(UnaryKind::move, K::lo, K::rs), operands(0, 4, 0));
  // Function 1 has not been started yet; a call by index may come before its target as long as
  // that is emitted before emit_output.
  g.gen_call_index(context, 1);
  g.gen_unary(unary(UnaryKind::move, K::rd, K::lo), operands(2, 0, 0));
  g.gen_return(context, 0);
  g.gen_function_end();
  g.gen_function_start(named("callee"), 1);
  g.gen_unary(unary(UnaryKind::move, K::lo, K::rs), operands(0, 5, 0));
  g.gen_unary(unary(UnaryKind::move, K::rd, K::lo), operands(3, 0, 0));
  g.gen_return(context, 1);
  g.gen_function_end();
  auto out = g.emit_output();
  ASSERT_TRUE(out.ok);
  ctx.r4 = 44;
  ctx.r5 = 55;
  run(out);
  EXPECT_EQ(ctx.r3, 55);  // the callee ran with the same context
  EXPECT_EQ(ctx.r2, 44);  // and its LO did not reach the caller
}

void record_thunk(std::uint8_t* rdram, runtime::CpuContext* ctx, std::uint64_t value) {
  note("thunk " + std::to_string(value), rdram, ctx);
}

TEST_F(LiveGeneratorTest, HookThunksPassRdramContextAndTheirValue) {
  // The value uses all 64 bits with a different byte in each place, so a cut or swapped half would
  // show in the log.
  auto thunk = runtime::mods::make_hook_thunk(&record_thunk, 0x1122334455667788ull);
  ASSERT_NE(thunk.entry, nullptr);
  // The entry takes just the two arguments of a guest function; the thunk itself adds the stored
  // value as the third.
  thunk.entry(rdram(), &ctx);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"thunk " + std::to_string(0x1122334455667788ull)}));
  EXPECT_EQ(calls.rdram, rdram());
  EXPECT_EQ(calls.ctx, &ctx);
  runtime::mods::free_generated_code(thunk);
  EXPECT_EQ(thunk.code, nullptr);
  EXPECT_EQ(thunk.entry, nullptr);
  runtime::mods::free_generated_code(thunk);  // a second release is harmless
}

// Code memory that fails at one step; the others are the platform's.
int g_fail_at = 0;  // 1 allocation, 2 sealing
// Counts releases, so the test can see that a block which was allocated but then failed is given
// back.
int g_freed = 0;
void* failing_alloc(std::size_t size) { return g_fail_at == 1 ? nullptr : platform::vm::alloc_code(size); }
bool failing_seal(void* p, std::size_t size) { return g_fail_at == 2 ? false : platform::vm::seal_code(p, size); }
void counting_free(void* p, std::size_t size) {
  ++g_freed;
  platform::vm::free_code(p, size);
}

TEST_F(LiveGeneratorTest, CodeMemoryThatFailsGivesNoOutput) {
  static const xlate::CodeMemory failing{&failing_alloc, &failing_seal, &counting_free};
  // The replacement is global and serves hook thunks as well as bodies. It has to be taken out
  // again at the end, or later tests would get no code memory.
  xlate::set_code_memory(&failing);
  for (int step : {1, 2}) {
    g_fail_at = step;
    g_freed = 0;
    auto out = one_function([](auto& g) { add_to_v0(g, 1); });
    EXPECT_FALSE(out.ok) << step;
    EXPECT_EQ(out.code, nullptr);
    // Checked before the thunk is made, since a failed thunk may release a block of its own and
    // raise the count. At step 1 nothing was allocated, so nothing may be freed.
    EXPECT_EQ(g_freed, step == 2 ? 1 : 0);  // a block that could not be sealed is released
    auto thunk = runtime::mods::make_hook_thunk(&record_thunk, 1);
    EXPECT_EQ(thunk.entry, nullptr) << step;
  }
  xlate::set_code_memory(nullptr);
}

TEST_F(LiveGeneratorTest, FailedOutputsMoveAndDestroyQuietly) {
  auto failed = one_function([](auto& g) { g.gen_call_named("x"); });
  xlate::LiveCodeOutput moved = std::move(failed);
  EXPECT_FALSE(moved.ok);
  // A failed output has no call sites, so binding an import or reference on it must do nothing
  // instead of touching a missing slot.
  moved.set_import_jumps(0, &import_a);
  moved.set_reference_jump(0, &import_a);
  auto good = one_function([](auto& g) { add_to_v0(g, 1); });
  // Assigning over a failed output has to take on the good one's code and its ok flag, which the
  // run below proves by setting v0 to 1.
  moved = std::move(good);
  EXPECT_TRUE(moved.ok);
  run(moved);
  EXPECT_EQ(ctx.r2, 1);
}

using LiveGeneratorDeathTest = LiveGeneratorTest;

TEST_F(LiveGeneratorDeathTest, SealedCodeAndCallSlotsFaultWhenWrittenYetBindingWorks) {
  // In this style each death test starts the test program anew for its child process instead of
  // going on from a plain fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto out = one_function([&](auto& g) { g.gen_call_reference(context, xlate::kSectionImport, 0, 0); });
  ASSERT_TRUE(out.ok);
  auto* code = reinterpret_cast<volatile std::uint8_t*>(out.functions[0]);
  // The write happens in the child process, so this process keeps its code intact and can still
  // bind and run it below. The volatile pointer keeps the compiler from dropping the store.
  EXPECT_DEATH({ code[0] = 0xC3; }, "");
  // The call slots are read-only too, outside a binding's own store.
  auto* slot = reinterpret_cast<volatile std::uint64_t*>(out.import_calls.begin()->second);
  EXPECT_DEATH({ *slot = 0; }, "");
  // Binding has to write the very slot that just proved read-only, so set_import_jumps must make
  // its own store possible; the run then shows that the new target is in place.
  out.set_import_jumps(0, &import_a);
  run(out);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"import a"}));
}

}  // namespace
