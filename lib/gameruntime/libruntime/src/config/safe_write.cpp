#include "runtime/config/safe_write.h"

#include <cstdio>
#include <iterator>
#include <system_error>

#include "platform/error.h"
#include "platform/file_sync.h"
#include "platform/fs.h"

namespace runtime {
namespace {
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path p = path;
  p += suffix;
  return p;
}

void report(const char* what, const std::filesystem::path& path, int err) {
  std::fprintf(stderr, "[ZVK] Safe write of %s failed: %s (%s)\n", path.string().c_str(), what,
               err != 0 ? platform::error_text(err).c_str() : "unknown error");
}

// The backup is refreshed the same way as the file itself, so that P.bak is
// never seen half copied either.
bool refresh_backup(const std::filesystem::path& path) {
  const std::filesystem::path bak = bak_path(path);
  const std::filesystem::path staging = with_suffix(path, ".bak.temp");
  std::error_code ec;
  std::filesystem::copy_file(path, staging, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    report("copying the old file to its backup", path, ec.value());
    std::filesystem::remove(staging, ec);
    return false;
  }
  int err = 0;
  if (!platform::fs::sync_file(staging, &err) || !platform::fs::replace_file(staging, bak, &err)) {
    report("putting the backup in place", path, err);
    std::filesystem::remove(staging, ec);
    return false;
  }
  return true;
}
}  // namespace

std::filesystem::path temp_output_path(const std::filesystem::path& path) { return with_suffix(path, ".temp"); }
std::filesystem::path bak_path(const std::filesystem::path& path) { return with_suffix(path, ".bak"); }

void open_temp_output(std::ofstream& out, const std::filesystem::path& path, std::ios::openmode mode) {
  out.open(temp_output_path(path), mode | std::ios::out | std::ios::trunc);
}

bool commit_temp_output(const std::filesystem::path& path) {
  const std::filesystem::path temp = temp_output_path(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(temp, ec)) {
    report("the temporary file is missing", path, ec ? ec.value() : ENOENT);
    return false;
  }
  int err = 0;
  if (!platform::fs::sync_file(temp, &err)) {
    report("flushing the temporary file", path, err);
    return false;
  }
  if (std::filesystem::is_regular_file(path, ec) && !refresh_backup(path)) return false;
  if (!platform::fs::replace_file(temp, path, &err)) {
    report("renaming the temporary file", path, err);
    return false;
  }
  // Make the rename itself durable; the file is already whole either way.
  std::filesystem::path folder = path.parent_path();
  platform::fs::sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
  return true;
}

void open_bak_input(std::ifstream& in, const std::filesystem::path& path, std::ios::openmode mode) {
  in.close();
  in.clear();
  in.open(bak_path(path), mode | std::ios::in);
}

void open_input_or_bak(std::ifstream& in, const std::filesystem::path& path, std::ios::openmode mode) {
  in.open(path, mode | std::ios::in);
  if (!in.is_open()) open_bak_input(in, path, mode);
}

bool write_file_safely(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out;
  open_temp_output(out, path, std::ios::binary);
  if (!out.is_open()) {
    report("opening the temporary file", path, errno);
    return false;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out.fail()) {
    report("writing the temporary file", path, errno);
    return false;
  }
  return commit_temp_output(path);
}

bool read_whole_file(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}
}  // namespace runtime
