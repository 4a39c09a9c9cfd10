// The message hook of a window that is not an SDL window. Windows only: it
// builds without SDL, so the cross build compiles it.
#include <atomic>

#include "platform/native_handle.h"
#include "render/application_window.h"

namespace render {
namespace {

constexpr std::uint32_t kCloseMessage = 0x10;  // WM_CLOSE

// The hook procedure has no user data: the process has one hooked window.
std::atomic<ApplicationWindow*> hookedWindow{nullptr};

}  // namespace

void ApplicationWindow::installMessageHook(std::uint32_t threadId) {
  if (messageHook != nullptr) return;
  hookedWindow = this;
  messageHook = platform::native::install_message_hook(threadId, &ApplicationWindow::windowMessageHook);
  if (messageHook == nullptr) {
    ApplicationWindow* self = this;
    hookedWindow.compare_exchange_strong(self, nullptr);
  }
}

void ApplicationWindow::removeMessageHook() {
  ApplicationWindow* self = this;
  hookedWindow.compare_exchange_strong(self, nullptr);
  if (messageHook != nullptr) platform::native::remove_message_hook(messageHook);
  messageHook = nullptr;
}

void ApplicationWindow::windowMessageHook(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  ApplicationWindow* window = hookedWindow.load();
  // A message that comes while the window is going is left to the thread.
  if (window == nullptr || window->listener == nullptr) return;
  const bool consumed = window->listener->onWindowMessage(message, wParam, lParam);
  if (message == kCloseMessage && !consumed) platform::native::post_quit_message();
}

}  // namespace render
