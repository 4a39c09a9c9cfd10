/*
 * Keeps a table of hook slots, each a list of mod callbacks, and runs one slot's list when
 * run_hook is called with its index. The table is sized first, then filled with orderings and
 * callbacks, then sorted by mod load position. While callbacks run, the registers from hook entry
 * sit on a per-thread stack, and the exported return getters read the hooked function's result
 * from its top entry.
 */
#include <algorithm>
#include <cstdio>
#include <memory>

#include "n64os/errors.h"
#include "runtime/mod_hooks.h"
#include "runtime/mods.h"
#include "runtime/sections.h"

namespace runtime::mods {
namespace {

std::vector<HookSlot>& slots() {
  static std::vector<HookSlot> table;
  return table;
}

// One saved context per active run_hook on this thread, over an all-zero
// bottom entry that the accessors read outside any hook. A vector of
// pointers keeps each copy where it is while inner hooks push.
struct ContextStack {
  std::vector<std::unique_ptr<CpuContext>> entries;
  std::size_t depth = 0;  // entries in use above the bottom one
  ContextStack() { entries.push_back(std::make_unique<CpuContext>()); }
  CpuContext& push(const CpuContext& c) {
    // The first push takes depth from 0 to 1, which equals the size, so a context is allocated. A
    // later push at that depth overwrites it.
    if (++depth == entries.size()) entries.push_back(std::make_unique<CpuContext>());
    *entries[depth] = c;
    return *entries[depth];
  }
  // Frees nothing, and must pair with a push because depth is unsigned.
  void pop() { --depth; }
  const CpuContext& top() const { return *entries[depth]; }
};

ContextStack& hook_context_stack() {
  thread_local ContextStack stack;
  return stack;
}

std::int64_t v0_low(const CpuContext& c) { return static_cast<std::int32_t>(c.r2); }

// The cast to T picks the extension: low bits 0xFFFF give -1 as int16_t but 65535 as uint16_t.
template <typename T>
void return_narrow(std::uint8_t*, CpuContext* ctx) {
  ctx->r2 = static_cast<T>(hook_context_stack().top().r2);
}

void return_s32(std::uint8_t*, CpuContext* ctx) { ctx->r2 = v0_low(hook_context_stack().top()); }

// A 64-bit result spans two registers, so each 32-bit half is sign-extended separately.
void return_s64(std::uint8_t*, CpuContext* ctx) {
  const CpuContext& top = hook_context_stack().top();
  ctx->r2 = v0_low(top);
  ctx->r3 = static_cast<std::int32_t>(top.r3);
}

void return_float(std::uint8_t*, CpuContext* ctx) { ctx->f0.u32l = hook_context_stack().top().f0.u32l; }

void return_double(std::uint8_t*, CpuContext* ctx) { ctx->f0.u64 = hook_context_stack().top().f0.u64; }

}  // namespace

void resize_hook_slots(std::uint64_t count) { slots().resize(count); }

// The slot must already exist: at() throws past the sized table, here and in add_hook.
void set_hook_slot_order(std::uint64_t slot, std::uint8_t reverse_order) { slots().at(slot).reverse_order = reverse_order; }

void add_hook(std::uint64_t slot, std::uint64_t mod_index, GuestFunction* func) {
  slots().at(slot).callbacks.push_back({mod_index, func});
}

// Callbacks added after this stay at the end until the next sort. Load positions 2, 0, 1 become 0,
// 1, 2, or 2, 1, 0 when reversed.
void sort_hook_slots(const ModRegistry& registry) {
  for (HookSlot& s : slots()) {
    bool reverse = s.reverse_order == 1;
    std::sort(s.callbacks.begin(), s.callbacks.end(), [&](const ModCallback& a, const ModCallback& b) {
      std::uint64_t pa = registry.load_position(a.mod_index), pb = registry.load_position(b.mod_index);
      return reverse ? pa > pb : pa < pb;
    });
  }
}

void clear_hook_slots() { slots().clear(); }

const std::vector<HookSlot>& hook_slots() { return slots(); }

void export_hook_return_functions() {
  add_runtime_export("runtimehook_get_return_s32", return_s32);
  // Unsigned and pointer results share the signed getter, since MIPS keeps 32-bit values
  // sign-extended in 64-bit registers.
  add_runtime_export("runtimehook_get_return_u32", return_s32);
  add_runtime_export("runtimehook_get_return_ptr", return_s32);
  add_runtime_export("runtimehook_get_return_s16", return_narrow<std::int16_t>);
  add_runtime_export("runtimehook_get_return_u16", return_narrow<std::uint16_t>);
  add_runtime_export("runtimehook_get_return_s8", return_narrow<std::int8_t>);
  add_runtime_export("runtimehook_get_return_u8", return_narrow<std::uint8_t>);
  add_runtime_export("runtimehook_get_return_s64", return_s64);
  add_runtime_export("runtimehook_get_return_u64", return_s64);
  add_runtime_export("runtimehook_get_return_float", return_float);
  add_runtime_export("runtimehook_get_return_double", return_double);
}

}  // namespace runtime::mods

extern "C" void run_hook(std::uint8_t* rdram, runtime::CpuContext* ctx, std::uint64_t slot) {
  const auto& table = runtime::mods::slots();
  if (slot >= table.size()) {
    std::printf("Hook slot %zu triggered, but only %zu hook slots have been registered!\n",
                static_cast<std::size_t>(slot), table.size());
    std::fflush(stdout);
    n64os::show_error("Encountered an error with loaded mods: hook slot out of bounds");
    n64os::exit_with_status("mod_hooks", 34, "run_hook", 1);
  }
  auto& stack = runtime::mods::hook_context_stack();
  const runtime::CpuContext& saved = stack.push(*ctx);
  // A game thread ended inside a hook unwinds through here: keep the stack even.
  struct Pop {
    decltype(stack)& s;
    ~Pop() { s.pop(); }
  } pop{stack};
  for (const runtime::mods::ModCallback& cb : table[slot].callbacks) {
    // Every callback starts from the entry registers and the caller gets them back, so only
    // changes to rdram outlast a callback.
    cb.func(rdram, ctx);
    *ctx = saved;
  }
}
