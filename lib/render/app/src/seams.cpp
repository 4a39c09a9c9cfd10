/*
 * An empty definition of emulatorStateUpdateScreen: a call does nothing and ignores its arguments.
 */
#include "render/app_seams.h"

namespace render {

void emulatorStateUpdateScreen(EmulatorState&, const VIRegisters&, bool) {}

}  // namespace render
