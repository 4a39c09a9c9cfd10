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

namespace {
using namespace xlate_test;

constexpr std::uint32_t kGameDoubleOffset = 0x20;
constexpr std::uint32_t kAddTen = 0x80001000, kDouble = 0x80001004;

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
  for (const GuestRun& r : runs) {
    SCOPED_TRACE(std::string(r.function) + "(" + std::to_string(r.args.empty() ? 0 : r.args[0]) + ")");
    ctx = kit::fresh_context();
    std::uint32_t a[4] = {};
    for (std::size_t i = 0; i < r.args.size(); ++i) a[i] = r.args[i];
    const std::int64_t v0 = kit::call_guest(function(*out, r.function), rdram(), ctx, {a[0], a[1], a[2], a[3]});
    EXPECT_EQ(v0, r.v0);
    if (r.v1) {
      EXPECT_EQ(ctx.r3, *r.v1);
    }
    EXPECT_EQ(std::uint32_t(ctx.r29), 0x803FFF00u) << "stack pointer restored";
  }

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

  ctx = kit::fresh_context();
  ctx.status = 0x2400FF01u;
  EXPECT_EQ(kit::call_guest(function(*out, "read_status"), rdram(), ctx), std::int64_t(std::int32_t(0x2400FF01u)));

  // An unaligned source, copied word by word.
  const std::string text = "Copied through lwl, lwr!";
  ASSERT_EQ(text.size() % 4, 0u);
  memory().write_bytes(0x80300001u, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ctx = kit::fresh_context();
  kit::call_guest(function(*out, "copy_unaligned"), rdram(), ctx, {0x80310000u, 0x80300001u, std::uint32_t(text.size() / 4)});
  std::string copied(text.size(), '\0');
  runtime::copy_from_rdram(reinterpret_cast<std::uint8_t*>(copied.data()), rdram(), 0x80310000u, copied.size());
  EXPECT_EQ(copied, text);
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

}  // namespace
