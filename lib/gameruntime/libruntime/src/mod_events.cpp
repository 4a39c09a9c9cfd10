/*
 * Keeps one list of callbacks per event index and runs the matching list when an event is
 * triggered. The table is resized first, then callbacks are appended, then the lists are sorted by
 * load position; a callback added after the sort stays at the end of its list until the next sort.
 */
#include <algorithm>
#include <cstdio>

#include "n64os/errors.h"
#include "runtime/mod_hooks.h"
#include "runtime/mods.h"

namespace runtime::mods {
namespace {

std::vector<std::vector<ModCallback>>& event_callbacks() {
  static std::vector<std::vector<ModCallback>> table;
  return table;
}

}  // namespace

void resize_event_table(std::uint64_t count) { event_callbacks().resize(count); }

// The table must already cover event_index: at() throws std::out_of_range otherwise.
void add_event_callback(std::uint64_t event_index, std::uint64_t mod_index, GuestFunction* func) {
  event_callbacks().at(event_index).push_back({mod_index, func});
}

void sort_event_callbacks(const ModRegistry& registry) {
  for (auto& list : event_callbacks())
    std::sort(list.begin(), list.end(), [&](const ModCallback& a, const ModCallback& b) {
      return registry.load_position(a.mod_index) < registry.load_position(b.mod_index);
    });
}

void clear_event_callbacks() { event_callbacks().clear(); }

std::uint64_t event_count() { return event_callbacks().size(); }

}  // namespace runtime::mods

extern "C" void runtime_trigger_event(std::uint8_t* rdram, runtime::CpuContext* ctx, std::uint32_t event_index) {
  const auto& table = runtime::mods::event_callbacks();
  if (event_index >= table.size()) {
    std::printf("Event %u triggered, but only %zu events have been registered!\n", event_index, table.size());
    std::fflush(stdout);
    n64os::show_error("Encountered an error with loaded mods: event index out of bounds");
    n64os::exit_with_status("mod_events", 30, "runtime_trigger_event", 1);
  }
  // Each callback sees the registers of the trigger, and so does the caller.
  runtime::CpuContext saved = *ctx;
  // Register changes end with each callback, while writes to rdram stay visible to the next one.
  // An event without callbacks leaves everything as it was.
  for (const runtime::mods::ModCallback& cb : table[event_index]) {
    cb.func(rdram, ctx);
    *ctx = saved;
  }
}
