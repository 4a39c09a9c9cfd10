#pragma once
// What the safe write and the keeping of unread files share.
#include <cstddef>
#include <filesystem>
#include <string>

namespace platform::fs::detail {
// The errno the tests' failing disk gives a write or a move of `path`; 0:
// none (platform::fs::set_write_fault_for_tests).
int injected_fault(const std::filesystem::path& path);
// The errno a write over `file` fails with while it is a file that
// set_aside_unread could not move and left as it is; 0 once it is not (the
// player mended, moved or replaced it).
int left_alone_errno(const std::filesystem::path& file);

// What the names made from a file's name `name` by adding endings of up to
// `longest_suffix` bytes start with: the name itself where the longest of
// them fits `limit`, else as much of its start as fits (whole UTF-8
// characters), a "~" and 24 hex digits of a hash of the whole name, and its
// extension, so the player still knows it and two long names alike at
// their start stay apart. Empty when not even that fits.
std::string fitted_stem(const std::string& name, std::size_t longest_suffix, std::size_t limit);
// The longest name `folder` takes ("" is the working folder); 255 where it
// can't be asked (a folder not made yet).
std::size_t name_limit(const std::filesystem::path& folder);
}  // namespace platform::fs::detail
