#include "zvk/virtual_pad.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/input_file.h"
#include "platform/time.h"

namespace zvk::virtual_pad {
namespace {
constexpr std::int64_t reread_ns = 50'000'000;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Pad {
  std::filesystem::path script_path;
  SDL_Joystick* joystick = nullptr;
  PadScript script;
  std::int64_t next_read_ns = 0;
};
Pad& pad() {
  static Pad p;
  return p;
}

void read_script(Pad& p) {
  platform::fs::InputFile file;
  if (!file.open(p.script_path)) return;  // not written yet, or gone: try again later
  std::vector<std::byte> bytes(static_cast<std::size_t>(file.size()));
  if (!file.read_all(bytes)) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const std::string& line : p.script.feed(text))
    std::fprintf(stderr, "[ZVK] pad script: no button or wait: %s\n", line.c_str());
}
}  // namespace

std::vector<std::string> PadScript::feed(std::string_view whole_text) {
  std::vector<std::string> refused;
  // A script rewritten shorter is a new one: start again from its top.
  if (whole_text.size() < taken_) taken_ = 0;
  while (true) {
    const std::size_t end = whole_text.find('\n', taken_);
    if (end == std::string_view::npos) break;
    const std::string_view line = trimmed(whole_text.substr(taken_, end - taken_));
    taken_ = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, 5) == "wait ") {
      const std::string number(trimmed(line.substr(5)));
      char* stop = nullptr;
      const long long ms = std::strtoll(number.c_str(), &stop, 10);
      if (!number.empty() && *stop == '\0' && ms >= 0) {
        steps_.push_back({-1, ms * 1'000'000});
        continue;
      }
    } else {
      const std::string name(line);
      const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name.c_str());
      if (b != SDL_CONTROLLER_BUTTON_INVALID) {
        steps_.push_back({static_cast<int>(b), 0});
        continue;
      }
    }
    refused.emplace_back(line);
  }
  return refused;
}

std::vector<Press> PadScript::due(std::int64_t now_ns) {
  std::vector<Press> out;
  if (holding_ && now_ns >= release_ns_) {
    out.push_back({held_button_, false});
    holding_ = false;
    // A late release keeps the button up for the gap's rest before the
    // next press: set up and down again in one poll, SDL would see neither.
    next_ns_ = std::max(next_ns_, now_ns + gap_ns - hold_ns);
  }
  while (!holding_ && !steps_.empty() && now_ns >= next_ns_) {
    const Step step = steps_.front();
    steps_.pop_front();
    // Timed from now, not from when the step was due: after a stall the
    // presses keep their spacing, and a press and its release never reach
    // SDL in one poll.
    if (step.button < 0) {
      next_ns_ = now_ns + step.wait_ns;
      continue;
    }
    out.push_back({step.button, true});
    holding_ = true;
    held_button_ = step.button;
    release_ns_ = now_ns + hold_ns;
    next_ns_ = now_ns + gap_ns;
  }
  return out;
}

void attach_from_environment() {
  const char* file = std::getenv("ZVK_PAD_SCRIPT");
  if (file == nullptr || file[0] == '\0') return;
  Pad& p = pad();
  if (p.joystick != nullptr) return;
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Korvane test controller";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  // The event pump opens it as a game controller too; this handle is the
  // one the buttons are set through.
  p.joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (p.joystick == nullptr) {
    std::fprintf(stderr, "[ZVK] can't attach the virtual controller: %s\n", SDL_GetError());
    return;
  }
  p.script_path = std::filesystem::u8path(file);
  std::fprintf(stderr, "[ZVK] virtual controller attached, following %s\n", file);
}

void pump() {
  Pad& p = pad();
  if (p.joystick == nullptr) return;
  const std::int64_t now = platform::time::monotonic_ns();
  if (now >= p.next_read_ns) {
    p.next_read_ns = now + reread_ns;
    read_script(p);
  }
  for (const Press& press : p.script.due(now))
    SDL_JoystickSetVirtualButton(p.joystick, press.button, press.down ? SDL_PRESSED : SDL_RELEASED);
}

}  // namespace zvk::virtual_pad
