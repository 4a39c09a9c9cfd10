#pragma once
// The window the renderer draws into: the program's SDL window (handed over
// as the native handle) or one of its own. It switches between windowed and
// borderless full screen, reads the display's refresh rate, tells the
// present thread about moves and, in developer mode only, routes SDL's
// events to its listener through SDL's event filter, or on Windows the
// messages of a window that is not SDL's through a message hook.
#include <atomic>
#include <cstdint>

union SDL_Event;
struct SDL_Window;

namespace render {

// A display mode's rate in hertz: doubled when interlaced, and 59, 119 or
// 239 (the NTSC rates reported rounded down) taken as the round rate.
std::uint32_t roundRefreshRate(std::uint32_t hertz, bool interlaced);

class ApplicationWindow {
 public:
  class Listener {
   public:
    virtual bool wantsWindowMessages() = 0;
    virtual bool onSdlEvent(SDL_Event* event) = 0;  // true: consumed
    virtual bool onWindowMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) = 0;
    virtual ~Listener() = default;
  };

  ApplicationWindow() = default;
  // Takes its event filter back out, reinstating the one that was there
  // before, and removes its message hook, so that no event reaches a
  // destroyed window or listener.
  ~ApplicationWindow();
  ApplicationWindow(const ApplicationWindow&) = delete;
  ApplicationWindow& operator=(const ApplicationWindow&) = delete;

  // The handle is the SDL window itself; input attaches to that window.
  void setupHooked(void* windowHandle, Listener* listener, std::uint32_t threadId);
  // Creates a resizable 1280 x 720 window centred on the first display.
  // False (with one line on standard error) when SDL cannot make it.
  bool setupStandalone(const char* title, Listener* listener);
  void setFullScreen(bool on);
  void detectRefreshRate();
  std::uint32_t displayRefreshRate() const { return refreshRate; }
  // Present thread. The first call after construction answers true.
  bool detectWindowMoved();
  // Graphics thread, every VI update: installs the filter the first time it
  // can (SDL's video started and the listener wants input); later calls do
  // nothing.
  void setupSdlEventFilter();

  static int sdlEventFilter(void* userData, SDL_Event* event);

  void* windowHandle = nullptr;
  Listener* listener = nullptr;
  // Detected again by the present thread when the window moves; the game
  // editor reads it on the graphics thread.
  std::atomic<std::uint32_t> refreshRate{0};
  bool fullScreen = false;
  bool lastMaximized = false;
  std::int32_t lastWindowX = 0x7FFFFFFF;
  std::int32_t lastWindowY = 0x7FFFFFFF;
  SDL_Window* sdlWindow = nullptr;
  int (*previousEventFilter)(void*, SDL_Event*) = nullptr;
  void* previousEventFilterData = nullptr;
  bool eventFilterInstalled = false;
#if defined(_WIN32)
  // The WH_GETMESSAGE hook on the window's thread, when the window is not
  // an SDL window.
  void* messageHook = nullptr;
  // Hands a message leaving the queue to the hooked window's listener; a
  // WM_CLOSE the listener leaves ends the thread's message loop.
  static void windowMessageHook(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam);
#endif

 private:
  // threadId: the thread whose messages a hook would see (0: the calling
  // one); only Windows hooks a thread.
  void attachInput(std::uint32_t threadId);
#if defined(_WIN32)
  void installMessageHook(std::uint32_t threadId);
  void removeMessageHook();
#endif
  // The window made by setupStandalone, destroyed with this object, and the
  // start of SDL's video part it holds until then.
  SDL_Window* ownedWindow = nullptr;
  bool videoStarted = false;
};

}  // namespace render
