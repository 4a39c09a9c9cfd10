#include "runtime/mod_file_handle.h"

#include <zip.h>

#include <fstream>
#include <new>
#include <system_error>

namespace runtime::mods {
namespace fs = std::filesystem;

namespace {

zip* open_archive(zip_source_t* source) {
  zip_error_t error;
  zip_error_init(&error);
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  // A source the reader did not take is still ours to free.
  if (archive == nullptr) zip_source_free(source);
  return archive;
}

// Reads exactly size bytes and then meets the entry's end, where the zip
// reader checks the entry's checksum.
bool read_whole(zip_file_t* file, std::uint8_t* out, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    zip_int64_t n = zip_fread(file, out + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  std::uint8_t extra;
  return zip_fread(file, &extra, 1) == 0;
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
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    error = ModOpenError::FileError;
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
  archive_ = open_archive(source);
  if (archive_ == nullptr) file_ = nullptr;
  error = archive_ ? ModOpenError::Good : ModOpenError::InvalidZip;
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

bool ZipModFileHandle::has_entry(const std::string& name) {
  if (archive_ == nullptr || name.empty() || name.back() == '/') return false;
  return zip_name_locate(archive_, name.c_str(), 0) >= 0;
}

std::vector<std::uint8_t> ZipModFileHandle::read_entry(const std::string& name, bool& found) {
  found = false;
  if (!has_entry(name)) return {};
  zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return {};
  // The recorded size comes from the archive: never trust it with memory.
  if (st.size > kMaxEntrySize) return {};
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(st.size);
  } catch (const std::bad_alloc&) {
    return {};
  }
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return {};
  bool ok = read_whole(file, bytes.data(), st.size);
  if (zip_fclose(file) != 0) ok = false;
  if (!ok) return {};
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

std::vector<std::uint8_t> LooseModFileHandle::read_entry(const std::string& name, bool& found) {
  found = false;
  if (!has_entry(name)) return {};
  std::ifstream in(root_path_ / fs::path(reinterpret_cast<const char8_t*>(name.c_str())), std::ios::binary);
  if (!in.is_open()) return {};
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0 || static_cast<std::uint64_t>(size) > ZipModFileHandle::kMaxEntrySize) return {};
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return {};
  }
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (in.gcount() != size) return {};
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
