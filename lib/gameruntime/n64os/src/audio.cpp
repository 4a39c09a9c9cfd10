/*
 * Passes the game's sample buffers to the host's audio callbacks and tells how much sound is still
 * waiting. Under deterministic time the answer comes from a virtual byte count, which queueing
 * raises and drain_virtual_audio lowers; otherwise it comes from the host's own frame count.
 */
#include "n64os/audio.h"

#include <atomic>
#include <mutex>

#include "n64os/vi.h"
#include "runtime/translated.h"

namespace n64os {
namespace {
struct Audio {
  std::mutex mutex;  // guards callbacks
  AudioCallbacks callbacks;
  std::atomic<std::uint32_t> rate{48000};
  std::atomic<std::uint64_t> virtual_bytes{0};
};
Audio& audio() {
  static Audio a;
  return a;
}
// Returns a copy, so a callback runs without the mutex held.
AudioCallbacks callbacks() {
  std::lock_guard lock(audio().mutex);
  return audio().callbacks;
}
constexpr float kMarginFactor = 0.5f;
}  // namespace

void set_audio_callbacks(const AudioCallbacks& cb) {
  std::lock_guard lock(audio().mutex);
  audio().callbacks = cb;
}

void init_audio() { set_audio_frequency(48000); }

void set_audio_frequency(std::uint32_t rate) {
  if (auto set = callbacks().set_output_rate) set(rate);
  audio().rate.store(rate);
}

std::uint32_t audio_frequency() { return audio().rate.load(); }

void queue_audio_samples(std::uint8_t* rdram, std::uint32_t buffer, std::uint32_t length) {
  if (deterministic_time_enabled()) audio().virtual_bytes.fetch_add(length);
  auto queue = callbacks().queue_samples;
  if (length >= 2 && queue)
    queue(reinterpret_cast<const std::int16_t*>(runtime::host_address(rdram, buffer)), length / 2);
}

// Takes one retrace of sound off: at 48000 Hz, 800 frames of 4 bytes, so 3200 bytes, stopping at
// zero. A failed exchange reloads cur, so bytes queued meanwhile are kept.
void drain_virtual_audio() {
  std::uint64_t per_retrace = 4ull * (audio().rate.load() / 60);
  std::uint64_t cur = audio().virtual_bytes.load();
  while (!audio().virtual_bytes.compare_exchange_weak(cur, cur > per_retrace ? cur - per_retrace : 0)) {
  }
}

std::uint32_t audio_backlog_bytes() {
  if (deterministic_time_enabled()) return static_cast<std::uint32_t>(audio().virtual_bytes.load());
  auto frames = callbacks().queued_frames;
  std::uint32_t q = frames ? 4 * frames() : 100;
  auto margin = static_cast<std::uint32_t>(static_cast<float>(audio().rate.load() / 60) * (2 * kMarginFactor));
  // The comparison keeps the unsigned subtraction from wrapping.
  return margin > q ? 0 : q - margin;
}

void reset_audio_for_tests() {
  set_audio_callbacks({});
  audio().rate.store(48000);
  audio().virtual_bytes.store(0);
}

}  // namespace n64os
