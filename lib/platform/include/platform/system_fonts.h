#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform::fonts {
// The installed font files (UTF-8 path, face index in the file), best first,
// that may hold the code point: on POSIX those fontconfig knows to hold it,
// on Windows the CJK and symbol faces the system font folder has (whether
// one holds it is for the caller to read). The list of faces is read once
// per process; one question costs a walk over it.
std::vector<std::pair<std::string, int>> faces_for(char32_t cp);
}  // namespace platform::fonts
