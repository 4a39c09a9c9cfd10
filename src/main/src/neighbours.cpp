// Stand-ins for subsystems that are not built yet; each says which one
// replaces it. None of them shows anything.
#include "zvk/neighbours.h"

#include <SDL2/SDL.h>

#include "runtime/game_start.h"
#include "zvk/launcher.h"

#if defined(ZVK_SYNTHETIC_GAME)
// The synthetic game's audio task carries no microcode of its own; a normal
// end is all it waits for. The recompiler's output provides the real one.
extern "C" std::uint32_t aspMain(std::uint8_t*, std::uint32_t) { return 1; }
#endif
