/*
 * Wraps Win32 handles, the client size of a window and a thread's message hook behind plain
 * pointers and integers. One process-wide handler serves the hook: installing stores it, the hook
 * procedure reads it for each message taken off the queue, and removing clears it.
 */
#include "platform/native_handle.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace platform::native {
// Blocks without a time limit; a null handle or a failed wait answers false.
bool wait(void* handle) { return handle != nullptr && WaitForSingleObjectEx(handle, INFINITE, FALSE) == WAIT_OBJECT_0; }

void close(void* handle) {
  if (handle) CloseHandle(handle);
}

bool client_size(void* window, std::uint32_t& width, std::uint32_t& height) {
  RECT rect{};
  if (window == nullptr || !GetClientRect(static_cast<HWND>(window), &rect)) return false;
  width = static_cast<std::uint32_t>(rect.right - rect.left);
  height = static_cast<std::uint32_t>(rect.bottom - rect.top);
  return true;
}

namespace {
std::atomic<MessageHandler> g_message_handler{nullptr};

LRESULT CALLBACK message_hook(int code, WPARAM w_param, LPARAM l_param) {
  // Only messages leaving the queue: a peek that leaves one there would
  // otherwise hand it over twice.
  if (code >= 0 && w_param == PM_REMOVE) {
    // Loaded once, so a removal on another thread cannot turn it null between the check and the
    // call.
    const MessageHandler handler = g_message_handler.load();
    const auto* message = reinterpret_cast<const MSG*>(l_param);
    if (handler != nullptr && message != nullptr) {
      handler(message->message, static_cast<std::uint64_t>(message->wParam),
              static_cast<std::uint64_t>(message->lParam));
    }
  }
  return CallNextHookEx(nullptr, code, w_param, l_param);
}
}  // namespace

void* install_message_hook(std::uint32_t thread_id, MessageHandler handler) {
  // Stored before the hook exists, because the hooked thread may fetch a message as soon as it
  // does.
  g_message_handler = handler;
  const DWORD thread = thread_id != 0 ? static_cast<DWORD>(thread_id) : GetCurrentThreadId();
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &message_hook, nullptr, thread);
  if (hook == nullptr) {
    std::fprintf(stderr, "SetWindowsHookEx failed with error code 0x%lX.\n", GetLastError());
    g_message_handler = nullptr;
  }
  return hook;
}

void remove_message_hook(void* hook) {
  if (hook == nullptr) return;
  // Unhooked first; a hook call still under way then finds either the handler or null, and copes
  // with both.
  UnhookWindowsHookEx(static_cast<HHOOK>(hook));
  g_message_handler = nullptr;
}

void post_quit_message() { PostQuitMessage(0); }
}  // namespace platform::native
