// A small element inspector in place of RmlUi's debugger: while visible, a
// document on top of the host context names the element under the pointer
// (tag, id, border box, inline properties) and shows the latest log lines.
// It takes no pointer input, so what it describes stays reachable.
#include <deque>
#include <mutex>

#include "RmlUi/Core.h"
#include "RmlUi/Core/Debugger.h"
#include "core_state.h"

namespace Rml {
namespace Debugger {
namespace {
constexpr std::size_t kLogLines = 6;

struct State {
  Context* host = nullptr;
  bool visible = false;
  ElementDocument* overlay = nullptr;  // owned by the host context
  String shown;
  std::mutex log_mutex;  // log lines arrive from any thread
  std::deque<String> log;
};
State& state() {
  static State* s = new State;  // outlives static destructors of callers
  return *s;
}

String escape(const String& text) {
  String out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

String number(float value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", value);
  return buf;
}

void build_overlay(State& s) {
  s.overlay = s.host->CreateDocument("body");
  if (s.overlay == nullptr) return;
  const std::pair<const char*, const char*> style[] = {
      {"position", "absolute"}, {"top", "0px"},         {"right", "0px"},          {"width", "40%"},
      {"height", "auto"},       {"padding", "8px"},     {"font-size", "14px"},     {"line-height", "18px"},
      {"color", "#ffffff"},     {"background-color", "#000000c0"}, {"pointer-events", "none"},
      {"focus", "none"},
  };
  for (const auto& [name, value] : style) {
    std::vector<std::pair<PropertyId, Property>> parsed;
    if (StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, value))
      for (const auto& [id, property] : parsed) s.overlay->SetProperty(id, property);
  }
}

String describe(Element* element) {
  String text = "&lt;" + escape(element->GetTagName()) + "&gt;";
  if (!element->GetId().empty()) text += " #" + escape(element->GetId());
  const Vector2f size = element->GetBox().GetSize(BoxArea::Border);
  text += "<br/>box " + number(element->GetAbsoluteLeft()) + ", " + number(element->GetAbsoluteTop()) + "  " +
          number(size.x) + " x " + number(size.y);
  for (int id = 1; id < int(PropertyId::NumDefinedIds); ++id) {
    const Property* property = element->GetLocalProperty(PropertyId(id));
    if (property == nullptr) continue;
    text += "<br/>" + escape(StyleSheetSpecification::GetPropertyName(PropertyId(id))) + ": " +
            escape(property->ToString());
  }
  return text;
}
}  // namespace

bool Initialise(Context* host_context) {
  State& s = state();
  s.host = host_context;
  s.visible = false;
  s.overlay = nullptr;
  s.shown.clear();
  return host_context != nullptr;
}

void Shutdown() {
  State& s = state();
  // The overlay goes with its context.
  s.host = nullptr;
  s.visible = false;
  s.overlay = nullptr;
  s.shown.clear();
}

bool SetContext(Context* context) {
  State& s = state();
  if (s.overlay != nullptr && s.host != context) s.overlay->Hide();
  s.overlay = nullptr;
  s.host = context;
  return true;
}

void SetVisible(bool visibility) {
  State& s = state();
  s.visible = visibility && s.host != nullptr;
  if (s.visible) {
    if (s.overlay == nullptr) build_overlay(s);
    if (s.overlay != nullptr) {
      s.overlay->Show(ModalFlag::None, FocusFlag::None);
      s.overlay->PullToFront();
    }
  } else if (s.overlay != nullptr) {
    s.overlay->Hide();
  }
}

bool IsVisible() { return state().visible; }

void NoteLogLine(const String& line) {
  State& s = state();
  std::lock_guard lock(s.log_mutex);
  s.log.push_back(line);
  while (s.log.size() > kLogLines) s.log.pop_front();
}

void RefreshOverlay(Context* context) {
  State& s = state();
  if (!s.visible || context != s.host || s.overlay == nullptr) return;
  String text;
  Element* hovered = context->GetHoverElement();
  if (hovered != nullptr && hovered->GetOwnerDocument() != s.overlay)
    text = describe(hovered);
  else
    text = "(nothing under the pointer)";
  {
    std::lock_guard lock(s.log_mutex);
    if (!s.log.empty()) text += "<br/><br/>log:";
    for (const String& line : s.log) text += "<br/>" + escape(line);
  }
  // Only a change costs a new layout.
  if (text != s.shown) {
    s.shown = text;
    s.overlay->SetInnerRML(text);
  }
}

}  // namespace Debugger
}  // namespace Rml
