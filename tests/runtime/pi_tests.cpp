/*
 * Drives the cartridge transfers of the runtime against game memory and a guest message queue. The
 * fixture clears the shared host messages, game registry and PI state, sets up a queue of eight
 * messages and loads a ROM whose bytes follow from their offsets. A transfer has copied its bytes
 * by the time the call returns, but its completion waits as a host message. It reaches the queue
 * once `deliver` has run, so the tests count messages after that.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kit/game_memory.h"
#include "kit/guest.h"
#include "n64os/message_queue.h"
#include "n64os/threads.h"
#include "runtime/game_registry.h"
#include "runtime/pi.h"

namespace {
constexpr std::uint32_t kQueue = 0x80030000u, kArray = 0x80030040u;

// Delivers the pending host messages as the running game thread would.
void deliver(std::uint8_t* rdram) {
  // The mark goes to the thread that calls it, so a short-lived thread plays the game and the
  // test's own thread stays a host thread. The join makes sure the messages are in the queue
  // before the caller counts them.
  std::thread([rdram] {
    n64os::mark_game_thread();
    n64os::deliver_host_messages(rdram);
  }).join();
}

std::uint32_t messages_in_queue(const kit::GameMemory& mem) { return mem.u32(kQueue + n64os::mq_field::kCount); }

class Pi : public ::testing::Test {
 protected:
  kit::GameMemory mem;
  std::uint8_t* rdram = mem.rdram();
  void SetUp() override {
    n64os::reset_host_messages_for_tests();
    runtime::reset_game_registry_for_tests();
    runtime::reset_pi_for_tests();
    n64os::mq_init(rdram, kQueue, kArray, 8);
    std::vector<std::uint8_t> rom(0x2000);
    // Byte i is i * 7 + 1 modulo 256. As 7 is odd, 256 neighbouring bytes all differ, so a copy
    // from a slightly wrong offset shows.
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + 1);
    runtime::set_rom_image(rom);
  }
  void TearDown() override {
    runtime::reset_game_registry_for_tests();
    n64os::reset_host_messages_for_tests();
  }
};
}  // namespace

TEST_F(Pi, SevenBytesToAnOddAddressLandByteByByte) {
  mem.set_u32(0x80100000, 0xAAAAAAAA);
  mem.set_u32(0x80100004, 0xAAAAAAAA);
  mem.set_u32(0x80100008, 0xAAAAAAAA);
  // Physical 0x10001000 is ROM offset 0x1000, and the last argument 0 means a read into RAM. The
  // seven bytes fill 0x80100001 to 0x80100007; the 0xAA on either side must survive.
  runtime::do_dma(rdram, kQueue, 0x80100001, 0x10001000, 7, 0);
  EXPECT_EQ(mem.u8(0x80100000), 0xAA);
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(mem.u8(0x80100001 + i), std::uint8_t((0x1000 + i) * 7 + 1)) << i;
  EXPECT_EQ(mem.u8(0x80100008), 0xAA);
  deliver(rdram);
  EXPECT_EQ(messages_in_queue(mem), 1u);  // the PI completion, posted after the copy
}

TEST_F(Pi, OverLongTransfersAreClippedAndLoggedOnce) {
  testing::internal::CaptureStderr();
  // Past the ROM's end: the rest reads as zero.
  mem.set_u32(0x80200000, 0xFFFFFFFF);
  mem.set_u32(0x80200004, 0xFFFFFFFF);
  // Offset 0x1FFC leaves four bytes of the 0x2000 in the ROM; the other four of the eight
  // overwrite the 0xFF with zeros.
  runtime::do_dma(rdram, kQueue, 0x80200000, 0x10001FFC, 8, 0);
  EXPECT_EQ(mem.u8(0x80200003), std::uint8_t(0x1FFF * 7 + 1));
  EXPECT_EQ(mem.u32(0x80200004), 0u);
  // Past the end of game RAM: nothing beyond 0x9FFFFFFF is touched.
  runtime::do_dma(rdram, kQueue, 0x9FFFFFFC, 0x10000000, 0x100, 0);
  EXPECT_EQ(mem.u8(0x9FFFFFFC), 1);
  // The same transfer again, to show that a repeat adds no line to the log.
  runtime::do_dma(rdram, kQueue, 0x9FFFFFFC, 0x10000000, 0x100, 0);
  // A RAM address outside game RAM copies nothing (and does not fault).
  runtime::do_dma(rdram, kQueue, 0x00001000, 0x10000000, 0x10, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // one line per kind
  deliver(rdram);
  EXPECT_EQ(messages_in_queue(mem), 4u);  // the game still gets its completions
}

TEST_F(Pi, UnknownRegionWarnsAndPostsNothing) {
  testing::internal::CaptureStderr();
  runtime::do_dma(rdram, kQueue, 0x80100000, 0x05000000, 4, 0);
  runtime::do_dma(rdram, kQueue, 0x80100000, 0x05000000, 4, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[WARN] PI DMA read from unknown region, phys address 0x05000000\n"), std::string::npos);
  EXPECT_NE(err.find("[WARN] PI DMA write to unknown region, phys address 0x05000000\n"), std::string::npos);
  deliver(rdram);
  // Unlike a clipped transfer, one with an unknown device address gives the game no completion in
  // either direction.
  EXPECT_EQ(messages_in_queue(mem), 0u);
}

TEST_F(Pi, RomWritesThrow) {
  EXPECT_THROW(runtime::do_dma(rdram, kQueue, 0x80100000, 0x10000000, 4, 1), std::runtime_error);
}

TEST_F(Pi, SaveRegionWithTheWrongSaveTypeIsFatal) {
  // In this style the child process runs the test afresh from its start instead of going on from a
  // fork, which suits a program that has already started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  runtime::set_save_type(4);
  EXPECT_EXIT(runtime::do_dma(rdram, kQueue, 0x80100000, 0x08000000, 4, 1), testing::ExitedWithCode(1),
              "Attempted to use SRAM saving with other save type\nExiting with exit status '1'. Function do_dma, at file pi:");
  runtime::set_save_type(0);
}

TEST_F(Pi, StartDmaNativeReadsItsStackArgumentsAndForcesTheRomRegion) {
  runtime::CpuContext ctx = kit::fresh_context();
  // a2 direction, a3 device address (top bits dropped), then RAM, count, queue.
  kit::call_guest(pi_start_dma_native, rdram, ctx, {0, 0, 0, 0xB0001000u, 0x80100000u, 4, kQueue});
  // 0xB0001000 becomes 0x10001000, so the first byte is the one at ROM offset 0x1000: 0x7001 cut
  // to 0x01.
  EXPECT_EQ(mem.u8(0x80100000), std::uint8_t(0x1000 * 7 + 1));
  EXPECT_EQ(ctx.r2, 0);
  ctx.r2 = 5;
  kit::call_guest(cart_rom_handle_native, rdram, ctx);
  // The handle is a game pointer, so it comes back sign-extended to 64 bits. Its word at 0xC is
  // the uncached address of the ROM at physical 0x10000000.
  EXPECT_EQ(static_cast<std::uint64_t>(ctx.r2), 0xFFFFFFFF80800000ull);
  EXPECT_EQ(mem.u32(0x80800000 + 0xC), 0xB0000000u);
}
