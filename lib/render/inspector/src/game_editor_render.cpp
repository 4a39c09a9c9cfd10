/*
 * Draws the Render tab: a plot of recent frame timings with their averages, the texture pool's
 * use, shader switches and the device's properties. Each frame the timing logs are copied into
 * local vectors, and the plot reads those copies while other threads may go on logging. The log
 * order, the label table and the plot's hidden mask all share one index, so they have to change
 * together.
 */
#include "render/game_editor_render.h"

#include <imgui.h>

#include <array>
#include <vector>

#include "render/game_editor_renderer.h"
#include "render/line_plot.h"
#include "render/timing.h"

namespace render {

namespace {

// The plot's label for a log and the format of its average. The format must take exactly two
// doubles, the milliseconds and then the rate.
struct TimingLine {
  const char* label;
  const char* average;
};

// In the order of the renderer's timing logs.
constexpr std::array<TimingLine, 10> kTimingLines = {{
    {"Present", "Average Present (OS): %fms (%.1f FPS)\n"},
    {"Renderer (CPU)", "Average Renderer (CPU): %fms (%.1f FPS)\n"},
    {"Renderer (GPU)", "Average Renderer (GPU): %fms (%.1f FPS)\n"},
    {"Matching", "Average Matching (CPU): %fms (%.1f FPS)\n"},
    {"Workload", "Average Workload: %fms (%.1f FPS)\n"},
    {"Display List (API)", "Average Display List (API): %fms (%.1f FPS)\n"},
    {"Display List (CPU)", "Average Display List (CPU): %fms (%.1f FPS)\n"},
    {"Update Screen (API)", "Average Update Screen (API): %fms (%.1f FPS)\n"},
    {"Update Screen (VI Changed)", "Average Update Screen (VI Changed): %fms (%.1f FPS)\n"},
    {"Update Screen (CPU)", "Average Update Screen (CPU): %fms (%.1f FPS)\n"},
}};
// The bit's position is the row's index in kTimingLines, counted from zero. Adding or moving a row
// before it would hide a different line.
constexpr std::uint32_t kHiddenAtFirst = 1u << 7;  // "Update Screen (API)"

constexpr double kMegabyte = 1024.0 * 1024.0;

void ubershaderSwitch(const char* label, std::atomic<bool>& value) {
  bool shown = value.load();
  ImGui::Checkbox(label, &shown);
  // The checkbox edits a copy; the workload thread reads the switch itself.
  value.exchange(shown);
}

void deviceLines(GameEditorRenderer& renderer, std::uint32_t inspectorGraphicsAPI) {
  static constexpr const char* kApis[] = {"Graphics API: D3D12", "Graphics API: Vulkan", "Graphics API: Metal"};
  // An index past the three names shows Unknown instead of reading beyond the array.
  ImGui::TextUnformatted(inspectorGraphicsAPI < 3 ? kApis[inspectorGraphicsAPI] : "Graphics API: Unknown");
  const rhi::RenderDeviceCapabilities& caps = renderer.deviceCapabilities();
  ImGui::Text("Display Refresh Rate (OS): %d\n", int(renderer.displayRefreshRate()));
  // The swap chain's own rate is shown only on devices that report display timing.
  if (caps.displayTiming) ImGui::Text("Display Refresh Rate (RHI): %d\n", int(renderer.swapChainRefreshRate()));
  const rhi::RenderDeviceDescription description = renderer.deviceDescription();
  // The casts here and below give each value the exact type its format specifier expects, as
  // variadic arguments are not converted to fit.
  ImGui::Text("Vendor ID: 0x%08x", unsigned(description.vendor));
  ImGui::Text("Driver Version: 0x%016llx", static_cast<unsigned long long>(description.driverVersion));
  ImGui::Text("Raytracing: %d", int(caps.raytracing));
  ImGui::Text("Raytracing State Update: %d", int(caps.raytracingStateUpdate));
  ImGui::Text("Sample Locations: %d", int(caps.sampleLocations));
  ImGui::Text("Descriptor Indexing: %d", int(caps.descriptorIndexing));
  ImGui::Text("Scalar Block Layout: %d", int(caps.scalarBlockLayout));
  ImGui::Text("Sampler Mirror Clamp To Edge: %d", int(caps.samplerMirrorClampToEdge));
  ImGui::Text("Present Wait: %d", int(caps.presentWait));
  ImGui::Text("Display Timing: %d", int(caps.displayTiming));
  ImGui::Text("Prefer HDR: %d", int(caps.preferHDR));
}

}  // namespace

// The line points into the given vector, so the caller has to keep that vector alive and unchanged
// until the plot is drawn. With four samples and a write index of 1, the order from oldest to
// newest is 1, 2, 3, 0.
PlotLine plotLineOfLog(const char* label, const DurationLog& log, std::vector<double>& copy) {
  // A sample written during the copy may stand out of order for one frame;
  // the index is always within the copy.
  const std::uint32_t index = log.historyIndex();
  copy = log.historyData();
  // The write index is the oldest sample's slot.
  return PlotLine{label, copy.data(), int(copy.size()), int(index)};
}

void drawRenderTab(GameEditorRenderer& renderer, std::uint32_t inspectorGraphicsAPI) {
  const EditorTimingLogs logs = renderer.timingLogs();
  // One vector for each line, declared outside the loop so that the pointers in the lines stay
  // valid through drawLinePlot.
  std::array<std::vector<double>, 10> history;
  std::array<PlotLine, 10> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Set even for a missing log, so that its row keeps its label and its place in the hidden
    // mask.
    lines[i].label = kTimingLines[i].label;
    if (logs[i] != nullptr) lines[i] = plotLineOfLog(kTimingLines[i].label, *logs[i], history[i]);
  }
  LinePlotSetup setup;
  setup.yLabel = "ms";
  setup.initialYMin = 0.0;
  setup.initialYMax = 20.0;
  setup.initiallyHidden = kHiddenAtFirst;
  // The averages and pool figures go with the plot and are left out while it is not visible; the
  // shader and device lines below are drawn regardless.
  if (drawLinePlot("Frametimes", setup, lines).visible) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Averages the whole history, not a single frame. The rate is 1000 divided by the
      // milliseconds: a mean of 20 ms shows as 50 FPS.
      const double mean = logs[i] != nullptr ? logs[i]->meanOfHistory() : 0.0;
      ImGui::Text(kTimingLines[i].average, mean, 1000.0 / mean);
    }
    ImGui::NewLine();
    const TexturePoolFigures pool = renderer.texturePool();
    // Bytes are divided by 1024 * 1024, so 268435456 bytes show as 256.0 MB.
    ImGui::Text("Texture Pool Used: %.1f MB\n", double(pool.usedBytes) / kMegabyte);
    ImGui::Text("Texture Pool Cached: %.1f MB\n", double(pool.cachedBytes) / kMegabyte);
    ImGui::Text("Texture Pool Limit: %1.f MB\n", double(pool.limitBytes) / kMegabyte);
    // From microseconds to milliseconds: 2500 shows as 2.5.
    ImGui::Text("Average Texture Stream: %fms\n", double(pool.averageStreamMicroseconds) / 1000.0);
  }
  ImGui::NewLine();
  ImGui::Text("Specialized Shaders: %u", renderer.specializedShaderCount());
  ImGui::NewLine();
  // These switches are atomics owned by the renderer, so a click here needs no publishing step.
  ubershaderSwitch("Ubershaders Only", renderer.ubershadersOnly());
  ubershaderSwitch("Ubershaders Visible", renderer.ubershadersVisible());
  ImGui::NewLine();
  deviceLines(renderer, inspectorGraphicsAPI);
}

}  // namespace render
