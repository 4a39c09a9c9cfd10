#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

namespace platform::shell {
// Hands a URL to the desktop's opener. Headless: the line
// "[ZVK] open: <url>", nothing started, true.
bool open_url(std::string_view url);
bool open_folder(const std::filesystem::path& folder);
// Tests: every URL goes to the sink instead (empty: the real opener).
void set_test_sink(std::function<void(std::string_view)> sink);
}  // namespace platform::shell
