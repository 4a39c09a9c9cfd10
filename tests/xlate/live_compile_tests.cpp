// A code mod assembled from MIPS source, loaded from its symbol file,
// translated function by function through the live generator and run on a
// game memory; then refusals and random functions through the same path.
#include "xlate/translate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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
  std::vector<std::uint32_t> lookups;
  const xlate::LiveCodeOutput* body = nullptr;
  const xlate::Context* context = nullptr;
};
Seen* g_seen = nullptr;

struct Paused {};
struct SwitchFailed {
  std::string name;
  std::uint32_t vram, table;
};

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
[[noreturn]] void switch_error(const char* name, std::uint32_t vram, std::uint32_t table) {
  throw SwitchFailed{name, vram, table};
}
void event(std::uint8_t*, runtime::CpuContext*, std::uint32_t index) { g_seen->events.push_back(index); }
void hook(std::uint8_t*, runtime::CpuContext*, std::uint64_t slot) { g_seen->hooks.push_back(slot); }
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
  bool load_mod() {
    kit::MipsObjectNames names{{{"game_double", kGameDoubleOffset}}, {"imported_add"}, {"first_event", "second_event"}};
    auto mod = kit::mod_from_mips_object(read_file(std::string(ZVK_MIPS_DUMPS) + "/mod_functions.o"), names);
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
    p.switch_error_fn = &switch_error;
    p.lookup_fn = &lookup;
    p.pause_fn = &pause;
    p.event_fn = &event;
    p.hook_fn = &hook;
    p.reference_section_table = game_sections;
    p.local_section_table = local_sections.data();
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

  // Past the table's end the switch reports the jump and the table.
  ctx = kit::fresh_context();
  try {
    kit::call_guest(function(*out, "switch_case"), rdram(), ctx, {4});
    ADD_FAILURE() << "index 4 ran";
  } catch (const SwitchFailed& failed) {
    EXPECT_EQ(failed.name, "switch_case");
    EXPECT_EQ(failed.vram, context.functions[mod.functions.at("switch_case")].vram + 16);
    EXPECT_EQ(failed.table, local_sections.at(1));
  }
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
  std::string err;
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
      {0x00850034, "Unhandled instruction: teq\n" + failed},
      {0x0000000F, "Unhandled instruction: sync\n" + failed},
      {0xBC800000, "Unhandled instruction: cache\n" + failed},
      {0x0085400A, "Unhandled instruction: invalid\n" + failed},  // movz is not an R4300 instruction
      {0xC0880000, "Unhandled instruction: ll\n" + failed},
      {0xE0880000, "Unhandled instruction: sc\n" + failed},
      {0x40084800, "Unhandled cop0 register in mfc0: 9\n" + failed},
      {0x40884800, "Unhandled cop0 register in mtc0: 9\n" + failed},
      {0x01004809, "Invalid return address reg for jalr: f9\n" + failed},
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
