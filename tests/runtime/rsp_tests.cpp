/*
 * Checks the lookup tables of the RSP and the way a task is run: its data is copied to data
 * memory, its microcode is looked up by type and called, and the exit reason decides the result. A
 * small function takes the place of the microcode and talks to the tests through two globals,
 * since the lookup hands out a plain function pointer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kit/game_memory.h"
#include "runtime/rsp.h"

namespace {
std::uint32_t g_seen_ucode = 0;
std::uint32_t g_reason = 1;
std::uint32_t audio_ucode(std::uint8_t*, std::uint32_t ucode) {
  g_seen_ucode = ucode;
  return g_reason;
}
runtime::RspUcodeFunc* lookup(const n64os::OSTask* task) { return task->type == 2 ? audio_ucode : nullptr; }
}  // namespace

TEST(Rsp, ReciprocalAndInverseSquareRootTables) {
  runtime::rsp_init_tables();
  const std::uint16_t* r = runtime::rsp_reciprocal_table();
  EXPECT_EQ(r[0], 0xFFFF);
  EXPECT_EQ(r[1], 0xFF00);
  EXPECT_EQ(r[511], 0x0040);
  const std::uint16_t* s = runtime::rsp_inverse_sqrt_table();
  // Checked by the definition: b is the smallest value from 0x20000 up with
  // a * (b + 1)^2 >= 2^44.
  for (std::uint64_t i : {0ull, 1ull, 2ull, 255ull, 511ull}) {
    // For i = 0, a is 512 and b stops at 185363; half of it, cut to 16 bits, is 0x6A09. Odd
    // entries halve a, so i = 1 gives 256 and 0xFFFF.
    std::uint64_t a = (512 + i) >> (i & 1), b = 0x20000;
    while (a * (b + 1) * (b + 1) < (1ull << 44)) ++b;
    EXPECT_EQ(s[i], std::uint16_t(b >> 1)) << i;
  }
}

TEST(Rsp, TaskPreparesDataMemoryAndCallsTheMicrocode) {
  kit::GameMemory mem;
  runtime::set_microcode_lookup({lookup});
  for (std::uint32_t i = 0; i < 0x1000; ++i) mem.set_u8(0x80300000 + i, static_cast<std::uint8_t>(i));
  n64os::OSTask task{};
  task.type = 2;
  task.ucode = 0x80123450;
  task.ucode_data = 0x00300007;  // low three bits are dropped
  g_reason = 1;
  EXPECT_TRUE(runtime::run_rsp_task(mem.rdram(), &task));
  EXPECT_EQ(g_seen_ucode, 0x80123450u);
  const std::uint8_t* dmem = runtime::rsp_dmem();
  // Data memory holds each 32-bit word in host order, so the byte at address n is found at n ^ 3:
  // byte 5 is at index 6.
  EXPECT_EQ(dmem[0 ^ 3], 0);
  EXPECT_EQ(dmem[5 ^ 3], 5);
  EXPECT_EQ(dmem[0xF7F ^ 3], std::uint8_t(0xF7F));
  n64os::OSTask slot;
  std::memcpy(&slot, dmem + runtime::kDmemTaskSlot, sizeof slot);
  // The task slot keeps the address as given; the low bits are dropped only for the copy.
  EXPECT_EQ(slot.ucode_data, 0x00300007u);

  g_reason = 3;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runtime::run_rsp_task(mem.rdram(), &task));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "RSP ucode 2 exited unexpectedly. exit_reason: 3\n");
}

TEST(Rsp, UnknownTaskTypeLeavesDataMemoryAlone) {
  kit::GameMemory mem;
  runtime::set_microcode_lookup({lookup});
  // Compared with a snapshot and not with zeros, because this memory is shared and may still hold
  // an earlier test's task.
  std::vector<std::uint8_t> before(runtime::rsp_dmem(), runtime::rsp_dmem() + runtime::kDmemSize);
  n64os::OSTask task{};
  task.type = 7;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runtime::run_rsp_task(mem.rdram(), &task));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No registered RSP ucode for 7 (returned `nullptr`)\n");
  EXPECT_EQ(std::memcmp(before.data(), runtime::rsp_dmem(), before.size()), 0);
}
