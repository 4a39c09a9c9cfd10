#pragma once
// The settings every computer of a session must share, or the lockstep
// games drift apart: the host packs its own, sends them with its join answer
// and start, and every computer applies the same record when play begins.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "zvk/config/neighbours.h"

namespace zvk::netplay {
struct Session;

// 24 bytes; also the wire layout at datagram offsets 16 to 39.
struct SharedSettings {
  std::uint32_t shared_flags = 0;      // bit n: on/off option n of zvk::config::option_switch_table
  std::uint32_t weapon_rule = 0;       // 0 "All" .. 5 "Scorpion"
  std::uint32_t look_spring_bits = 0;  // bit n: player n's look-spring override
  float field_of_view = 90.0f;         // degrees
  std::uint32_t widescreen = 0;        // 1 widescreen, 0 the 4:3 picture
  std::uint32_t load_profiles = 0;     // 0 in every record a host sends
  bool operator==(const SharedSettings&) const = default;
};

// The applied record as the option getters read it. Every apply publishes a
// new record and the old ones stay until the session object goes, so a
// getter on another thread never sees one being rewritten.
class ActiveSettings {
 public:
  const SharedSettings* record() const;                     // nullptr before the first apply
  const config::SharedSettingsWords* option_words() const;  // the same record for the getters
  void publish(const SharedSettings& record);

 private:
  struct Entry {
    SharedSettings record;
    config::SharedSettingsWords words;
  };
  std::mutex mutex_;  // writers only
  std::deque<Entry> entries_;
  std::atomic<const Entry*> current_{nullptr};
};

// A record of the current option values (through the getters, which answer
// from the applied record once there is one).
void pack_settings(SharedSettings& out);
// What the host sends and applies: its packed options with its unlock-all
// choice, extra modes off, and the look-spring choice of every seated joiner.
SharedSettings host_settings(const Session& session);
SharedSettings host_settings(const Session& session, SharedSettings packed);  // from a packed record
// A joiner keeps the host's numbers within range before storing them.
SharedSettings clamp_received(SharedSettings received);

void apply_settings(Session& session, const SharedSettings& record);
void apply_settings(const SharedSettings& record);  // the default session
const SharedSettings* active_settings(const Session& session);
const SharedSettings* active_settings();  // nullptr until the first apply

// The summary shown in the menus and the log, one line each.
std::string settings_text(const SharedSettings& record);

// The session port of the program's options, over the default session.
config::SessionPort& options_port();
}  // namespace zvk::netplay
