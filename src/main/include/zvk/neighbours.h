#pragma once
// The calls of start-up, of the callbacks and of the renderer context into
// subsystems that are not built yet. Each keeps the name its subsystem will
// give it and does nothing visible until that subsystem replaces it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "runtime/rsp.h"
#include "runtime/translated.h"
#include "zvk/crash.h"
#include "zvk/netplay/session.h"
#include "zvk/theme.h"
#include "zvk/update.h"

namespace zvk::chat {
void migrate_chat_keys(const std::filesystem::path& data_folder);
}
namespace zvk::online_menu {
void add_netplay_tab();
bool relaunch_requested();
}
namespace zvk::netplay {
void leave_at_exit();
bool in_session();  // any thread
}
namespace zvk::input {
void set_default_keys();
void set_default_buttons();
void migrate_controller_layout(const std::filesystem::path& data_folder);
void install_event_watch();
// Graphics thread: a display list reached the renderer.
void frame_log_to_renderer();
}

// Game-side input.
void begin_pad_poll();
bool read_pad(std::uint32_t port, std::uint16_t* buttons, float* x, float* y);
// The translated RSP audio microcode.
extern "C" std::uint32_t aspMain(std::uint8_t* rdram, std::uint32_t ucode_address);
