#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace platform::fonts {
namespace {

struct Face {
  std::string path;
  int index = 0;
  FcCharSet* chars = nullptr;  // owned by the font set below
};

struct Faces {
  FcFontSet* set = nullptr;
  std::vector<Face> faces;
};

// The system's faces in the order fontconfig prefers them for plain sans
// text, read once: a search per code point would cost milliseconds each.
Faces read_faces() {
  Faces out;
  if (!FcInit()) return out;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (!pattern) return out;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  out.set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!out.set) return out;
  for (int i = 0; i < out.set->nfont; ++i) {
    FcPattern* font = out.set->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* chars = nullptr;
    FcBool scalable = FcFalse, colour = FcFalse;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch) continue;
    // Bitmap faces and colour emoji draw nothing through a plain outline
    // renderer; a monochrome face with the same characters comes later.
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
    if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    out.faces.push_back({reinterpret_cast<const char*>(file), index, chars});
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, int>> faces_for(char32_t cp) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Kept for the process: fontconfig's data outlives every caller.
  static const Faces faces = read_faces();
  std::vector<std::pair<std::string, int>> out;
  for (const Face& f : faces.faces)
    if (FcCharSetHasChar(f.chars, FcChar32(cp))) out.emplace_back(f.path, f.index);
  return out;
}

}  // namespace platform::fonts
