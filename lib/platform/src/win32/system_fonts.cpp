#include "platform/system_fonts.h"

#include <windows.h>

#include <filesystem>
#include <mutex>

namespace platform::fonts {
namespace {

// The faces Windows ships for the scripts the UI's own fonts lack, in the
// order a player would want them: Japanese, Chinese, Korean, then symbols and
// emoji (whose outlines draw in one colour). Faces of one collection file
// after the first are its other families.
constexpr const wchar_t* kKnownFaces[] = {
    L"YuGothM.ttc", L"msgothic.ttc", L"meiryo.ttc", L"msyh.ttc", L"simsun.ttc", L"msjh.ttc",
    L"malgun.ttf",  L"gulim.ttc",    L"seguisym.ttf", L"seguiemj.ttf", L"Nirmala.ttf", L"ebrima.ttf",
    L"seguihis.ttf"};

std::vector<std::pair<std::string, int>> read_faces() {
  std::vector<std::pair<std::string, int>> out;
  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return out;
  std::filesystem::path folder = std::filesystem::path(windows) / L"Fonts";
  for (const wchar_t* name : kKnownFaces) {
    std::error_code ec;
    std::filesystem::path file = folder / name;
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    std::u8string utf8 = file.u8string();
    out.emplace_back(std::string(utf8.begin(), utf8.end()), 0);
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, int>> faces_for(char32_t) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  static const std::vector<std::pair<std::string, int>> faces = read_faces();
  return faces;
}

}  // namespace platform::fonts
