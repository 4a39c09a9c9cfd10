/*
 * Opens regular files for reading and says in words why anything else was refused. The path is
 * looked at before the open and the descriptor after it, and the second look supplies the size and
 * modification time that are kept. Reads stop at that size even if the file grows, and later looks
 * at the same descriptor are compared with it. The stream variant shares these checks but hands
 * the descriptor over to stdio.
 */
#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error.h"

namespace platform::fs {
namespace {
FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
  if (S_ISFIFO(mode)) return FileKind::Fifo;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  return FileKind::Other;
}

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

FileStatus status_of(const struct stat& st) {
  FileStatus s;
  s.kind = kind_of(st.st_mode);
  // Only a regular file's size is taken; the other kinds keep the default.
  if (s.kind == FileKind::Regular) s.size = st.st_size;
  return s;
}
}  // namespace

FileStatus file_status(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts as Regular.
  if (stat(path.c_str(), &st) == 0) return status_of(st);
  FileStatus s;
  s.error = errno;
  if (s.error == ELOOP) {
    s.kind = FileKind::LinkLoop;
  } else if (s.error == ENOENT || s.error == ENOTDIR) {
    // A name that is there but leads nowhere is a dangling link, not absence.
    struct stat link {};
    // For a link a that points to a missing b, stat fails with ENOENT but lstat still finds a,
    // which gives BrokenLink; with no a at all both fail, which gives Missing.
    s.kind = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? FileKind::BrokenLink : FileKind::Missing;
  } else {
    s.kind = FileKind::Other;
  }
  return s;
}

// Kinds that break out of the switch share the last sentence, so Folder reads "it's a folder, not
// a file"; the others return their own.
std::string refusal_text(const FileStatus& status) {
  const char* what = "something other than a file";
  switch (status.kind) {
    case FileKind::Missing: return "there is no such file";
    case FileKind::Regular: return "it's a file";
    case FileKind::Folder: what = "a folder"; break;
    case FileKind::Device: what = "a device"; break;
    case FileKind::Fifo: what = "a named pipe"; break;
    case FileKind::Socket: what = "a socket"; break;
    case FileKind::BrokenLink: what = "a link to nothing"; break;
    case FileKind::LinkLoop: what = "a loop of links"; break;
    case FileKind::Other: return status.error != 0 ? error_text(status.error) : "it can't be looked at";
    default: break;
  }
  return std::string("it's ") + what + ", not a file";
}

// Only the descriptor changes hands; the rest is copied. The source is left with -1, so its
// destructor closes nothing and its reads fail with EBADF.
InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      status_(other.status_),
      modified_ns_(other.modified_ns_),
      error_(other.error_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
    modified_ns_ = other.modified_ns_;
    error_ = other.error_;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {
// -1 unless a regular file opened, with `status` telling what was there.
int open_regular(const std::filesystem::path& path, FileStatus& status, struct stat& st) {
  status = file_status(path);
  if (status.kind != FileKind::Regular) return -1;
  // O_NONBLOCK: should the name be swapped for a FIFO after the look, the
  // open still returns at once, and the second look below refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // The errno travels in the status, where refusal_text turns it into the system's own wording.
    status = FileStatus{FileKind::Other, 0, errno};
    return -1;
  }
  // fstat asks about the file that was really opened, whatever the name points to by now.
  if (fstat(fd, &st) != 0) {
    status = FileStatus{FileKind::Other, 0, errno};
    ::close(fd);
    return -1;
  }
  status = status_of(st);
  if (status.kind != FileKind::Regular) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

bool InputFile::open(const std::filesystem::path& path) {
  close();
  error_ = 0;
  struct stat st {};
  const int fd = open_regular(path, status_, st);
  // A refusal is explained by status_; error_ stays 0, as it is kept for reads.
  if (fd < 0) return false;
  fd_ = fd;
  modified_ns_ = nanoseconds(st.st_mtim);
  return true;
}

std::FILE* open_regular_stream(const std::filesystem::path& path, FileStatus& status) {
  struct stat st {};
  const int fd = open_regular(path, status, st);
  if (fd < 0) return nullptr;
  // From here the stream owns the descriptor, and fclose closes both. When fdopen fails, the
  // descriptor is still ours to close.
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    status = FileStatus{FileKind::Other, 0, errno};
    ::close(fd);
  }
  return stream;
}

// False also when no file is open or the look fails, so true means the size and time were really
// compared.
bool InputFile::unchanged() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  // Not the status change time: a rename over the name unlinks this file,
  // which changes that and nothing the file holds.
  return st.st_size == status_.size && nanoseconds(st.st_mtim) == modified_ns_;
}

// Fills in the present size and time without storing them, so unchanged() still compares with the
// moment of opening. On false the arguments are left as they were.
bool InputFile::current(std::int64_t& size, std::int64_t& modified_ns) const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  size = st.st_size;
  modified_ns = nanoseconds(st.st_mtim);
  return true;
}

bool InputFile::read_all(std::span<std::byte> into) {
  // A larger buffer is cut to the file: with 100 bytes offered and 40 in the file, 40 are read and
  // that is success. The caller learns the true length from the status, not from the buffer.
  if (static_cast<std::int64_t>(into.size()) > status_.size) into = into.first(static_cast<std::size_t>(status_.size));
  // Shorter than when it was opened (error() 0), or an I/O error.
  return read_at(0, into) == into.size() && fd_ >= 0;
}

// This overload records the outcome in error_; the const one gives it to the caller and leaves the
// object as it was.
std::size_t InputFile::read_at(std::int64_t offset, std::span<std::byte> into) { return read_at(offset, into, error_); }

std::size_t InputFile::read_at(std::int64_t offset, std::span<std::byte> into, int& error) const {
  error = 0;
  if (fd_ < 0) {
    error = EBADF;
    return 0;
  }
  // With a size of 100 and an offset of 90, a request for 32 bytes is cut to 10; at or past the
  // end nothing is left and 0 comes back without an error.
  const std::int64_t left = offset < status_.size ? status_.size - offset : 0;
  if (static_cast<std::int64_t>(into.size()) > left) into = into.first(static_cast<std::size_t>(left));
  std::size_t done = 0;
  while (done < into.size()) {
    // pread takes its own offset and moves no shared position, and it may return less than asked,
    // so the loop goes on from done.
    ssize_t n = pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // The file has become shorter than at opening: the count falls short while error stays 0.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}
}  // namespace platform::fs
