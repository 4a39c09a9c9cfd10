// One retrace of game audio through the output with a custom-music file
// mixed in, per file kind (goal: under 50 us, no allocation). The device
// keeps two retraces queued, so no buffer is dropped or padded.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "audio_files.h"
#include "kit/counting_new.h"
#include "ui/config/tabs.h"
#include "zvk/game/audio_output.h"
#include "zvk/game/music.h"

namespace {
// Times handing one retrace of stereo samples to the audio output while a music file is mixed in,
// once per file kind, and counts the allocations. A stub device discards the mix and reports a
// constant queue of two retraces, each 735 frames x 2 channels x 4 bytes = 5880 bytes. Requests to
// load music are only recorded by a hook; the benchmark then runs the decoder itself, with the
// clock stopped once measuring has begun.
class SteadyDevice final : public zvk::audio::Device {
 public:
  std::uint32_t open(std::uint32_t) override { return 1; }
  const char* error() override { return ""; }
  void close(std::uint32_t) override {}
  std::uint32_t queued_bytes(std::uint32_t) override { return 2 * 5880; }
  void queue(std::uint32_t, const float* samples, std::uint32_t) override { benchmark::DoNotOptimize(samples); }
  void clear(std::uint32_t) override {}
};

std::uint32_t pending_load = 0;
bool load_wanted = false;
// Replaces the loader launch: it starts nothing, keeps the generation for run_pending_load and
// returns true.
bool record_load(std::uint32_t generation) {
  pending_load = generation;
  load_wanted = true;
  return true;
}
void run_pending_load() {
  // Cleared before decoding, so a request raised while the decoder runs stays set instead of being
  // wiped.
  load_wanted = false;
  zvk::music::decoder_thread(pending_load);
}

void BM_SubmitAudioWithMusic(benchmark::State& state) {
  const audio_files::Kind& kind = audio_files::kAllKinds[state.range(0)];
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zvk_audio_bench";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (!audio_files::write_sine(folder / (std::string("tone") + kind.extension), kind, 44100, 2, 441000)) {
    state.SkipWithError("libsndfile could not write the file");
    return;
  }
  ui::config::reset_for_tests();
  ui::config::create_sound_tab("Sound");
  SteadyDevice device;
  zvk::audio::set_device_for_tests(&device);
  zvk::audio::reset_for_tests();
  open_sound_device(44100);
  zvk::music::reset_for_tests();
  zvk::music::set_music_folder_for_tests(folder);
  zvk::music::set_loader_launch_for_tests(record_load);
  zvk::music::set_options(true, false, 0.6f);
  zvk::music::game_song_started(nullptr, 3, 0x80200000u);
  run_pending_load();

  std::vector<std::int16_t> samples(735 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.01));
  // Eight submits run before the allocation counter exists, so one-time set-up in the first calls
  // stays out of the figures.
  for (int i = 0; i < 8; ++i) submit_audio(samples.data(), samples.size());

  counting_new::CountAllocations counted;
  for (auto _ : state) {
    submit_audio(samples.data(), samples.size());
    if (load_wanted) {  // the file ended: the next one, untimed and uncounted
      state.PauseTiming();
      counting_new::counting = false;
      run_pending_load();
      counting_new::counting = true;
      state.ResumeTiming();
    }
  }
  state.counters["allocations"] = static_cast<double>(counted.allocations());
  state.SetLabel(kind.name);

  zvk::music::reset_for_tests();
  zvk::music::set_loader_launch_for_tests(nullptr);
  zvk::music::set_music_folder_for_tests({});
  // The output is reset while its device is still registered; the pointer is cleared next because
  // the device is a local that dies on return.
  zvk::audio::reset_for_tests();
  zvk::audio::set_device_for_tests(nullptr);
  ui::config::reset_for_tests();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SubmitAudioWithMusic)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
}  // namespace
