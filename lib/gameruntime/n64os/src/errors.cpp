/*
 * Reports errors on stderr and through an optional callback, and ends the process with a chosen
 * status. quick_exit runs no static destructors and need not flush streams, so exit_with_status
 * flushes both beforehand.
 */
#include "n64os/errors.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace n64os {
namespace {
std::atomic<ErrorCallback*> g_error_callback{nullptr};
}

void set_error_callback(ErrorCallback* callback) { g_error_callback.store(callback); }

void show_error(std::string_view text) {
  std::string s(text);
  std::fprintf(stderr, "%s\n", s.c_str());
  if (ErrorCallback* cb = g_error_callback.load()) cb(s.c_str());
}

void exit_with_status(const char* file, int line, const char* function, int status) {
  std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
  std::fflush(stderr);
  std::fflush(stdout);
  std::quick_exit(status);
}
}  // namespace n64os
