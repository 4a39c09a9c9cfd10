/*
 * Checks how retraces drive the emulated video output: when a framebuffer swap shows, what the
 * latched registers hold, and which frames and messages go out. The fixture writes a video mode
 * into guest memory and marks the game as started. The tests then step retraces by hand with
 * vi_retrace_step, or with deterministic_retrace on a fake clock. Results come back through the
 * latched registers, the queued frames, which are emptied by taking them, and the guest's message
 * queues. Tests that count screen updates first step once and throw away what is waiting, so they
 * begin with an empty queue.
 */
#include "kit/fake_clock.h"
#include "n64os/gfx.h"
#include "n64os/vi.h"
#include "runtime/run_state.h"
#include "scenario.h"

using scenario::drain_queue;
using scenario::make_queue;
using scenario::queue_record;

namespace {
constexpr std::uint32_t kMode = 0x80040000u;

class Vi : public scenario::Stage {
 protected:
  // The start state must be 1 here: with 0 a retrace hands out blank frames and sends no VI
  // messages, as BeforeTheGameStartsIdleFramesAlternate shows.
  void SetUp() override {
    Stage::SetUp();
    runtime::start_state().store(1);
    // A 320-wide 16-bit mode whose field 0 has an origin of its own.
    const std::uint32_t words[] = {0x02000000, 0x311E, 320, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200, 0,
                                   0x280, 0x400, 0x002501FF, 0x000E0204, 2};
    // Word 1 is the control word, word 2 the width, and word 10, at offset 0x28, the origin offset
    // of field 0: 0x280, or 640 bytes.
    mem.write_words(kMode, words);
    n64os::store_vi_mode(rdram, kMode);
  }
  // The start state outlives the fixture, so it goes back to 0 for whatever test runs next.
  void TearDown() override {
    runtime::start_state().store(0);
    Stage::TearDown();
  }
};
}  // namespace

TEST_F(Vi, ASwapIsLatchedAtTheNextRetraceAndPresentedOneLater) {
  n64os::vi_retrace_step();
  (void)n64os::take_queued_frames_for_tests();
  n64os::queue_framebuffer_swap(0x80100000);
  n64os::queue_framebuffer_swap(0x80200000);  // of two swaps only the last counts
  EXPECT_EQ(n64os::displayed_framebuffer(), 0u);
  // This step queues a screen update with the old registers and latches the swap after that, so
  // the new address reaches an update one step later.
  n64os::vi_retrace_step();
  EXPECT_EQ(n64os::displayed_framebuffer(), 0x80200000u);
  n64os::vi_retrace_step();
  auto frames = n64os::take_queued_frames_for_tests();
  ASSERT_EQ(frames.screen_updates.size(), 2u);
  EXPECT_EQ(frames.screen_updates[0][n64os::kViOrigin], 0x280u);  // queued before the latch
  EXPECT_EQ(frames.screen_updates[1][n64os::kViOrigin], 0x00200000u + 0x280u);
}

TEST_F(Vi, AGraphicsThreadBehindTheRetracesFindsAtMostTheBoundOfScreenUpdates) {
  n64os::vi_retrace_step();
  (void)n64os::take_queued_frames_for_tests();
  // Nobody takes the frames during these 300 steps, so the queue fills up to its bound and must
  // not grow past it.
  for (int i = 0; i < 300; ++i) n64os::vi_retrace_step();
  n64os::queue_framebuffer_swap(0x80200000);
  // The swap is latched although no update can be added to the full queue; the single update
  // checked at the end carries its origin.
  n64os::vi_retrace_step();
  auto frames = n64os::take_queued_frames_for_tests();
  EXPECT_EQ(frames.screen_updates.size(), static_cast<std::size_t>(n64os::kScreenUpdatesWaiting));
  // Once it caught up, the next retrace queues the latest picture again.
  n64os::vi_retrace_step();
  frames = n64os::take_queued_frames_for_tests();
  ASSERT_EQ(frames.screen_updates.size(), 1u);
  EXPECT_EQ(frames.screen_updates[0][n64os::kViOrigin], 0x00200000u + 0x280u);
}

TEST_F(Vi, LatchedRegisters) {
  n64os::queue_framebuffer_swap(0x80100000);
  n64os::latch_vi_registers();
  n64os::ViRegisters r = n64os::latched_vi_registers();
  EXPECT_EQ(r[n64os::kViStatus], 0x311Eu);
  // The framebuffer's physical address 0x00100000 plus the 0x280 of field 0.
  EXPECT_EQ(r[n64os::kViOrigin], 0x00100280u);
  EXPECT_EQ(r[n64os::kViWidth], 320u);
  EXPECT_EQ(r[n64os::kViHStart], 0x006C02ECu);
  EXPECT_EQ(r[n64os::kViVStart], 0x002501FFu);
  EXPECT_EQ(r[n64os::kViYScale], 0x400u);
  EXPECT_EQ(r[n64os::kViIntr], 2u);
  EXPECT_EQ(r[n64os::kViCurrent], 0u);

  // The black flag blanks h_start and nothing else.
  n64os::set_vi_black(1);
  n64os::latch_vi_registers();
  n64os::ViRegisters b = n64os::latched_vi_registers();
  EXPECT_EQ(b[n64os::kViHStart], 0u);
  // With h_start put back, comparing the whole arrays proves that the other registers did not
  // change.
  b[n64os::kViHStart] = r[n64os::kViHStart];
  EXPECT_EQ(b, r);
  n64os::set_vi_black(0);

  // Without a field origin, 16-bit pixels skip one line of 320 x 2 bytes.
  mem.set_u32(kMode + 0x28, 0);
  n64os::store_vi_mode(rdram, kMode);
  n64os::latch_vi_registers();
  EXPECT_EQ(n64os::latched_vi_registers()[n64os::kViOrigin], 0x00100000u + 640u);
}

TEST_F(Vi, FeatureBitsEditTheControlWord) {
  struct Case {
    std::uint32_t features, control;
  } cases[] = {
      {0x01, 0x311E | 0x08}, {0x02, 0x311E & ~0x08u}, {0x04, 0x311E | 0x04}, {0x08, 0x311E & ~0x04u},
      {0x10, 0x311E | 0x10}, {0x20, 0x311E & ~0x10u}, {0x40, (0x311E | 0x10000) & ~0x300u},
      // Off again: the mode's anti-alias bits come back.
      {0x40 | 0x80, 0x311E},
  };
  for (const Case& c : cases) {
    // Storing the mode again starts each case from 0x311E, so the edits of one case do not leak
    // into the next.
    n64os::store_vi_mode(rdram, kMode);
    n64os::set_vi_features(c.features);
    n64os::latch_vi_registers();
    // 0x311E already has bits 0x04, 0x08 and 0x10 set, so the cases that switch them on expect the
    // word unchanged. Case 0x40 gives 0x1301E: bit 0x10000 added, the bits of 0x300 cleared.
    EXPECT_EQ(n64os::latched_vi_registers()[n64os::kViStatus], c.control) << std::hex << c.features;
  }
}

TEST_F(Vi, IntervalTwoSendsEveryOtherRetraceAndEventSixEveryRetrace) {
  make_queue(rdram, 0, 32);
  make_queue(rdram, 1, 32);
  n64os::set_vi_event(queue_record(0), 0x1234, 2);
  n64os::set_event_message(6, queue_record(1), 6);
  n64os::set_event_message(7, queue_record(1), 77);  // not an event with a message
  std::vector<std::size_t> vi_after;
  for (int i = 0; i < 6; ++i) {
    n64os::vi_retrace_step();
    scenario::deliver_now(rdram);
    vi_after.push_back(runtime::load_u32(rdram, queue_record(0) + n64os::mq_field::kCount));
  }
  // With an interval of 2 the message goes out at retraces 1, 3 and 5, so the count rises at every
  // other step.
  EXPECT_EQ(vi_after, (std::vector<std::size_t>{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(drain_queue(rdram, queue_record(1)), std::vector<std::uint32_t>(6, 6));
}

TEST_F(Vi, BeforeTheGameStartsIdleFramesAlternate) {
  runtime::start_state().store(0);
  make_queue(rdram, 0, 8);
  n64os::set_vi_event(queue_record(0), 1, 1);
  std::vector<std::uint32_t> taken;
  // The two idle framebuffers lie 0x25800 bytes apart, which is 320 x 240 pixels of 2 bytes.
  // Taking after each step yields one frame per retrace.
  for (int i = 0; i < 3; ++i) {
    n64os::vi_retrace_step();
    for (std::uint32_t framebuffer : n64os::take_queued_frames_for_tests().blank_frames) taken.push_back(framebuffer);
  }
  EXPECT_EQ(taken, (std::vector<std::uint32_t>{0x80700000u, 0x80725800u, 0x80700000u}));
  EXPECT_TRUE(drain_queue(rdram, queue_record(0)).empty());  // no VI messages yet
  // A graphics thread slower than the retraces finds one blank frame
  // waiting, not one per retrace that passed.
  for (int i = 0; i < 5; ++i) n64os::vi_retrace_step();
  EXPECT_EQ(n64os::take_queued_frames_for_tests().blank_frames.size(), 1u);
}

TEST_F(Vi, DeterministicRetracesArePacedAndRebaseAfterAStall) {
  kit::FakeClock clock;
  n64os::set_deterministic_time(true);
  make_queue(rdram, 0, 32);
  n64os::set_vi_event(queue_record(0), 9, 2);
  std::vector<std::int64_t> at;
  for (int i = 0; i < 3; ++i) {
    n64os::deterministic_retrace();
    at.push_back(clock.now_ns());
  }
  // Targets at whole microseconds of n / 60 s from the first retrace.
  EXPECT_EQ(at[1] - at[0], 16667000);
  // Rounded up to whole microseconds, 1/60 s is 16667 and 2/60 s is 33334, so the second gap is
  // 16667 as well.
  EXPECT_EQ(at[2] - at[1], 16667000);
  clock.advance(500'000'000);  // a stall far past the next target
  std::int64_t recovered = clock.now_ns();
  n64os::deterministic_retrace();
  EXPECT_EQ(clock.now_ns(), recovered) << "no catching up";
  // The pace now counts from the late retrace, so the next one comes a full period after it.
  n64os::deterministic_retrace();
  EXPECT_GE(clock.now_ns() - recovered, 16666000);
  EXPECT_LE(clock.now_ns() - recovered, 16667000);
  EXPECT_EQ(n64os::retrace_count(), 5u);
  n64os::set_deterministic_time(false);  // lets the drain below deliver
  EXPECT_EQ(drain_queue(rdram, queue_record(0)).size(), 3u);  // retraces 1, 3, 5
}

// Addresses from 0x80000000 to 0xBFFFFFFF lose their top three bits; 0xC0000000, the first one
// past that range, and low addresses come back unchanged.
TEST(ViAddress, KsegToPhysical) {
  EXPECT_EQ(n64os::kseg_to_physical(0x80123456u), 0x00123456u);
  EXPECT_EQ(n64os::kseg_to_physical(0xA0123456u), 0x00123456u);
  EXPECT_EQ(n64os::kseg_to_physical(0xBFFFFFFFu), 0x1FFFFFFFu);
  EXPECT_EQ(n64os::kseg_to_physical(0xC0000000u), 0xC0000000u);
  EXPECT_EQ(n64os::kseg_to_physical(0x00400000u), 0x00400000u);
}
