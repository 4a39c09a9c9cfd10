#include "runtime/rsp.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/translated.h"

namespace runtime {
namespace {
// Owned by the SP task thread while a task runs; tasks run one after another.
alignas(16) std::uint8_t g_dmem[kDmemSize];
std::uint16_t g_reciprocal[512];
std::uint16_t g_inverse_sqrt[512];
std::atomic<RspUcodeFunc* (*)(const n64os::OSTask*)> g_lookup{nullptr};
}  // namespace

void set_microcode_lookup(const MicrocodeLookup& lookup) { g_lookup.store(lookup.get_rsp_microcode); }

std::uint8_t* rsp_dmem() { return g_dmem; }
const std::uint16_t* rsp_reciprocal_table() { return g_reciprocal; }
const std::uint16_t* rsp_inverse_sqrt_table() { return g_inverse_sqrt; }

void rsp_init_tables() {
  g_reciprocal[0] = 0xFFFF;
  for (std::uint64_t k = 1; k < 512; ++k)
    g_reciprocal[k] = static_cast<std::uint16_t>((((1ull << 34) / (512 + k)) + 1) >> 8);
  for (std::uint64_t i = 0; i < 512; ++i) {
    std::uint64_t a = (512 + i) >> (i & 1);
    // The smallest b >= 0x20000 with a * (b + 1)^2 >= 2^44, searched from
    // just below the square root rather than from 0x20000.
    std::uint64_t b = static_cast<std::uint64_t>(std::sqrt(double(1ull << 44) / double(a)));
    b = b > 4 ? b - 4 : 0;
    if (b < 0x20000) b = 0x20000;
    while (a * (b + 1) * (b + 1) < (1ull << 44)) ++b;
    g_inverse_sqrt[i] = static_cast<std::uint16_t>(b >> 1);
  }
}

bool run_rsp_task(std::uint8_t* rdram, const n64os::OSTask* task) {
  auto lookup = g_lookup.load();
  RspUcodeFunc* ucode = lookup ? lookup(task) : nullptr;
  if (!ucode) {
    std::fprintf(stderr, "No registered RSP ucode for %u (returned `nullptr`)\n", task->type);
    return false;
  }
  // Both sides hold host-order words, so the byte rule is a plain copy.
  std::memcpy(g_dmem + kDmemTaskSlot, task, sizeof(n64os::OSTask));
  std::uint32_t data = task->ucode_data & 0xFFFFF8u;
  std::memcpy(g_dmem, host_address(rdram, 0x80000000u + data), kDmemDataSize);
  std::uint32_t reason = ucode(rdram, task->ucode);
  if (reason == 1) return true;
  std::fprintf(stderr, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type, static_cast<int>(reason));
  return false;
}

}  // namespace runtime
