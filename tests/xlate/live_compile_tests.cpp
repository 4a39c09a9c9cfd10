// A code mod assembled from MIPS source, loaded from its symbol file,
// translated function by function through the live generator and run on a
// game memory; then refusals and random functions through the same path.
#include "xlate/translate.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <limits>
#include <cmath>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/build_path.h"
#include "kit/mips_object.h"
#include "live_body.h"
#include "mips_words.h"
#include "mod_counterparts.h"

namespace {
using namespace xlate_test;

constexpr std::uint32_t kGameDoubleOffset = 0x20;
constexpr std::uint32_t kAddTen = 0x80001000, kDouble = 0x80001004;
// Where two functions of fixed sections start.
constexpr std::uint32_t kAmbiguous = 0x80002000;

// What the callbacks saw.
struct Seen {
  std::vector<std::uint32_t> events;
  std::vector<std::uint64_t> hooks;
  // v0 and v1 as each hook found them in the context.
  std::vector<std::pair<std::int64_t, std::int64_t>> hook_results;
  std::vector<std::uint32_t> lookups;
  const xlate::LiveCodeOutput* body = nullptr;
  const xlate::Context* context = nullptr;
};
Seen* g_seen = nullptr;

struct Paused {};
struct Trapped {
  std::string owner, function;
  std::uint32_t vram, code;
};
[[noreturn]] void trap(const char* owner, const char* function, std::uint32_t vram, std::uint32_t code) {
  throw Trapped{owner, function, vram, code};
}
void add_ten(std::uint8_t*, runtime::CpuContext* ctx) { ctx->r2 = std::int32_t(ctx->r4 + 10); }
void double_it(std::uint8_t*, runtime::CpuContext* ctx) { ctx->r2 = std::int32_t(ctx->r4 * 2); }
void imported_add(std::uint8_t*, runtime::CpuContext* ctx) { ctx->r2 = std::int32_t(ctx->r4 + 1000); }

runtime::GuestFunction* lookup(std::uint32_t address) {
  g_seen->lookups.push_back(address);
  if (address == kAddTen) return &add_ten;
  if (address == kDouble) return &double_it;
  if (address == kAmbiguous) return &add_ten;
  // Hooked game code reaches its own functions by address too.
  if (g_seen->body && g_seen->context)
    if (auto it = g_seen->context->functions_by_vram.find(address); it != g_seen->context->functions_by_vram.end())
      return g_seen->body->functions.at(it->second.front());
  return nullptr;
}
[[noreturn]] void pause(std::uint8_t*) { throw Paused{}; }
void event(std::uint8_t*, runtime::CpuContext*, std::uint32_t index) { g_seen->events.push_back(index); }
void hook(std::uint8_t*, runtime::CpuContext* ctx, std::uint64_t slot) {
  g_seen->hooks.push_back(slot);
  g_seen->hook_results.emplace_back(ctx->r2, ctx->r3);
}
std::int32_t status_read(runtime::CpuContext* ctx) { return std::int32_t(ctx->status); }
void status_write(runtime::CpuContext* ctx, std::uint32_t value) { ctx->status = value; }

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class LiveCompile : public LiveCodeTest {
 protected:
  void SetUp() override {
    LiveCodeTest::SetUp();
    saved_ = xlate::mips::pseudo_switches();
    runtime::mods::turn_off_pseudo_instructions();
    g_seen = &seen;
  }
  void TearDown() override {
    g_seen = nullptr;
    xlate::mips::set_pseudo_switches(saved_);
  }

  // The mod's context as the mod loader leaves it.
  bool load_mod(const char* object = "mod_functions.o") {
    kit::MipsObjectNames names{{{"game_double", kGameDoubleOffset}}, {"imported_add"}, {"first_event", "second_event"}};
    auto mod = kit::mod_from_mips_object(read_file((kit::build_path(ZVK_MIPS_DUMPS) / object).string()), names);
    if (!mod) return false;
    this->mod = std::move(*mod);
    if (xlate::load_mod_symbol_file(this->mod.symbols, this->mod.binary, {{kit::kGameCodeRom, 0}}, context) != 0)
      return false;
    context.rom = this->mod.binary;
    context.keep_fixed_reference_relocs = true;
    context.skip_jal_addend_check = true;
    memory().write_bytes(this->mod.section_vrams[0], this->mod.binary);
    local_sections.assign(this->mod.section_vrams.begin(), this->mod.section_vrams.end());
    return true;
  }

  xlate::LiveCodeParams params() {
    xlate::LiveCodeParams p;
    p.event_index_base = 100;
    p.status_write_fn = &status_write;
    p.status_read_fn = &status_read;
    p.lookup_fn = &lookup;
    p.pause_fn = &pause;
    p.event_fn = &event;
    p.hook_fn = &hook;
    p.reference_section_table = game_sections;
    p.local_section_table = local_sections.data();
    p.trap_fn = &trap;
    p.owner = "test_mod";
    return p;
  }

  // Every function in index order, as the mod system's code handle does.
  std::optional<xlate::LiveCodeOutput> compile(const xlate::LiveCodeParams& p) {
    std::ostream discarded(nullptr);
    xlate::LiveGenerator g(context.functions.size(), p);
    for (std::size_t i = 0; i < context.functions.size(); ++i)
      if (!xlate::live_compile_function(g, context, i, discarded, nullptr, true)) return std::nullopt;
    auto out = g.emit_output();
    if (!out.ok) return std::nullopt;
    return out;
  }

  runtime::GuestFunction* function(const xlate::LiveCodeOutput& out, const std::string& name) {
    return out.functions.at(mod.functions.at(name));
  }

  Seen seen;
  kit::MipsObjectMod mod;
  xlate::Context context;
  std::int32_t game_sections[1] = {std::int32_t(0x80000400u)};
  std::vector<std::int32_t> local_sections;

 private:
  xlate::mips::PseudoSwitches saved_;
};

struct GuestRun {
  const char* function;
  std::vector<std::uint32_t> args;
  std::int64_t v0;
  std::optional<std::int64_t> v1 = std::nullopt;
};

TEST_F(LiveCompile, AModsFunctionsLeaveTheResultsOfTheirCounterparts) {
  ASSERT_TRUE(load_mod());
  testing::internal::CaptureStdout();
  auto out = compile(params());
  const std::string notes = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out) << notes;
  EXPECT_NE(notes.find("[Info] Tail call in tail to 0x"), std::string::npos) << notes;
  EXPECT_NE(notes.find("[Info] Indirect tail call in indirect\n"), std::string::npos) << notes;
  ASSERT_EQ(out->reference_reloc_count(), 1u);
  EXPECT_EQ(out->reference_reloc_target(0), (std::pair<std::uint16_t, std::uint32_t>{0, kGameDoubleOffset}));
  out->set_reference_jump(0, &double_it);
  out->set_import_jumps(0, &imported_add);

  const std::int64_t fibs[] = {0, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55};
  std::vector<GuestRun> runs;
  for (std::uint32_t n = 0; n < std::size(fibs); ++n) runs.push_back({"fib", {n}, fibs[n]});
  runs.push_back({"fib", {20}, 6765});
  for (std::uint32_t i = 0; i < 4; ++i) runs.push_back({"switch_case", {i}, 10 + i});
  const GuestRun more[] = {
      {"likely_branch", {3, 3}, 1},          {"likely_branch", {3, 4}, 100},
      {"plain_branch", {3, 3}, 0, 4},        {"plain_branch", {3, 4}, 100, 4},
      {"slot_copy", {1, 9}, 9, 10},          {"spin", {0}, 5},
      {"tail", {4}, 7},                      {"indirect", {kAddTen, kDouble}, 34},
      {"indirect", {kDouble, kAddTen}, 24},  {"call_import", {5}, 1006},
      {"tail_import", {5}, 1007},
      {"call_game", {21}, 42},               {"float_sum", {4}, 5},
      {"float_sum", {5}, 7},                 {"float_sum", {0}, 0},
  };
  runs.insert(runs.end(), std::begin(more), std::end(more));
  runs.push_back({"read_status", {}, std::int32_t(0x2400FF01u)});
  const std::string text = "Copied through lwl, lwr!";
  runs.push_back({"copy_unaligned", {0x80310000u, 0x80300001u, std::uint32_t(text.size() / 4)}, 0});
  // Each run is made twice over the same inputs: compiled, then by hand.
  struct Outcome {
    std::int64_t v0, v1;
    std::uint32_t sp;
    std::string copied;
  };
  auto outcome = [&](runtime::GuestFunction* fn, const GuestRun& r) {
    ctx = kit::fresh_context();
    ctx.status = 0x2400FF01u;
    memory().write_bytes(0x80300001u, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::vector<std::uint8_t> cleared(text.size());
    memory().write_bytes(0x80310000u, cleared);
    std::uint32_t a[4] = {};
    for (std::size_t i = 0; i < r.args.size(); ++i) a[i] = r.args[i];
    ctx.r2 = ctx.r3 = 0;
    kit::call_guest(fn, rdram(), ctx, {a[0], a[1], a[2], a[3]});
    Outcome o{ctx.r2, ctx.r3, std::uint32_t(ctx.r29), std::string(text.size(), '\0')};
    runtime::copy_from_rdram(reinterpret_cast<std::uint8_t*>(o.copied.data()), rdram(), 0x80310000u, o.copied.size());
    return o;
  };
  for (const GuestRun& r : runs) {
    SCOPED_TRACE(std::string(r.function) + "(" + std::to_string(r.args.empty() ? 0 : r.args[0]) + ")");
    const Outcome compiled = outcome(function(*out, r.function), r);
    const Outcome by_hand = outcome(counterparts::all().at(r.function), r);
    EXPECT_EQ(compiled.v0, r.v0);
    EXPECT_EQ(compiled.v0, by_hand.v0);
    if (r.v1) {
      EXPECT_EQ(compiled.v1, *r.v1);
      EXPECT_EQ(compiled.v1, by_hand.v1);
    }
    EXPECT_EQ(compiled.copied, by_hand.copied);
    EXPECT_EQ(compiled.sp, 0x803FFF00u) << "stack pointer restored";
  }
  EXPECT_EQ(outcome(function(*out, "copy_unaligned"), runs.back()).copied, text);

  // Past the table's end the jump goes where the word there points, as on
  // the console: fib's start, a tail call of fib(4).
  seen.body = &*out;
  seen.context = &context;
  ctx = kit::fresh_context();
  EXPECT_EQ(kit::call_guest(function(*out, "switch_case"), rdram(), ctx, {4}), 3);
  seen.body = nullptr;
  seen.context = nullptr;
  ctx = kit::fresh_context();
  EXPECT_THROW(kit::call_guest(function(*out, "spin"), rdram(), ctx, {1}), Paused);

  ctx = kit::fresh_context();
  kit::call_guest(function(*out, "raise_event"), rdram(), ctx);
  EXPECT_EQ(seen.events, std::vector<std::uint32_t>{101});
}

TEST_F(LiveCompile, HookedGameCodeCallsByLookupAndRunsBothHooks) {
  ASSERT_TRUE(load_mod());
  context.jal_targets_by_lookup = true;
  auto p = params();
  const std::uint64_t fib = mod.functions.at("fib");
  p.entry_hooks[fib] = 7;
  p.return_hooks[fib] = 8;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto out = compile(p);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("Ambiguous"), std::string::npos);
  ASSERT_TRUE(out);
  seen.body = &*out;
  seen.context = &context;
  EXPECT_EQ(kit::call_guest(out->functions.at(fib), rdram(), ctx, {5}), 5);
  // fib(5) runs 15 times, 14 of them called.
  EXPECT_EQ(seen.lookups, std::vector<std::uint32_t>(14, context.functions[fib].vram));
  std::vector<std::uint64_t> entry_hooks, return_hooks;
  for (auto slot : seen.hooks) (slot == 7 ? entry_hooks : return_hooks).push_back(slot);
  EXPECT_EQ(entry_hooks.size(), 15u);
  EXPECT_EQ(return_hooks, std::vector<std::uint64_t>(15, 8));
  EXPECT_EQ(seen.hooks.front(), 7u);
  EXPECT_EQ(seen.hooks.back(), 8u);

  seen.lookups.clear();
  ctx = kit::fresh_context();
  EXPECT_EQ(kit::call_guest(function(*out, "slot_copy"), rdram(), ctx, {1, 9}), 9);
  EXPECT_EQ(seen.lookups, std::vector<std::uint32_t>{context.functions[mod.functions.at("identity")].vram});
}

// A function of one fixed section at 0x80000000: the words (host order), then
// a return. Two more fixed sections each start a function at kAmbiguous.
xlate::Context hand_made(std::vector<std::uint32_t> words) {
  xlate::Context context;
  for (std::uint32_t ram : {0x80000000u, kAmbiguous, kAmbiguous}) {
    xlate::Section section;
    section.ram_addr = ram;
    section.size = 0x1000;
    context.sections.push_back(section);
  }
  words.push_back(mips::jr(mips::ra));
  words.push_back(mips::nop());
  auto add = [&](std::uint32_t vram, std::uint16_t section, const std::vector<std::uint32_t>& code) {
    xlate::Function f;
    f.vram = vram;
    f.name = "refused";
    f.section_index = section;
    for (std::uint32_t w : code) f.words.push_back(__builtin_bswap32(w));
    context.functions_by_vram[vram].push_back(context.functions.size());
    context.functions.push_back(std::move(f));
  };
  add(0x80000000u, 0, words);
  add(kAmbiguous, 1, {mips::jr(mips::ra), mips::nop()});
  add(kAmbiguous, 2, {mips::jr(mips::ra), mips::nop()});
  return context;
}

struct Translated {
  bool translated = false, ok = false;
  std::string err, refusal;
  std::optional<xlate::LiveCodeOutput> out;
};

Translated translate_all(const xlate::Context& context, const xlate::LiveCodeParams& params) {
  Translated t;
  std::ostream discarded(nullptr);
  xlate::LiveGenerator g(context.functions.size(), params);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  t.translated = true;
  for (std::size_t i = 0; i < context.functions.size() && t.translated; ++i)
    t.translated = xlate::live_compile_function(g, context, i, discarded, nullptr, true);
  testing::internal::GetCapturedStdout();
  t.err = testing::internal::GetCapturedStderr();
  t.refusal = g.refusal();
  t.out = g.emit_output();
  t.ok = t.translated && t.out->ok;
  return t;
}

TEST_F(LiveCompile, RefusedCodeNamesItsReasonAndLeavesTheBodyNotReady) {
  const std::string failed = "Error in recompiling refused, clearing output file\n";
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0x46001009, "Unhandled instruction: trunc.l.s\n" + failed},
      {0x46201008, "Unhandled instruction: round.l.d\n" + failed},
      {0x4600100A, "Unhandled instruction: ceil.l.s\n" + failed},
      {0x4620100B, "Unhandled instruction: floor.l.d\n" + failed},
      {0x0000000F, "Unhandled instruction: sync\n" + failed},
      {0xBC800000, "Unhandled instruction: cache\n" + failed},
      {0x0085400A, "Unhandled instruction: invalid\n" + failed},  // movz is not an R4300 instruction
      {0xC0880000, "Unhandled instruction: ll\n" + failed},
      {0xE0880000, "Unhandled instruction: sc\n" + failed},
      {0x40084800, "Unhandled cop0 register in mfc0: 9\n" + failed},
      {0x40884800, "Unhandled cop0 register in mtc0: 9\n" + failed},
      {0x01004809, "Invalid return address reg for jalr: t1\n" + failed},
      {0x4448F000, "Invalid FP control register for cfc1: 30\n" + failed},
      {0x14850010, "[Warn] Function refused is branching outside of the function (to 0x80000044)\n"},
      {0x1485FFF8, "[Warn] Function refused is branching outside of the function (to 0x7FFFFFE4)\n"},
      {0x0C100000, "No function found for jal target: 0x80400000\n" + failed},
  };
  for (const auto& [word, err] : cases) {
    SCOPED_TRACE(err);
    Translated t = translate_all(hand_made({word, mips::nop()}), params());
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.err, err);
  }
}

// Every sign-test branch, plain, likely and linking: a branch at 0x80000000
// to 0x80000010 with v0 += 1 in its slot, v0 += 10 on the way that falls
// through, v0 += 100 at the target. A linking one calls add_ten instead.
TEST_F(LiveCompile, SignTestBranchesTakeTheirWayInEveryForm) {
  struct Branch {
    const char* name;
    std::uint32_t word;  // with rs = a0
    bool (*holds)(std::int64_t);
    bool likely, link;
  };
  auto regimm = [](std::uint32_t rt, std::int32_t imm) { return mips::immediate(0x01, mips::a0, rt, imm); };
  auto normal = [](std::uint32_t op) { return mips::immediate(op, mips::a0, 0, 3); };
  const std::int32_t to_function = (kAmbiguous - 0x80000004) / 4;
  auto less = [](std::int64_t v) { return v < 0; };
  auto at_least = [](std::int64_t v) { return v >= 0; };
  auto at_most = [](std::int64_t v) { return v <= 0; };
  auto more = [](std::int64_t v) { return v > 0; };
  const Branch branches[] = {
      {"bltz", regimm(0x00, 3), less, false, false},        {"bgez", regimm(0x01, 3), at_least, false, false},
      {"bltzl", regimm(0x02, 3), less, true, false},        {"bgezl", regimm(0x03, 3), at_least, true, false},
      {"blez", normal(0x06), at_most, false, false},        {"bgtz", normal(0x07), more, false, false},
      {"blezl", normal(0x16), at_most, true, false},        {"bgtzl", normal(0x17), more, true, false},
      {"bltzal", regimm(0x10, to_function), less, false, true},
      {"bgezal", regimm(0x11, to_function), at_least, false, true},
      {"bltzall", regimm(0x12, to_function), less, true, true},
      {"bgezall", regimm(0x13, to_function), at_least, true, true},
  };
  for (const Branch& b : branches) {
    for (std::int64_t a0 : {std::int64_t(-5), std::int64_t(0), std::int64_t(5), std::int64_t(INT64_MIN)}) {
      SCOPED_TRACE(std::string(b.name) + " " + std::to_string(a0));
      Translated t = translate_all(hand_made({b.word, mips::addiu(mips::v0, mips::v0, 1),
                                              mips::addiu(mips::v0, mips::v0, 10), mips::nop(),
                                              mips::addiu(mips::v0, mips::v0, 100)}),
                                   params());
      ASSERT_TRUE(t.ok) << t.err << t.refusal;
      ctx = kit::fresh_context();
      ctx.r4 = a0;
      t.out->functions[0](rdram(), &ctx);
      const bool taken = b.holds(a0);
      std::int64_t v0 = taken || !b.likely ? 1 : 0;
      if (taken && b.link) v0 = std::int32_t(a0 + 10);  // the call leaves a0 + 10, then the way on
      if (!taken || b.link) v0 += 10;
      v0 += 100;
      EXPECT_EQ(ctx.r2, v0);
    }
  }
}

// The translator's refusals, the analysis's and the generator's reach the
// caller as one line naming the function, the instruction and the reason.
TEST_F(LiveCompile, RefusalsAreOneLineNamingFunctionAddressAndReason) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0x0000000C, "refused at 0x80000000 (syscall): syscall, which mod code cannot make"},
      {0x0C000002, "refused at 0x80000000 (jal 0x80000008): a call of 0x80000008, where no function starts"},
      {0x0000000F, "refused at 0x80000000 (sync): Unhandled instruction: sync"},
      {0x4448F000, "refused at 0x80000000 (cfc1 t0,$30): Invalid FP control register for cfc1: 30"},
      {0x14850010, "refused at 0x80000000 (bne a0,a1,0x80000044): Function refused is branching outside of the "
                   "function (to 0x80000044)"},
      {mips::sw(mips::t0, -8, mips::sp), "refused at 0x80000000 (sw t0,-8(sp)): a negative offset of -8 from the "
                                         "stack pointer, which the analysis of the function's stack slots cannot "
                                         "follow"},
      {mips::lw(mips::t1, 0x12, mips::sp), "refused at 0x80000000 (lw t1,18(sp)): an offset of 18 from the stack "
                                           "pointer, not a whole word, which the analysis of the function's stack "
                                           "slots cannot follow"},
  };
  for (const auto& [word, line] : cases) {
    Translated t = translate_all(hand_made({word, mips::nop()}), params());
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.refusal, line);
  }
}

// Every trap form, over operands on both sides of its comparison: the
// game stops with the function, the trap's address and its code exactly
// when the condition holds.
TEST_F(LiveCompile, TrapsStopWhenTheirConditionHolds) {
  struct Form {
    const char* name;
    std::uint32_t word;  // rs = a0, and rt = a1 or the immediate
    bool (*holds)(std::int64_t, std::int64_t);
  };
  auto r = [](std::uint32_t funct) { return mips::special(funct, mips::a0, mips::a1, 0) | 7u << 6; };
  auto i = [](std::uint32_t rt, std::int32_t imm) { return mips::immediate(0x01, mips::a0, rt, imm); };
  using S = std::int64_t;
  using U = std::uint64_t;
  const Form forms[] = {
      {"tge", r(0x30), [](S a, S b) { return a >= b; }},   {"tgeu", r(0x31), [](S a, S b) { return U(a) >= U(b); }},
      {"tlt", r(0x32), [](S a, S b) { return a < b; }},    {"tltu", r(0x33), [](S a, S b) { return U(a) < U(b); }},
      {"teq", r(0x34), [](S a, S b) { return a == b; }},   {"tne", r(0x36), [](S a, S b) { return a != b; }},
      {"tgei", i(0x08, 5), [](S a, S) { return a >= 5; }}, {"tgeiu", i(0x09, -1), [](S a, S) { return U(a) >= ~U(0); }},
      {"tlti", i(0x0A, 5), [](S a, S) { return a < 5; }},  {"tltiu", i(0x0B, -1), [](S a, S) { return U(a) < ~U(0); }},
      {"teqi", i(0x0C, -1), [](S a, S) { return a == -1; }}, {"tnei", i(0x0E, 5), [](S a, S) { return a != 5; }},
  };
  const std::pair<S, S> values[] = {{-1, 5}, {5, 5}, {6, 5}, {0, -1}, {-1, -1}};
  for (const Form& f : forms) {
    Translated t = translate_all(hand_made({f.word, mips::addiu(mips::v0, mips::zero, 1)}), params());
    ASSERT_TRUE(t.ok) << f.name << ": " << t.err << t.refusal;
    const bool register_form = (f.word >> 26) == 0;
    for (const auto& [a, b] : values) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(a) + " " + std::to_string(b));
      ctx = kit::fresh_context();
      ctx.r4 = a;
      ctx.r5 = b;
      try {
        t.out->functions[0](rdram(), &ctx);
        EXPECT_FALSE(f.holds(a, b)) << "went on";
        EXPECT_EQ(ctx.r2, 1);
      } catch (const Trapped& trapped) {
        EXPECT_TRUE(f.holds(a, b)) << "stopped";
        EXPECT_EQ(trapped.owner, "test_mod");
        EXPECT_EQ(trapped.function, "refused");
        EXPECT_EQ(trapped.vram, 0x80000000u);
        EXPECT_EQ(trapped.code, register_form ? 7u : 0u);
      }
    }
  }
  auto no_handler = params();
  no_handler.trap_fn = nullptr;
  Translated t = translate_all(hand_made({r(0x34)}), no_handler);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.refusal, "refused at 0x80000000 (teq a0,a1,0x7): a trap, with no handler");
}

// Hand-written code whose symbols end early: a symbol without a size, a
// fall-through into the next function, a branch as the last word and a
// return whose delay slot lies past the end all run as the CPU runs them;
// gcc's guarded division stops at a divisor of zero.
TEST_F(LiveCompile, CodePastASymbolsEndRunsAsTheCpuRunsIt) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(load_mod("past_end.o"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ZVK] Function unsized has no size: taken as its 8 bytes up to the next function\n");
  testing::internal::CaptureStdout();
  auto out = compile(params());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out);
  const GuestRun runs[] = {
      {"unsized", {}, 42},        {"falls_through", {}, 7}, {"branch_last", {}, 3, 3},
      {"slot_past_end", {}, 42},  {"divide", {7, 2}, 3},    {"divide", {std::uint32_t(-7), 2}, -3},
      {"many_registers", {5}, 27},
  };
  for (const GuestRun& run : runs) {
    SCOPED_TRACE(run.function);
    ctx = kit::fresh_context();
    ctx.r2 = ctx.r3 = 0;
    std::uint32_t a[2] = {};
    for (std::size_t k = 0; k < run.args.size(); ++k) a[k] = run.args[k];
    kit::call_guest(function(*out, run.function), rdram(), ctx, {a[0], a[1]});
    EXPECT_EQ(ctx.r2, run.v0);
    if (run.v1) {
      EXPECT_EQ(ctx.r3, *run.v1);
    }
    EXPECT_EQ(std::uint32_t(ctx.r29), 0x803FFF00u) << "stack pointer restored";
  }
  ctx = kit::fresh_context();
  try {
    kit::call_guest(function(*out, "divide"), rdram(), ctx, {7, 0});
    ADD_FAILURE() << "7 / 0 went on";
  } catch (const Trapped& trapped) {
    EXPECT_EQ(trapped.function, "divide");
    EXPECT_EQ(trapped.vram, context.functions[mod.functions.at("divide")].vram + 4);
    EXPECT_EQ(trapped.code, 7u);
  }
}

// What the translator cannot bound past a function's end is refused with
// the function, the address and the reason.
TEST_F(LiveCompile, CodePastTheEndThatNoFunctionTakesIsRefused) {
  const std::pair<std::vector<std::uint32_t>, std::string> cases[] = {
      {{mips::addiu(mips::v0, mips::zero, 1)},
       "refused at 0x80000000 (addiu v0,zero,1): Code runs off the end of refused at 0x80000004, where no "
       "function starts"},
      {{mips::immediate(0x05, mips::a0, mips::zero, -1)},
       "refused at 0x80000000 (bne a0,zero,0x80000000): The delay slot at 0x80000004 of refused lies past the end "
       "of its section"},
  };
  for (const auto& [words, line] : cases) {
    SCOPED_TRACE(line);
    xlate::Context context;
    xlate::Section section;
    section.ram_addr = 0x80000000u;
    section.size = 4 * std::uint32_t(words.size());
    context.sections.push_back(section);
    xlate::Function f;
    f.vram = 0x80000000u;
    f.name = "refused";
    for (std::uint32_t w : words) f.words.push_back(__builtin_bswap32(w));
    context.functions.push_back(f);
    context.functions_by_vram[f.vram] = {0};
    for (std::uint32_t w : words)
      for (int b = 3; b >= 0; --b) context.rom.push_back(std::uint8_t(w >> (8 * b)));
    Translated t = translate_all(context, params());
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.refusal, line);
  }
}

// A call as the last thing a function does (gcc ends a function so with a
// call of a noreturn function) is taken with a line: the callee may never
// return to the point past the end.
TEST_F(LiveCompile, ACallAtTheEndIsTakenWithALine) {
  xlate::Context context = hand_made({});
  context.functions[0].words = {__builtin_bswap32(0x0C000000u), __builtin_bswap32(mips::nop())};
  Translated t = translate_all(context, params());
  EXPECT_TRUE(t.ok) << t.err << t.refusal;
  EXPECT_EQ(t.err, "[Warn] Function refused ends with a call whose return point 0x80000008 starts no function; it "
                   "returns from there\n");
}

// A new context takes a jump whose target carries an addend; a loader that
// clears the switch has it refused.
TEST_F(LiveCompile, ANewContextTakesJumpTargetsWithAnAddend) {
  EXPECT_TRUE(xlate::Context{}.skip_jal_addend_check);
  for (bool skip : {true, false}) {
    xlate::Context context = hand_made({0x0C000000, mips::nop()});
    context.skip_jal_addend_check = skip;
    context.reference_symbols.push_back({"game_function", 0, 0x20});
    context.sections[0].relocs.push_back({0x80000000u, 0x28, 0, 0, 4, true});
    Translated t = translate_all(context, params());
    EXPECT_EQ(t.ok, skip) << t.err;
    if (!skip) {
      EXPECT_EQ(t.err.find("Function refused uses a MIPS_R_26 addend"), 0u) << t.err;
    }
  }
}

// c.<cond>.s/d $f2, $f4 then cfc1 $v0, $31: the condition bit is set when
// the operands are unordered and the predicate's bit 0 is set, less and its
// bit 2, equal and its bit 1 (the VR4300's rule for all sixteen).
TEST_F(LiveCompile, FloatComparesSetTheConditionAsTheirPredicateSaysNaNIncluded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, double> operands[] = {{1, 2}, {2, 1}, {1, 1}, {nan, 1}, {1, nan}, {-0.0, 0.0}};
  for (bool dbl : {false, true}) {
    for (std::uint32_t cond = 0; cond < 16; ++cond) {
      const std::uint32_t compare = 0x46000030u | (dbl ? 17u : 16u) << 21 | 4u << 16 | 2u << 11 | cond;
      Translated t = translate_all(hand_made({compare, 0x4442F800u}), params());
      ASSERT_TRUE(t.ok) << t.err << t.refusal;
      for (const auto& [a, b] : operands) {
        ctx = kit::fresh_context();
        if (dbl) {
          ctx.f2.d = a;
          ctx.f4.d = b;
        } else {
          ctx.f2.fl = static_cast<float>(a);
          ctx.f4.fl = static_cast<float>(b);
        }
        t.out->functions[0](rdram(), &ctx);
        const bool unordered = std::isnan(a) || std::isnan(b);
        const bool holds = (unordered && (cond & 1)) || (!unordered && a < b && (cond & 4)) ||
                           (!unordered && a == b && (cond & 2));
        EXPECT_EQ((ctx.r2 >> 23) & 1, holds ? 1 : 0) << (dbl ? "d" : "s") << " cond " << cond << " " << a << " " << b;
      }
    }
  }
}

// Functions of one fixed section at 0x80000000, each at its address with
// its words (host order).
xlate::Context functions_at(const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>& functions) {
  xlate::Context context;
  xlate::Section section;
  section.ram_addr = 0x80000000u;
  section.size = 0x1000;
  context.sections.push_back(section);
  for (const auto& [vram, words] : functions) {
    xlate::Function f;
    f.vram = vram;
    for (std::uint32_t w : words) f.words.push_back(__builtin_bswap32(w));
    context.functions_by_vram[vram].push_back(context.functions.size());
    context.functions.push_back(std::move(f));
  }
  return context;
}

// while (a0 > 0) { v0 += 1; a0 -= 1; <tail jump> } with one more v0 += 1
// at the end, as "blez a0, end; addiu v0, v0, 1; <jump>; addiu a0, a0, -1;
// end: jr ra; nop".
std::vector<std::uint32_t> counting_down(std::uint32_t jump) {
  return {mips::immediate(0x06, mips::a0, 0, 3), mips::addiu(mips::v0, mips::v0, 1), jump,
          mips::addiu(mips::a0, mips::a0, -1), mips::jr(mips::ra), mips::nop()};
}
constexpr std::uint32_t jump_to(std::uint32_t target) { return 0x08000000u | (target >> 2 & 0x3FFFFFF); }

// A million tail calls between two functions, or jumps through a register
// to the function's own start: none of them grows the host stack.
TEST_F(LiveCompile, TailCallsTakeNoStack) {
  constexpr std::int64_t kCalls = 1000000;
  constexpr std::uint32_t kPing = 0x80000000u, kPong = 0x80000100u, kSelf = 0x80000200u;
  xlate::Context context = functions_at({{kPing, counting_down(jump_to(kPong))},
                                         {kPong, counting_down(jump_to(kPing))},
                                         {kSelf, counting_down(mips::jr(25))}});
  Translated t = translate_all(context, params());
  ASSERT_TRUE(t.ok) << t.err << t.refusal;
  seen.body = &*t.out;
  seen.context = &context;
  for (std::size_t index : {0u, 2u}) {
    SCOPED_TRACE(index);
    ctx = kit::fresh_context();
    ctx.r4 = kCalls;
    ctx.r25 = std::int32_t(kSelf);
    t.out->functions[index](rdram(), &ctx);
    EXPECT_EQ(ctx.r2, kCalls + 1);
    EXPECT_EQ(ctx.r4, 0);
  }
  // The jump through t9 lands on the function's own first word, inside
  // it: taken there, with no lookup.
  EXPECT_TRUE(seen.lookups.empty());
}

// A switch in code of a fixed place, where no relocation names the table's
// words: the analysis finds the table, its cases get their labels, and the
// jump reads its target from game memory, as the console does.
TEST_F(LiveCompile, ASwitchOfCodeAtAFixedPlaceReachesItsCases) {
  using namespace mips;
  constexpr std::uint32_t kTable = 0x80000040u;
  const std::vector<std::uint32_t> words = {
      lui(t0, 0x8000), special(0x00, 0, a0, t1) | 2u << 6, addu(t0, t0, t1), lw(t0, 0x40, t0), jr(t0), nop(),
      jr(ra), addiu(v0, zero, 10),  // 0x18
      jr(ra), addiu(v0, zero, 11),  // 0x20
      addiu(v0, zero, 12), jr(ra), nop(), nop(), nop(), nop()};  // 0x28
  xlate::Context context = functions_at({{0x80000000u, words}});
  const std::uint32_t table[] = {0x80000018u, 0x80000020u, 0x80000028u};
  for (std::uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) context.rom.push_back(std::uint8_t(w >> shift));
  for (std::uint32_t w : table)
    for (int shift = 24; shift >= 0; shift -= 8) context.rom.push_back(std::uint8_t(w >> shift));
  for (std::size_t i = 0; i < std::size(table); ++i) memory().set_u32(kTable + 4 * std::uint32_t(i), table[i]);
  Translated t = translate_all(context, params());
  ASSERT_TRUE(t.ok) << t.err << t.refusal;
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(kit::call_guest(t.out->functions[0], rdram(), ctx, {i}), 10 + i);
}

TEST_F(LiveCompile, AnAmbiguousCallFallsBackToLookup) {
  Translated t = translate_all(hand_made({0x0C000000 | (kAmbiguous >> 2 & 0x3FFFFFF), mips::nop()}), params());
  EXPECT_EQ(t.err, "[Info] Ambiguous jal target 0x80002000 in function refused, falling back to function lookup\n");
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(kit::call_guest(t.out->functions[0], rdram(), ctx, {5}), 15);
  EXPECT_EQ(seen.lookups, std::vector<std::uint32_t>{kAmbiguous});
}

// Random words, biased towards instructions the translator takes, through
// the whole path; none is run. Each function is compiled or refused with a line.
TEST_F(LiveCompile, RandomFunctionsAreCompiledOrRefusedWithALine) {
  std::mt19937 random(20261215);
  auto bits = [&](unsigned n) { return std::uint32_t(random()) & ((1u << n) - 1); };
  const std::uint32_t opcodes[] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x18, 0x19, 0x20, 0x21, 0x22,
                                   0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2E, 0x31, 0x35, 0x37,
                                   0x39, 0x3D, 0x3F, 0x1A, 0x1B, 0x2C, 0x2D};
  const std::uint32_t branches[] = {0x01, 0x04, 0x05, 0x06, 0x07, 0x14, 0x15, 0x16, 0x17};
  std::size_t compiled = 0;
  for (int n = 0; n < 10000; ++n) {
    std::vector<std::uint32_t> words;
    const unsigned length = 1 + bits(5);
    for (unsigned i = 0; i < length; ++i) {
      const unsigned kind = bits(4);
      if (kind < 5)
        words.push_back((bits(26) & ~0x3Fu) | bits(6));
      else if (kind < 11)
        words.push_back(opcodes[random() % std::size(opcodes)] << 26 | bits(26));
      else if (kind < 13)
        words.push_back(branches[random() % std::size(branches)] << 26 | bits(10) << 16 |
                        (std::uint32_t(std::int32_t(bits(5)) - 16) & 0xFFFF));
      else if (kind < 15)
        words.push_back(0x11u << 26 | bits(26));
      else
        words.push_back(std::uint32_t(random()));
    }
    Translated t = translate_all(hand_made(words), params());
    if (t.ok) ++compiled;
    if (!t.translated) {
      ASSERT_FALSE(t.err.empty()) << "function " << n;
    }
  }
  // The mix is meant to exercise both outcomes.
  EXPECT_GT(compiled, 100u);
  EXPECT_LT(compiled, 9900u);
}

}  // namespace

namespace {
using namespace xlate_test;

// lui/addiu of an address that relocations may replace: the section
// table entry the emitted code reads at run time, plus the offset.
TEST_F(LiveCompile, RelocatedHalvesReadTheSectionTablesAtRunTime) {
  struct Case {
    const char* what;
    bool reference, keep_fixed, game_section_relocatable, mapped, own_section_relocatable;
    std::uint32_t v0;
  };
  const Case cases[] = {
      {"a game section", true, true, false, false, false, 0x80001634},
      {"a game section through the section map", true, true, false, true, false, 0x80201234},
      {"a fixed game section, not kept", true, false, false, false, false, 0x80100020},
      {"a relocatable game section, not kept", true, false, true, false, false, 0x80001634},
      {"the body's own relocatable section", false, false, false, false, true, 0x80501234},
      {"the body's own fixed section", false, false, false, false, false, 0x80100020},
  };
  std::int32_t game[2] = {std::int32_t(0x80000400u), std::int32_t(0x80200000u)};
  std::int32_t local[3] = {std::int32_t(0x80500000u), 0, 0};
  auto p = params();
  p.reference_section_table = game;
  p.local_section_table = local;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xlate::Context context = hand_made({mips::lui(mips::v0, 0x8010), mips::addiu(mips::v0, mips::v0, 0x20)});
    context.sections[0].relocatable = c.own_section_relocatable;
    context.keep_fixed_reference_relocs = c.keep_fixed;
    context.reference_sections.resize(1);
    context.reference_sections[0].relocatable = c.game_section_relocatable;
    if (c.mapped) context.relocation_section_map[0] = 1;
    for (std::uint8_t type : {5, 6})
      context.sections[0].relocs.push_back({0x80000000u + 4u * (type - 5u), 0x1234, 0, 0, type, c.reference});
    Translated t = translate_all(context, p);
    ASSERT_TRUE(t.ok) << t.err;
    ctx = kit::fresh_context();
    EXPECT_EQ(kit::call_guest(t.out->functions[0], rdram(), ctx), std::int32_t(c.v0));
  }
}

}  // namespace

namespace {
constexpr std::uint32_t cop1(std::uint32_t fmt, std::uint32_t ft, std::uint32_t fs, std::uint32_t fd,
                             std::uint32_t funct) {
  return 0x11u << 26 | fmt << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
}
constexpr std::uint32_t kFmtSingle = 16, kFmtDouble = 17;
constexpr std::uint32_t mtc1(std::uint32_t rt, std::uint32_t fs) { return cop1(4, rt, fs, 0, 0); }
constexpr std::uint32_t mfc1(std::uint32_t rt, std::uint32_t fs) { return cop1(0, rt, fs, 0, 0); }
constexpr std::uint32_t add_d(std::uint32_t fd, std::uint32_t fs, std::uint32_t ft) {
  return cop1(kFmtDouble, ft, fs, fd, 0);
}
constexpr std::uint32_t add_s(std::uint32_t fd, std::uint32_t fs, std::uint32_t ft) {
  return cop1(kFmtSingle, ft, fs, fd, 0);
}
}  // namespace

// A register that a function works on in a host register is in the
// context at every way out (a call, a trap) and is read back after every
// way in: the callee here doubles f2 and a0 while keeping its own most used
// f6 and t0 in the host registers where the caller keeps f2 and a0.
TEST_F(LiveCompile, KeptRegistersAreCurrentAcrossCallsTrapsAndHostRoutines) {
  constexpr std::uint32_t kCallee = 0x80000100u;
  const std::uint32_t sll_a0 = mips::special(0x00, 0, mips::a0, mips::a0) | 1u << 6;
  const std::vector<std::uint32_t> callee = {add_d(6, 6, 6),
                                             add_d(6, 6, 6),
                                             add_d(2, 2, 2),
                                             mips::addu(mips::t0, mips::t0, mips::t0),
                                             mips::addu(mips::t0, mips::t0, mips::t0),
                                             sll_a0,
                                             mips::jr(mips::ra),
                                             mips::nop()};
  constexpr double x = 1.5, y = 10.25;
  const std::uint32_t f8 = std::bit_cast<std::uint32_t>(2.5f);
  struct Way {
    const char* what;
    std::vector<std::uint32_t> words;
    double f2, f6;
    std::uint32_t f8_word;
    std::int64_t a0, t0;
    bool traps = false;
  };
  const Way ways[] = {
      {"a call of recompiled code", {0x0C000000u | (kCallee >> 2 & 0x3FFFFFF), mips::nop()}, (x + y) * 2 + y, 12, f8,
       13, 12},
      {"a call through a register", {mips::special(0x09, 25, 0, mips::ra), mips::nop()}, (x + y) * 2 + y, 12, f8, 13,
       12},
      {"a host routine (round.w.s)", {cop1(kFmtSingle, 0, 8, 8, 0x0C)}, x + 2 * y, 3, 2, 7, 3},
      {"a write of the control register", {cop1(6, mips::zero, 31, 0, 0)}, x + 2 * y, 3, f8, 7, 3},
      {"a trap", {mips::special(0x34, mips::zero, mips::zero, 0)}, x + y, 3, f8, 6, 3, true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    std::vector<std::uint32_t> caller = {add_d(2, 2, 4), mips::addiu(mips::a0, mips::a0, 1)};
    caller.insert(caller.end(), way.words.begin(), way.words.end());
    caller.insert(caller.end(),
                  {add_d(2, 2, 4), mips::addiu(mips::a0, mips::a0, 1), mips::jr(mips::ra), mips::nop()});
    xlate::Context context = functions_at({{0x80000000u, caller}, {kCallee, callee}});
    Translated t = translate_all(context, params());
    ASSERT_TRUE(t.ok) << t.err << t.refusal;
    seen.body = &*t.out;
    seen.context = &context;
    ctx = kit::fresh_context();
    ctx.f2.d = x;
    ctx.f4.d = y;
    ctx.f6.d = 3.0;
    ctx.f8.fl = 2.5f;
    ctx.r25 = std::int32_t(kCallee);
    ctx.r4 = 5;
    ctx.r8 = 3;
    bool trapped = false;
    try {
      t.out->functions[0](rdram(), &ctx);
    } catch (const Trapped&) {
      trapped = true;
    }
    EXPECT_EQ(trapped, way.traps);
    EXPECT_EQ(ctx.f2.d, way.f2);
    EXPECT_EQ(ctx.f4.d, y);
    EXPECT_EQ(ctx.f6.d, way.f6);
    EXPECT_EQ(ctx.f8.u32l, way.f8_word);
    EXPECT_EQ(ctx.r4, way.a0);
    EXPECT_EQ(ctx.r8, way.t0);
  }
}

// Words written into a register pair reach the double that the function
// keeps in a host register, in both float modes: with FR = 0 an odd
// register is the high word of its even neighbour; a single written into a
// kept register, by arithmetic or a load, leaves the other word of its slot
// as it was.
TEST_F(LiveCompile, WordsOfFloatPairsReachKeptRegistersInBothModes) {
  constexpr std::uint32_t kHigh = 0x40240000u, kLow = 0x00000001u, kF7 = 0x12345678u, kF10High = 0x9ABCDEF0u,
                          kF12High = 0x0BADF00Du, kLoaded = 0x3F800000u, kWordAt = 0x80001000u;
  const std::uint32_t lwc1_f12 = mips::immediate(0x31, 6, 12, 0), dmfc1_a3_f12 = cop1(1, 7, 12, 0, 0);
  const std::vector<std::uint32_t> words = {
      add_d(0, 0, 2),  mtc1(mips::t0, 1), mtc1(mips::t1, 0), add_d(4, 0, 2),   mfc1(mips::v0, 1),
      add_s(6, 6, 8),  add_s(10, 6, 8),   mfc1(mips::v1, 7), cop1(1, mips::a1, 10, 0, 0), lwc1_f12,
      dmfc1_a3_f12,    mips::jr(mips::ra), mips::nop()};
  memory().write_words(kWordAt, std::vector<std::uint32_t>{kLoaded});
  Translated t = translate_all(functions_at({{0x80000000u, words}}), params());
  ASSERT_TRUE(t.ok) << t.err << t.refusal;
  for (bool fr : {false, true}) {
    SCOPED_TRACE(fr ? "FR = 1" : "FR = 0");
    ctx = kit::fresh_context();
    runtime::set_float_mode(&ctx, fr);
    ctx.f0.d = 1.0;
    ctx.f2.d = 2.0;
    ctx.f6.u64 = std::uint64_t(kF7) << 32 | std::bit_cast<std::uint32_t>(1.5f);
    ctx.f8.fl = 2.0f;
    ctx.f10.u64 = std::uint64_t(kF10High) << 32;
    ctx.r8 = std::int32_t(kHigh);
    ctx.r9 = std::int32_t(kLow);
    ctx.r6 = std::int32_t(kWordAt);
    ctx.f12.u64 = std::uint64_t(kF12High) << 32;
    t.out->functions[0](rdram(), &ctx);
    const std::uint64_t sum = std::bit_cast<std::uint64_t>(3.0);
    const std::uint64_t f0 = fr ? (sum & 0xFFFFFFFF00000000u) | kLow : std::uint64_t(kHigh) << 32 | kLow;
    EXPECT_EQ(ctx.f0.u64, f0);
    if (fr) {
      EXPECT_EQ(ctx.f1.u32l, kHigh);
    }
    EXPECT_EQ(ctx.f4.d, std::bit_cast<double>(f0) + 2.0);
    EXPECT_EQ(ctx.r2, std::int32_t(kHigh));
    EXPECT_EQ(ctx.f6.u64, std::uint64_t(kF7) << 32 | std::bit_cast<std::uint32_t>(3.5f));
    const std::uint64_t f10 = std::uint64_t(kF10High) << 32 | std::bit_cast<std::uint32_t>(5.5f);
    EXPECT_EQ(ctx.f10.u64, f10);
    EXPECT_EQ(std::uint64_t(ctx.r5), f10) << "as dmfc1 reads it";
    const std::uint64_t f12 = std::uint64_t(kF12High) << 32 | kLoaded;
    EXPECT_EQ(ctx.f12.u64, f12);
    EXPECT_EQ(std::uint64_t(ctx.r7), f12) << "lwc1 keeps the other word";
    // FR = 1 gives f7 a slot of its own, which no one wrote.
    EXPECT_EQ(ctx.r3, fr ? 0 : std::int32_t(kF7));
  }
}

// A float register written as a single and then read as 64 bits, by each
// kind of reader: the read sees the other word of its slot as it was.
TEST_F(LiveCompile, SinglesReadAsSixtyFourBitsKeepTheOtherWord) {
  constexpr std::uint32_t kHigh = 0x40240000u, kLow = 0x00000001u, kWordAt = 0x80001000u;
  const std::uint64_t pair = std::uint64_t(kHigh) << 32 | kLow;
  const std::uint32_t dmfc1_v0_f6 = cop1(1, mips::v0, 6, 0, 0), a2 = 6;
  struct Reader {
    const char* what;
    std::vector<std::uint32_t> words;
    std::int64_t v0;
  };
  const Reader readers[] = {
      {"dmfc1", {cop1(1, mips::v0, 4, 0, 0)}, std::int64_t(pair)},
      {"sdc1", {mips::immediate(0x3D, a2, 4, 0), mips::immediate(0x37, a2, mips::v0, 0)}, std::int64_t(pair)},
      {"mov.s", {cop1(kFmtSingle, 0, 4, 6, 6), dmfc1_v0_f6}, std::int64_t(pair)},
      {"mov.d", {cop1(kFmtDouble, 0, 4, 6, 6), dmfc1_v0_f6}, std::int64_t(pair)},
      {"add.d", {add_d(6, 4, 8), dmfc1_v0_f6}, std::int64_t(pair)},
      {"cvt.s.d", {cop1(kFmtDouble, 0, 4, 6, 0x20), mfc1(mips::v0, 6)},
       std::int32_t(std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<double>(pair))))},
      {"cvt.d.l", {cop1(21, 0, 4, 6, 0x21), dmfc1_v0_f6},
       std::bit_cast<std::int64_t>(static_cast<double>(std::int64_t(pair)))},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.what);
    std::vector<std::uint32_t> words = {mtc1(mips::t1, 4)};
    words.insert(words.end(), reader.words.begin(), reader.words.end());
    words.insert(words.end(), {mips::jr(mips::ra), mips::nop()});
    Translated t = translate_all(functions_at({{0x80000000u, words}}), params());
    ASSERT_TRUE(t.ok) << t.err << t.refusal;
    ctx = kit::fresh_context();
    ctx.f4.u64 = std::uint64_t(kHigh) << 32;
    ctx.f8.d = 0.0;
    ctx.r9 = std::int32_t(kLow);
    ctx.r6 = std::int32_t(kWordAt);
    t.out->functions[0](rdram(), &ctx);
    EXPECT_EQ(ctx.r2, reader.v0);
  }
}

// mov.s copies a whole slot, while a register read only as a single keeps
// just its low word in a host register: the other half still goes along.
TEST_F(LiveCompile, AMoveOfASingleCarriesBothHalvesOfItsSlot) {
  constexpr std::uint32_t kHigh = 0x40240000u, kLow = 0x00000001u, kOther = 0x3F800000u;
  struct Row {
    const char* what;
    std::vector<std::uint32_t> words;
    std::uint64_t f4, f6;
  };
  const std::uint64_t pair = std::uint64_t(kHigh) << 32 | kLow, f6_before = 0x1111111122222222u;
  const Row rows[] = {
      {"into another", {mtc1(mips::t1, 4), cop1(kFmtSingle, 0, 4, 6, 6)}, pair, pair},
      {"then a word over it", {mtc1(mips::t1, 4), cop1(kFmtSingle, 0, 4, 6, 6), mtc1(mips::t2, 6)}, pair,
       std::uint64_t(kHigh) << 32 | kOther},
      {"onto itself", {mtc1(mips::t1, 4), cop1(kFmtSingle, 0, 4, 4, 6)}, pair, f6_before},
      {"back over the source", {cop1(kFmtSingle, 0, 4, 6, 6), mtc1(mips::t1, 6), cop1(kFmtSingle, 0, 6, 4, 6)},
       pair, pair},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint32_t> words = row.words;
    words.insert(words.end(), {mips::jr(mips::ra), mips::nop()});
    Translated t = translate_all(functions_at({{0x80000000u, words}}), params());
    ASSERT_TRUE(t.ok) << t.err << t.refusal;
    ctx = kit::fresh_context();
    runtime::set_float_mode(&ctx, true);
    ctx.f4.u64 = std::uint64_t(kHigh) << 32 | 0xDEADu;
    ctx.f6.u64 = f6_before;
    ctx.r9 = std::int32_t(kLow);
    ctx.r10 = std::int32_t(kOther);
    t.out->functions[0](rdram(), &ctx);
    EXPECT_EQ(ctx.f4.u64, row.f4);
    EXPECT_EQ(ctx.f6.u64, row.f6);
  }
}

// An operation may read its input's word from where the operation before
// left it, but not across a label, which the other path reaches with
// something else there.
TEST_F(LiveCompile, AWordLeftByTheLastOperationIsNotReadAcrossALabel) {
  const std::vector<std::uint32_t> words = {mips::immediate(0x04, mips::a0, mips::zero, 2),  // beq a0, zero, +2
                                            mips::nop(), mips::addu(mips::t1, mips::a1, mips::a1),
                                            mips::addiu(mips::t1, mips::t1, 1), mips::jr(mips::ra), mips::nop()};
  Translated t = translate_all(functions_at({{0x80000000u, words}}), params());
  ASSERT_TRUE(t.ok) << t.err << t.refusal;
  for (const std::int64_t a0 : {0, 1}) {
    ctx = kit::fresh_context();
    ctx.r4 = a0;
    ctx.r5 = 7;
    ctx.r9 = 100;
    t.out->functions[0](rdram(), &ctx);
    EXPECT_EQ(ctx.r9, a0 == 0 ? 101 : 15) << "a0 = " << a0;
  }
}

// A branch's delay slot runs once whichever way the branch goes, and the
// branch compares what its registers held before the slot: a slot that
// writes a compared register (by each field that names a result), sets the
// float condition, or is itself a jump's target, next to slots that touch
// nothing the branch reads. The branch at 0x80000008 goes to the return at
// 0x80000018; the way that falls through adds 10 to v0.
TEST_F(LiveCompile, ADelaySlotRunsOnceAndTheBranchComparesWhatCameBeforeIt) {
  using namespace mips;
  // The float condition starts as the function makes it: c.eq.s f0, f2
  // (0 and 1) clears it, c.eq.s f0, f0 sets it.
  const std::uint32_t bc1t = cop1(8, 1, 0, 0, 0) | 3, c_eq_s_f0 = cop1(kFmtSingle, 0, 0, 0, 0x32),
                      clear_condition = cop1(kFmtSingle, 2, 0, 0, 0x32);
  const std::uint32_t beq_a1_to_slot = immediate(0x04, a1, zero, 2);  // from 0x80000000 to the slot
  struct Case {
    const char* what;
    std::uint32_t branch, slot;
    std::int64_t a0, a1;
    std::int64_t v0, v1, a0_after;
    bool slot_is_target = false;
  };
  const std::uint32_t bne_a0 = immediate(0x05, a0, zero, 3), beq_a0_a1 = immediate(0x04, a0, a1, 3),
                      bgtz_a0 = immediate(0x07, a0, 0, 3);
  const Case cases[] = {
      {"bne, slot decrements the compared register: taken", bne_a0, addiu(a0, a0, -1), 1, 1, 0, 0, 0},
      {"bne, slot decrements the compared register: falls", bne_a0, addiu(a0, a0, -1), 0, 1, 10, 0, -1},
      {"beq, slot writes the other compared register (rd)", beq_a0_a1, addu(a1, a1, a1), 4, 4, 0, 0, 4},
      {"bgtz, slot loads the compared register (rt)", bgtz_a0, lw(a0, 0x100, t0), 3, 1, 0, 0, 0x77},
      {"bgtz, slot loads the compared register, falls", bgtz_a0, lw(a0, 0x100, t0), -3, 1, 10, 0, 0x77},
      {"beq, slot works on another register: taken", beq_a0_a1, addiu(v1, v1, 1), 2, 2, 0, 1, 2},
      {"beq, slot works on another register: falls", beq_a0_a1, addiu(v1, v1, 1), 2, 3, 10, 1, 2},
      {"bc1t, slot sets the condition the branch read before", bc1t, c_eq_s_f0, 0, 1, 10, 0, 0},
      {"bne, slot reached by a jump of its own", bne_a0, addiu(v1, v1, 1), 1, 0, 10, 1, 1, true},
      {"bne, slot a jump's target, branch taken", bne_a0, addiu(v1, v1, 1), 1, 1, 0, 1, 1, true},
  };
  memory().write_words(0x80000100u, std::vector<std::uint32_t>{0x77});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint32_t> words = {c.slot_is_target ? beq_a1_to_slot : nop(),
                                              c.branch == bc1t ? clear_condition : nop(), c.branch, c.slot,
                                              addiu(v0, v0, 10), nop(), jr(ra), nop()};
    Translated t = translate_all(functions_at({{0x80000000u, words}}), params());
    ASSERT_TRUE(t.ok) << t.err << t.refusal;
    ctx = kit::fresh_context();
    ctx.r4 = c.a0;
    ctx.r5 = c.a1;
    ctx.r8 = std::int32_t(0x80000000u);
    ctx.f2.fl = 1.0f;
    t.out->functions[0](rdram(), &ctx);
    EXPECT_EQ(ctx.r2, c.v0);
    EXPECT_EQ(ctx.r3, c.v1);
    EXPECT_EQ(ctx.r4, c.a0_after);
  }
}

// A return hook reads what the function leaves: the registers it worked on
// in host registers are in the context by the time the hook runs.
TEST_F(LiveCompile, AReturnHookFindsTheResultsInTheContext) {
  using namespace mips;
  const std::vector<std::uint32_t> words = {addiu(v0, a0, 1), addiu(v0, v0, 1), addu(v1, v0, v0),
                                            addu(v1, v1, v0), jr(ra), nop()};
  auto p = params();
  p.return_hooks[0] = 9;
  Translated t = translate_all(functions_at({{0x80000000u, words}}), p);
  ASSERT_TRUE(t.ok) << t.err << t.refusal;
  ctx = kit::fresh_context();
  ctx.r4 = 5;
  t.out->functions[0](rdram(), &ctx);
  EXPECT_EQ(seen.hooks, std::vector<std::uint64_t>{9});
  EXPECT_EQ(seen.hook_results, (std::vector<std::pair<std::int64_t, std::int64_t>>{{7, 21}}));
  EXPECT_EQ(ctx.r2, 7);
  EXPECT_EQ(ctx.r3, 21);
}

// Words on the stack are reached at the stack pointer's place, which
// follows the pointer however it changes: by arithmetic, a copy, a load, a
// callee that moves it, or an upper half the game never uses.
TEST_F(LiveCompile, TheStackIsReachedWhereverItsPointerWentLast) {
  using namespace mips;
  constexpr std::uint32_t kCallee = 0x80000100u, kFrame = 0x80002000u;
  const std::uint32_t jal_callee = 0x0C000000u | (kCallee >> 2 & 0x3FFFFFF);
  const std::uint32_t move_sp_a1 = special(0x25, a1, zero, sp), sd_a0 = immediate(0x3F, sp, a0, 32),
                      ld_v1 = immediate(0x37, sp, v1, 32);
  struct Way {
    const char* what;
    std::vector<std::uint32_t> words;
    std::int64_t sp = std::int32_t(kFrame);
    std::int64_t v0, v1 = 0;
  };
  // Words at kFrame ... kFrame + 16: 1, 2, 3, 4, 5.
  const Way ways[] = {
      {"offsets", {lw(v0, 0, sp), lw(v1, 16, sp)}, std::int32_t(kFrame), 1, 5},
      {"after arithmetic", {addiu(sp, sp, 4), lw(v0, 0, sp), addiu(sp, sp, -4)}, std::int32_t(kFrame), 2},
      {"after a copy", {move_sp_a1, lw(v0, 4, sp)}, 0, 5},
      {"after a load", {lw(sp, 0x200, t0), lw(v0, 4, sp)}, 0, 4},
      {"a word stored and read back", {sw(a0, 24, sp), lw(v0, 24, sp)}, std::int32_t(kFrame), 77},
      {"a doubleword stored and read back", {sd_a0, ld_v1, lw(v0, 36, sp)}, std::int32_t(kFrame), 77, 77},
      {"after a callee that moved it", {jal_callee, nop(), lw(v0, 0, sp)}, std::int32_t(kFrame), 3},
      {"an upper half the game never uses", {lw(v0, 8, sp)}, std::int64_t(0x1234567800000000) | kFrame, 3},
  };
  memory().write_words(kFrame, std::vector<std::uint32_t>{1, 2, 3, 4, 5});
  memory().write_words(0x80000200u, std::vector<std::uint32_t>{kFrame + 8});
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    std::vector<std::uint32_t> caller = way.words;
    caller.insert(caller.end(), {jr(ra), nop()});
    // The callee leaves the stack pointer 8 higher, as no compiler would.
    Translated t = translate_all(
        functions_at({{0x80000000u, caller}, {kCallee, {jr(ra), addiu(sp, sp, 8)}}}), params());
    ASSERT_TRUE(t.ok) << t.err << t.refusal;
    ctx = kit::fresh_context();
    ctx.r29 = way.sp;
    ctx.r4 = 77;
    ctx.r5 = std::int32_t(kFrame + 12);
    ctx.r8 = std::int32_t(0x80000000u);
    t.out->functions[0](rdram(), &ctx);
    EXPECT_EQ(ctx.r2, way.v0);
    EXPECT_EQ(ctx.r3, way.v1);
  }
}
