/*
 * Shows the platform's folder, open and save dialogs and returns one path, empty when nothing was
 * chosen. Filters are held as UTF-16 and converted back to UTF-8 for each file dialog. The three
 * choosers go through showDialog, which keeps the shared atomic dialogOpen set while the platform
 * call runs.
 */
#include "render/native_dialogs.h"

#include "platform/dialogs.h"
#include "render/widen_utf8.h"

namespace render {
namespace {
// Back to UTF-8 for the platform's dialogs. The text came out of the strict
// conversion, so its surrogates come in pairs.
std::string narrow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Joins a surrogate pair and steps past its second unit: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600, written below as four bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<platform::dialogs::Filter> toPlatform(const std::vector<FileFilter>& filters) {
  std::vector<platform::dialogs::Filter> out;
  out.reserve(filters.size());
  for (const auto& f : filters) out.push_back({narrow(f.name), narrow(f.pattern)});
  return out;
}

// Holds dialogOpen for the life of one dialog, whatever way it ends.
template <typename Show>
std::filesystem::path showDialog(Show show) {
  // Raised before Clear exists and lowered by its destructor, so an exception from show() also
  // resets it.
  NativeDialogs::dialogOpen.exchange(true);
  struct Clear {
    ~Clear() { NativeDialogs::dialogOpen.exchange(false); }
  } clear;
  platform::dialogs::Result r = show();
  // Cancelling and an empty list look the same to the caller; of several paths the first is
  // returned.
  if (!r.chosen || r.paths.empty()) return {};
  return r.paths.front();
}
}  // namespace

FileFilter::FileFilter(std::string_view name, std::string_view pattern)
    : name(win32::widenUtf8(name)), pattern(win32::widenUtf8(pattern)) {}

std::atomic<bool> NativeDialogs::dialogOpen{false};

bool NativeDialogs::initialize() { return platform::dialogs::init(); }

void NativeDialogs::shutdown() { platform::dialogs::shutdown(); }

std::filesystem::path NativeDialogs::chooseFolder() {
  return showDialog([] { return platform::dialogs::choose_folder(); });
}

std::filesystem::path NativeDialogs::chooseFileToOpen(const std::vector<FileFilter>& filters) {
  // Converted before showDialog raises the flag. The lambda borrows the list, which outlives the
  // call because show() runs before showDialog returns.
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
  // With nothing to load, success is the only answer; a nonzero count stops the build here until
  // loading is written.
  static_assert(kShaderCompilerLibraryCount == 0, "a library to preload needs the platform's library loader");
  (void)kShaderCompilerLibraries;
  return true;
}

}  // namespace render
