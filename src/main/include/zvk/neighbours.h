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
#include "zvk/netplay/chat.h"
#include "zvk/netplay/lobby.h"
#include "zvk/game/input.h"
#include "zvk/netplay/session.h"
#include "zvk/theme.h"
#include "zvk/update.h"

#include "zvk/screens/online_menu.h"

// The translated RSP audio microcode.
extern "C" std::uint32_t aspMain(std::uint8_t* rdram, std::uint32_t ucode_address);
