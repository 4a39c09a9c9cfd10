#pragma once
#include <spawn.h>

namespace platform::detail {
void keep_arguments(int argc, char** argv);
// True once platform::init ran: the program then serves the notice child
// (crash::serve_notice_child) and may start one.
bool serves_notice_child();
// Spawn set-up shared by every child the layer starts: no descriptor past
// the standard three, the crash handler's signals and the ignored SIGPIPE
// at their defaults, no blocked signal. Allocates (call before a crash);
// the caller destroys both.
void init_child_spawn(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr);
}  // namespace platform::detail
