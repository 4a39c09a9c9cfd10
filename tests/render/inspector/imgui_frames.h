#pragma once
// A headless Dear ImGui context for the inspector tests: fonts built, no
// back end, input set straight in ImGuiIO. Items are found by moving the
// mouse over the display until the item with the wanted id is hovered.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

namespace inspector_test {

class ImGuiFrames {
 public:
  using Body = std::function<void()>;
  using Scope = std::variant<int, std::string>;

  explicit ImGuiFrames(ImVec2 display = ImVec2(900, 1400)) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~ImGuiFrames() { ImGui::DestroyContext(context_); }
  ImGuiFrames(const ImGuiFrames&) = delete;
  ImGuiFrames& operator=(const ImGuiFrames&) = delete;

  ImGuiIO& io() { return ImGui::GetIO(); }

  // One frame with the body inside a full-display window "Test"; `outside`
  // runs before that window, at the top level.
  void frame(const Body& body, const Body& outside = {}) {
    ImGui::NewFrame();
    if (outside) outside();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io().DisplaySize);
    ImGui::Begin("Test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    if (body) body();
    ImGui::End();
    ImGui::Render();
  }

  ImGuiID hoveredId() const { return context_->HoveredId; }
  // Whether the item under the mouse is disabled (it is still reported hovered).
  bool hoveredDisabled() const { return context_->HoveredIdDisabled; }

  // The id of an item: label hashed under the scopes, from the window whose
  // name is `window`, begins with it when it ends in '_' ("##Popup_"), or
  // ends with "/<window>_XXXXXXXX" (a child region).
  ImGuiID id(const std::string& window, std::initializer_list<Scope> scopes, const std::string& label) const {
    ImGuiID seed = 0;
    for (ImGuiWindow* w : context_->Windows) {
      const std::string name = w->Name;
      const bool prefix = !window.empty() && window.back() == '_' && name.rfind(window, 0) == 0;
      if (name == window || prefix || name.find("/" + window + "_") != std::string::npos) seed = w->ID;
    }
    for (const Scope& s : scopes) {
      if (const int* n = std::get_if<int>(&s)) {
        seed = ImHashData(n, sizeof(int), seed);
      } else {
        seed = ImHashStr(std::get<std::string>(s).c_str(), 0, seed);
      }
    }
    return ImHashStr(label.c_str(), 0, seed);
  }

  // A point where the item is hovered; runs frames with the mouse moving.
  // Most items begin at the left edge, so that column is scanned first.
  std::optional<ImVec2> find(ImGuiID item, const Body& body, const Body& outside = {}) {
    const ImVec2 size = io().DisplaySize;
    for (float step : {40.0f, 15.0f}) {
      for (float y = 2.0f; y < size.y; y += 4.0f) {
        for (float x = 14.0f; x < (step == 40.0f ? 100.0f : size.x); x += step) {
          io().MousePos = ImVec2(x, y);
          frame(body, outside);
          if (hoveredId() == item) return ImVec2(x, y);
        }
      }
    }
    return std::nullopt;
  }

  // Press and release at a point: three frames.
  void click(ImVec2 at, const Body& body, int button = 0, const Body& outside = {}) {
    io().MousePos = at;
    frame(body, outside);
    io().MouseDown[button] = true;
    frame(body, outside);
    io().MouseDown[button] = false;
    frame(body, outside);
  }

  bool clickItem(ImGuiID item, const Body& body, const Body& outside = {}) {
    const std::optional<ImVec2> at = find(item, body, outside);
    if (!at) return false;
    click(*at, body, 0, outside);
    return true;
  }

  // Moves the mouse away from every window.
  void park() { io().MousePos = ImVec2(-100, -100); }

 private:
  ImGuiContext* context_ = nullptr;
};

}  // namespace inspector_test
