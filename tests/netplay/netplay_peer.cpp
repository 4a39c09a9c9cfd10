// One netplay peer as the program starts it from the environment
// (KORVANE_NETPLAY and its companions), with a stand-in for the game: the
// start-up lobby, then 1,800 read sweeps of made-up pad input through the
// lockstep, a digest of every input it was given, and the exit path.
// With KORVANE_PEER_SAYS set it also types that line into its chat as a
// player would, with SDL events that reach the chat through the input
// layer's event watch; every peer prints its chat history before it leaves.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "controls/controls_file.h"
#include "controls/player_assignment.h"
#include "platform/time.h"
#include "zvk/game/input.h"
#include "zvk/game/neighbours.h"
#include "zvk/netplay/chat.h"
#include "zvk/netplay/lobby.h"
#include "zvk/netplay/lockstep.h"
#include "zvk/netplay/pump.h"
#include "zvk/netplay/session.h"

namespace np = zvk::netplay;

namespace {
constexpr std::uint32_t kSweeps = 1800;

np::InputEntry pad(std::uint32_t player, std::uint32_t sweep) {
  std::uint64_t x = (std::uint64_t(player) << 32 | sweep) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  np::InputEntry e;
  e.present = 1;
  e.buttons = static_cast<std::uint32_t>(x & 0xFFFF);
  e.stick_x = static_cast<float>(static_cast<int>(x >> 16 & 0xFF) - 128) / 128.0f;
  e.aim_y = static_cast<float>(x >> 24 & 0x3F) / 64.0f;
  return e;
}

// The program's own link from the input layer to the chat line.
class Chat final : public zvk::game::ChatPort {
 public:
  bool handle_key(const SDL_Event& event) override { return zvk::chat::handle_key(event); }
  void set_chat_available(int level) override { zvk::chat::set_chat_available(level); }
  bool is_chat_open() override { return zvk::chat::is_chat_open(); }
  std::uint16_t buttons_on_chat_keys() override { return zvk::chat::buttons_on_chat_keys(); }
  void register_chat_input() override { zvk::chat::register_chat_input(); }
};

void push(SDL_Event e) {
  if (SDL_PushEvent(&e) < 0) std::printf("[PEER] push failed: %s\n", SDL_GetError());
}
void push_key(SDL_Scancode code, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  push(e);
}
void push_text(const std::string& text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, text.c_str(), sizeof e.text.text);
  push(e);
}

// T opens the line (its own letter is swallowed), then one text event per
// character and Return, as SDL reports a player's typing.
void type_line(const std::string& line) {
  push_key(SDL_SCANCODE_T, true);
  push_text("t");
  push_key(SDL_SCANCODE_T, false);
  for (char c : line) push_text(std::string(1, c));
  push_key(SDL_SCANCODE_RETURN, true);
  push_key(SDL_SCANCODE_RETURN, false);
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

bool start_typing(const char* data_folder) {
  if (SDL_Init(SDL_INIT_EVENTS) != 0) {
    std::printf("[PEER] SDL: %s\n", SDL_GetError());
    return false;
  }
  static Chat chat;
  zvk::game::set_chat_port(&chat);
  zvk::chat::register_chat_input();
  controls::load_controls_config(std::filesystem::path(data_folder != nullptr ? data_folder : ".") / "controls.json");
  controls::set_single_player(true);
  zvk::chat::set_chat_available(2);
  zvk::input::install_event_watch();
  return true;
}
}  // namespace

int main() {
  np::Session& s = np::default_session();
  np::start(s, "1.0 peer0001");
  if (!s.session_active) {
    std::printf("[PEER] no session\n");
    std::fflush(stdout);
    np::leave_at_exit();
    return 0;
  }
  if (s.local_index == 0)
    std::printf("[PEER] host of %d players\n", static_cast<int>(s.session_players.load()));
  else
    std::printf("[PEER] player %u of %d\n", s.local_index.load() + 1, static_cast<int>(s.session_players.load()));
  const char* says = std::getenv("KORVANE_PEER_SAYS");
  const bool typing = says != nullptr && start_typing(std::getenv("KORVANE_PEER_DATA"));
  std::uint64_t digest = 14695981039346656037ull;
  std::uint64_t game = 0;
  s.game.hash_game_memory = [&game] { return game; };
  while (s.current_sweep < kSweeps) {
    np::InputEntry out[4];
    np::sync_read_sweep(s, pad(s.local_index, s.current_sweep), out);
    const auto* p = reinterpret_cast<const std::uint8_t*>(out);
    for (std::size_t k = 0; k < sizeof out; ++k) digest = (digest ^ p[k]) * 1099511628211ull;
    game = digest;
    if (typing && s.current_sweep == 300) type_line(says);
  }
  std::printf("[PEER] digest %016llx\n", static_cast<unsigned long long>(digest));
  std::fflush(stdout);
  // Someone may still be a few sweeps behind: go on answering for a moment,
  // so that the Leave below finds everyone done.
  for (int i = 0; i < 300; ++i) {
    np::pump(s);
    platform::time::sleep_ms(5);
  }
  for (const auto& line : zvk::chat::testing::history()) std::printf("[PEER] chat %s: %s\n", line.name.c_str(), line.text.c_str());
  std::fflush(stdout);
  np::leave_at_exit();
  if (typing) SDL_Quit();
  return 0;
}
