#pragma once
// The build names the files and folders a test program uses (golden files,
// built shaders, the libraries and programs it opens) relative to the
// program's own folder: an absolute path in a definition would make every
// checkout compile the program differently, and none of them could reuse
// another's cached objects. They are resolved against the running program's
// folder rather than the working folder, so a program run by hand from
// anywhere still finds them, under wine as well.
#include <filesystem>
#include <string_view>

namespace kit {
// The absolute, lexically normal form of a path relative to the test
// program's folder ("." is the folder itself).
std::filesystem::path build_path(std::string_view relative);
}  // namespace kit
