// Controller natives: status records, pad records and the octagonal stick
// range, written into game memory as the game's OS would.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/game_memory.h"
#include "kit/guest.h"
#include "runtime/controllers.h"

namespace {

using runtime::CpuContext;

// Addresses in game memory for the natives' output. A status record takes four bytes per port and
// a pad record six, so four of either fit before the next address.
constexpr std::uint32_t kStatus = 0x80100000u;
constexpr std::uint32_t kPattern = 0x80100020u;
constexpr std::uint32_t kPads = 0x80100040u;
constexpr std::uint32_t kHandle = 0x80100100u;

// Per-port answers the fakes give.
struct FakeInput {
  // Zero means nothing is plugged in. Otherwise the low half gives the kind of device and the high
  // half its accessory: 0x100000001 is a controller with a Rumble Pak.
  std::uint64_t info[4] = {};
  bool answers[4] = {};
  std::uint16_t buttons[4] = {};
  float x[4] = {}, y[4] = {};
  int polls = 0;
  int rumble_calls = 0;
  // No port has this number, so a rumble call that never came can't pass for one on port 0.
  std::uint32_t rumble_port = 99;
  bool rumble_on = false;
};
// Shared by the fake callbacks, which capture nothing and reach it as a global. SetUp replaces it,
// so answers and counts don't carry over to the next test.
FakeInput fake;

runtime::InputCallbacks fake_callbacks() {
  runtime::InputCallbacks cb;
  cb.poll = [] { ++fake.polls; };
  cb.read_pad = [](std::uint32_t p, std::uint16_t* b, float* x, float* y) {
    if (!fake.answers[p]) return false;
    *b = fake.buttons[p];
    *x = fake.x[p];
    *y = fake.y[p];
    return true;
  };
  cb.rumble = [](std::uint32_t p, bool on) {
    ++fake.rumble_calls;
    fake.rumble_port = p;
    fake.rumble_on = on;
  };
  cb.device_info = [](std::uint32_t p) { return fake.info[p]; };
  return cb;
}

class Controllers : public ::testing::Test {
 protected:
  kit::GameMemory mem;
  std::uint8_t* rdram = mem.rdram();
  CpuContext ctx = kit::fresh_context();
  void SetUp() override {
    fake = FakeInput{};
    runtime::reset_controllers_for_tests();
    // The fill reaches from the status records past the handle. A byte that still reads A5 was
    // left alone, which a zero fill couldn't tell from a written zero.
    for (std::uint32_t i = 0; i < 0x200; i += 4) mem.set_u32(kStatus + i, 0xA5A5A5A5u);
  }
  void TearDown() override { runtime::reset_controllers_for_tests(); }
};

TEST_F(Controllers, WithoutCallbacksEveryPortAnswersErrorEightAndKeepsTypeAndStatus) {
  EXPECT_EQ(kit::call_guest(controller_init_native, rdram, ctx, {0x80200000u, kPattern, kStatus}), 0);
  EXPECT_EQ(mem.u8(kPattern), 0);
  for (std::uint32_t p = 0; p < 4; ++p) {
    EXPECT_EQ(mem.u16(kStatus + 4 * p), 0xA5A5u);
    EXPECT_EQ(mem.u8(kStatus + 4 * p + 2), 0xA5u);
    EXPECT_EQ(mem.u8(kStatus + 4 * p + 3), 8u);
  }
}

TEST_F(Controllers, StatusRecordsFollowTheDeviceInfo) {
  runtime::set_input_callbacks(fake_callbacks());
  struct Row {
    std::uint64_t info;
    std::uint16_t type;
    std::uint8_t status, error;
  };
  // For the empty port the expected type and status are the fill, because just the error byte is
  // written there.
  const Row rows[4] = {
      {0x100000001ull, 5, 1, 0},  // controller with a Rumble Pak
      {0, 0xA5A5, 0xA5, 8},       // nothing plugged in
      {2, 0, 0, 0},               // a device of another kind
      {1, 5, 0, 0},               // controller, no accessory
  };
  for (int p = 0; p < 4; ++p) fake.info[p] = rows[p].info;
  kit::call_guest(controller_init_native, rdram, ctx, {0, kPattern, kStatus});
  // One bit per port, with port 0 lowest. Ports 0, 2 and 3 have something plugged in, and the
  // unfamiliar device in port 2 counts too.
  EXPECT_EQ(mem.u8(kPattern), 0b1101);
  for (std::uint32_t p = 0; p < 4; ++p) {
    EXPECT_EQ(mem.u16(kStatus + 4 * p), rows[p].type) << p;
    EXPECT_EQ(mem.u8(kStatus + 4 * p + 2), rows[p].status) << p;
    EXPECT_EQ(mem.u8(kStatus + 4 * p + 3), rows[p].error) << p;
  }
  // A later query sees a pad pulled out of port 0.
  fake.info[0] = 0;
  kit::call_guest(controller_get_query_native, rdram, ctx, {kStatus});
  EXPECT_EQ(mem.u8(kStatus + 3), 8u);
}

TEST_F(Controllers, BeforeInitialisationQueryAndReadWriteNothing) {
  runtime::set_input_callbacks(fake_callbacks());
  fake.info[0] = 1;
  fake.answers[0] = true;
  fake.buttons[0] = 0x8000;
  kit::call_guest(controller_get_query_native, rdram, ctx, {kStatus});
  kit::call_guest(controller_get_read_native, rdram, ctx, {kPads});
  // These 0x60 bytes span the status records, the pattern and the four pad records.
  for (std::uint32_t i = 0; i < 0x60; i += 4) EXPECT_EQ(mem.u32(kStatus + i), 0xA5A5A5A5u) << i;
}

TEST_F(Controllers, ReadingOnlyPortZeroChangesItsFiveBytes) {
  runtime::set_input_callbacks(fake_callbacks());
  fake.info[0] = 1;
  fake.answers[0] = true;
  fake.buttons[0] = 0x9030;
  fake.x[0] = 1.0f;
  // Reads write nothing until this call has been made.
  kit::call_guest(controller_init_native, rdram, ctx, {0, kPattern, kStatus});
  std::uint32_t before = mem.u8(kPads + 5);
  EXPECT_EQ(kit::call_guest(controller_start_read_native, rdram, ctx, {0}), 0);
  // Starting a read polls the input once. The later read asks the pads for their values itself and
  // also works without a start, as the next test shows.
  EXPECT_EQ(fake.polls, 1);
  kit::call_guest(controller_get_read_native, rdram, ctx, {kPads});
  EXPECT_EQ(mem.u16(kPads), 0x9030u);
  EXPECT_EQ(static_cast<std::int8_t>(mem.u8(kPads + 2)), 82);
  EXPECT_EQ(mem.u8(kPads + 3), 0u);
  EXPECT_EQ(mem.u8(kPads + 4), 0u);
  // A pad record holds two bytes of buttons, one each for stick x and y, one for the error and a
  // sixth that has to stay as it was.
  EXPECT_EQ(mem.u8(kPads + 5), before);
}

TEST_F(Controllers, AnUnpluggedPadReadsAsNoButtonsAndErrorEight) {
  runtime::set_input_callbacks(fake_callbacks());
  fake.info[1] = 1;
  fake.answers[1] = true;
  fake.buttons[1] = 0x1000;
  fake.y[1] = 1.0f;
  kit::call_guest(controller_init_native, rdram, ctx, {0, kPattern, kStatus});
  kit::call_guest(controller_get_read_native, rdram, ctx, {kPads});
  // Proves that port 1's button arrived while the pad was in; otherwise the zeros below could come
  // from a read that never worked.
  ASSERT_EQ(mem.u16(kPads + 6), 0x1000u);
  fake.answers[1] = false;
  kit::call_guest(controller_get_read_native, rdram, ctx, {kPads});
  EXPECT_EQ(mem.u16(kPads + 6), 0u);
  EXPECT_EQ(mem.u8(kPads + 8), 0u);
  EXPECT_EQ(mem.u8(kPads + 9), 0u);
  EXPECT_EQ(mem.u8(kPads + 10), 8u);
}

TEST(StickMapping, TheUnitCircleMapsOntoTheOctagon) {
  struct Case {
    float x, y;
    int sx, sy;
  };
  // Along an axis the range is 82, so 0.5 gives 41 and 0.2 gives 16. It widens towards the
  // diagonal: 0.3, 0.4 becomes 27, 36, which is 90 per unit. Input outside the circle ends on its
  // edge, so 1, 1 gives the same 69, 69 as 0.7071, 0.7071.
  const Case cases[] = {
      {1, 0, 82, 0},           {0, 1, 0, 82},     {-1, 0, -82, 0},      {0.7071f, 0.7071f, 69, 69},
      {1, 1, 69, 69},          {-1, -1, -69, -69}, {0.5f, 0, 41, 0},     {0.2f, 0, 16, 0},
      {0.3f, 0.4f, 27, 36},    {-0.6f, 0.8f, -54, 72}, {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::int8_t sx = 0, sy = 0;
    runtime::map_stick(c.x, c.y, &sx, &sy);
    EXPECT_EQ(sx, c.sx) << c.x << "," << c.y;
    EXPECT_EQ(sy, c.sy) << c.x << "," << c.y;
  }
}

TEST_F(Controllers, RumblePakInitialisationAnswersByDeviceAndAccessory) {
  struct Case {
    bool callbacks;
    std::uint64_t info;
    std::int32_t result;
    std::uint32_t status;
  };
  // A missing device, a missing accessory and an accessory of another kind each have their own
  // result. The working Rumble Pak has to stay last, because the checks after the loop go on using
  // its handle and callbacks.
  const Case cases[] = {
      {false, 0x100000001ull, 4, 0}, {true, 0, 4, 0},  {true, 1, 1, 0},
      {true, 0x200000001ull, 11, 0}, {true, 0x100000001ull, 0, 8},
  };
  for (const auto& c : cases) {
    runtime::reset_controllers_for_tests();
    if (c.callbacks) runtime::set_input_callbacks(fake_callbacks());
    fake.info[2] = c.info;
    // All ones beforehand, so a zero status after a failed initialisation was really written.
    mem.set_u32(kHandle, 0xFFFFFFFFu);
    EXPECT_EQ(runtime::rumble_pak_init(rdram, 0x80300000u, kHandle, 2), c.result) << std::hex << c.info;
    EXPECT_EQ(mem.u32(kHandle), c.status);
    // The second argument and the port are stored in the handle even when the initialisation
    // fails.
    EXPECT_EQ(mem.u32(kHandle + 4), 0x80300000u);
    EXPECT_EQ(mem.u32(kHandle + 8), 2u);
    EXPECT_EQ(mem.u8(kHandle + 0x65), 0xFFu);
  }
  // The last handle is a ready Rumble Pak on port 2.
  EXPECT_EQ(kit::call_guest(rumble_start_native, rdram, ctx, {kHandle}), 0);
  EXPECT_EQ(fake.rumble_port, 2u);
  EXPECT_TRUE(fake.rumble_on);
  EXPECT_EQ(kit::call_guest(rumble_stop_native, rdram, ctx, {kHandle}), 0);
  EXPECT_FALSE(fake.rumble_on);
  // Without its ready status the handle is refused with 5 before the callback is reached, so the
  // count stays at the start and stop above.
  mem.set_u32(kHandle, 0);
  EXPECT_EQ(kit::call_guest(rumble_start_native, rdram, ctx, {kHandle}), 5);
  EXPECT_EQ(fake.rumble_calls, 2);
}

}  // namespace
