#pragma once
// The descriptor form of platform/written_name.h, for the safe write's
// staged file, which keeps the descriptor for its lock.
#include <filesystem>
#include <string>

#include "platform/written_name.h"

namespace platform::fs::detail {
// Open for writing (not truncated); -1 with the errno, and `why` in the
// words of a refusal line, when refused.
int open_written_name(const std::filesystem::path& path, NameOwner owner, int* err, std::string* why);
}  // namespace platform::fs::detail
