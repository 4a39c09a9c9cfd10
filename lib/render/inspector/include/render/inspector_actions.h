#pragma once
// Work an inspector button asks for that must not run inside the inspector
// frame. A native dialog holds its thread for as long as it is up; inside
// the frame that thread holds the present stage's lock, and presentation
// would freeze behind it. Buttons post their dialog and what follows it
// here; the game editor runs them once the frame has ended and the lock is
// released. Popups an action wants open in the next frame, by ImGui id.
// Used on the thread that draws the game editor only.
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace render {

class InspectorActions {
 public:
  void post(std::function<void()> action) { pending_.push_back(std::move(action)); }
  // Runs what was posted, in order; actions posted meanwhile wait for the
  // next call.
  void runPending() {
    std::vector<std::function<void()>> now;
    now.swap(pending_);
    for (auto& action : now) action();
  }
  bool empty() const { return pending_.empty(); }
  void openPopupNextFrame(std::uint32_t popupId) { popups_.insert(popupId); }
  // True once for a popup an action asked for.
  bool takePopup(std::uint32_t popupId) { return popups_.erase(popupId) != 0; }
  void clear() {
    pending_.clear();
    popups_.clear();
  }

 private:
  std::vector<std::function<void()>> pending_;
  std::set<std::uint32_t> popups_;
};

// The one queue of the process: there is one inspector at a time.
InspectorActions& inspectorActions();

}  // namespace render
