/*
 * Checks how cartridge reads copy ROM bytes and report completion, how copies are cut at the end
 * of writable memory, and what some small hooks, stubs and thread-queue natives answer. The
 * fixture installs a patterned ROM image and a message queue before a test and resets the shared
 * state after it. Requests go through dma(), which captures the printed text and delivers the
 * posted message, so memory, text and queue count can be compared straight after the call. A test
 * that expects a message has to record the queue first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/game_memory.h"
#include "kit/guest.h"
#include "kit/rom_builder.h"
#include "n64os/message_queue.h"
#include "n64os/threads.h"
#include "runtime/game_registry.h"
#include "zvk/game/game_state.h"
#include "zvk/game/hooks.h"

namespace {
constexpr std::uint32_t kQueue = 0x80100000u, kSlots = 0x80100040u;
// Nonzero, and different at every offset a case looks at.
std::uint8_t rom_byte(std::size_t i) { return static_cast<std::uint8_t>(i % 250 + 1); }

// ROM offset 0x1000 onwards holds the rom_byte pattern, so a read from 0x1000 should leave
// rom_byte(i) at destination + i.
class Cartridge : public ::testing::Test {
 protected:
  kit::GameMemory memory;
  runtime::CpuContext ctx = kit::fresh_context();

  void SetUp() override {
    kit::RomBuilder rom(0x10000);
    std::vector<std::uint8_t> bytes(0x200);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = rom_byte(i);
    rom.bytes(0x1000, bytes);
    runtime::set_rom_image(rom.image());
    n64os::mq_init(memory.rdram(), kQueue, kSlots, 4);
  }
  // This state lives outside the fixture: a queue recorded or a page mapped by one test would
  // otherwise still be there in the next.
  void TearDown() override {
    zvk::pi::reset_for_tests();
    zvk::vm::reset_for_tests();
    n64os::reset_host_messages_for_tests();
    runtime::reset_game_registry_for_tests();
  }
  // Runs the native; answers v0 and what it printed.
  std::int64_t dma(std::uint32_t direction, std::uint32_t cart, std::uint32_t to, std::uint32_t count,
                   std::string* err = nullptr) {
    // googletest allows one stderr capture at a time, so a caller must end its own before calling
    // dma.
    testing::internal::CaptureStderr();
    const std::int64_t v0 = kit::call_guest(zvk::pi::start_dma, memory.rdram(), ctx, {direction, cart, to, count});
    const std::string printed = testing::internal::GetCapturedStderr();
    if (err) *err = printed;
    // Off a game thread the send is posted; the game thread would deliver it.
    n64os::deliver_host_messages(memory.rdram());
    return v0;
  }
  std::int32_t messages() const {
    return static_cast<std::int32_t>(memory.u32(kQueue + n64os::mq_field::kCount));
  }
};
}  // namespace

TEST_F(Cartridge, CompletionGoesOnlyToARecordedQueue) {
  EXPECT_EQ(dma(0, 0x00001000u, 0x80200000u, 0x10), 0);
  EXPECT_EQ(memory.u8(0x80200000u), rom_byte(0));
  EXPECT_EQ(messages(), 0);

  zvk::pi::set_dma_done_message(memory.rdram(), kQueue, 2001);
  EXPECT_EQ(dma(0, 0xB0001000u, 0x80200100u, 0x10), 0);  // only the low 28 bits name the ROM
  EXPECT_EQ(memory.u8(0x80200100u + 0xF), rom_byte(0xF));
  ASSERT_EQ(messages(), 1);
  EXPECT_EQ(memory.u32(kSlots), 2001u);
}

TEST_F(Cartridge, AWriteRequestIsRefusedYetCompletes) {
  zvk::pi::set_dma_done_message(memory.rdram(), kQueue, 2001);
  // A marker value in the destination shows that the refused request leaves game memory alone.
  memory.set_u32(0x80200000u, 0xCAFEF00Du);
  std::string err;
  EXPECT_EQ(dma(1, 0x00001000u, 0x80200000u, 0x40, &err), 0);
  EXPECT_EQ(err, "[ZVK PI] Unexpected PI write to 0x10001000 (0x40 bytes)\n");
  EXPECT_EQ(memory.u32(0x80200000u), 0xCAFEF00Du);
  EXPECT_EQ(messages(), 1);
}

namespace {
struct ClipCase {
  const char* name;
  std::uint32_t to, count;
  std::uint32_t copied;  // bytes that arrive
};
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }
class Clip : public Cartridge, public ::testing::WithParamInterface<ClipCase> {};
}  // namespace

// A destination leaving writable game memory gets only what fits, with one
// line; the game still hears of the completion.
TEST_P(Clip, CopiesWhatFitsAndCompletes) {
  const ClipCase& c = GetParam();
  // A mapped ROM stretch: writable from 0x00800000 for one page.
  runtime::CpuContext map_ctx = kit::fresh_context();
  testing::internal::CaptureStderr();
  ASSERT_EQ(kit::call_guest(zvk::vm::map_rom, memory.rdram(), map_ctx, {0x1000, 0, 0x8000}), 0x00800000);
  testing::internal::GetCapturedStderr();
  zvk::pi::set_dma_done_message(memory.rdram(), kQueue, 2001);

  std::string err;
  EXPECT_EQ(dma(0, 0x1000, c.to, c.count, &err), 0);
  EXPECT_EQ(messages(), 1);
  // With nothing copied there is no last byte to look at, and copied - 1 would wrap around.
  if (c.copied) {
    EXPECT_EQ(memory.u8(c.to + c.copied - 1), rom_byte(c.copied - 1));
  }
  const bool clipped = c.copied < c.count;
  // True for exactly one line with the prefix, as the first newline has to be the last character.
  // An empty string fails the prefix test, which is the answer wanted when the copy fits.
  EXPECT_EQ(err.rfind("[ZVK PI] ", 0) == 0 && err.find('\n') == err.size() - 1, clipped) << err;
  if (clipped) {
    // A second clipped request says nothing more.
    EXPECT_EQ(dma(0, 0x1000, c.to, c.count, &err), 0);
    EXPECT_EQ(err, "");
  }
}

// The clipped counts are the distance to the end of writable memory: 0x9FFFFF00 is 0x100 short of
// 0xA0000000, and 0x00800F00 is 0x100 short of 0x00801000.
INSTANTIATE_TEST_SUITE_P(Cases, Clip,
                         ::testing::Values(ClipCase{"inside_game_ram", 0x80200000u, 0x200, 0x200},
                                           ClipCase{"past_game_ram", 0x9FFFFF00u, 0x200, 0x100},
                                           ClipCase{"inside_a_mapping", 0x00800E00u, 0x200, 0x200},
                                           ClipCase{"past_a_mapping", 0x00800F00u, 0x200, 0x100},
                                           ClipCase{"nowhere_writable", 0x00100000u, 0x200, 0}));

TEST_F(Cartridge, ClockRateAndStubs) {
  zvk::hooks::set_clock_rate(memory.rdram());
  EXPECT_EQ(memory.u64(0x80147B00u), 46'875'000u);

  memory.set_u32(0x80200000u, 0x11223344u);
  EXPECT_EQ(kit::call_guest(zvk::stubs::fail_minus_one, memory.rdram(), ctx, {1, 0x80200000u}), -1);
  EXPECT_EQ(kit::call_guest(zvk::stubs::fail_minus_one, memory.rdram(), ctx, {0, 0x80200000u}), -1);
  EXPECT_EQ(memory.u32(0x80200000u), 0x11223344u);
  // A leftover 7 would give away a stub that returns without setting the result register.
  ctx.r2 = 7;
  EXPECT_EQ(kit::call_guest(zvk::stubs::zero_result, memory.rdram(), ctx), 0);
}

TEST_F(Cartridge, ThreadQueueNativesKeepPriorityOrder) {
  constexpr std::uint32_t kHead = 0x80300000u, kLow = 0x80300100u, kHigh = 0x80300200u;
  // The lower priority is queued first, so plain arrival order would pop kLow first and fail.
  memory.set_u32(kLow + n64os::thread_field::kPriority, 10);
  memory.set_u32(kHigh + n64os::thread_field::kPriority, 20);
  kit::call_guest(zvk::natives::enqueue_thread, memory.rdram(), ctx, {kHead, kLow});
  kit::call_guest(zvk::natives::enqueue_thread, memory.rdram(), ctx, {kHead, kHigh});
  // A KSEG0 address comes back sign-extended, as the game's registers hold it.
  EXPECT_EQ(kit::call_guest(zvk::natives::pop_thread, memory.rdram(), ctx, {kHead}),
            static_cast<std::int32_t>(kHigh));
  EXPECT_EQ(kit::call_guest(zvk::natives::pop_thread, memory.rdram(), ctx, {kHead}), static_cast<std::int32_t>(kLow));
}
