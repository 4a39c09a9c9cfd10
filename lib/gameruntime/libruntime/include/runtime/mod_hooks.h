#pragma once
// Mod events and hooks: the two dispatch tables, the operations the mod
// loader sizes, fills, orders and clears them with, and the two entry points
// running code calls. The tables are written only while mods are loaded or
// unloaded, before game threads run mod code, and read afterwards without a
// lock. Each thread keeps its own stack of contexts saved at hook points.
#include <cstdint>
#include <vector>

#include "runtime/translated.h"

namespace runtime::mods {

struct ModCallback {
  std::uint64_t mod_index = 0;
  GuestFunction* func = nullptr;
};

struct HookSlot {
  std::vector<ModCallback> callbacks;
  std::uint8_t reverse_order = 0;  // 1 for a hook at a function's return
};

class ModRegistry;

void resize_event_table(std::uint64_t count);
void add_event_callback(std::uint64_t event_index, std::uint64_t mod_index, GuestFunction* func);
// By each entry's load position in the registry, ascending (a mod outside
// the order last); entries of one mod keep no particular order.
void sort_event_callbacks(const ModRegistry& registry);
void clear_event_callbacks();
std::uint64_t event_count();

void resize_hook_slots(std::uint64_t count);
void set_hook_slot_order(std::uint64_t slot, std::uint8_t reverse_order);
void add_hook(std::uint64_t slot, std::uint64_t mod_index, GuestFunction* func);
// As above, descending for slots whose reverse_order is 1.
void sort_hook_slots(const ModRegistry& registry);
void clear_hook_slots();
const std::vector<HookSlot>& hook_slots();

}  // namespace runtime::mods

// Called from emitted code: both keep the caller's registers; an index out
// of range is a broken mod set and ends the process with status 1.
extern "C" {
void runtime_trigger_event(std::uint8_t* rdram, runtime::CpuContext* ctx, std::uint32_t event_index);
void run_hook(std::uint8_t* rdram, runtime::CpuContext* ctx, std::uint64_t slot);
}
