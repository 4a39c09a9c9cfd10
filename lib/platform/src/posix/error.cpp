#include "platform/error.h"

#include <cstring>

namespace platform {
std::string error_text(int error) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(error, buf, sizeof buf);
  return text != nullptr ? std::string(text) : std::string("unknown error");
}
}  // namespace platform
