// The OS natives read their arguments from a0-a3 and the game stack and
// answer in v0/v1 with the widening the game's code expects.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "kit/fake_clock.h"
#include "kit/game_memory.h"
#include "kit/guest.h"
#include "n64os/audio.h"
#include "n64os/message_queue.h"
#include "n64os/natives.h"
#include "n64os/threads.h"
#include "n64os/timers.h"
#include "n64os/vi.h"
#include "scenario.h"

namespace {

using runtime::CpuContext;

// One call and its expected answer. v0 is 64 bits wide because the tests compare the whole
// register: 0x80000000 must come back as 0x0000000080000000, and a sign-extended
// 0xFFFFFFFF80000000 would fail.
struct Widening {
  const char* name;
  runtime::GuestFunction* native;
  std::uint32_t a0;
  std::int64_t v0;
};

TEST(Natives, ResultsAreWidenedAsTheGameExpects) {
  kit::GameMemory mem;
  const Widening cases[] = {
      // Physical addresses and rates are unsigned: upper half clear.
      {"kseg0 to physical", virtual_to_physical_native, 0x80123456u, 0x00123456},
      {"kseg1 to physical", virtual_to_physical_native, 0xA0400000u, 0x00400000},
      {"user segment kept", virtual_to_physical_native, 0xC0000010u, 0x00000000C0000010},
      {"rate with bit 31", ai_set_frequency_native, 0x80000000u, 0x0000000080000000},
      {"rate", ai_set_frequency_native, 22050, 22050},
  };
  for (const auto& c : cases) {
    // A new context for each row keeps registers left by one native from passing as the answer of
    // the next.
    CpuContext ctx = kit::fresh_context();
    EXPECT_EQ(kit::call_guest(c.native, mem.rdram(), ctx, {c.a0}), c.v0) << c.name;
  }
  // The audio frequency outlives this test, so it is set back to 0 after the rate rows.
  n64os::set_audio_frequency(0);
}

TEST(Natives, NoResultLeavesV0AndZeroNativesClearIt) {
  kit::GameMemory mem;
  runtime::GuestFunction* leave[] = {noop_native_002bad70, noop_native_002bce60, noop_native_002bce80,
                                     ignore_float_native, noop_direct_native};
  for (auto* fn : leave) {
    CpuContext ctx = kit::fresh_context();
    // A value that is neither 0 nor a likely result, so that both clearing and overwriting v0
    // would show.
    ctx.r2 = -12345;
    fn(mem.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, -12345);
  }
  for (auto* fn : {return_zero_native_002bd090, return_zero_native_002ba070}) {
    CpuContext ctx = kit::fresh_context();
    // All 64 bits are set, so a native that cleared only the low word would still fail.
    ctx.r2 = -1;
    fn(mem.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0);
  }
}

TEST(Natives, TimeIsSplitIntoSignExtendedWordsAndTheCountIsZeroExtended) {
  kit::FakeClock clock;
  n64os::reset_vi_for_tests();
  n64os::reset_clock_for_tests();
  // Just past 0x180000000 counts of 46.875 MHz (137.44 s): bit 31 of the low word set.
  clock.advance(137'439'000'000);
  // 137.439 s x 46,875,000 counts is 6,442,453,125, or 0x180000885: high word 1, low word
  // 0x80000885. The comparisons below need the clock to stand still from here on.
  std::uint64_t count = n64os::game_time();
  // These two hold the premise of the test: with bit 31 of the low word clear, sign and zero
  // extension would give the same result.
  ASSERT_EQ(count >> 32, 1u);
  ASSERT_NE(count & 0x80000000u, 0u);
  kit::GameMemory mem;
  CpuContext ctx = kit::fresh_context();
  get_time_native(mem.rdram(), &ctx);
  EXPECT_EQ(ctx.r2, 1);
  EXPECT_EQ(ctx.r3, static_cast<std::int32_t>(static_cast<std::uint32_t>(count)));
  EXPECT_LT(ctx.r3, 0);

  ctx = kit::fresh_context();
  get_count_native(mem.rdram(), &ctx);
  EXPECT_EQ(static_cast<std::uint64_t>(ctx.r2), count & 0xFFFFFFFFu);
  n64os::reset_clock_for_tests();
}

TEST(Natives, QueueNativesReadTheirArgumentsAndAnswerMinusOneWhenTheyCannotWait) {
  kit::GameMemory mem;
  n64os::reset_host_messages_for_tests();
  // Queues are touched only by game threads.
  std::thread([&mem] {
    n64os::mark_game_thread();
    std::uint8_t* rdram = mem.rdram();
    constexpr std::uint32_t kQueue = 0x80030000u, kArray = 0x80030080u, kOut = 0x80031000u;
    CpuContext ctx = kit::fresh_context();
    // With room for one message, a single send fills the queue, and the next send and jam must
    // both be refused.
    kit::call_guest(create_message_queue_native, rdram, ctx, {kQueue, kArray, 1});
    // Block mode 2 is not 1: the calls never wait.
    EXPECT_EQ(kit::call_guest(receive_message_native, rdram, ctx, {kQueue, kOut, 2}), -1);
    EXPECT_EQ(kit::call_guest(send_message_native, rdram, ctx, {kQueue, 0x1234, 0}), 0);
    EXPECT_EQ(kit::call_guest(send_message_native, rdram, ctx, {kQueue, 0x5678, 2}), -1);
    EXPECT_EQ(kit::call_guest(jam_message_native, rdram, ctx, {kQueue, 0x5678, 0}), -1);
    EXPECT_EQ(kit::call_guest(receive_message_native, rdram, ctx, {kQueue, kOut, 0}), 0);
    // The refused 0x5678 has neither replaced nor overtaken the first message.
    EXPECT_EQ(mem.u32(kOut), 0x1234u);
    EXPECT_EQ(kit::call_guest(jam_message_native, rdram, ctx, {kQueue, 0x9ABC, 0}), 0);
    // Cleared so that a store by the next receive would show; with output address 0 the message is
    // taken but written nowhere.
    mem.set_u32(kOut, 0);
    EXPECT_EQ(kit::call_guest(receive_message_native, rdram, ctx, {kQueue, 0, 0}), 0);  // discarded
    EXPECT_EQ(mem.u32(kOut), 0u);
  }).join();
  n64os::reset_host_messages_for_tests();
}

TEST(Natives, TheTableListsEachRoutineOnceInAddressOrder) {
  std::size_t n = 0;
  const n64os::NativeEntry* table = n64os::os_native_table(&n);
  ASSERT_EQ(n, 47u);
  std::set<runtime::GuestFunction*> natives;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      // Strictly less, so a repeated address fails as well as a misplaced one. The set then
      // catches one function listed under two addresses.
      EXPECT_LT(table[i - 1].address, table[i].address);
    }
    natives.insert(table[i].native);
  }
  EXPECT_EQ(natives.size(), n);
}

class NativeThreads : public scenario::Stage {};

// Gives the created thread a real entry, so that running it by mistake is reported as a test
// failure.
void never_runs(std::uint8_t*, CpuContext*) { ADD_FAILURE() << "a thread that was never started ran"; }

TEST_F(NativeThreads, CreateTakesStackPointerAndPriorityFromTheStack) {
  constexpr std::uint32_t kRecord = 0x80020000u;
  runtime::set_function_at(scenario::entry_address(7), never_runs);
  // The natives run on the boot thread and leave their answers in game memory, which the test's
  // thread reads once finish() has signalled.
  run_boot([](std::uint8_t* rdram) {
    CpuContext ctx = kit::fresh_context(0x80500000u);
    // Priority 0xFFFFFFFE is -2: the word is read as signed.
    kit::call_guest(create_thread_native, rdram, ctx,
                    {kRecord, 0xFFFFFFF9u, scenario::entry_address(7), 0, 0x80401000u, 0xFFFFFFFEu});
    // A marker that would show up in place of the priority if the native left v0 alone.
    ctx.r2 = 77;
    kit::call_guest(get_thread_priority_native, rdram, ctx, {kRecord});
    runtime::store_u32(rdram, 0x80010000u, static_cast<std::uint32_t>(ctx.r2));
    kit::call_guest(get_thread_id_native, rdram, ctx, {kRecord});
    // The upper half is stored separately, as a game word holds 32 bits: for id -7 it must be all
    // ones.
    runtime::store_u32(rdram, 0x80010004u, static_cast<std::uint32_t>(ctx.r2 >> 32));
    runtime::store_u32(rdram, 0x80010008u, static_cast<std::uint32_t>(ctx.r2));
    kit::call_guest(set_thread_priority_native, rdram, ctx, {kRecord, 40});
    finish();
  });
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(static_cast<std::int32_t>(mem.u32(0x80010000u)), -2);
  EXPECT_EQ(mem.u32(0x80010004u), 0xFFFFFFFFu);  // id -7 sign-extended
  EXPECT_EQ(static_cast<std::int32_t>(mem.u32(0x80010008u)), -7);
  // The record holds the given stack pointer less 16 bytes: 0x80401000 becomes 0x80400FF0.
  EXPECT_EQ(mem.u32(kRecord + n64os::thread_field::kStack), 0x80401000u - 16);
  // The later change to 40 has replaced the -2 from creation, although the thread was never
  // started.
  EXPECT_EQ(mem.u32(kRecord + n64os::thread_field::kPriority), 40u);
}

}  // namespace
