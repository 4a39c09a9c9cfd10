#pragma once
#include <filesystem>
#include <string>
#include <vector>
namespace platform::process {
std::filesystem::path executable_path();
// $APPIMAGE when set, else executable_path().
std::filesystem::path launch_path();
// argv[1..] as given to platform::init.
const std::vector<std::string>& arguments();
[[noreturn]] void terminate_now(int status);
}  // namespace platform::process
