/*
 * Writes files by way of a temporary file and a backup, and reads them back with a check on kind
 * and size. Callers with a stream use open_temp_output, write and close it, then call
 * commit_temp_output with the same path; callers with the bytes in hand use write_file_safely for
 * the whole job. Failures of either are printed to stderr with the step that failed.
 */
#include "runtime/config/safe_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string>

#include "platform/error.h"
#include "platform/input_file.h"
#include "platform/safe_write.h"
#include "platform/written_name.h"

namespace runtime {
namespace {
const char* step_text(platform::fs::CommitStep step) {
  switch (step) {
    case platform::fs::CommitStep::WriteTemp: return "writing the temporary file";
    case platform::fs::CommitStep::TempMissing: return "the temporary file is missing";
    case platform::fs::CommitStep::FlushTemp: return "flushing the temporary file";
    case platform::fs::CommitStep::Backup: return "keeping the old file as its backup";
    case platform::fs::CommitStep::Rename: return "renaming the temporary file";
    case platform::fs::CommitStep::Link: return "its link leads to no file of yours";
    case platform::fs::CommitStep::LeftUnread:
      return "the file there could not be read nor set aside, so it is left as it is";
    // None leaves the switch and gets the same text as a value outside the enum.
    case platform::fs::CommitStep::None: break;
  }
  return "unknown step";
}

void report(const char* what, const std::filesystem::path& path, int err) {
  std::fprintf(stderr, "[ZVK] Safe write of %s failed: %s (%s)\n", path.string().c_str(), what,
               err != 0 ? platform::error_text(err).c_str() : "unknown error");
}
}  // namespace

// A file the player linked elsewhere is staged and backed up beside the
// file the link leads to, so readers look for its backup there too.
std::filesystem::path temp_output_path(const std::filesystem::path& path) {
  return platform::fs::temp_path(platform::fs::written_file(path));
}
std::filesystem::path bak_path(const std::filesystem::path& path) {
  return platform::fs::backup_path(platform::fs::written_file(path));
}

void open_temp_output(std::ofstream& out, const std::filesystem::path& path, std::ios::openmode mode) {
  // A stream would open a pipe at the name and wait for ever, or write
  // through a link: the name is made to hold a regular file first, and the
  // stream stays closed when it can't.
  const std::filesystem::path temp = temp_output_path(path);
  if (!platform::fs::prepare_written_name(temp, platform::fs::NameOwner::Program)) return;
  // The temporary file is emptied first, so nothing from an earlier, unfinished write stays behind
  // the new bytes.
  out.open(temp, mode | std::ios::out | std::ios::trunc);
}

bool commit_temp_output(const std::filesystem::path& path) {
  int err = 0;
  platform::fs::CommitStep failed = platform::fs::CommitStep::None;
  if (platform::fs::commit_temp(path, &err, &failed)) return true;
  report(step_text(failed), path, err);
  return false;
}

// Can be called on a stream in any state, even one that is still open on the main file. The clear
// comes after the close because closing a stream with no open file sets its fail bit.
void open_bak_input(std::ifstream& in, const std::filesystem::path& path, std::ios::openmode mode) {
  in.close();
  in.clear();
  in.open(bak_path(path), mode | std::ios::in);
}

// Falls back only when the main file can't be opened. One that opens with damaged content stays in
// use, and the caller has to turn to open_bak_input itself.
void open_input_or_bak(std::ifstream& in, const std::filesystem::path& path, std::ios::openmode mode) {
  in.open(path, mode | std::ios::in);
  if (!in.is_open()) open_bak_input(in, path, mode);
}

bool write_file_safely(const std::filesystem::path& path, std::string_view bytes,
                       const platform::fs::WholeCopy& whole) {
  int err = 0;
  platform::fs::CommitStep failed = platform::fs::CommitStep::None;
  const bool ok = platform::fs::safe_write(path, bytes, whole, &err, &failed);
  if (!ok) report(step_text(failed), path, err);
  // A failure without an error number is passed on as EIO, since 0 is what a successful save
  // passes.
  platform::fs::report_save(path, ok ? 0 : (err != 0 ? err : EIO));
  return ok;
}

// Missing is returned without a message, while Refused prints its reason. At most limit bytes are
// read, but the size check looks at the whole file: with a limit of 4, a 10-byte file gives its
// first 4 bytes and Ok.
ReadOutcome read_checked(const std::filesystem::path& path, std::string& bytes, std::size_t limit) {
  bytes.clear();
  platform::fs::InputFile in;
  std::string why;
  if (!in.open(path)) {
    if (in.status().kind == platform::fs::FileKind::Missing) return ReadOutcome::Missing;
    why = platform::fs::refusal_text(in.status());
  } else if (in.size() > kMaxStartFileBytes) {
    why = "it's " + std::to_string(in.size()) + " bytes, far more than such a file holds";
  } else {
    // The size was checked against kMaxStartFileBytes above, so a huge file is turned away before
    // memory is set aside for it.
    bytes.resize(std::min(static_cast<std::size_t>(in.size()), limit));
    if (in.read_all(std::as_writable_bytes(std::span(bytes)))) return ReadOutcome::Ok;
    // Drops what a broken read left in the buffer, so a refused file gives the caller no bytes.
    bytes.clear();
    why = in.error() != 0 ? platform::error_text(in.error()) : "it got shorter while it was read";
  }
  std::fprintf(stderr, "[ZVK] Not reading %s: %s\n", path.string().c_str(), why.c_str());
  return ReadOutcome::Refused;
}

bool read_whole_file(const std::filesystem::path& path, std::string& bytes) {
  return read_checked(path, bytes) == ReadOutcome::Ok;
}
}  // namespace runtime
