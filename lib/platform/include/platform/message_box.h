#pragma once
#include <string_view>
namespace platform {
enum class BoxIcon { Error, Warning, Information };
// A box with one OK button, from any thread. Headless, it becomes the line
// "[ZVK] message box (<icon>): <title>: <text>" on standard error.
void message_box(BoxIcon icon, std::string_view title, std::string_view text);
}  // namespace platform
