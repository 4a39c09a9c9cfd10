#pragma once
// Opening a name for writing when something else may stand there: a named
// pipe would hold the writer in its open for ever, a link would send the
// bytes outside the folder, a device would take them. Only a regular file is
// ever written through; the open neither follows a link nor blocks.
#include <cstdio>
#include <filesystem>
#include <string>

namespace platform::fs {
// Whose name it is. The program's own names (a staged "<file>.temp") never
// hold anything of the user's: a link, pipe, device or socket there, or a
// second name of a file elsewhere (a hard link), is removed with a line and
// a new file made in its place. At a name the
// user gave, such a thing is refused, as is a folder at either; the caller
// says so in its own failure line.
enum class NameOwner { Program, User };

// A regular file at `path`, made empty when nothing was there (an existing
// one is left as it is, for the caller to truncate under its own rules).
// False with the errno (EISDIR for a folder, ELOOP for a link, ENXIO for a
// pipe or device) when none can be had.
bool prepare_written_name(const std::filesystem::path& path, NameOwner owner, int* err = nullptr);
// The same, open as a stdio stream in mode "wb"; null when refused, `why`
// then saying what stood there ("it's a named pipe, not a file") or the
// error's sentence.
std::FILE* open_written_stream(const std::filesystem::path& path, NameOwner owner, std::string* why = nullptr);
}  // namespace platform::fs
