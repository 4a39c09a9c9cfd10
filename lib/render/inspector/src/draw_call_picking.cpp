// Right-click picking of the draw calls under a point of the shown frame,
// and the popup that lists them nearest first.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "render/debugger_state.h"
#include "render/debugger_text.h"
#include "render/workload.h"

namespace render {
namespace {

// Names the popup for both OpenPopup in pickDrawCalls and BeginPopup in drawCallPopup. ImGui mixes
// the current ID stack into it, so both functions have to be called at the same window and ID
// level to mean the same popup.
constexpr const char* kPopupId = "##popupCallindices";

// A call found under the point and the depth it is sorted by. Rectangles and triangles share this
// one scale, where smaller is nearer.
struct Hit {
  DrawCallLocation location;
  float depth = 0.0f;
};

// Each vertex takes four floats, of which the first three are read: vertex 5 starts at 20 and
// needs 20 to 22 to exist. The flag is cleared on a miss and left alone otherwise, so one flag can
// gather the result of three corners.
Float3 screenVertex(const Workload& w, std::uint32_t vertex, bool& ok) {
  const std::size_t at = std::size_t(vertex) * 4;
  if (at + 3 > w.screenPositions.size()) {
    ok = false;
    return {};
  }
  return {w.screenPositions[at], w.screenPositions[at + 1], w.screenPositions[at + 2], 0.0f};
}

// Works as screenVertex does, but on the stream that is read without face indices.
Float3 rdpVertex(const Workload& w, std::size_t vertex, bool& ok) {
  const std::size_t at = vertex * 4;
  if (at + 3 > w.triPositions.size()) {
    ok = false;
    return {};
  }
  return {w.triPositions[at], w.triPositions[at + 1], w.triPositions[at + 2], 0.0f};
}

// The depth of the first triangle of the call that holds the point with a
// depth inside [0, 1]; a vertex past its stream ends the call's test.
bool triangleHit(const Workload& w, const Projection& projection, const DrawCall& call, float x, float y,
                 float& depth) {
  const Float3 point{x, y, 0.0f, 0.0f};
  for (std::uint32_t t = 0; t < call.triangleCount; ++t) {
    bool ok = true;
    Float3 v[3];
    for (int k = 0; k < 3; ++k) {
      // Triangle projections number their corners directly from vertexStart; the others look them
      // up. With faceIndicesStart 30, triangle 2 and corner 1, the index read is 30 + 6 + 1 = 37,
      // and its value names the screen vertex.
      if (projection.kind == Projection::Triangle) {
        v[k] = rdpVertex(w, std::size_t(call.vertexStart) + 3 * std::size_t(t) + k, ok);
      } else {
        const std::size_t index = std::size_t(call.faceIndicesStart) + 3 * std::size_t(t) + k;
        if (index >= w.faceIndices.size()) return false;
        v[k] = screenVertex(w, w.faceIndices[index], ok);
      }
    }
    if (!ok) return false;
    // The two weights belong to the second and third corners. Weights 0.25 and 0.5 over depths
    // 0.2, 0.4 and 0.6 give 0.2 + 0.05 + 0.2 = 0.45. A NaN weight fails the comparisons and counts
    // as a miss.
    const Float2 uv = barycentricCoordinates(point, v[0], v[1], v[2]);
    if (uv.x >= 0.0f && uv.y >= 0.0f && uv.x + uv.y <= 1.0f) {
      const float z = v[0].z + (v[1].z - v[0].z) * uv.x + (v[2].z - v[0].z) * uv.y;
      if (z >= 0.0f && z <= 1.0f) {
        depth = z;
        return true;
      }
    }
  }
  return false;
}

// Picked locations are kept from frame to frame while the workload is handed in anew, so a
// location may no longer fit it. Both the count and the vector's size are checked, as a vector can
// hold more entries than the count says are in use.
bool exists(const Workload& w, const DrawCallLocation& at) {
  if (at.pair >= w.framebufferPairCount || at.pair >= w.framebufferPairs.size()) return false;
  const FramebufferPair& pair = w.framebufferPairs[at.pair];
  if (at.projection >= pair.projectionCount || at.projection >= pair.projections.size()) return false;
  const Projection& projection = pair.projections[at.projection];
  return at.call < projection.drawCallCount && at.call < projection.drawCalls.size();
}

}  // namespace

void DebuggerState::pickDrawCalls(const Workload& workload, float x, float y) {
  // The rectangle test takes whole quarters of a pixel: x = 10.3 becomes 41.2 and rounds to 41.
  // Triangles are tested with the unrounded point.
  const std::int32_t rx = static_cast<std::int32_t>(std::lround(x * 4.0f));
  const std::int32_t ry = static_cast<std::int32_t>(std::lround(y * 4.0f));
  const float total = static_cast<float>(workload.drawCallCount);
  std::uint32_t visited = 0;
  std::vector<Hit> hits;
  const std::uint32_t pairCount =
      std::min<std::uint32_t>(workload.framebufferPairCount, static_cast<std::uint32_t>(workload.framebufferPairs.size()));
  for (std::uint32_t p = 0; p < pairCount; ++p) {
    const FramebufferPair& pair = workload.framebufferPairs[p];
    const std::uint32_t projectionCount =
        std::min<std::uint32_t>(pair.projectionCount, static_cast<std::uint32_t>(pair.projections.size()));
    for (std::uint32_t j = 0; j < projectionCount; ++j) {
      const Projection& projection = pair.projections[j];
      const std::uint32_t callCount =
          std::min<std::uint32_t>(projection.drawCallCount, static_cast<std::uint32_t>(projection.drawCalls.size()));
      // The counter runs on through all pairs and projections and counts triangle calls too, so it
      // gives the place in the whole frame's draw order. With 200 calls, a rectangle visited at 50
      // gets depth 0.75 and one at 150 gets 0.25.
      for (std::uint32_t c = 0; c < callCount; ++c, ++visited) {
        const DrawCall& call = projection.drawCalls[c];
        if (projection.kind == Projection::Rectangle) {
          // Later rectangles are nearer: they were drawn over the earlier ones.
          if (call.rect.holdsPoint(rx, ry)) hits.push_back({{p, j, c}, 1.0f - static_cast<float>(visited) / total});
        } else {
          float depth = 0.0f;
          if (triangleHit(workload, projection, call, x, y, depth)) hits.push_back({{p, j, c}, depth});
        }
      }
    }
  }
  // A click that hits nothing leaves the previous list as it was and opens no popup.
  if (hits.empty()) return;
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.depth < b.depth; });
  pickedCalls.clear();
  std::set<DrawCallLocation> listed;
  for (const Hit& hit : hits) {
    if (listed.insert(hit.location).second) pickedCalls.push_back(hit.location);
  }
  ImGui::OpenPopup(kPopupId);
}

// Lists the picked calls while the popup is open and writes hover and selection into the
// debugger's state. The result is the openSelectedCall flag, which a click sets and this function
// never resets.
bool DebuggerState::drawCallPopup(Workload& workload) {
  // Hover holds for one frame, so it is dropped first and set again only by an entry under the
  // mouse.
  hasHoveredCall = false;
  if (ImGui::BeginPopup(kPopupId, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_AlwaysAutoResize)) {
    for (const DrawCallLocation& entry : pickedCalls) {
      if (!exists(workload, entry)) continue;
      // The label doubles as the entry's ImGui ID, so two entries need different labels to be told
      // apart.
      const std::string label = framebufferPairLabel(entry.pair) + " - " +
                                projectionLabel(workload, entry.pair, entry.projection) + " - " +
                                formatToString("Call #%u", entry.call);
      const bool clicked = ImGui::Selectable(label.c_str(), false);
      if (ImGui::IsItemHovered()) {
        workload.framebufferPairs[entry.pair].projections[entry.projection].drawCalls[entry.call].highlightColor =
            debugTints().highlight;
        hasHoveredCall = true;
        hoveredPair = entry.pair;
        hoveredProjection = entry.projection;
        hoveredCall = entry.call;
      }
      if (clicked) {
        selectedPair = entry.pair;
        selectedProjection = entry.projection;
        selectedCall = entry.call;
        // Load and tile go back to -1 so that no choice carries over from the call selected
        // before.
        selectedLoadIndex = -1;
        selectedTileIndex = -1;
        openSelectedCall = true;
        ImGui::CloseCurrentPopup();
        // Leaves only the loop: EndPopup below still has to run for the popup that was begun.
        break;
      }
    }
    ImGui::EndPopup();
  } else {
    // With the popup closed, by a choice or a click elsewhere, the list has no further use.
    pickedCalls.clear();
  }
  return openSelectedCall;
}

}  // namespace render
