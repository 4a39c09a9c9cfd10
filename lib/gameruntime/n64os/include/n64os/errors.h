#pragma once
// The runtime's error display and fatal exit.
#include <string_view>

namespace n64os {
// Shows an error to the user (the application's message box).
using ErrorCallback = void(const char* text);
void set_error_callback(ErrorCallback* callback);
// Writes the text and a newline to standard error, then hands it to the callback.
void show_error(std::string_view text);
// Ends the process at once with the status, without exit-time clean-up.
[[noreturn]] void exit_with_status(const char* file, int line, const char* function, int status);
}  // namespace n64os
