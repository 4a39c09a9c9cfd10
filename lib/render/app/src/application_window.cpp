#include "render/application_window.h"

#include <SDL2/SDL.h>

#include <cstdio>

namespace render {

std::uint32_t roundRefreshRate(std::uint32_t hertz, bool interlaced) {
  std::uint32_t rate = interlaced ? hertz * 2 : hertz;
  if (rate % 10 == 9) rate += 1;
  return rate;
}

ApplicationWindow::~ApplicationWindow() {
#if defined(_WIN32)
  removeMessageHook();
#endif
  if (eventFilterInstalled) {
    // SDL calls the filter under its event-watcher lock and takes the same
    // lock here, so once this returns no call into this window is running.
    // Another component may have replaced the filter since; theirs stays.
    SDL_EventFilter current = nullptr;
    void* currentData = nullptr;
    if (SDL_GetEventFilter(&current, &currentData) == SDL_TRUE && current == &ApplicationWindow::sdlEventFilter &&
        currentData == this) {
      SDL_SetEventFilter(previousEventFilter, previousEventFilterData);
    }
    eventFilterInstalled = false;
  }
  if (ownedWindow != nullptr) SDL_DestroyWindow(ownedWindow);
  if (videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void ApplicationWindow::attachInput([[maybe_unused]] std::uint32_t threadId) {
  if (listener == nullptr || !listener->wantsWindowMessages() || sdlWindow != nullptr) return;
#if defined(_WIN32)
  // The handle is a Win32 window: the program's SDL window, when SDL has
  // one, takes its input through SDL's event filter; any other window's
  // messages are hooked on its thread.
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) sdlWindow = SDL_GetWindowFromID(1);
  if (sdlWindow == nullptr) installMessageHook(threadId);
#else
  // The handle is the program's SDL window: input comes through SDL's event
  // filter once it is installed. A handle SDL does not know gets no input
  // (no message hook exists on this platform).
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || windowHandle == nullptr) return;
  auto* window = static_cast<SDL_Window*>(windowHandle);
  if (SDL_GetWindowID(window) != 0) sdlWindow = window;
#endif
}

void ApplicationWindow::setupHooked(void* handle, Listener* windowListener, std::uint32_t threadId) {
  listener = windowListener;
  windowHandle = handle;
  attachInput(threadId);
}

bool ApplicationWindow::setupStandalone(const char* title, Listener* windowListener) {
  constexpr int kWidth = 1280, kHeight = 720;
  listener = windowListener;
  // SDL_CreateWindow would start the video part itself and never stop it,
  // leaving its driver chosen for whoever starts video next; the window
  // holds a start of its own instead, given back when it goes.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_InitSubSystem failed: %s\n", SDL_GetError());
    return false;
  }
  videoStarted = true;
  SDL_Rect screen{0, 0, kWidth, kHeight};
  SDL_GetDisplayBounds(0, &screen);
  // Halved toward zero, so a screen smaller than the window gives a
  // negative corner.
  const int left = (screen.w - kWidth) / 2;
  const int top = (screen.h - kHeight) / 2;
  ownedWindow = SDL_CreateWindow(title, left, top, kWidth, kHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
  if (ownedWindow == nullptr) {
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
    return false;
  }
  sdlWindow = ownedWindow;
  windowHandle = ownedWindow;
  attachInput(0);
  return true;
}

void ApplicationWindow::setFullScreen(bool on) {
  if (on == fullScreen) return;
  auto* window = static_cast<SDL_Window*>(windowHandle);
  if (window != nullptr) {
    if (on) {
      lastMaximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
      SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
      SDL_SetWindowFullscreen(window, 0);
      if (lastMaximized)
        SDL_MaximizeWindow(window);
      else
        SDL_RestoreWindow(window);
    }
  }
  fullScreen = on;
}

void ApplicationWindow::detectRefreshRate() {
  auto* window = static_cast<SDL_Window*>(windowHandle);
  const int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : -1;
  if (display < 0) {
    std::fprintf(stderr, "SDL_GetWindowDisplayIndex failed.\n");
    return;
  }
  SDL_DisplayMode mode{};
  if (SDL_GetCurrentDisplayMode(display, &mode) != 0) {
    std::fprintf(stderr, "SDL_GetCurrentDisplayMode failed.\n");
    return;
  }
  // SDL reports no interlaced modes: every rate is taken as progressive.
  refreshRate = roundRefreshRate(static_cast<std::uint32_t>(mode.refresh_rate > 0 ? mode.refresh_rate : 0), false);
}

bool ApplicationWindow::detectWindowMoved() {
  auto* window = static_cast<SDL_Window*>(windowHandle);
  int x = 0, y = 0;
  if (window != nullptr) SDL_GetWindowPosition(window, &x, &y);
  if (x == lastWindowX && y == lastWindowY) return false;
  lastWindowX = x;
  lastWindowY = y;
  return true;
}

void ApplicationWindow::setupSdlEventFilter() {
  if (eventFilterInstalled || sdlWindow == nullptr || listener == nullptr || !listener->wantsWindowMessages()) return;
  if (SDL_GetEventFilter(&previousEventFilter, &previousEventFilterData) != SDL_TRUE) {
    previousEventFilter = nullptr;
    previousEventFilterData = nullptr;
  }
  SDL_SetEventFilter(&ApplicationWindow::sdlEventFilter, this);
  eventFilterInstalled = true;
}

int ApplicationWindow::sdlEventFilter(void* userData, SDL_Event* event) {
  auto* self = static_cast<ApplicationWindow*>(userData);
  if (self->listener->onSdlEvent(event)) return 0;
  if (self->previousEventFilter != nullptr) return self->previousEventFilter(self->previousEventFilterData, event);
  return 1;
}

}  // namespace render
