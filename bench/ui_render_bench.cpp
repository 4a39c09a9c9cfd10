// The UI's render interface on the Vulkan device: the CPU cost of recording
// one frame of 2,000 quads, and of loading a queued 512 x 512 PNG (decode,
// upload, wait).
#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <vector>

#include "ui_gpu.h"

namespace {

void TwoThousandQuadsInOneFrame(benchmark::State& state) {
  bench::UiGpu gpu(256, 256);
  if (gpu.ui.get_rml_interface() == nullptr) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  Rml::RenderInterface& r = *gpu.ui.get_rml_interface();
  Rml::Vertex vertices[4] = {
      {{0, 0}, {255, 255, 255, 200}, {0, 0}},
      {{8, 0}, {255, 255, 255, 200}, {1, 0}},
      {{8, 8}, {255, 255, 255, 200}, {1, 1}},
      {{0, 8}, {255, 255, 255, 200}, {0, 1}},
  };
  int indices[6] = {0, 1, 2, 0, 2, 3};
  for (auto _ : state) {
    gpu.begin();
    for (int i = 0; i < 2000; i++) r.RenderGeometry(vertices, 4, indices, 6, 0, {float(i % 248), float(i / 8 % 248)});
    gpu.end();
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(TwoThousandQuadsInOneFrame)->Unit(benchmark::kMicrosecond);

void LoadTexture512Png(benchmark::State& state) {
  bench::UiGpu gpu(256, 256);
  if (gpu.ui.get_rml_interface() == nullptr) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  std::vector<std::uint8_t> rgba(512 * 512 * 4);
  // A gradient with noise in the low bits, compressing about as well as art does.
  std::uint32_t noise = 0x12345678;
  for (std::size_t i = 0; i < rgba.size(); i++) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    const std::size_t pixel = i / 4;
    rgba[i] = std::uint8_t(((pixel % 512 + pixel / 512 * (i % 4)) & 0xF8) | (noise & 7));
  }
  std::vector<std::uint8_t> png;
  stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
        bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &png, 512, 512, 4, rgba.data(), 512 * 4);
  gpu.ui.queue_image_from_file_bytes("?art", png);
  Rml::RenderInterface& r = *gpu.ui.get_rml_interface();
  for (auto _ : state) {
    Rml::TextureHandle handle = 0;
    Rml::Vector2i size;
    if (!r.LoadTexture(handle, size, "?art")) state.SkipWithError("the PNG did not load");
    r.ReleaseTexture(handle);
    // A frame lets released textures go once no frame can read them.
    state.PauseTiming();
    gpu.begin();
    gpu.end();
    state.ResumeTiming();
  }
  state.counters["png_bytes"] = double(png.size());
}
BENCHMARK(LoadTexture512Png)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
