// The chat overlay over the game picture.
#include "chat_state.h"

namespace zvk::chat {
void draw_overlay() {}
void reset_overlay() {}
}  // namespace zvk::chat
