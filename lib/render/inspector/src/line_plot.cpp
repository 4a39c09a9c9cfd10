/*
 * Draws a line plot through ImGui's draw list, with a title, ticks and a legend whose entries show
 * or hide lines. Each call lays out the frame, applies legend clicks, fits the Y limits to the
 * visible lines and then paints. The hidden mask and the limits live in the ImGui window's storage
 * under ids made from the title, so plots in one window need distinct titles. Fitting and painting
 * both read samples through plotValue(), which treats a line as a ring buffer.
 */
#include "render/line_plot.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace render {

namespace {

// Ten colours that stay apart on the dark style, one per line in turn.
constexpr ImU32 kLineColors[] = {
    IM_COL32(76, 114, 176, 255), IM_COL32(221, 132, 82, 255), IM_COL32(85, 168, 104, 255),
    IM_COL32(196, 78, 82, 255),  IM_COL32(129, 114, 179, 255), IM_COL32(147, 120, 96, 255),
    IM_COL32(218, 139, 195, 255), IM_COL32(140, 140, 140, 255), IM_COL32(204, 185, 116, 255),
    IM_COL32(100, 181, 205, 255),
};

// Hidden lines are bits of one 32-bit mask, and a shift by 32 would be undefined, so lines past
// this count are dropped.
constexpr std::size_t kMaxLines = 32;

// A tick step of 1, 2 or 5 times a power of ten giving about `ticks` ticks.
double tickStep(double range, int ticks) {
  // Zero, negative, NaN and infinite ranges take a step of 1, which keeps the logarithm defined
  // and the caller's division by the step possible.
  if (!(range > 0.0) || !std::isfinite(range)) return 1.0;
  const double rough = range / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  const double scaled = rough / power;
  // A range of 230 with 5 ticks gives a rough step of 46, a power of 10 and 4.6 scaled, so the
  // step is 50. A range of 400 scales to 8, which rounds up to 10 and gives a step of 100.
  const double nice = scaled < 1.5 ? 1.0 : (scaled < 3.5 ? 2.0 : (scaled < 7.5 ? 5.0 : 10.0));
  return nice * power;
}

// Finds the smallest and largest finite value of the visible lines. lo and hi are written only if
// there is one, so they mean nothing when this returns false. longest is set either way and counts
// samples that are not finite too.
bool fitShown(std::span<const PlotLine> lines, std::uint32_t hidden, double& lo, double& hi, int& longest) {
  bool any = false;
  longest = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if ((hidden >> l) & 1u) continue;
    longest = std::max(longest, lines[l].count);
    for (int i = 0; i < lines[l].count; ++i) {
      const double v = plotValue(lines[l], i);
      if (!std::isfinite(v)) continue;
      lo = any ? std::min(lo, v) : v;
      hi = any ? std::max(hi, v) : v;
      any = true;
    }
  }
  return any;
}

}  // namespace

// Index i counts from the line's offset and wraps. With count 4 and offset 3, indices 0, 1 and 2
// read values[3], values[0] and values[1]. An index out of range or a line without values gives
// 0.0.
double plotValue(const PlotLine& line, int i) {
  if (line.count <= 0 || line.values == nullptr || i < 0 || i >= line.count) return 0.0;
  int start = line.offset % line.count;
  // The remainder keeps the sign of the offset: -1 % 4 is -1, which becomes 3 here.
  if (start < 0) start += line.count;
  return line.values[(start + i) % line.count];
}

// When the window skips its items or the frame is clipped away, the default state is returned and
// the stored mask and limits stay as they were.
LinePlotState drawLinePlot(const char* title, const LinePlotSetup& setup, std::span<const PlotLine> lines) {
  LinePlotState state;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return state;
  lines = lines.first(std::min(lines.size(), kMaxLines));

  // The ids below are hashed under the title, so each return after this point has to pop it.
  ImGui::PushID(title);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID seenKey = ImGui::GetID("##seen");
  const ImGuiID hiddenKey = ImGui::GetID("##hidden");
  const ImGuiID minKey = ImGui::GetID("##yMin");
  const ImGuiID maxKey = ImGui::GetID("##yMax");

  const ImGuiStyle& style = ImGui::GetStyle();
  const float lineHeight = ImGui::GetTextLineHeight();
  const ImVec2 origin = window->DC.CursorPos;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImRect frame(origin, ImVec2(origin.x + width, origin.y + setup.height));
  ImGui::ItemSize(frame);
  if (!ImGui::ItemAdd(frame, ImGui::GetID("##frame"))) {
    ImGui::PopID();
    return state;
  }
  state.visible = true;

  const bool firstShown = !storage->GetBool(seenKey, false);
  if (firstShown) {
    // Set only once the frame is really on show, so a plot that starts scrolled out of view still
    // gets its setup values when it first appears.
    storage->SetBool(seenKey, true);
    storage->SetInt(hiddenKey, static_cast<int>(setup.initiallyHidden));
  }
  std::uint32_t hidden = static_cast<std::uint32_t>(storage->GetInt(hiddenKey, 0));

  // The plot area: the title above, the Y label and tick labels to the left,
  // the X tick labels below.
  const float pad = style.FramePadding.x;
  const float yLabelWidth = ImGui::CalcTextSize(setup.yLabel).x + pad;
  // Room is kept for a fixed sample text, so the plot area does not shift as the tick labels
  // change.
  const float tickWidth = ImGui::CalcTextSize("0000.0").x + pad;
  const ImRect plot(ImVec2(frame.Min.x + yLabelWidth + tickWidth, frame.Min.y + lineHeight + 2 * pad),
                    ImVec2(frame.Max.x - pad, frame.Max.y - lineHeight - 2 * pad));

  // The legend's entries toggle their lines before anything is fitted, so
  // the limits follow a click in the same frame.
  const float swatch = lineHeight - 4.0f;
  std::vector<ImRect> entries(lines.size());
  float legendWidth = 0.0f;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const ImVec2 at(plot.Min.x + 2 * pad, plot.Min.y + pad + float(l) * lineHeight);
    const float entryWidth = swatch + style.ItemInnerSpacing.x + ImGui::CalcTextSize(lines[l].label).x;
    legendWidth = std::max(legendWidth, entryWidth);
    entries[l] = ImRect(at, ImVec2(at.x + entryWidth, at.y + lineHeight));
    // The label serves as the entry's id, so two lines of one plot need different labels to be
    // toggled apart.
    const ImGuiID id = ImGui::GetID(lines[l].label);
    if (!ImGui::ItemAdd(entries[l], id)) continue;
    bool hovered = false, held = false;
    if (ImGui::ButtonBehavior(entries[l], id, &hovered, &held)) hidden ^= 1u << l;
  }
  storage->SetInt(hiddenKey, static_cast<int>(hidden));

  double yMin = setup.initialYMin, yMax = setup.initialYMax;
  int longest = 0;
  if (!firstShown) {
    // The last limits are the fallback when no visible line has a finite value, so hiding all
    // lines leaves the axis where it was.
    yMin = storage->GetFloat(minKey, float(setup.initialYMin));
    yMax = storage->GetFloat(maxKey, float(setup.initialYMax));
    double lo = 0.0, hi = 0.0;
    if (fitShown(lines, hidden, lo, hi, longest)) {
      // A constant line has no height to scale by; a steady 7 is shown between 6.5 and 7.5.
      if (hi - lo < 1e-9) {
        lo -= 0.5;
        hi += 0.5;
      }
      yMin = lo;
      yMax = hi;
    }
  } else {
    double lo = 0.0, hi = 0.0;
    // Only longest is wanted here, as the first draw shows the limits from the setup.
    fitShown(lines, hidden, lo, hi, longest);
  }
  storage->SetFloat(minKey, float(yMin));
  storage->SetFloat(maxKey, float(yMax));
  // X is the sample index, so 100 samples span 0 to 99. With none or one the span is 1, which
  // keeps xOf from dividing by zero.
  const double xMax = longest > 1 ? double(longest - 1) : 1.0;

  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
  draw->AddRectFilled(plot.Min, plot.Max, ImGui::GetColorU32(ImGuiCol_WindowBg));
  const ImVec2 titleSize = ImGui::CalcTextSize(title, nullptr, true);
  draw->AddText(ImVec2(frame.Min.x + (width - titleSize.x) / 2, frame.Min.y + pad), ImGui::GetColorU32(ImGuiCol_Text),
                title, ImGui::FindRenderedTextEnd(title));
  draw->AddText(ImVec2(frame.Min.x + pad, (plot.Min.y + plot.Max.y - lineHeight) / 2),
                ImGui::GetColorU32(ImGuiCol_Text), setup.yLabel);

  auto xOf = [&](double x) { return float(plot.Min.x + x / xMax * plot.GetWidth()); };
  // Screen Y grows downwards, so yMin falls on the bottom edge and yMax on the top one.
  auto yOf = [&](double y) {
    const double span = yMax - yMin;
    return float(plot.Max.y - (span > 0.0 ? (y - yMin) / span : 0.0) * plot.GetHeight());
  };
  const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Border);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  char label[32];
  const double yStep = tickStep(yMax - yMin, 5);
  // Capped: limits far apart in magnitude can make a step vanish beside them.
  int ticks = 0;
  // Starts at the first multiple of the step not below yMin: 0.3 with a step of 0.5 starts at 0.5.
  // The small slack keeps a tick at yMax that rounding has pushed just past it.
  for (double t = std::ceil(yMin / yStep) * yStep; t <= yMax + yStep * 1e-6 && ticks < 64; t += yStep, ++ticks) {
    const float y = yOf(t);
    draw->AddLine(ImVec2(plot.Min.x, y), ImVec2(plot.Max.x, y), grid);
    // Repeated addition can miss zero by a tiny amount, which would otherwise be printed as
    // something like 1e-17.
    std::snprintf(label, sizeof label, "%g", std::abs(t) < yStep * 1e-6 ? 0.0 : t);
    const float w = ImGui::CalcTextSize(label).x;
    draw->AddText(ImVec2(plot.Min.x - pad - w, y - lineHeight / 2), text, label);
  }
  const double xStep = tickStep(xMax, 8);
  ticks = 0;
  for (double t = 0.0; t <= xMax + xStep * 1e-6 && ticks < 64; t += xStep, ++ticks) {
    const float x = xOf(t);
    draw->AddLine(ImVec2(x, plot.Min.y), ImVec2(x, plot.Max.y), grid);
    std::snprintf(label, sizeof label, "%g", t);
    draw->AddText(ImVec2(x - ImGui::CalcTextSize(label).x / 2, plot.Max.y + pad), text, label);
  }

  // The setup's limits need not cover the data on the first draw, so lines are cut off at the
  // plot's edges.
  draw->PushClipRect(plot.Min, plot.Max, true);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if ((hidden >> l) & 1u) continue;
    const ImU32 color = kLineColors[l % std::size(kLineColors)];
    // Segments between finite neighbours only: a gap stays a gap.
    for (int i = 1; i < lines[l].count; ++i) {
      const double a = plotValue(lines[l], i - 1), b = plotValue(lines[l], i);
      if (!std::isfinite(a) || !std::isfinite(b)) continue;
      draw->AddLine(ImVec2(xOf(i - 1), yOf(a)), ImVec2(xOf(i), yOf(b)), color, 1.5f);
    }
  }
  // Painted after the lines and before the entries, so the legend stays readable where a line runs
  // beneath it.
  if (!lines.empty()) {
    draw->AddRectFilled(ImVec2(plot.Min.x + pad, plot.Min.y + pad / 2),
                        ImVec2(plot.Min.x + 3 * pad + legendWidth, plot.Min.y + 1.5f * pad + float(lines.size()) * lineHeight),
                        ImGui::GetColorU32(ImGuiCol_PopupBg));
  }
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const bool shown = ((hidden >> l) & 1u) == 0;
    const ImRect& e = entries[l];
    const ImVec2 box(e.Min.x, e.Min.y + 2.0f);
    const ImU32 color = kLineColors[l % std::size(kLineColors)];
    if (shown) {
      draw->AddRectFilled(box, ImVec2(box.x + swatch, box.y + swatch), color);
    } else {
      draw->AddRect(box, ImVec2(box.x + swatch, box.y + swatch), color);
    }
    draw->AddText(ImVec2(box.x + swatch + style.ItemInnerSpacing.x, e.Min.y),
                  ImGui::GetColorU32(shown ? ImGuiCol_Text : ImGuiCol_TextDisabled), lines[l].label);
  }
  draw->PopClipRect();

  ImGui::PopID();
  state.hidden = hidden;
  state.yMin = yMin;
  state.yMax = yMax;
  return state;
}

}  // namespace render
