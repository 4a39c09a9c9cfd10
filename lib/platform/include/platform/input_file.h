#pragma once
// Files opened on a user's word (a ROM picked by path, the controls file in a
// folder the user may have filled): what is at the path is checked before a
// byte is read, and reading never runs past the size found or blocks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace platform::fs {
enum class FileKind { Missing, Regular, Folder, Device, Fifo, Socket, BrokenLink, LinkLoop, Other };

struct FileStatus {
  FileKind kind = FileKind::Missing;
  std::int64_t size = 0;  // regular files only
  int error = 0;          // errno when the path could not be looked at (Missing or Other)
};

// Follows links; opens nothing.
FileStatus file_status(const std::filesystem::path& path);
// Why a path that is no regular file was not read, for the one line that
// refuses it: "it's a folder, not a file", "there is no such file", or the
// OS error's sentence.
std::string refusal_text(const FileStatus& status);

// A regular file open for reading. Move-only.
class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // False unless a regular file opened; status() then tells what was there.
  // Devices, FIFOs and the like are never opened at all.
  bool open(const std::filesystem::path& path);
  const FileStatus& status() const { return status_; }
  // The size when it opened; later growth is not read.
  std::int64_t size() const { return status_.size; }
  // Fills `into` from the start of the file (at most size() bytes). False on
  // an I/O error (error() is its errno) or when the file ended early
  // (error() is 0).
  bool read_all(std::span<std::byte> into);
  // Reads from `offset` on, for a file taken in pieces: the bytes read, fewer
  // than asked only at the end of the size found at open (or on an I/O
  // error, whose errno is error()).
  std::size_t read_at(std::int64_t offset, std::span<std::byte> into);
  // The same, safe from several threads at once on one file: the errno of
  // an I/O error goes to `error` (0 when there was none).
  std::size_t read_at(std::int64_t offset, std::span<std::byte> into, int& error) const;
  // False once the file is no longer as it was when it opened: shorter or
  // longer, or written since (a file replaced by a rename is not this one,
  // which stays as it was). A file read over time checks it, so that bytes
  // from before and after a change never make one whole.
  bool unchanged() const;
  // Its size and last write as they are now (false when it cannot be
  // looked at), and its last write at the open: a file whose time alone
  // moved may hold what it held (a touch, a sync tool), which its reader
  // judges by its bytes.
  bool current(std::int64_t& size, std::int64_t& modified_ns) const;
  std::int64_t opened_modified_ns() const { return modified_ns_; }
  int error() const { return error_; }
  void close();

 private:
  int fd_ = -1;
  FileStatus status_;
  // When it was last written, at the open.
  std::int64_t modified_ns_ = 0;
  int error_ = 0;
};

// The same regular file as a C stream, for a reader that takes one (the
// zip library): opened as InputFile opens, so a FIFO, socket or device at
// the name (or swapped in after the look) is refused at once, never waited
// on. Null otherwise, with `status` telling what was there.
std::FILE* open_regular_stream(const std::filesystem::path& path, FileStatus& status);
}  // namespace platform::fs
