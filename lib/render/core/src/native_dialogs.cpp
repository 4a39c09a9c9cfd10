#include "render/native_dialogs.h"

#include "platform/dialogs.h"

namespace render {
namespace {
std::vector<platform::dialogs::Filter> toPlatform(const std::vector<NativeDialogs::FileFilter>& filters) {
  std::vector<platform::dialogs::Filter> out;
  out.reserve(filters.size());
  for (const auto& f : filters) out.push_back({f.name, f.pattern});
  return out;
}

// Holds dialogOpen for the life of one dialog, whatever way it ends.
template <typename Show>
std::filesystem::path showDialog(Show show) {
  NativeDialogs::dialogOpen.exchange(true);
  struct Clear {
    ~Clear() { NativeDialogs::dialogOpen.exchange(false); }
  } clear;
  platform::dialogs::Result r = show();
  if (!r.chosen || r.paths.empty()) return {};
  return r.paths.front();
}
}  // namespace

std::atomic<bool> NativeDialogs::dialogOpen{false};

bool NativeDialogs::initialize() { return platform::dialogs::init(); }

void NativeDialogs::shutdown() { platform::dialogs::shutdown(); }

std::filesystem::path NativeDialogs::chooseFolder() {
  return showDialog([] { return platform::dialogs::choose_folder(); });
}

std::filesystem::path NativeDialogs::chooseFileToOpen(const std::vector<FileFilter>& filters) {
  auto list = toPlatform(filters);
  return showDialog([&] { return platform::dialogs::open_file(list); });
}

std::filesystem::path NativeDialogs::chooseFileToSave(const std::vector<FileFilter>& filters) {
  auto list = toPlatform(filters);
  return showDialog([&] { return platform::dialogs::save_file(list); });
}

namespace {
struct ShaderCompilerLibrary {
  const char* fileName;
  bool required;
};
// Empty: glslang and SPIRV-Tools are linked into the program.
constexpr ShaderCompilerLibrary* kShaderCompilerLibraries = nullptr;
constexpr std::size_t kShaderCompilerLibraryCount = 0;
}  // namespace

bool preloadShaderCompilerLibraries() {
  static_assert(kShaderCompilerLibraryCount == 0, "a library to preload needs the platform's library loader");
  (void)kShaderCompilerLibraries;
  return true;
}

}  // namespace render
