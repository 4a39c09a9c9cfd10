#pragma once
// Windows kernel handles and windows that the Direct3D 12 back end is given
// by DXGI (frame-latency waitable objects) or by the shell (the window a
// swap chain presents into), and the message hook through which the
// renderer sees the input of a window that is not SDL's. Only the Windows
// build has these.
#include <cstdint>

namespace platform::native {
// Waits without time limit, not alertable; false when the wait failed.
bool wait(void* handle);
void close(void* handle);
// Size of the window's client area; false when it could not be read.
bool client_size(void* window, std::uint32_t& width, std::uint32_t& height);

// Sees a message as it is taken from the hooked thread's queue.
using MessageHandler = void (*)(std::uint32_t message, std::uint64_t w_param, std::uint64_t l_param);
// A WH_GETMESSAGE hook on the thread (0: the calling one) that hands every
// message being removed from its queue to `handler`; null, with one line on
// standard error, when Windows refuses it. The hook procedure has no user
// data, so the process has one handler: the last one installed.
void* install_message_hook(std::uint32_t thread_id, MessageHandler handler);
void remove_message_hook(void* hook);
// Asks the calling thread's message loop to end (exit code 0).
void post_quit_message();
}  // namespace platform::native
