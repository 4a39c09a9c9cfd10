#pragma once
// The inspector's folder, open-file and save-file dialogs. Each blocks the
// calling thread and returns an empty path on cancel or failure.
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace render {

// One entry of a file dialog's filter list, kept in the wide form the
// system's dialogs take.
struct FileFilter {
  // Both texts are UTF-8; an invalid one throws the conversion's
  // win32::Utf8ConversionException.
  FileFilter(std::string_view name, std::string_view pattern);
  std::u16string name;     // shown to the user
  std::u16string pattern;  // extensions without a dot, "dds,png"
};

struct NativeDialogs {
  // True while any dialog is shown; the input routing reads it on another
  // thread so the inspector does not take input meant for the dialog.
  static std::atomic<bool> dialogOpen;

  static bool initialize();
  static void shutdown();
  static std::filesystem::path chooseFolder();
  static std::filesystem::path chooseFileToOpen(const std::vector<FileFilter>& filters);
  static std::filesystem::path chooseFileToSave(const std::vector<FileFilter>& filters);
};

// Loads the shader compiler's libraries from beside the renderer's module.
// Here the compiler is linked into the program, so the table is empty and
// the preload succeeds without loading anything.
bool preloadShaderCompilerLibraries();

}  // namespace render
