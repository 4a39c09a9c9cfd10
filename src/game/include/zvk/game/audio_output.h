#pragma once
// The game's sound on the host: the runtime's audio callbacks, the game's own
// queue-length hook and netplay's stall filler. Samples become float stereo,
// custom music is mixed in, and the result is queued on one SDL device kept
// near a few retraces of audio. Without a device a virtual queue, drained by
// the clock, paces the game.
#include <cstddef>
#include <cstdint>

#include "runtime/translated.h"

// Main, before the runtime starts (and on a rate change): true when a device
// is open afterwards.
bool open_sound_device(std::uint32_t rate);
// The runtime's audio callbacks (game threads).
void change_audio_rate(std::uint32_t rate);
void submit_audio(const std::int16_t* samples, std::size_t count);  // count of 16-bit samples
std::uint32_t audio_backlog();                                       // frames beyond the target
// Hook: r2 = 0 while the queue is low (at most twice between two buffers),
// else 0x80000000.
void audio_queue_length(std::uint8_t* rdram, runtime::CpuContext* ctx);
// Netplay's lockstep while it waits: plays the held-back tail out with a fade.
void audio_stall_fill();

namespace zvk::audio {
// The device seam. Ids are SDL's: 0 means none.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint32_t open(std::uint32_t rate) = 0;  // float stereo, 512-frame buffers, unpaused
  virtual const char* error() = 0;                     // why the last open failed
  virtual void close(std::uint32_t id) = 0;
  virtual std::uint32_t queued_bytes(std::uint32_t id) = 0;
  virtual void queue(std::uint32_t id, const float* samples, std::uint32_t bytes) = 0;
  virtual void clear(std::uint32_t id) = 0;
};

std::uint32_t target_retraces();
std::uint32_t output_rate();
std::uint32_t queued_bytes();  // on the device; 0 without one

// Tests: a device model instead of SDL's (nullptr: SDL's), and the state of
// program start (no device, rate 44100, target 2, empty queues, the virtual
// queue's reset time now).
void set_device_for_tests(Device* device);
void reset_for_tests();
}  // namespace zvk::audio
