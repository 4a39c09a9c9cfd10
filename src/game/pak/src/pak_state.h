#pragma once
// The pak layer's process-wide state, shared by its files and natives. Every
// field is guarded by the mutex.
#include <array>
#include <mutex>

#include "zvk/pak/pak.h"

namespace zvk::pak {
struct State {
  std::mutex mutex;
  std::array<PakImage, 4> images{};
  // The port's last save did not reach its file: the image holds changes the
  // game was told are kept, so the older file must not be read over them.
  std::array<bool, 4> unsaved{};
  bool session = false;  // set by a session's match start, never cleared in the run
  std::array<bool, 4> session_pak{};
  std::uint32_t local_player = 0;
  bool note_deleted = false;  // a note was deleted from the local pak in this session
};
State& state();

// The port's image as its file holds it (or a blank pak); mutex held.
void reload_port(State& s, int port);
}  // namespace zvk::pak
