#pragma once
#include <cstdint>
#include <functional>
#include "Core/Context.h"
#include "Core/Element.h"
#include "Core/ElementDocument.h"
#include "Core/Event.h"
#include "Core/FormControls.h"
#include "Core/Input.h"
#include "Core/Plugin.h"
#include "Core/Property.h"
#include "Core/RenderInterface.h"
#include "Core/StyleSheet.h"
#include "Core/SystemInterface.h"
#include "Core/Transform.h"
#include "Core/Types.h"
#include "Core/Variant.h"

namespace Rml {
// Set both before Initialise; not owned.
void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();
bool Initialise();
// Destroys contexts and documents, releases textures, tells plugins.
void Shutdown();
Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface = nullptr, void* data_model = nullptr);
bool RemoveContext(const String& name);
Context* GetContext(const String& name);
int GetNumContexts();
// Family, style and weight come from the file; fallback faces fill glyphs
// the others lack. A file is read whole, once for all its faces, and its
// faces are read from those bytes: a file changed under the program changes
// nothing drawn. Past this size a file is refused with a line: more than
// the largest faces there are (collections of every CJK script run to some
// 120 MiB).
constexpr std::uint64_t kFontFileSizeLimit = std::uint64_t{256} << 20;
bool LoadFontFace(const String& file_path, bool fallback_face = false, Style::FontWeight weight = Style::FontWeight::Auto);
bool LoadFontFace(const byte* data, int data_size, const String& family, Style::FontStyle style, Style::FontWeight weight = Style::FontWeight::Auto, bool fallback_face = false);
// Code points that no loaded face has, in the order text first asked for
// them since Initialise: each drew the missing-glyph box, and each is logged
// once as a warning.
Vector<char32_t> GetMissingGlyphs();
// Characters whose advances text measuring and drawing have read on the
// calling thread since it began: what a frame or an edit costs in text,
// for the tests that price one.
std::uint64_t GetMeasuredCharacters();
// Font files (path, face index), best first, that may hold a code point none
// of the loaded faces has: the installed fonts of the system. Asked once per
// such code point; the files it names load as fallback faces when first
// needed, and a code point none of them holds draws the missing-glyph box.
using FontFallbackSource = std::function<Vector<std::pair<String, int>>(char32_t)>;
// Kept across Shutdown; an empty source asks nothing.
void SetFontFallbackSource(FontFallbackSource source);
void RegisterPlugin(Plugin* plugin);
void UnregisterPlugin(Plugin* plugin);
// Forgets the cached texture of a source; false when none was cached.
bool ReleaseTexture(const String& source);
void ReleaseTextures();

namespace StringUtilities {
void ExpandString(StringList& out, const String& text, char delimiter = ',');
String ToLower(String s);
String ToUpper(String s);
String StripWhitespace(const String& s);
}  // namespace StringUtilities

namespace Log {
void Message(Type type, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
}
}  // namespace Rml
