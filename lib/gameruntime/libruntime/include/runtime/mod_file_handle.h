#pragma once
// Reading a mod's files, whether it is a zip archive (on disk or in memory)
// or a plain folder, and opening the native libraries a mod brings.
//
// Entry names are UTF-8 paths relative to the mod's root ("mod.json",
// "sub/thumb.png"), used as given: no case folding, no separator changes.
// A handle is used by one thread at a time (the zip reader keeps state).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/library.h"

struct zip;

namespace runtime::mods {

// The result of opening a mod; texts in open_error_text.
enum class ModOpenError : std::int32_t {
  Good = 0,
  DoesNotExist = 1,
  NotAFileOrFolder = 2,
  FileError = 3,
  InvalidZip = 4,
  NoManifest = 5,
  FailedToParseManifest = 6,
  InvalidManifestSchema = 7,
  IncorrectManifestFieldType = 8,
  MissingConfigSchemaField = 9,
  IncorrectConfigSchemaType = 10,
  InvalidConfigSchemaDefault = 11,
  InvalidVersionString = 12,
  InvalidMinimumRuntimeVersion = 13,
  InvalidDependencyString = 14,
  MissingManifestField = 15,
  DuplicateMod = 16,
  WrongGame = 17,
  InvalidDisableOptionDependency = 18,
  InvalidHideOptionDependency = 19,
  DuplicateEnumStrings = 20,
};

class ModFileHandle {
 public:
  virtual ~ModFileHandle() = default;
  // The whole entry; found is false (and the result empty) when the entry
  // is missing, a folder, a link, damaged or unreadable. Never throws.
  virtual std::vector<std::uint8_t> read_entry(const std::string& name, bool& found) = 0;
  virtual bool has_entry(const std::string& name) = 0;
  // The size of the entry as it is stored (an archive's record of it),
  // looked at without reading it; nullopt when it is not there.
  virtual std::optional<std::uint64_t> entry_size(const std::string& name) = 0;
  // Why the last read_entry of an entry that is there gave nothing ("its
  // checksum does not match"); empty after a good read or a missing entry.
  const std::string& read_failure() const { return read_failure_; }

 protected:
  std::string read_failure_;
};

// Whether the archive's entry is a symbolic link (by its Unix mode bits);
// such entries are never read as files.
bool zip_entry_is_link(zip* archive, std::uint64_t index);

class ZipModFileHandle final : public ModFileHandle {
 public:
  // Entries larger than this are never read whole into memory.
  static constexpr std::uint64_t kMaxEntrySize = std::uint64_t(1) << 30;

  // error: 3 when the file cannot be opened or read (os_error says why), 2
  // when it is no regular file (not_a_file says what), 4 when it is not a
  // zip archive (a folder included), else 0. The handle exists either way.
  ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error);
  // Over bytes in memory, not copied: they must outlive the handle.
  // error: 4 when they are not a zip archive, else 0.
  ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error);
  ~ZipModFileHandle() override;
  ZipModFileHandle(const ZipModFileHandle&) = delete;
  ZipModFileHandle& operator=(const ZipModFileHandle&) = delete;

  std::vector<std::uint8_t> read_entry(const std::string& name, bool& found) override;
  bool has_entry(const std::string& name) override;
  std::optional<std::uint64_t> entry_size(const std::string& name) override;

  // The open archive (null when opening failed), for the installer.
  zip* archive() const { return archive_; }
  // The system's error number that kept the file from being read, else 0.
  int os_error() const { return os_error_; }
  // Why the path was not opened at all, when it is no file to read (a
  // FIFO, socket or device, or a link to one; error 2): "it's a named
  // pipe, not a file". Empty otherwise.
  const std::string& not_a_file() const { return not_a_file_; }

 private:
  // Null for an archive in memory. Once the reader is built the stream
  // belongs to the reader's source, which closes it with the archive.
  std::FILE* file_ = nullptr;
  zip* archive_ = nullptr;
  int os_error_ = 0;
  std::string not_a_file_;
};

class LooseModFileHandle final : public ModFileHandle {
 public:
  // error: 3 when the path's status cannot be read, 2 when it is not a
  // folder (a link to a folder is not one), else 0.
  LooseModFileHandle(std::filesystem::path path, ModOpenError& error);

  std::vector<std::uint8_t> read_entry(const std::string& name, bool& found) override;
  bool has_entry(const std::string& name) override;
  std::optional<std::uint64_t> entry_size(const std::string& name) override;

  const std::filesystem::path& root_path() const { return root_path_; }

 private:
  std::filesystem::path root_path_;
};

std::unique_ptr<LooseModFileHandle> make_loose_file_handle(const std::filesystem::path& path, ModOpenError& error);

// A mod's native library, with the API version it declares in its exported
// int32 "runtime_api_version" (-1 when it exports none, or when loading
// failed). The path is made absolute first; a failure there throws
// std::filesystem::filesystem_error for "absolute".
struct NativeLibrary {
  explicit NativeLibrary(const std::filesystem::path& path);

  platform::Library handle;
  std::int32_t api_version = -1;
};

}  // namespace runtime::mods
