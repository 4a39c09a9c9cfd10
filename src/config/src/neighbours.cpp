/*
 * Holds the controls, game, prompt and session ports that the config code calls through. Each one
 * starts as a built-in fake; a setter replaces it, and passing null puts the fake back. The fake
 * controls can also restore a saved player assignment against a list of connected GUIDs, so that
 * path works without real devices.
 */
#include "zvk/config/neighbours.h"

#include <cstdlib>

namespace zvk::config {
namespace {
struct Ports {
  FakeControls fake_controls;
  FakeGame fake_game;
  FakePrompts fake_prompts;
  ControlsPort* controls = &fake_controls;
  GamePort* game = &fake_game;
  PromptPort* prompts = &fake_prompts;
};
Ports& ports() {
  static Ports p;
  return p;
}
constinit FakeSession fake_session;

// "pad:" GUID ":" index, with a decimal index and a non-empty GUID.
bool parse_pad_entry(const std::string& entry, std::string& guid, std::size_t& index) {
  if (entry.rfind("pad:", 0) != 0) return false;
  const std::size_t colon = entry.rfind(':');
  // In pad:abc:2 the last colon is at 7, which gives GUID abc and index 2. A colon at 4 or earlier
  // leaves no GUID, and one at the very end leaves no index.
  if (colon <= 4 || colon + 1 >= entry.size()) return false;
  guid = entry.substr(4, colon - 4);
  index = 0;
  for (std::size_t i = colon + 1; i < entry.size(); ++i) {
    // The limit is tested before multiplying, so a long run of digits can't overflow: index never
    // gets past 10009.
    if (entry[i] < '0' || entry[i] > '9' || index > 1000) return false;
    index = index * 10 + static_cast<std::size_t>(entry[i] - '0');
  }
  return true;
}
}  // namespace

bool FakeControls::restore_player_assignment(const std::vector<std::string>& entries) {
  ++restore_calls;
  if (entries.empty() || entries.size() > max_player_count()) return false;
  std::vector<std::string> devices;
  for (const std::string& e : entries) {
    if (e == "keyboard") {
      devices.push_back(e);
      continue;
    }
    std::string guid;
    std::size_t index;
    if (!parse_pad_entry(e, guid, index)) return false;
    std::size_t seen = 0;
    bool found = false;
    for (const std::string& g : connected_guids) {
      if (g != guid) continue;
      // The index counts only pads with the same GUID. With A, B, A connected, pad:A:1 means the
      // third one.
      if (seen++ == index) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    devices.push_back(e);
  }
  // Reached only when each entry has matched, so a refused list leaves the earlier assignment
  // whole. Unlike commit_assignment, this doesn't call players_changed.
  assigned = std::move(devices);
  return true;
}

void FakeControls::commit_assignment(std::vector<std::string> devices) {
  assigned = std::move(devices);
  if (players_changed) players_changed();
}

constinit SessionPort* detail::session_port = &fake_session;

ControlsPort& controls() { return *ports().controls; }
GamePort& game() { return *ports().game; }
PromptPort& prompts() { return *ports().prompts; }
// The setters keep the pointer without taking ownership, so a port has to outlive its use here.
void set_controls_port(ControlsPort* port) { ports().controls = port ? port : &ports().fake_controls; }
void set_session_port(SessionPort* port) { detail::session_port = port ? port : &fake_session; }
void set_game_port(GamePort* port) { ports().game = port ? port : &ports().fake_game; }
void set_prompt_port(PromptPort* port) { ports().prompts = port ? port : &ports().fake_prompts; }
}  // namespace zvk::config
