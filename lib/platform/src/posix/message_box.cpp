#include "platform/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <string>

#include "platform/init.h"

namespace platform {
namespace {
const char* icon_name(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return "error";
    case BoxIcon::Warning: return "warning";
    case BoxIcon::Information: return "information";
  }
  return "information";
}

void print_line(BoxIcon icon, std::string_view title, std::string_view text) {
  std::fprintf(stderr, "[ZVK] message box (%s): %.*s: %.*s\n", icon_name(icon), int(title.size()), title.data(),
               int(text.size()), text.data());
  std::fflush(stderr);
}
}  // namespace

void message_box(BoxIcon icon, std::string_view title, std::string_view text) {
  if (headless()) {
    print_line(icon, title, text);
    return;
  }
  Uint32 flags = icon == BoxIcon::Error     ? SDL_MESSAGEBOX_ERROR
                 : icon == BoxIcon::Warning ? SDL_MESSAGEBOX_WARNING
                                            : SDL_MESSAGEBOX_INFORMATION;
  std::string t(title), m(text);
  if (SDL_ShowSimpleMessageBox(flags, t.c_str(), m.c_str(), nullptr) != 0) print_line(icon, title, text);
}
}  // namespace platform
