// The game's TLB-mapped code views and the ROM stretches it maps for its
// sound data. Both live above game RAM, in the upper half of the 4 GiB
// reservation, which the runtime leaves without access: every range is opened
// here, page by page, before anything is written to it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/vm.h"
#include "runtime/game_registry.h"
#include "runtime/sections.h"
#include "zvk/game/input.h"
#include "zvk/game/game_state.h"
#include "zvk/crash.h"
#include "zvk/game/hooks.h"

namespace zvk::vm {
namespace {
constexpr std::uint32_t kCartBase = 0x10000000u;
constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kFirstMapPage = 2048;       // game address 0x00800000
constexpr std::uint64_t kMapLimit = 0x7EFFFFFFu;    // no mapping may end beyond it
// Game RAM as the runtime opens it.
constexpr std::uint64_t kRamStart = 0x80000000u, kRamEnd = 0xA0000000u;

struct View {
  const char* name;
  std::uint32_t start, size;     // the game range opened
  std::uint32_t rom, rom_size;   // the code block in the ROM
  std::uint32_t load;            // where it is copied and its functions resolve
};
// These are exactly the two code sections of the translated-function table.
// The first 0x400 bytes of the main view are opened but left as they are.
constexpr View kViews[] = {
    {"main code (TLB entry 31)", 0x00200000u, 0x200000, 0x1000, 0x100000, 0x00200400u},
    {"second code block (TLB entry 0)", 0x00400000u, 0x100000, 0x164000, 0x51A50, 0x00400000u},
};

struct State {
  // The map mutex: the page counter, the protection changes, the copies and
  // the list of open ranges.
  std::mutex mutex;
  std::uint32_t next_page = kFirstMapPage;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> open;  // [start, end), sorted, merged
  ProtectFunction* protect = nullptr;
  std::atomic<std::uint8_t*> rdram{nullptr};
};
State& state() {
  static State s;
  return s;
}

// Holds the map mutex.
bool open_range(State& s, std::uint8_t* rdram, std::uint32_t start, std::uint64_t size) {
  ProtectFunction* protect = s.protect ? s.protect : platform::vm::protect;
  if (!protect(runtime::host_address(rdram, start), size, platform::vm::Read | platform::vm::Write)) return false;
  std::uint64_t lo = start, hi = start + size;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& r : s.open) {
    if (r.second < lo || r.first > hi) {
      merged.push_back(r);
    } else {
      lo = std::min(lo, r.first);
      hi = std::max(hi, r.second);
    }
  }
  merged.emplace_back(lo, hi);
  std::sort(merged.begin(), merged.end());
  s.open = std::move(merged);
  return true;
}
}  // namespace

void set_thread_float_mode(std::uint8_t*, runtime::CpuContext* ctx) { runtime::set_float_mode(ctx, true); }

void setup_views(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  set_thread_float_mode(rdram, ctx);
  State& s = state();
  s.rdram.store(rdram, std::memory_order_release);
  input::set_game_memory(rdram);
  zvk::crash::set_rdram(rdram);
  std::lock_guard lock(s.mutex);
  for (const View& v : kViews) {
    if (!open_range(s, rdram, v.start, v.size)) {
      std::fprintf(stderr, "Couldn't set up the %s view at 0x%08X\n", v.name, v.start);
      continue;
    }
    runtime::copy_rom_to_rdram(rdram, v.load, kCartBase + v.rom, v.rom_size);
    runtime::load_sections_at(v.rom, v.load, v.rom_size);
  }
}

void map_rom(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  const std::uint32_t count = runtime::argument_u32(rdram, ctx, 0);
  const std::uint32_t offset = runtime::argument_u32(rdram, ctx, 2) & 0x0FFFFFFFu;
  State& s = state();
  std::lock_guard lock(s.mutex);
  const std::size_t rom_size = runtime::rom_image().size();
  const std::uint32_t start_page = std::max(kFirstMapPage, (s.next_page + 1) & ~1u);
  // The game's own arithmetic is 32-bit: a count within 0xFFF of 4 GiB wraps
  // to a zero count here and is refused with it.
  const std::uint32_t rounded = count + (kPage - 1);
  const std::uint32_t length = rounded & ~(kPage - 1);
  const std::uint64_t start = std::uint64_t(start_page) * kPage;
  // The end is checked in 64 bits so that a count near 4 GiB cannot wrap
  // back below the limit and open memory outside the reservation.
  const bool ok = rounded >= kPage && rom_size > offset && start + length <= kMapLimit &&
                  open_range(s, rdram, static_cast<std::uint32_t>(start), length);
  if (!ok) {
    std::fprintf(stderr, "[ZVK VM] Couldn't map ROM 0x%08X (0x%X bytes)\n", offset, count);
    runtime::return_u32(ctx, 0);
    return;
  }
  const std::uint64_t copy = std::min<std::uint64_t>(rom_size - offset, length) & ~std::uint64_t(1);
  runtime::copy_rom_to_rdram(rdram, static_cast<std::uint32_t>(start), kCartBase + offset,
                             static_cast<std::uint32_t>(copy));
  s.next_page = start_page + rounded / kPage;
  std::fprintf(stderr, "[ZVK VM] ROM 0x%08X (0x%X bytes) mapped at 0x%08X\n", offset, count,
               static_cast<std::uint32_t>(start));
  runtime::return_u32(ctx, static_cast<std::uint32_t>(start));
}

std::uint8_t* rdram() { return state().rdram.load(std::memory_order_acquire); }

std::uint32_t writable_span(std::uint32_t address, std::uint32_t count) {
  const std::uint64_t a = address;
  std::uint64_t end = 0;
  if (a >= kRamStart && a < kRamEnd) {
    end = kRamEnd;
  } else {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& r : s.open)
      if (a >= r.first && a < r.second) end = r.second;
  }
  if (end == 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, end - a));
}

void set_protect_for_tests(ProtectFunction* protect) {
  std::lock_guard lock(state().mutex);
  state().protect = protect;
}

void reset_for_tests() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.next_page = kFirstMapPage;
  s.open.clear();
  s.protect = nullptr;
  s.rdram.store(nullptr);
}
}  // namespace zvk::vm
