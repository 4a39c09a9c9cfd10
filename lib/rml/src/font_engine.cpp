/*
 * Measures text and rasterises glyphs through FreeType. A lookup picks a face by family, weight
 * and slant and keeps one handle per face and size; the handle loads glyphs on demand, asks the
 * engine for a fallback face when its own lacks a character, and packs the coverage into an atlas
 * that becomes a texture on request. An FT_Face has one current size, shared by the handles that
 * use it, so code here sets the size again under the engine's lock before it reads a face.
 */
#include "font_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include FT_TRUETYPE_TABLES_H
#include "RmlUi/Core.h"
#include "core_state.h"

namespace Rml {

// Needs i below s.size(), as the first byte is read unchecked. The lead byte gives the number of
// bytes to follow and the mask for its own bits: E2 82 AC has two more, E2 & 0F is 2, then 2
// becomes 0x82 and at last 0x20AC.
char32_t NextCodepoint(const String& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  char32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // Text cut short or a wrong byte ends the character here, with i left on the offending byte,
    // which the next call reads as a fresh start.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// Layout on any thread asks for the engine; the first ask makes it.
static std::atomic<FontEngine*> g_engine{nullptr};
static std::mutex g_engine_mutex;
FontEngine& FontEngine::Get() {
  // The acquire load pairs with the release store below: a thread that sees the pointer also sees
  // the finished engine, and needs no lock.
  if (FontEngine* e = g_engine.load(std::memory_order_acquire)) return *e;
  std::lock_guard lock(g_engine_mutex);
  if (!g_engine.load(std::memory_order_relaxed)) g_engine.store(new FontEngine, std::memory_order_release);
  return *g_engine.load(std::memory_order_relaxed);
}
// Deletes the engine; a later Get makes a new one. References and handles taken before dangle
// after this, so no thread may still be using them.
void FontEngine::Reset() {
  std::lock_guard lock(g_engine_mutex);
  delete g_engine.exchange(nullptr);
}

FontEngine::FontEngine() {
  if (FT_Init_FreeType(&library_)) {
    Log::Message(Log::LT_ERROR, "FreeType could not start");
    library_ = nullptr;
  }
}
// Order matters: the handles point at the faces, FT_Done_Face must run while the face's bytes
// still live in faces_, and the library goes last because the faces belong to it.
FontEngine::~FontEngine() {
  handles_.clear();
  for (auto& f : faces_) FT_Done_Face(f->face);
  faces_.clear();
  if (library_) FT_Done_FreeType(library_);
}

// Dropping a handle does not release its texture, so this has to come before a Reset. The atlases
// stay in memory and the next GetTexture uploads them again.
void FontEngine::ReleaseTextures() {
  std::lock_guard lock(mutex_);
  for (auto& [k, h] : handles_) h->ReleaseTexture();
}

// Takes over an open face and its bytes; the caller holds the lock. The weight asked for wins,
// then the OS/2 table's class when it lies in 100 to 1000, then 700 or 400 by the bold flag: a
// bold face whose table says 600 is kept as 600.
bool FontEngine::AddFace(FT_Face face, FontBytes memory, bool fallback, Style::FontWeight weight, const String& family_override) {
  auto f = MakeUnique<FontFace>();
  f->face = face;
  f->memory = std::move(memory);
  f->family = StringUtilities::ToLower(family_override.empty() ? String(face->family_name ? face->family_name : "") : family_override);
  f->italic = face->style_flags & FT_STYLE_FLAG_ITALIC;
  int w = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->usWeightClass >= 100 && os2->usWeightClass <= 1000)
    w = os2->usWeightClass;
  f->weight = weight == Style::FontWeight::Auto ? w : int(weight);
  f->fallback = fallback;
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  faces_.push_back(std::move(f));
  return true;
}

// A path not seen before gets an empty entry, whose lock is null, and so the file is read. A
// failed read stores no bytes, so a later request tries the file again.
FontBytes FontEngine::FileBytes(const String& path, Log::Type severity, const char* what) {
  if (FontBytes shared = files_[path].lock()) return shared;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    Log::Message(severity, "%s '%s' could not be loaded: %s", what, path.c_str(), ec.message().c_str());
    return nullptr;
  }
  if (size > kFontFileSizeLimit) {
    Log::Message(severity, "%s '%s' could not be loaded: its %llu bytes are more than the %llu a font may hold", what,
                 path.c_str(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(kFontFileSizeLimit));
    return nullptr;
  }
  auto bytes = std::make_shared<Vector<byte>>(size_t(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(size));
  if (!in || size_t(in.gcount()) != bytes->size()) {
    Log::Message(severity, "%s '%s' could not be loaded: it ended before its %llu bytes", what, path.c_str(),
                 static_cast<unsigned long long>(size));
    return nullptr;
  }
  files_[path] = bytes;
  return bytes;
}

// FT_New_Memory_Face does not copy, so the caller must keep bytes alive for as long as the face it
// gets back.
FT_Face FontEngine::OpenFace(const String& path, int index, FontBytes& bytes, Log::Type severity, const char* what) {
  bytes = FileBytes(path, severity, what);
  if (!bytes) return nullptr;
  FT_Face face = nullptr;
  if (FT_Error err = FT_New_Memory_Face(library_, bytes->data(), FT_Long(bytes->size()), index, &face)) {
    Log::Message(severity, "%s '%s' could not be loaded (FreeType error %d)", what, path.c_str(), int(err));
    return nullptr;
  }
  return face;
}

bool FontEngine::LoadFace(const String& path, bool fallback, Style::FontWeight weight) {
  std::lock_guard lock(mutex_);
  if (!library_) return false;
  fallback_for_.clear();  // a new face may hold what was looked for elsewhere
  FontBytes bytes;
  FT_Face face = OpenFace(path, 0, bytes, Log::LT_ERROR, "font");
  if (!face) return false;
  if (!FT_IS_SCALABLE(face)) {
    Log::Message(Log::LT_ERROR, "font '%s' is not scalable", path.c_str());
    FT_Done_Face(face);
    return false;
  }
  return AddFace(face, std::move(bytes), fallback, weight, "");
}

bool FontEngine::LoadFace(const byte* data, int size, const String& family, Style::FontStyle, Style::FontWeight weight, bool fallback) {
  std::lock_guard lock(mutex_);
  if (!library_ || !data || size <= 0) return false;
  fallback_for_.clear();
  auto mem = std::make_shared<const Vector<byte>>(data, data + size);
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library_, mem->data(), FT_Long(mem->size()), 0, &face)) {
    Log::Message(Log::LT_ERROR, "font '%s' could not be read from memory", family.c_str());
    return false;
  }
  return AddFace(face, std::move(mem), fallback, weight, family);
}

// Outlives the engine (it is kept across Shutdown), so it has a lock of its
// own, taken under the engine's.
static std::mutex g_source_mutex;
static FontFallbackSource& Source() {
  static FontFallbackSource source;
  return source;
}
void SetFontFallbackSource(FontFallbackSource source) {
  std::lock_guard lock(g_source_mutex);
  Source() = std::move(source);
}

FontFace* FontEngine::SourceFace(const String& path, int index) {
  // The null entry goes in before the file is opened, so each failure path below leaves it behind
  // and the file is not tried again for this index.
  auto [it, fresh] = source_faces_.emplace(std::pair{path, index}, nullptr);
  if (!fresh || !library_) return it->second;
  FontBytes bytes;
  FT_Face face = OpenFace(path, index, bytes, Log::LT_WARNING, "fallback font");
  if (!face) return nullptr;
  // Bitmap-only faces (colour emoji among them) have no size to scale to.
  if (!FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    return nullptr;
  }
  // Registered as a fallback, so FallbackFor finds it for later characters in its scan of faces_,
  // without asking the source.
  AddFace(face, std::move(bytes), true, Style::FontWeight::Auto, "");
  return it->second = faces_.back().get();
}

// Registered faces are tried in order and the first with the glyph wins. A miss is remembered as
// null too, so a character nobody has costs one search.
FontFace* FontEngine::FallbackFor(char32_t cp) {
  std::lock_guard lock(mutex_);
  if (auto it = fallback_for_.find(cp); it != fallback_for_.end()) return it->second;
  FontFace* found = nullptr;
  for (auto& f : faces_)
    if (f->fallback && FT_Get_Char_Index(f->face, cp)) { found = f.get(); break; }
  // Controls and spaces are never worth a search of the system's fonts.
  FontFallbackSource source;
  if (!found && cp > 0x20 && cp != 0x7F) {
    std::lock_guard source_lock(g_source_mutex);
    source = Source();
  }
  if (source) {
    for (auto& [path, index] : source(cp)) {
      FontFace* f = SourceFace(path, index);
      if (f && FT_Get_Char_Index(f->face, cp)) { found = f; break; }
    }
  }
  fallback_for_.emplace(cp, found);
  return found;
}

void FontEngine::NoteMissing(char32_t cp, const String& family) {
  std::lock_guard lock(mutex_);
  if (std::find(missing_.begin(), missing_.end(), cp) != missing_.end()) return;
  missing_.push_back(cp);
  Log::Message(Log::LT_WARNING, "no font face has a glyph for U+%04X (asked of '%s'): it draws as a box", unsigned(cp),
               family.c_str());
}

Vector<char32_t> FontEngine::Missing() {
  std::lock_guard lock(mutex_);
  return missing_;
}

// A known family narrows the choice to its own faces; otherwise all primary faces compete by
// score. Ties go to the face registered first, as the comparison is strict.
FontFaceHandleImpl* FontEngine::GetHandle(const String& family_in, int weight, Style::FontStyle style, float size) {
  std::lock_guard lock(mutex_);
  if (faces_.empty() || !(size > 0)) return nullptr;
  String family = StringUtilities::ToLower(family_in);
  FontFace* best = nullptr;
  int best_score = 1 << 30;
  bool family_known = false;
  for (auto& f : faces_)
    if (!f->fallback && f->family == family) family_known = true;
  for (auto& f : faces_) {
    if (f->fallback) continue;
    if (family_known && f->family != family) continue;
    // The wrong slant costs 10000, more than weights of 100 to 1000 can differ: for upright 700,
    // an upright 400 scores 300 and beats an italic 700.
    int score = std::abs(f->weight - weight) + ((f->italic != (style == Style::FontStyle::Italic)) ? 10000 : 0);
    if (score < best_score) { best_score = score; best = f.get(); }
  }
  if (!best) best = faces_.front().get();
  // The key is in FreeType's own unit, 1/64 pixel, so sizes that round alike share a handle: 13.3
  // gives 851, kept as 13.296875.
  int key = int(std::lround(size * 64));
  auto& slot = handles_[{best, key}];
  if (!slot) slot = MakeUnique<FontFaceHandleImpl>(*this, best, float(key) / 64.f);
  return slot.get();
}

// Made by the engine under its lock; the metrics set here never change.
FontFaceHandleImpl::FontFaceHandleImpl(FontEngine& engine, FontFace* primary, float size)
    : engine_(engine), primary_(primary), size_(size) {
  // The metrics below belong to the face's current size, so it is set first. FreeType's descender
  // is negative below the baseline, hence the changed sign.
  SetSize(primary);
  FT_Face f = primary->face;
  ascent_ = float(f->size->metrics.ascender) / 64.f;
  descent_ = -float(f->size->metrics.descender) / 64.f;
  line_height_ = float(f->size->metrics.height) / 64.f;
  atlas_.assign(size_t(atlas_w_) * size_t(atlas_h_) * 4, 0);
  for (size_t i = 0; i < atlas_.size(); i += 4) atlas_[i] = atlas_[i + 1] = atlas_[i + 2] = 255;
}

void FontFaceHandleImpl::SetSize(FontFace* f) { FT_Set_Char_Size(f->face, 0, FT_F26Dot6(std::lround(size_ * 64)), 72, 72); }

// The glyph returned is never changed or moved once made (the map's nodes
// stay put), so it may be read after the lock is let go.
const Glyph& FontFaceHandleImpl::GetGlyph(char32_t cp) {
  std::lock_guard lock(engine_.Mutex());
  auto it = glyphs_.find(cp);
  if (it != glyphs_.end()) return it->second;
  Glyph g;
  FontFace* face = primary_;
  FT_UInt index = FT_Get_Char_Index(primary_->face, cp);
  if (!index) {
    if (FontFace* f = engine_.FallbackFor(cp)) {
      face = f;
      index = FT_Get_Char_Index(f->face, cp);
    }
  }
  // Controls and spaces draw nothing in any face; everything else without a
  // glyph shows as the primary face's box.
  if (!index && cp > 0x20 && cp != 0x7F) engine_.NoteMissing(cp, primary_->family);
  g.face = face;
  g.index = index;
  SetSize(face);
  if (FT_Load_Glyph(face->face, index, FT_LOAD_DEFAULT) == 0) {
    FT_GlyphSlot slot = face->face->glyph;
    g.advance = float(slot->advance.x) / 64.f;
    if (cp > 32 && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && slot->bitmap.width && slot->bitmap.rows) {
      const FT_Bitmap& bm = slot->bitmap;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = int(bm.width);
      g.height = int(bm.rows);
      // Glyphs fill shelves from left to right with a pixel between them; one that would pass the
      // right edge opens a shelf below the tallest glyph of this one.
      if (shelf_x_ + g.width + 1 > atlas_w_) { shelf_x_ = 1; shelf_y_ += shelf_h_ + 1; shelf_h_ = 0; }
      // The height alone grows, so finished rows keep their place in the buffer and earlier glyphs
      // their coordinates: at y 50 a glyph 20 high needs 71 rows, and 64 becomes 128.
      while (shelf_y_ + g.height + 1 > atlas_h_ && atlas_h_ < 4096) {
        atlas_h_ *= 2;
        size_t old = atlas_.size();
        atlas_.resize(size_t(atlas_w_) * size_t(atlas_h_) * 4, 0);
        for (size_t i = old; i < atlas_.size(); i += 4) atlas_[i] = atlas_[i + 1] = atlas_[i + 2] = 255;
      }
      if (g.width + 2 <= atlas_w_ && shelf_y_ + g.height + 1 <= atlas_h_) {
        g.atlas_x = shelf_x_;
        g.atlas_y = shelf_y_;
        for (int y = 0; y < g.height; ++y)
          for (int x = 0; x < g.width; ++x) {
            // Grey bitmaps hold a byte per pixel; others are read as one bit per pixel, high bit
            // first: x 10 is byte 1 shifted by 5, giving 0 or 255.
            byte cov = bm.pixel_mode == FT_PIXEL_MODE_GRAY ? bm.buffer[y * bm.pitch + x] : ((bm.buffer[y * bm.pitch + x / 8] >> (7 - x % 8)) & 1) * 255;
            atlas_[(size_t(g.atlas_y + y) * size_t(atlas_w_) + size_t(g.atlas_x + x)) * 4 + 3] = cov;
          }
        shelf_x_ += g.width + 1;
        shelf_h_ = std::max(shelf_h_, g.height);
        atlas_dirty_ = true;
      } else {
        g.width = g.height = 0;  // atlas full: the glyph keeps its advance but draws nothing
      }
    }
  }
  if (face != primary_) SetSize(primary_);
  return glyphs_.emplace(cp, g).first->second;
}

float FontFaceHandleImpl::GetKerning(char32_t left, char32_t right) {
  std::lock_guard lock(engine_.Mutex());
  const Glyph& a = GetGlyph(left);
  const Glyph& b = GetGlyph(right);
  if (a.face != b.face || !FT_HAS_KERNING(a.face->face)) return 0;
  // Another handle may have left the face at its own size, and the kerning comes back scaled to
  // the current one.
  SetSize(a.face);
  FT_Vector k{};
  FT_Get_Kerning(a.face->face, a.index, b.index, FT_KERNING_DEFAULT, &k);
  return float(k.x) / 64.f;
}

float FontFaceHandleImpl::GetStringWidth(const String& s, float letter_spacing) {
  std::lock_guard lock(engine_.Mutex());
  float w = 0;
  size_t n = 0;
  char32_t prev = 0;
  size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    char32_t cp = NextCodepoint(s, i);
    if (!first) w += letter_spacing;
    if (prev) w += GetKerning(prev, cp);
    w += GetGlyph(cp).advance;
    prev = cp;
    first = false;
    ++n;
  }
  CountMeasured(n);
  return w;
}

TextureHandle FontFaceHandleImpl::GetTexture(Vector2i& dims) {
  std::lock_guard lock(engine_.Mutex());
  dims = {atlas_w_, atlas_h_};
  RenderInterface* ri = Core().render;
  if (!ri) return 0;
  // Glyphs added since the last call share one upload. A texture still 0 after GenerateTexture is
  // asked for again on the next call.
  if (atlas_dirty_ || !texture_) {
    if (texture_) ri->ReleaseTexture(texture_);
    texture_ = 0;
    ri->GenerateTexture(texture_, atlas_.data(), dims);
    atlas_dirty_ = false;
  }
  return texture_;
}

void FontFaceHandleImpl::ReleaseTexture() {
  std::lock_guard lock(engine_.Mutex());
  if (texture_ && Core().render) Core().render->ReleaseTexture(texture_);
  texture_ = 0;
}

Vector<char32_t> GetMissingGlyphs() { return FontEngine::Get().Missing(); }

bool LoadFontFace(const String& path, bool fallback, Style::FontWeight weight) { return FontEngine::Get().LoadFace(path, fallback, weight); }
bool LoadFontFace(const byte* data, int size, const String& family, Style::FontStyle style, Style::FontWeight weight, bool fallback) {
  return FontEngine::Get().LoadFace(data, size, family, style, weight, fallback);
}

}  // namespace Rml
