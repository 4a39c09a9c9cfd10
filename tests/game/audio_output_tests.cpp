#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "audio_files.h"
#include "kit/counting_new.h"
#include "kit/fake_clock.h"
#include "kit/game_memory.h"
#include "kit/temp_folder.h"
#include "n64os/audio.h"
#include "n64os/vi.h"
#include "platform/time.h"
#include "runtime/config/config.h"
#include "ui/config/tabs.h"
#include "zvk/game/audio_output.h"
#include "zvk/game/music.h"

namespace {
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kRetraceBytes = 5880;  // 735 frames of 8 bytes
constexpr std::uint32_t kMsBytes = 352;
constexpr std::size_t kTailFrames = 352;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::uint32_t kLow = 0, kEnough = 0x80000000u;

// The device as the output sees it: the queued bytes are whatever the test
// says, and every float queued is kept.
class DeviceModel final : public zvk::audio::Device {
 public:
  bool fail = false;
  int opens = 0, closes = 0, clears = 0;
  std::uint32_t opened_rate = 0;
  std::uint32_t queued = 0;
  std::vector<float> played;
  std::vector<std::size_t> chunks;  // floats per queue call

  std::uint32_t open(std::uint32_t rate) override {
    ++opens;
    opened_rate = rate;
    return fail ? 0 : 7;
  }
  const char* error() override { return "no sound card"; }
  void close(std::uint32_t) override { ++closes; }
  std::uint32_t queued_bytes(std::uint32_t) override { return queued; }
  void queue(std::uint32_t, const float* samples, std::uint32_t bytes) override {
    played.insert(played.end(), samples, samples + bytes / 4);
    chunks.push_back(bytes / 4);
    queued += bytes;
  }
  void clear(std::uint32_t) override {
    ++clears;
    queued = 0;
  }
};

// Samples in game-memory order: the right sample of each pair comes first.
std::vector<std::int16_t> buffer(std::size_t frames, std::int16_t left, std::int16_t right) {
  std::vector<std::int16_t> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    s[2 * i] = right;
    s[2 * i + 1] = left;
  }
  return s;
}

class AudioOutput : public ::testing::Test {
 protected:
  kit::FakeClock clock;
  DeviceModel device;

  void SetUp() override {
    ui::config::reset_for_tests();
    ui::config::create_sound_tab("Sound");
    zvk::audio::set_device_for_tests(&device);
    zvk::audio::reset_for_tests();
    zvk::music::reset_for_tests();
    n64os::reset_audio_for_tests();
  }
  void TearDown() override {
    n64os::set_deterministic_time(false);
    zvk::audio::reset_for_tests();
    zvk::audio::set_device_for_tests(nullptr);
    n64os::reset_audio_for_tests();
    ui::config::reset_for_tests();
  }
  void open() { ASSERT_TRUE(open_sound_device(kRate)); }
  void submit(std::size_t frames = 735, std::int16_t left = 1000, std::int16_t right = 1000) {
    const std::vector<std::int16_t> s = buffer(frames, left, right);
    submit_audio(s.data(), s.size());
  }
  std::uint32_t queue_length() {
    runtime::CpuContext ctx{};
    audio_queue_length(nullptr, &ctx);
    return static_cast<std::uint32_t>(ctx.r2);
  }
};
}  // namespace

TEST_F(AudioOutput, ConvertsToFloatWithChannelsSwappedAndMainVolume) {
  open();
  EXPECT_EQ(device.opened_rate, kRate);
  ui::config::get_sound_config().set_value_from_code("main_volume", 50.0);
  const std::vector<std::int16_t> s = {16384, -32768, 8192, 0};  // game order: right, left
  submit_audio(s.data(), s.size());
  EXPECT_EQ(device.played, (std::vector<float>{-0.5f, 0.25f, 0.0f, 0.125f}));
}

struct QueueCase {
  const char* name;
  std::uint32_t queued;
  bool queued_buffer;
  bool cleared;
};
void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }
class AudioQueueLength : public AudioOutput, public ::testing::WithParamInterface<QueueCase> {};

// 352 bytes a millisecond at 44100 Hz: drops above 200 ms, starts over above 500 ms.
TEST_P(AudioQueueLength, LongQueuesDropOrResync) {
  const QueueCase& c = GetParam();
  open();
  device.queued = c.queued;
  ::testing::internal::CaptureStdout();
  submit();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(device.played.size(), c.queued_buffer ? 1470u : 0u);
  EXPECT_EQ(device.clears, c.cleared ? 1 : 0);
  EXPECT_EQ(out, c.cleared ? "[ZVK AUDIO] " + std::to_string(c.queued / kMsBytes) + " ms queued, resyncing\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioQueueLength,
                         ::testing::Values(QueueCase{"at_200_ms_queued", 70400, true, false},
                                           QueueCase{"over_200_ms_dropped", 70401, false, false},
                                           QueueCase{"at_500_ms_dropped", 176000, false, false},
                                           QueueCase{"over_500_ms_resynced", 176001, true, true},
                                           QueueCase{"far_over_resynced", 400000, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DryCase {
  const char* name;
  std::int64_t gap_ns;
  bool rises;
};
void PrintTo(const DryCase& c, std::ostream* os) { *os << c.name; }
class AudioDry : public AudioOutput, public ::testing::WithParamInterface<DryCase> {};

TEST_P(AudioDry, AnEmptyQueueSoonAfterABufferRaisesTheTarget) {
  const DryCase& c = GetParam();
  open();
  submit();
  device.queued = 0;
  clock.advance(c.gap_ns);
  ::testing::internal::CaptureStderr();
  submit();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(zvk::audio::target_retraces(), c.rises ? 3u : 2u);
  EXPECT_EQ(err, c.rises ? "[ZVK AUDIO] ran dry: keeping 3 retraces of audio queued\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioDry,
                         ::testing::Values(DryCase{"one_retrace_later", 16 * kMs, true},
                                           DryCase{"just_under_250_ms", 250 * kMs - 1, true},
                                           DryCase{"after_a_pause", 250 * kMs, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioOutput, TargetStaysBetweenTwoAndSix) {
  open();
  submit();
  for (int i = 0; i < 10; ++i) {
    device.queued = 0;
    clock.advance(16 * kMs);
    submit();
  }
  EXPECT_EQ(zvk::audio::target_retraces(), 6u);
  // A dry queue at the top still counts as a change: the fall waits 60 s from it.
  device.queued = kRetraceBytes;
  clock.advance(60'000 * kMs);
  submit();
  EXPECT_EQ(zvk::audio::target_retraces(), 6u);
  for (std::uint32_t expected : {5u, 4u, 3u, 2u, 2u}) {
    clock.advance(60'000 * kMs + 1);
    submit();
    EXPECT_EQ(zvk::audio::target_retraces(), expected);
  }
}

TEST_F(AudioOutput, BacklogCountsFramesBeyondTheTarget) {
  EXPECT_EQ(audio_backlog(), 0u);  // no device
  open();
  device.queued = 16000;  // 2000 frames
  EXPECT_EQ(audio_backlog(), 2000u - 1470u);
  device.queued = 1470 * 8;
  EXPECT_EQ(audio_backlog(), 0u);
}

TEST_F(AudioOutput, RateChangesReopenAndTooLowARateIsRefused) {
  open();
  change_audio_rate(kRate);
  EXPECT_EQ(device.opens, 1);
  ::testing::internal::CaptureStderr();
  change_audio_rate(124);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(device.opens, 1);
  EXPECT_EQ(zvk::audio::output_rate(), kRate);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(err.rfind("[ZVK AUDIO] ", 0), 0u) << err;
  submit();  // still counts in whole bytes per millisecond
  device.queued = 100;  // under 200 ms at 125 Hz, and not dry
  change_audio_rate(125);
  EXPECT_EQ(device.opens, 2);
  EXPECT_EQ(device.closes, 1);
  EXPECT_EQ(device.opened_rate, 125u);
  submit();
}

TEST_F(AudioOutput, WithoutADeviceTheVirtualQueuePacesTheGame) {
  device.fail = true;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(open_sound_device(kRate));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to open audio device: no sound card (continuing without sound)\n");
  submit(1470);  // exactly the target of two retraces
  EXPECT_EQ(queue_length(), kEnough);
  clock.advance(1 * kMs);  // 44 frames played
  EXPECT_EQ(queue_length(), kLow);
  submit(1470);
  clock.advance(2000 * kMs);  // drained long ago
  EXPECT_EQ(queue_length(), kLow);
  EXPECT_EQ(queue_length(), kLow);
  EXPECT_EQ(queue_length(), kEnough);  // twice between buffers at most
  submit(735);                         // the reset time moved on: 735 frames now
  EXPECT_EQ(queue_length(), kLow);
  EXPECT_TRUE(device.played.empty());
}

TEST_F(AudioOutput, QueueLengthHookAnswersLowAtMostTwiceBetweenBuffers) {
  open();
  device.queued = 1469 * 8;
  EXPECT_EQ(queue_length(), kLow);
  EXPECT_EQ(queue_length(), kLow);
  EXPECT_EQ(queue_length(), kEnough);
  submit();
  device.queued = 1469 * 8;
  EXPECT_EQ(queue_length(), kLow);
  device.queued = 1470 * 8;
  EXPECT_EQ(queue_length(), kEnough);

  // Under deterministic time the runtime's virtual queue is asked.
  kit::GameMemory memory;
  n64os::set_deterministic_time(true);
  submit();
  n64os::queue_audio_samples(memory.rdram(), 0x80100000u, 4 * 1469);
  EXPECT_EQ(queue_length(), kLow);
  n64os::queue_audio_samples(memory.rdram(), 0x80100000u, 4);
  EXPECT_EQ(queue_length(), kEnough);
}

// Target 2 and a nearly empty queue under deterministic time: four
// retraces of silence less what is queued, the buffer without its last
// 8 ms, then the stall filler fades that tail out and the next buffer
// fades in.
TEST_F(AudioOutput, DeterministicTimeHoldsBackATailForTheStallFiller) {
  open();
  n64os::set_deterministic_time(true);
  device.queued = 800;
  submit(735, 16384, 16384);
  const std::size_t silence = (4 * kRetraceBytes - 800) / 4;
  ASSERT_EQ(device.chunks, (std::vector<std::size_t>{silence, 2 * (735 - kTailFrames)}));
  EXPECT_TRUE(std::all_of(device.played.begin(), device.played.begin() + silence, [](float f) { return f == 0; }));
  EXPECT_EQ(device.played.back(), 0.5f);

  device.queued = 3 * kMsBytes + 1;
  audio_stall_fill();  // more than 3 ms still queued: not yet
  EXPECT_EQ(device.chunks.size(), 2u);
  device.queued = 3 * kMsBytes;
  device.played.clear();
  audio_stall_fill();
  ASSERT_EQ(device.played.size(), 2 * kTailFrames);
  for (std::size_t c = 1; c <= kTailFrames; ++c)
    ASSERT_FLOAT_EQ(device.played[2 * (c - 1)], 0.5f * (1.0f - static_cast<float>(c) / kTailFrames)) << c;
  EXPECT_EQ(device.played.back(), 0.0f);
  audio_stall_fill();  // the tail is gone: nothing more
  EXPECT_EQ(device.played.size(), 2 * kTailFrames);

  device.queued = kRetraceBytes;  // no silence this time
  device.played.clear();
  submit(735, 16384, 16384);
  ASSERT_EQ(device.played.size(), 2 * (735 - kTailFrames));
  for (std::size_t k = 1; k <= kTailFrames; ++k)
    ASSERT_FLOAT_EQ(device.played[2 * (k - 1) + 1], 0.5f * static_cast<float>(k) / (kTailFrames + 1)) << k;
  EXPECT_EQ(device.played.back(), 0.5f);
}

TEST_F(AudioOutput, ShortBuffersJoinTheTailBeforeAnythingIsQueued) {
  open();
  n64os::set_deterministic_time(true);
  device.queued = kRetraceBytes;
  submit(200, 1000, 2000);
  EXPECT_TRUE(device.chunks.empty());  // all 200 frames held back
  submit(200, 3000, 4000);
  ASSERT_EQ(device.chunks, (std::vector<std::size_t>{2 * (400 - kTailFrames)}));
  EXPECT_FLOAT_EQ(device.played[0], 1000.0f / 32768);  // the held frames come first
  EXPECT_FLOAT_EQ(device.played[1], 2000.0f / 32768);
}

TEST_F(AudioOutput, SteadyBuffersAllocateNothingEvenWithMusic) {
  kit::TempFolder temp;
  ASSERT_TRUE(audio_files::write_sine(temp / "a.wav", audio_files::kWav, 22050, 1, 44100));
  zvk::music::set_music_folder_for_tests(temp.path());
  static std::uint32_t generation = 0;
  zvk::music::set_loader_launch_for_tests([](std::uint32_t g) {
    generation = g;
    return true;
  });
  zvk::music::set_options(true, false, 1.0f);
  zvk::music::game_song_started(nullptr, 3, 0x80200000u);
  zvk::music::decoder_thread(generation);
  ASSERT_TRUE(zvk::music::snapshot_for_tests().has_track);
  open();
  const std::vector<std::int16_t> s = buffer(735, 100, 100);
  for (bool deterministic : {false, true}) {
    SCOPED_TRACE(deterministic ? "deterministic" : "free running");
    n64os::set_deterministic_time(deterministic);
    for (int i = 0; i < 4; ++i) submit_audio(s.data(), s.size());
    unsigned long allocations = 0;
    for (int i = 0; i < 20; ++i) {
      device.queued = kRetraceBytes;
      device.played.clear();
      device.chunks.clear();
      counting_new::CountAllocations count;
      submit_audio(s.data(), s.size());
      allocations += count.allocations();
    }
    EXPECT_EQ(allocations, 0u);
  }
  zvk::music::set_loader_launch_for_tests(nullptr);
  zvk::music::set_music_folder_for_tests({});
}

// SDL's dummy driver plays the queue in real time. A game that asks the
// queue-length hook every retrace and adds a buffer whenever it is told the
// queue is low keeps it above the target and far below the drop line.
// The game's retrace comes a period after the last one was handled, never
// in a burst to catch up: a test thread woken late on a busy machine must
// not pile up buffers the way no game's retrace does.
TEST(AudioOutputSdl, DummyDriverHoldsTheQueueNearTheTarget) {
  ui::config::reset_for_tests();
  zvk::audio::set_device_for_tests(nullptr);
  zvk::audio::reset_for_tests();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
  ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
  ASSERT_TRUE(open_sound_device(kRate));
  const std::vector<std::int16_t> s = buffer(735, 1000, 1000);
  struct Retrace {
    std::uint32_t after_fill, target_bytes;
  };
  std::vector<Retrace> retraces;
  ::testing::internal::CaptureStdout();
  for (int tick = 0; tick < 120; ++tick) {
    platform::time::sleep_until_ns(platform::time::monotonic_ns() + 1'000'000'000ll / 60);
    submit_audio(s.data(), s.size());
    for (;;) {
      runtime::CpuContext ctx{};
      audio_queue_length(nullptr, &ctx);
      if (ctx.r2 != 0) break;
      submit_audio(s.data(), s.size());
    }
    retraces.push_back({zvk::audio::queued_bytes(), zvk::audio::target_retraces() * kRetraceBytes});
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  zvk::audio::reset_for_tests();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  EXPECT_EQ(out.find("resyncing"), std::string::npos) << out;
  // The driver may take one period of 512 frames between the hook's answer
  // and the reading here; a buffer is still taken while 200 ms or less wait.
  constexpr std::uint32_t kDevicePeriodBytes = 512 * 8;
  for (std::size_t i = 15; i < retraces.size(); ++i) {
    EXPECT_GE(retraces[i].after_fill + kDevicePeriodBytes, retraces[i].target_bytes) << "retrace " << i;
    EXPECT_LE(retraces[i].after_fill, 200 * kMsBytes + kRetraceBytes) << "retrace " << i;
  }

}
