/*
 * Decides whether a file may be read by its kind and size, and reads it whole if so. Both entry
 * points share judge, so a look without reading and a real read refuse for the same reasons; why
 * is set only on Refused.
 */
#include "checked_read.h"

#include <span>

#include "platform/error.h"
#include "platform/input_file.h"

namespace runtime {
namespace {

CheckedRead judge(const platform::fs::FileStatus& status, std::int64_t max_bytes, std::string& why) {
  if (status.kind == platform::fs::FileKind::Missing) return CheckedRead::Missing;
  if (status.kind != platform::fs::FileKind::Regular) {
    why = "can't be read (" + platform::fs::refusal_text(status) + ")";
    return CheckedRead::Refused;
  }
  if (status.size > max_bytes) {
    why = "is " + std::to_string(status.size) + " bytes, far more than such a file holds";
    return CheckedRead::Refused;
  }
  return CheckedRead::Ok;
}

}  // namespace

CheckedRead check_input_file(const std::filesystem::path& path, std::int64_t max_bytes, std::string& why) {
  return judge(platform::fs::file_status(path), max_bytes, why);
}

CheckedRead read_checked_file(const std::filesystem::path& path, std::int64_t max_bytes, std::string& text,
                              std::string& why) {
  platform::fs::InputFile in;
  if (!in.open(path)) {
    CheckedRead r = judge(in.status(), max_bytes, why);
    if (r != CheckedRead::Ok) return r;
    // The status looked fine yet the open failed, so it still counts as a refusal.
    why = "can't be read (" + platform::fs::refusal_text(in.status()) + ")";
    return CheckedRead::Refused;
  }
  if (CheckedRead r = judge(in.status(), max_bytes, why); r != CheckedRead::Ok) return r;
  text.assign(static_cast<std::size_t>(in.size()), '\0');
  // An error of 0 means that the file ended early. After a failure text keeps its new size and
  // must not be used.
  if (!in.read_all(std::as_writable_bytes(std::span(text)))) {
    why = "can't be read (" +
          (in.error() != 0 ? platform::error_text(in.error()) : std::string("it got shorter while it was read")) + ")";
    return CheckedRead::Refused;
  }
  return CheckedRead::Ok;
}

}  // namespace runtime
