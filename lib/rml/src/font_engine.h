#pragma once
// Glyphs and metrics from FreeType; one handle per face and pixel size,
// each with its own glyph atlas (white, coverage in alpha).
//
// Documents laid out on different threads share the engine: its faces, the
// handles and their glyphs and atlases, the fallback faces and the
// FreeType faces themselves (one size and one glyph slot each, set by
// every handle that reads them). All of it is read and changed only under
// the engine's one lock, which every public call of the engine and of a
// handle takes itself. The lock is innermost: held, it only calls
// FreeType, the log, the fallback source and the render interface's
// texture calls, none of which may come back into the library.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <memory>
#include <mutex>

#include "RmlUi/Core/Property.h"
#include "RmlUi/Core/SystemInterface.h"

namespace Rml {

// A font file's bytes, read once and shared by the faces it holds.
using FontBytes = std::shared_ptr<const Vector<byte>>;

struct FontFace {
  FT_Face face = nullptr;
  // FreeType reads the face from these for its whole life: never from a
  // mapping of the file, which a file cut short under the program would
  // turn into a fault at the next glyph.
  FontBytes memory;
  String family;        // lower case
  int weight = 400;
  bool italic = false;
  bool fallback = false;
};

struct Glyph {
  float advance = 0;
  int left = 0, top = 0, width = 0, height = 0;  // bitmap placement, pixels
  int atlas_x = 0, atlas_y = 0;
  FontFace* face = nullptr;
  FT_UInt index = 0;
};

class FontEngine;

class FontFaceHandleImpl {
 public:
  FontFaceHandleImpl(FontEngine& engine, FontFace* primary, float size);
  float GetSize() const { return size_; }
  float GetAscent() const { return ascent_; }
  float GetDescent() const { return descent_; }
  float GetLineHeight() const { return line_height_; }
  // Sum of advances, kerning and letter spacing (after each character but the last).
  float GetStringWidth(const String& utf8, float letter_spacing);
  const Glyph& GetGlyph(char32_t cp);
  float GetKerning(char32_t left, char32_t right);
  // Atlas pixels and texture; the texture is made again after new glyphs.
  TextureHandle GetTexture(Vector2i& dimensions);
  void ReleaseTexture();

 private:
  void SetSize(FontFace* f);
  FontEngine& engine_;
  FontFace* primary_;
  float size_;
  float ascent_ = 0, descent_ = 0, line_height_ = 0;
  UnorderedMap<char32_t, Glyph> glyphs_;
  Vector<byte> atlas_;
  int atlas_w_ = 256, atlas_h_ = 64;
  int shelf_x_ = 1, shelf_y_ = 1, shelf_h_ = 0;
  bool atlas_dirty_ = false;
  TextureHandle texture_ = 0;
};

class FontEngine {
 public:
  static FontEngine& Get();
  static void Reset();
  ~FontEngine();
  bool LoadFace(const String& path, bool fallback, Style::FontWeight weight);
  bool LoadFace(const byte* data, int size, const String& family, Style::FontStyle style, Style::FontWeight weight, bool fallback);
  // Nearest registered face; an unknown family uses the first primary face.
  // The handle lives as long as the engine.
  FontFaceHandleImpl* GetHandle(const String& family, int weight, Style::FontStyle style, float size);
  // The fallback face that holds a code point the primary face lacks: the
  // registered fallback faces first, then the files the fallback source
  // names, loaded on first need. Null when none has it. Remembered per code
  // point for every size and handle, so the source is asked once.
  FontFace* FallbackFor(char32_t cp);
  void ReleaseTextures();
  // Text asked for a code point that no face has; logged on its first time.
  void NoteMissing(char32_t cp, const String& family);
  Vector<char32_t> Missing();
  std::recursive_mutex& Mutex() { return mutex_; }

 private:
  FontEngine();
  bool AddFace(FT_Face face, FontBytes memory, bool fallback, Style::FontWeight weight, const String& family_override);
  FontFace* SourceFace(const String& path, int index);
  // The face of that index in the file, read whole the first time any of
  // its faces is asked for; null, with a line, when it cannot be read or
  // is no face.
  FT_Face OpenFace(const String& path, int index, FontBytes& bytes, Log::Type severity, const char* what);
  FontBytes FileBytes(const String& path, Log::Type severity, const char* what);
  // Recursive: a string's width takes it once for all its glyphs, each of
  // which takes it again.
  std::recursive_mutex mutex_;
  FT_Library library_ = nullptr;
  Vector<UniquePtr<FontFace>> faces_;
  std::map<std::pair<FontFace*, int>, UniquePtr<FontFaceHandleImpl>> handles_;
  UnorderedMap<char32_t, FontFace*> fallback_for_;
  // Files the source named, each opened once (null: it could not be used).
  std::map<std::pair<String, int>, FontFace*> source_faces_;
  // Each file's bytes while a face of it lives.
  std::map<String, std::weak_ptr<const Vector<byte>>> files_;
  Vector<char32_t> missing_;
};

// Decodes one code point; advances i; invalid bytes give U+FFFD.
char32_t NextCodepoint(const String& s, size_t& i);

}  // namespace Rml
