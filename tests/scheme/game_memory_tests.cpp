/*
 * Checks how N64 memory is laid out in the host's buffer and how native calls read arguments and
 * hand back results. The memory tests write through kit::GameMemory or the runtime's helpers, then
 * look at the raw host bytes or read the value back at another width, so a wrong address rule
 * shows up as a wrong value. The last two tests leave the layout and check the registers and stack
 * slots that hold results and arguments.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kit/game_memory.h"
#include "kit/guest.h"

namespace {
std::uint32_t host_word(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

TEST(GameMemory, ByteHalfwordAndWordRulesOfTheScheme) {
  kit::GameMemory mem;
  std::uint8_t* rdram = mem.rdram();

  mem.set_u8(0x80000000, 0xAB);  // byte at the base lands on host byte 3
  EXPECT_EQ(rdram[3], 0xAB);
  mem.set_u16(0x80000002, 0x1234);  // halfword at +2 is the host halfword at +0
  std::uint16_t h;
  std::memcpy(&h, rdram, 2);
  EXPECT_EQ(h, 0x1234);
  mem.set_u32(0x80000004, 0xDEADBEEF);  // words are plain host words
  EXPECT_EQ(host_word(rdram + 4), 0xDEADBEEFu);

  // Byte views of a word read in big-endian order, as on the N64.
  mem.set_u32(0x80000010, 0x11223344);
  // The word lies in host memory as 44 33 22 11, so the byte at +0 comes from host byte 3 (0x11)
  // and the byte at +3 from host byte 0 (0x44).
  EXPECT_EQ(mem.u8(0x80000010), 0x11);
  EXPECT_EQ(mem.u8(0x80000013), 0x44);
  EXPECT_EQ(mem.u16(0x80000010), 0x1122);
  EXPECT_EQ(mem.u16(0x80000012), 0x3344);
}

TEST(GameMemory, DoublewordIsHighWordThenLowWord) {
  kit::GameMemory mem;
  double d = 1.0e300;
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  // A plain eight-byte host copy would put the low word first, so the store has to write the two
  // halves as separate words.
  runtime::store_u64(mem.rdram(), 0x80100000, bits);
  EXPECT_EQ(mem.u32(0x80100000), std::uint32_t(bits >> 32));
  EXPECT_EQ(mem.u32(0x80100004), std::uint32_t(bits));
  EXPECT_EQ(runtime::load_f64(mem.rdram(), 0x80100000), d);
}

TEST(GameMemory, UserSegmentSitsInTheUpperHalf) {
  kit::GameMemory mem;
  // The host offset is the address minus 0x80000000, wrapped to 32 bits: 0x00400000 gives
  // 0x80400000, and 0x9FFFFFFC gives 0x1FFFFFFC.
  EXPECT_EQ(runtime::host_address(mem.rdram(), 0x00400000), mem.rdram() + 0x80400000ull);
  EXPECT_EQ(runtime::host_address(mem.rdram(), 0x9FFFFFFC), mem.rdram() + 0x1FFFFFFCull);
  ASSERT_TRUE(mem.open_user_range(0x00400000, 0x100));
  mem.set_u32(0x00400000, 7);
  EXPECT_EQ(mem.u32(0x00400000), 7u);
}

TEST(GameMemory, BytesCopyUnderTheByteRule) {
  kit::GameMemory mem;
  const std::uint8_t rom[] = {0x80, 0x37, 0x12, 0x40, 0x01};
  // Five bytes, so the last one falls into a second word and the copy can't work in whole words
  // only.
  mem.write_bytes(0x80000400, rom);
  EXPECT_EQ(mem.u32(0x80000400), 0x80371240u);
  EXPECT_EQ(mem.u8(0x80000404), 0x01);
  std::uint8_t back[5];
  runtime::copy_from_rdram(back, mem.rdram(), 0x80000400, 5);
  EXPECT_EQ(0, std::memcmp(back, rom, 5));
}

TEST(GameMemoryDeathTest, WritesOutsideTheReadWriteWindowFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kit::GameMemory mem;
  // 0xA0000000 is the first game address past the 512 MiB window; user
  // segment addresses stay closed until the game integration opens them.
  EXPECT_DEATH(mem.set_u32(0xA0000000, 1), "");
  EXPECT_DEATH(mem.set_u32(0x00001000, 1), "");
}

TEST(NativeResults, WideningAndSplittingOfResults) {
  runtime::CpuContext ctx = kit::fresh_context();
  runtime::return_u32(&ctx, 0xFFFFFFFFu);
  EXPECT_EQ(std::uint64_t(ctx.r2), 0x00000000FFFFFFFFull);
  runtime::return_s32(&ctx, -1);
  EXPECT_EQ(std::uint64_t(ctx.r2), 0xFFFFFFFFFFFFFFFFull);
  // The high word, 1, goes to r2; the low word, 0x80000000, goes to r3 and is sign-extended there.
  runtime::return_u64(&ctx, 0x0000000180000000ull);
  EXPECT_EQ(ctx.r2, 1);
  EXPECT_EQ(std::uint64_t(ctx.r3), 0xFFFFFFFF80000000ull);
}

TEST(NativeArguments, FifthArgumentComesFromTheStack) {
  kit::GameMemory mem;
  runtime::CpuContext ctx = kit::fresh_context(0x80200000);
  // Four arguments go in registers and the rest on the stack from sp + 0x10, so the sixth is at
  // 0x80200014.
  kit::set_arguments(mem.rdram(), ctx, {1, 2, 3, 0x80000000u, 5, 6});
  EXPECT_EQ(ctx.r7, std::int64_t(std::int32_t(0x80000000u)));  // held sign-extended
  EXPECT_EQ(runtime::argument_u32(mem.rdram(), &ctx, 3), 0x80000000u);
  EXPECT_EQ(runtime::argument_u32(mem.rdram(), &ctx, 4), 5u);
  EXPECT_EQ(mem.u32(0x80200014), 6u);
}
