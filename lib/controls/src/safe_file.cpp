/*
 * Writes and reads the controls file as one whole string through the platform's file layer. A
 * write also passes its outcome to report_save, on success as well as failure. A read tells a
 * missing file apart from one it refuses, and only a refusal fills in why.
 */
#include "safe_file.h"

#include <cerrno>
#include <cstdio>

#include "platform/error.h"
#include "platform/input_file.h"

namespace controls::detail {
namespace {
// Thousands of profiles and remembered pads fit in a small part of this.
constexpr std::int64_t kMaxControlsFileBytes = std::int64_t{16} << 20;
}  // namespace

bool write_file_safely(const std::filesystem::path& path, const std::string& text) {
  int err = 0;
  const bool ok = platform::fs::safe_write(path, text, &err);
  if (!ok)
    std::fprintf(stderr, "[ZVK] Safe write of %s failed (%s)\n", path.string().c_str(),
                 platform::error_text(err != 0 ? err : EIO).c_str());
  // safe_write may fail with err still 0; EIO is used then, because 0 is what a successful save
  // reports.
  platform::fs::report_save(path, ok ? 0 : (err != 0 ? err : EIO));
  return ok;
}

ReadResult read_whole_file(const std::filesystem::path& path, std::string& text, std::string& why) {
  platform::fs::InputFile in;
  if (!in.open(path)) {
    if (in.status().kind == platform::fs::FileKind::Missing) return ReadResult::Missing;
    why = "can't be read (" + platform::fs::refusal_text(in.status()) + ")";
    return ReadResult::Refused;
  }
  // Checked before text is sized, so a huge file never causes a huge allocation.
  if (in.size() > kMaxControlsFileBytes) {
    why = "is " + std::to_string(in.size()) + " bytes, far more than a controls file holds";
    return ReadResult::Refused;
  }
  text.assign(static_cast<std::size_t>(in.size()), '\0');
  if (!in.read_all(std::as_writable_bytes(std::span(text)))) {
    why = "can't be read (" +
          (in.error() != 0 ? platform::error_text(in.error()) : std::string("it got shorter while it was read")) + ")";
    return ReadResult::Refused;
  }
  return ReadResult::Ok;
}

}  // namespace controls::detail
