#include "runtime/mod_file_handle.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "platform/input_file.h"

namespace runtime::mods {
namespace fs = std::filesystem;

namespace {

// read_error: the system's error number when the archive could not be
// read, 0 when it was read and is no zip.
zip* open_archive(zip_source_t* source, int* read_error = nullptr) {
  zip_error_t error;
  zip_error_init(&error);
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr && read_error != nullptr && zip_error_system_type(&error) == ZIP_ET_SYS)
    *read_error = zip_error_code_system(&error);
  zip_error_fini(&error);
  // A source the reader did not take is still ours to free.
  if (archive == nullptr) zip_source_free(source);
  return archive;
}

// Reads exactly size bytes and then meets the entry's end, where the zip
// reader checks the entry's checksum. The text says what went wrong.
// The bytes grow as they arrive: a damaged or lying header costs no more
// memory than the entry really holds.
std::string read_whole(zip_file_t* file, std::vector<std::uint8_t>& out, std::uint64_t size) {
  constexpr std::uint64_t kChunk = std::uint64_t(1) << 20;
  std::uint64_t done = 0;
  zip_int64_t n = 0;
  while (done < size) {
    const std::uint64_t chunk = std::min(size - done, kChunk);
    out.resize(done + chunk);
    n = zip_fread(file, out.data() + done, chunk);
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  out.resize(done);
  std::uint8_t extra;
  if (done == size) n = zip_fread(file, &extra, 1);
  if (n == 0 && done == size) return {};
  if (n > 0 || done < size) return "its size is not the one its archive records";
  if (zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_CRC) return "its checksum does not match";
  return zip_error_strerror(zip_file_get_error(file));
}

// Entry names are the program's own, but a name must still never leave the
// mod's folder: a path joined with an absolute name would replace the root.
bool stays_inside(const fs::path& name) {
  if (name.empty() || name.has_root_path()) return false;
  for (const fs::path& part : name)
    if (part == "..") return false;
  return true;
}

bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() == fs::file_type::regular;
}

}  // namespace

// ---- zip archives -------------------------------------------------------------

ZipModFileHandle::ZipModFileHandle(const fs::path& path, ModOpenError& error) {
  platform::fs::FileStatus status;
  file_ = platform::fs::open_regular_stream(path, status);
  if (file_ == nullptr) {
    using platform::fs::FileKind;
    switch (status.kind) {
      // A folder reads as nothing: it is no zip.
      case FileKind::Folder: error = ModOpenError::InvalidZip; return;
      case FileKind::Missing:
      case FileKind::BrokenLink: os_error_ = status.error != 0 ? status.error : ENOENT; break;
      case FileKind::LinkLoop: os_error_ = ELOOP; break;
      case FileKind::Other: os_error_ = status.error != 0 ? status.error : EIO; break;
      // A pipe, socket or device would block the reader or never end.
      default: not_a_file_ = platform::fs::refusal_text(status); break;
    }
    error = not_a_file_.empty() ? ModOpenError::FileError : ModOpenError::NotAFileOrFolder;
    return;
  }
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* source = zip_source_filep_create(file_, 0, -1, &ze);
  zip_error_fini(&ze);
  if (source == nullptr) {
    std::fclose(file_);
    file_ = nullptr;
    error = ModOpenError::InvalidZip;
    return;
  }
  // From here the source owns the stream and closes it when it is freed,
  // also when the archive cannot be read.
  archive_ = open_archive(source, &os_error_);
  if (archive_ == nullptr) file_ = nullptr;
  // A folder opens as a stream and reads as nothing: it is no zip.
  if (os_error_ == EISDIR) os_error_ = 0;
  error = archive_ ? ModOpenError::Good : os_error_ != 0 ? ModOpenError::FileError : ModOpenError::InvalidZip;
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip_error_fini(&ze);
  if (source != nullptr) archive_ = open_archive(source);
  error = archive_ ? ModOpenError::Good : ModOpenError::InvalidZip;
}

ZipModFileHandle::~ZipModFileHandle() {
  // Closes the stream too (see file_).
  if (archive_) zip_discard(archive_);
}

bool zip_entry_is_link(zip* archive, std::uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  constexpr zip_uint32_t kTypeBits = 0170000, kLink = 0120000;  // st_mode in the high half
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeBits) == kLink;
}

bool ZipModFileHandle::has_entry(const std::string& name) {
  if (archive_ == nullptr || name.empty() || name.back() == '/') return false;
  zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
  return index >= 0 && !zip_entry_is_link(archive_, static_cast<std::uint64_t>(index));
}

std::optional<std::uint64_t> ZipModFileHandle::entry_size(const std::string& name) {
  if (!has_entry(name)) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return st.size;
}

std::vector<std::uint8_t> ZipModFileHandle::read_entry(const std::string& name, bool& found) {
  found = false;
  read_failure_.clear();
  if (!has_entry(name)) return {};
  zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    read_failure_ = "its size is not recorded";
    return {};
  }
  // The recorded size comes from the archive: never trust it with memory.
  if (st.size > kMaxEntrySize) {
    read_failure_ = "it is larger than a mod's file may be";
    return {};
  }
  std::vector<std::uint8_t> bytes;
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    read_failure_ = zip_error_strerror(zip_get_error(archive_));
    return {};
  }
  try {
    read_failure_ = read_whole(file, bytes, st.size);
  } catch (const std::bad_alloc&) {
    read_failure_ = "there is no memory for it";
  }
  if (zip_fclose(file) != 0 && read_failure_.empty()) read_failure_ = zip_error_strerror(zip_get_error(archive_));
  if (!read_failure_.empty()) return {};
  found = true;
  return bytes;
}

// ---- folders --------------------------------------------------------------------

LooseModFileHandle::LooseModFileHandle(fs::path path, ModOpenError& error) : root_path_(std::move(path)) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(root_path_, ec);
  if (ec)
    error = ModOpenError::FileError;
  else if (st.type() != fs::file_type::directory)
    error = ModOpenError::NotAFileOrFolder;
  else
    error = ModOpenError::Good;
}

bool LooseModFileHandle::has_entry(const std::string& name) {
  fs::path relative(reinterpret_cast<const char8_t*>(name.c_str()));
  return stays_inside(relative) && is_plain_file(root_path_ / relative);
}

std::optional<std::uint64_t> LooseModFileHandle::entry_size(const std::string& name) {
  if (!has_entry(name)) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(root_path_ / fs::path(reinterpret_cast<const char8_t*>(name.c_str())), ec);
  if (ec) return std::nullopt;
  return size;
}

std::vector<std::uint8_t> LooseModFileHandle::read_entry(const std::string& name, bool& found) {
  found = false;
  if (!has_entry(name)) return {};
  // Opened as a regular file only: one swapped for a FIFO after the look
  // is refused, not waited on.
  platform::fs::InputFile in;
  if (!in.open(root_path_ / fs::path(reinterpret_cast<const char8_t*>(name.c_str())))) return {};
  if (static_cast<std::uint64_t>(in.size()) > ZipModFileHandle::kMaxEntrySize) return {};
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(in.size()));
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (!in.read_all(std::as_writable_bytes(std::span(bytes)))) return {};
  found = true;
  return bytes;
}

std::unique_ptr<LooseModFileHandle> make_loose_file_handle(const fs::path& path, ModOpenError& error) {
  return std::make_unique<LooseModFileHandle>(path, error);
}

// ---- native libraries -------------------------------------------------------------

NativeLibrary::NativeLibrary(const fs::path& path) : handle(platform::Library::open(fs::absolute(path))) {
  if (!handle.loaded()) return;
  // An exported variable, not a function.
  if (const void* v = handle.symbol("runtime_api_version")) api_version = *static_cast<const std::int32_t*>(v);
}

}  // namespace runtime::mods
