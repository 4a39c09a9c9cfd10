#pragma once
// Unwind information for generated code, so that a C++ exception thrown below
// a generated frame passes through it to a host handler above.
namespace platform::unwind {
// `frames` is a table of call-frame records in the .eh_frame format, ended by
// a zero length word, that stays alive and unchanged until deregistered.
bool register_frames(const void* frames);
void deregister_frames(const void* frames);
}  // namespace platform::unwind
