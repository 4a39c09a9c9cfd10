#pragma once
// A fresh folder for one test, removed afterwards. EnvOverride points HOME,
// XDG_DATA_HOME and the like at it and restores them.
#include <filesystem>
#include <optional>
#include <string>

namespace kit {
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value);  // nullopt: unset
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs the test inside the folder as working folder, restoring the old one.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& p);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path old_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);

// What a user may leave where the program expects one of its files: a
// folder with something in it, or a named pipe nobody writes (opening it
// for reading would block for ever).
enum class NonFile { Folder, Fifo };
inline constexpr NonFile kNonFiles[] = {NonFile::Folder, NonFile::Fifo};
const char* name_of(NonFile kind);
// Replaces whatever is at p.
void place_non_file(const std::filesystem::path& p, NonFile kind);
}  // namespace kit
