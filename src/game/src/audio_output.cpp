// The audio output. The game hands over 16-bit stereo buffers at its own
// pace; the queue on the device is held near a few retraces: it grows its
// target when it runs dry, drops buffers when it is long and starts over when
// it is far too long. Under deterministic time the game's pace follows the
// lockstep, so the last 8 ms of each buffer are held back to be faded out if
// the next one is late.
#include "zvk/game/audio_output.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "n64os/audio.h"
#include "n64os/vi.h"
#include "platform/time.h"
#include "ui/config/tabs.h"
#include "zvk/game/music.h"

namespace zvk::audio {
namespace {
constexpr std::uint32_t kFrameBytes = 8;  // two floats
constexpr std::uint32_t kLowestRate = 125;  // below it a millisecond holds no whole byte
constexpr std::int64_t kDryWindowNs = 250'000'000;
constexpr std::int64_t kTargetFallNs = 60'000'000'000;
constexpr std::uint32_t kMinTarget = 2, kMaxTarget = 6;
constexpr std::uint32_t kLowAnswer = 0, kEnoughAnswer = 0x80000000u;

class SdlDevice final : public Device {
 public:
  std::uint32_t open(std::uint32_t rate) override {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = nullptr;  // queued audio
    SDL_AudioSpec have{};
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id != 0) SDL_PauseAudioDevice(id, 0);
    return id;
  }
  const char* error() override { return SDL_GetError(); }
  void close(std::uint32_t id) override { SDL_CloseAudioDevice(id); }
  std::uint32_t queued_bytes(std::uint32_t id) override { return SDL_GetQueuedAudioSize(id); }
  void queue(std::uint32_t id, const float* samples, std::uint32_t bytes) override {
    SDL_QueueAudio(id, samples, bytes);
  }
  void clear(std::uint32_t id) override { SDL_ClearQueuedAudio(id); }
};

struct Output {
  SdlDevice sdl;
  Device* device = &sdl;

  std::mutex audio_mutex;
  // Written under audio_mutex; an atomic so that the paths that only need to
  // know whether there is one can ask without it.
  std::atomic<std::uint32_t> device_id{0};
  std::uint32_t rate = 44100;
  std::atomic<std::uint32_t> target{kMinTarget};
  bool submitted = false;
  std::int64_t last_submit_ns = 0, last_target_change_ns = 0;
  std::vector<float> tail;
  bool fade_in = false;
  // Kept for the life of the process and only ever grown, so a steady
  // stream of buffers allocates nothing.
  std::vector<float> converted, silence, joined;

  std::atomic<std::uint64_t> virtual_frames{0};
  std::atomic<std::int64_t> virtual_reset_ns{platform::time::monotonic_ns()};
  std::atomic<std::int32_t> low_answers{0};
};
// Never destroyed: game threads may still hand over a buffer while the
// process ends.
Output& out() {
  static Output* o = new Output;
  return *o;
}

std::uint32_t retrace_bytes(std::uint32_t rate) { return rate / 60 * kFrameBytes; }

float main_volume_factor() {
  try {
    return static_cast<float>(ui::config::main_volume() / 100.0);
  } catch (const std::exception&) {
    return 1.0f;  // no sound tab yet: full volume
  }
}

void queue_floats(Output& o, const float* data, std::size_t floats) {
  if (floats == 0) return;
  o.device->queue(o.device_id.load(), data, static_cast<std::uint32_t>(floats * sizeof(float)));
}

// audio_mutex held.
void update_target(Output& o, std::uint32_t queued, std::int64_t now) {
  const bool dry = queued == 0 && o.submitted && now - o.last_submit_ns < kDryWindowNs;
  if (!o.submitted) o.last_target_change_ns = now;
  if (dry) {
    if (o.target.load() < kMaxTarget) {
      const std::uint32_t t = o.target.load() + 1;
      o.target.store(t);
      std::fprintf(stderr, "[ZVK AUDIO] ran dry: keeping %u retraces of audio queued\n", t);
    }
    o.last_target_change_ns = now;
  } else if (o.target.load() > kMinTarget && now - o.last_target_change_ns > kTargetFallNs) {
    o.target.fetch_sub(1);
    o.last_target_change_ns = now;
  }
  o.last_submit_ns = now;
  o.submitted = true;
}

// audio_mutex held. Holds back the last 8 ms of tail + new frames and
// queues the rest.
void queue_with_tail(Output& o, std::size_t floats) {
  const std::uint32_t ms_frames = o.rate / 125;
  if (o.fade_in) {
    const std::size_t n = std::min<std::size_t>(floats / 2, ms_frames);
    for (std::size_t k = 1; k <= n; ++k) {
      const float f = static_cast<float>(k) / static_cast<float>(n + 1);
      o.converted[2 * (k - 1)] *= f;
      o.converted[2 * (k - 1) + 1] *= f;
    }
    o.fade_in = false;
  }
  const std::size_t total = o.tail.size() + floats;
  if (o.joined.size() < total) o.joined.resize(total);
  std::copy(o.tail.begin(), o.tail.end(), o.joined.begin());
  std::copy(o.converted.begin(), o.converted.begin() + static_cast<std::ptrdiff_t>(floats),
            o.joined.begin() + static_cast<std::ptrdiff_t>(o.tail.size()));
  const std::size_t kept = std::min<std::size_t>(2 * static_cast<std::size_t>(ms_frames), total);
  queue_floats(o, o.joined.data(), total - kept);
  o.tail.assign(o.joined.begin() + static_cast<std::ptrdiff_t>(total - kept),
                o.joined.begin() + static_cast<std::ptrdiff_t>(total));
}
// audio_mutex held. Without a device the virtual queue plays at the output
// rate from its reset time.
std::int64_t device_or_virtual_frames(Output& o) {
  if (o.device_id.load() != 0) return o.device->queued_bytes(o.device_id.load()) / kFrameBytes;
  const std::int64_t now = platform::time::monotonic_ns();
  const double played = static_cast<double>(o.rate) * static_cast<double>(now - o.virtual_reset_ns.load()) / 1e9;
  const double left = static_cast<double>(o.virtual_frames.load()) - played;
  if (left < 0) {
    o.virtual_frames.store(0);
    o.virtual_reset_ns.store(now);
  }
  return static_cast<std::int64_t>(left);
}
}  // namespace

std::uint32_t target_retraces() { return out().target.load(); }
std::uint32_t output_rate() {
  std::lock_guard lock(out().audio_mutex);
  return out().rate;
}

std::uint32_t queued_bytes() {
  Output& o = out();
  std::lock_guard lock(o.audio_mutex);
  return o.device_id.load() == 0 ? 0 : o.device->queued_bytes(o.device_id.load());
}

void set_device_for_tests(Device* device) {
  Output& o = out();
  std::lock_guard lock(o.audio_mutex);
  o.device = device ? device : &o.sdl;
}

void reset_for_tests() {
  Output& o = out();
  std::lock_guard lock(o.audio_mutex);
  if (o.device_id.load() != 0) o.device->close(o.device_id.load());
  o.device_id.store(0);
  o.rate = 44100;
  o.target.store(kMinTarget);
  o.submitted = false;
  o.last_submit_ns = o.last_target_change_ns = 0;
  o.tail.clear();
  o.fade_in = false;
  o.virtual_frames.store(0);
  o.virtual_reset_ns.store(platform::time::monotonic_ns());
  o.low_answers.store(0);
}
}  // namespace zvk::audio

using zvk::audio::Output;
using zvk::audio::out;

bool open_sound_device(std::uint32_t rate) {
  Output& o = out();
  std::lock_guard lock(o.audio_mutex);
  if (o.device_id.load() != 0) o.device->close(o.device_id.load());
  o.device_id.store(0);
  o.rate = rate;
  const std::uint32_t id = o.device->open(rate);
  if (id == 0) std::fprintf(stderr, "Failed to open audio device: %s (continuing without sound)\n", o.device->error());
  o.device_id.store(id);
  return id != 0;
}

void change_audio_rate(std::uint32_t rate) {
  {
    Output& o = out();
    std::lock_guard lock(o.audio_mutex);
    if (rate == o.rate) return;
  }
  // The game's native passes any word; a rate this low has no whole byte per
  // millisecond, which every threshold here is counted in.
  if (rate < zvk::audio::kLowestRate) {
    std::fprintf(stderr, "[ZVK AUDIO] refused output rate %u Hz (below %u Hz); keeping the current rate\n", rate,
                 zvk::audio::kLowestRate);
    return;
  }
  open_sound_device(rate);
}

void submit_audio(const std::int16_t* samples, std::size_t count) {
  using namespace zvk::audio;
  Output& o = out();
  o.low_answers.store(0);
  const std::size_t frames = count / 2;  // an odd last sample has no partner
  if (o.device_id.load() == 0) {
    o.virtual_frames.fetch_add(frames);
    return;
  }
  const std::size_t floats = frames * 2;
  if (o.converted.size() < floats) o.converted.resize(floats);
  const float v = main_volume_factor();
  const float s = v / 32768.0f;
  // Game memory keeps each 32-bit word in host order, so the two halves of a
  // stereo pair arrive swapped.
  for (std::size_t i = 0; i < frames; ++i) {
    o.converted[2 * i] = static_cast<float>(samples[2 * i + 1]) * s;
    o.converted[2 * i + 1] = static_cast<float>(samples[2 * i]) * s;
  }

  std::lock_guard lock(o.audio_mutex);
  if (o.device_id.load() == 0) return;  // closed meanwhile
  const std::uint32_t q = o.device->queued_bytes(o.device_id.load());
  const std::int64_t now = platform::time::monotonic_ns();
  const std::uint32_t b = o.rate / 125;
  update_target(o, q, now);

  if (q > 500 * b) {
    std::fprintf(stdout, "[ZVK AUDIO] %zu ms queued, resyncing\n", static_cast<std::size_t>(q / b));
    std::fflush(stdout);
    o.device->clear(o.device_id.load());
  } else if (q > 200 * b) {
    return;
  }

  const bool deterministic = n64os::deterministic_time_enabled();
  const std::uint32_t retrace = retrace_bytes(o.rate);
  if (deterministic && q < retrace) {
    const std::uint32_t t = o.target.load();
    const std::uint32_t want = (t < 5 ? 4 : t) * retrace;
    const std::uint32_t bytes = (want - q) / kFrameBytes * kFrameBytes;
    const std::size_t zero_floats = bytes / sizeof(float);
    if (o.silence.size() < zero_floats) o.silence.resize(zero_floats, 0.0f);
    queue_floats(o, o.silence.data(), zero_floats);
  }

  zvk::music::mix(o.converted.data(), frames, o.rate, v);

  if (!deterministic)
    queue_floats(o, o.converted.data(), floats);
  else
    queue_with_tail(o, floats);
}

std::uint32_t audio_backlog() {
  using namespace zvk::audio;
  Output& o = out();
  std::lock_guard lock(o.audio_mutex);
  if (o.device_id.load() == 0) return 0;
  const std::uint64_t q = o.device->queued_bytes(o.device_id.load()) / kFrameBytes;
  const std::uint32_t target = o.target.load();
  const std::uint64_t t = static_cast<std::uint64_t>(o.rate / 60) * (target < 3 ? 2 : target);
  return q > t ? static_cast<std::uint32_t>(q - t) : 0;
}

void audio_queue_length(std::uint8_t*, runtime::CpuContext* ctx) {
  using namespace zvk::audio;
  Output& o = out();
  const bool deterministic = n64os::deterministic_time_enabled();
  // Outside audio_mutex: the runtime's backlog may ask audio_backlog.
  std::int64_t queued = deterministic ? n64os::audio_backlog_bytes() / 4 : 0;
  std::uint32_t rate;
  {
    std::lock_guard lock(o.audio_mutex);
    rate = o.rate;
    if (!deterministic) queued = device_or_virtual_frames(o);
  }
  const std::uint64_t a = static_cast<std::uint64_t>(deterministic ? 2 : o.target.load()) * rate;
  const bool low = queued < static_cast<std::int64_t>(a / 60);
  if (low && o.low_answers.load() <= 1) {
    o.low_answers.fetch_add(1);
    runtime::return_u32(ctx, kLowAnswer);
  } else {
    runtime::return_u32(ctx, kEnoughAnswer);
  }
}

void audio_stall_fill() {
  Output& o = out();
  std::lock_guard lock(o.audio_mutex);
  if (o.device_id.load() == 0 || o.tail.empty()) return;
  if (o.device->queued_bytes(o.device_id.load()) > (o.rate / 125) * 3) return;
  const std::size_t n = o.tail.size() / 2;
  for (std::size_t c = 1; c <= n; ++c) {
    const float f = 1.0f - static_cast<float>(c) / static_cast<float>(n);
    o.tail[2 * (c - 1)] *= f;
    o.tail[2 * (c - 1) + 1] *= f;
  }
  zvk::audio::queue_floats(o, o.tail.data(), o.tail.size());
  o.tail.clear();
  o.fade_in = true;
}
