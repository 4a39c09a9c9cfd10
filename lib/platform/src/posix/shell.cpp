/*
 * Hands URLs and folders to the desktop through SDL; an installed sink takes them first, and a
 * headless run prints them to stderr instead. Folders become file URLs and go the same way.
 */
#include "platform/shell.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/init.h"

namespace platform::shell {
namespace {
std::mutex g_mutex;
std::function<void(std::string_view)> g_sink;

// Works byte by byte, so a space becomes %20 and a two-byte UTF-8 character becomes two escapes.
// Slashes stay, as they separate the path's parts.
std::string percent_encoded(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}
}  // namespace

void set_test_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

bool open_url(std::string_view url) {
  {
    // The sink runs under this lock, so it must not call open_url or set_test_sink itself.
    std::lock_guard lock(g_mutex);
    if (g_sink) {
      g_sink(url);
      return true;
    }
  }
  std::string text(url);
  if (headless()) {
    std::fprintf(stderr, "[ZVK] open: %s\n", text.c_str());
    return true;
  }
  return SDL_OpenURL(text.c_str()) == 0;
}

bool open_folder(const std::filesystem::path& folder) {
  return open_url("file://" + percent_encoded(std::filesystem::absolute(folder).string()));
}
}  // namespace platform::shell
