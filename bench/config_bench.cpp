// Option reads as the game side does them, from hooks called by translated code.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "runtime/config/config.h"
#include "ui/config/tabs.h"
#include "zvk/config/getters.h"
#include "zvk/config/settings_startup.h"

namespace {
struct Settings {
  std::filesystem::path folder;
  Settings() {
    folder = std::filesystem::temp_directory_path() / "zvk-bench-config";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    runtime::config::set_data_folder(folder);
    zvk::config::load_settings();
  }
  ~Settings() { std::filesystem::remove_all(folder); }
};
Settings& settings() {
  static Settings s;
  return s;
}

void BM_SwitchOption(benchmark::State& state) {
  settings();
  for (auto _ : state) benchmark::DoNotOptimize(zvk::hooks::switch_option(4));
}
BENCHMARK(BM_SwitchOption);

void BM_FieldOfView(benchmark::State& state) {
  settings();
  for (auto _ : state) benchmark::DoNotOptimize(zvk::config::field_of_view());
}
BENCHMARK(BM_FieldOfView);

void BM_LookSpringPlayer2(benchmark::State& state) {
  settings();
  for (auto _ : state) benchmark::DoNotOptimize(zvk::config::look_spring_override(1));
}
BENCHMARK(BM_LookSpringPlayer2);

void BM_CrosshairSettings(benchmark::State& state) {
  settings();
  zvk::config::CrosshairSettings cs;
  for (auto _ : state) {
    zvk::config::crosshair_settings(cs);
    benchmark::DoNotOptimize(cs);
  }
}
BENCHMARK(BM_CrosshairSettings);

// Reads while the settings menu keeps changing the option the game reads:
// the writer sets the value and applies it, as the graphics page's Apply
// does, so every write changes the word the reader loads. It sleeps between
// writes (the kernel wakes it some tens of microseconds later): hundreds of
// writes a frame, where a player dragging a slider makes one at most. A
// writer that never pauses measures instead a second busy thread on the
// reader's machine; one that spins without touching the options costs the
// reader as much. Only the reads are timed; writes_per_second shows the
// writer's pace.
void BM_FieldOfViewContended(benchmark::State& state) {
  settings();
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> writes{0};
  std::thread writer([&] {
    runtime::config::Config& graphics = ui::config::get_config_by_id("graphics");
    double value = 90.0;
    while (!stop.load(std::memory_order_relaxed)) {
      graphics.set_value("field_of_view", value);
      graphics.commit_pending_option("field_of_view");
      value = value == 90.0 ? 95.0 : 90.0;
      writes.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::microseconds(5));
    }
  });
  for (auto _ : state) benchmark::DoNotOptimize(zvk::config::field_of_view());
  stop = true;
  writer.join();
  state.counters["writes_per_second"] =
      benchmark::Counter(static_cast<double>(writes.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FieldOfViewContended);

// The floor of any option read: one relaxed load of a value another thread
// may change.
std::atomic<double> g_plain_option{90.0};
void BM_RelaxedAtomicLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_plain_option.load(std::memory_order_relaxed));
}
BENCHMARK(BM_RelaxedAtomicLoad);
}  // namespace
