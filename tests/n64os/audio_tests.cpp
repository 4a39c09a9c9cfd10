/*
 * Checks the audio queue's arithmetic and what reaches the output callbacks. The callbacks are
 * plain functions that report through the globals below, which SetUp clears, except g_frames,
 * which a test sets before it is read. Under deterministic time the backlog comes from a virtual
 * byte count that queueing raises and draining lowers, instead of from the callback.
 */
#include <gtest/gtest.h>

#include "kit/game_memory.h"
#include "n64os/audio.h"
#include "n64os/vi.h"

namespace {
std::uint32_t g_frames = 0;
std::uint32_t g_rate = 0;
std::vector<std::int16_t> g_samples;
std::uint32_t queued_frames() { return g_frames; }
void set_rate(std::uint32_t hz) { g_rate = hz; }
// Copies the samples and replaces the previous ones, so only the latest buffer is held.
void queue_samples(const std::int16_t* s, std::size_t n) { g_samples.assign(s, s + n); }

class Audio : public ::testing::Test {
 protected:
  void SetUp() override {
    n64os::reset_audio_for_tests();
    n64os::reset_vi_for_tests();
    g_samples.clear();
    g_rate = 0;
  }
  void TearDown() override {
    // Switched off here so that a failed test does not leave it on for the next one.
    n64os::set_deterministic_time(false);
    n64os::reset_audio_for_tests();
  }
};
}  // namespace

TEST_F(Audio, BacklogBeyondOneRetrace) {
  struct Case {
    bool callback;
    // One retrace is the rate divided by 60. In the last row 200 frames are 800 bytes, 44100 / 60
    // is 735, and 65 remain. Without the callback the count starts from 100.
    std::uint32_t frames, rate, backlog;
  } cases[] = {
      {true, 1000, 48000, 3200},  // 4000 bytes queued, 800 for one retrace
      {true, 100, 48000, 0},
      {false, 0, 48000, 0},  // 100 - 800 is below 0
      {false, 0, 3000, 50},  // 100 - 50
      {true, 200, 44100, 65},
  };
  for (const Case& c : cases) {
    n64os::set_audio_callbacks({nullptr, c.callback ? queued_frames : nullptr, set_rate});
    g_frames = c.frames;
    n64os::set_audio_frequency(c.rate);
    EXPECT_EQ(g_rate, c.rate);
    EXPECT_EQ(n64os::audio_backlog_bytes(), c.backlog) << c.frames << " " << c.rate;
  }
}

TEST_F(Audio, BuffersReachTheOutputAsTheyLieInGameMemory) {
  kit::GameMemory mem;
  n64os::set_audio_callbacks({queue_samples, nullptr, nullptr});
  mem.set_u32(0x80300000, 0x11112222);
  mem.set_u32(0x80300004, 0x33334444);
  // Eight bytes make four 16-bit samples.
  n64os::queue_audio_samples(mem.rdram(), 0x80300000, 8);
  ASSERT_EQ(g_samples.size(), 4u);
  // Host-order words: the first host halfword is the low half of the word.
  EXPECT_EQ(static_cast<std::uint16_t>(g_samples[0]), 0x2222);
  EXPECT_EQ(static_cast<std::uint16_t>(g_samples[1]), 0x1111);
  g_samples.clear();
  n64os::queue_audio_samples(mem.rdram(), 0x80300000, 1);  // too short to pass on
  EXPECT_TRUE(g_samples.empty());
}

TEST_F(Audio, VirtualQueueUnderDeterministicTime) {
  kit::GameMemory mem;
  n64os::init_audio();
  n64os::set_deterministic_time(true);
  n64os::queue_audio_samples(mem.rdram(), 0x80300000, 1);  // counted though not passed on
  n64os::queue_audio_samples(mem.rdram(), 0x80300000, 999);
  EXPECT_EQ(n64os::audio_backlog_bytes(), 1000u);
  // Draining stops at zero: 1000 bytes are fewer than the 3200 taken.
  n64os::drain_virtual_audio();  // 3200 bytes per retrace at 48000 Hz
  EXPECT_EQ(n64os::audio_backlog_bytes(), 0u);
  n64os::queue_audio_samples(mem.rdram(), 0x80300000, 8000);
  n64os::drain_virtual_audio();
  // 8000 - 3200 = 4800. The count then outlasts switching deterministic time off and on again.
  EXPECT_EQ(n64os::audio_backlog_bytes(), 4800u);
  n64os::set_deterministic_time(false);
  n64os::queue_audio_samples(mem.rdram(), 0x80300000, 8000);  // not counted now
  n64os::set_deterministic_time(true);
  EXPECT_EQ(n64os::audio_backlog_bytes(), 4800u);
}
