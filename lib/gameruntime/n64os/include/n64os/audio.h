#pragma once
// The audio interface: the game's output rate and finished sample buffers go
// to the application's audio output; the backlog tells the game how much is
// queued beyond one retrace's worth. Under deterministic time the backlog
// comes from a virtual queue that is the same on every machine.
#include <cstddef>
#include <cstdint>

namespace n64os {

struct AudioCallbacks {
  // Host pointer into game memory; count of 16-bit samples, in game-memory order.
  void (*queue_samples)(const std::int16_t* samples, std::size_t count) = nullptr;
  std::uint32_t (*queued_frames)() = nullptr;  // stereo frames of 4 bytes
  void (*set_output_rate)(std::uint32_t hz) = nullptr;
};
void set_audio_callbacks(const AudioCallbacks& callbacks);

void init_audio();
void set_audio_frequency(std::uint32_t rate);
std::uint32_t audio_frequency();
void queue_audio_samples(std::uint8_t* rdram, std::uint32_t buffer, std::uint32_t length);
void drain_virtual_audio();
std::uint32_t audio_backlog_bytes();

// Tests: rate 48000, empty virtual queue, no callbacks.
void reset_audio_for_tests();

}  // namespace n64os
