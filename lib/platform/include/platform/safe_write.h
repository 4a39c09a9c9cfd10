#pragma once
// The one way the program rewrites a file: the new bytes go to "<file>.temp"
// and are flushed to disk, the file that was there is kept as "<file>.bak",
// and the new file is renamed into place, so a crash at any point leaves
// either the old or the new file whole. Readers that find "<file>" missing or
// unusable fall back to "<file>.bak".
#include <filesystem>
#include <string_view>

namespace platform::fs {
// "<file>.temp": where the new contents are written before they replace the file.
std::filesystem::path temp_path(const std::filesystem::path& file);
// "<file>.bak": the previous contents after a commit replaced them.
std::filesystem::path backup_path(const std::filesystem::path& file);

// Which step of a commit failed.
enum class CommitStep { None, WriteTemp, TempMissing, FlushTemp, Backup, Rename };

// For callers that write "<file>.temp" themselves (streams): once that file is
// closed, flush it, keep the old file as "<file>.bak" and rename the new one
// into place. On failure the file is unchanged and "<file>.temp" is left as it
// was; `err` gets the errno and `failed` the step.
bool commit_temp(const std::filesystem::path& file, int* err = nullptr, CommitStep* failed = nullptr);

// The whole rewrite of a byte string; on failure the file is unchanged and no
// temporary file is left behind.
bool safe_write(const std::filesystem::path& file, std::string_view bytes, int* err = nullptr,
                CommitStep* failed = nullptr);
}  // namespace platform::fs
