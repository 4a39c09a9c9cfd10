#pragma once
// What the safe write and the keeping of unread files share.
#include <filesystem>

namespace platform::fs::detail {
// The errno the tests' failing disk gives a write or a move of `path`; 0:
// none (platform::fs::set_write_fault_for_tests).
int injected_fault(const std::filesystem::path& path);
// The errno a write over `file` fails with while it is a file that
// set_aside_unread could not move and left as it is; 0 once it is not (the
// player mended, moved or replaced it).
int left_alone_errno(const std::filesystem::path& file);
}  // namespace platform::fs::detail
