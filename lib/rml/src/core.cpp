/*
 * Keeps the library's global state and the services built on it: host interfaces, contexts,
 * plugins, element instancers, the texture cache, logging, file reading and string helpers.
 * Everything shared sits in the one object returned by Core(). The texture map is accessed under
 * texture_mutex, while the lists of contexts and plugins are used here without a lock. Shutdown
 * takes things down in dependency order, contexts before textures and plugins last.
 */
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "RmlUi/Core/Debugger.h"
#include "core_state.h"
#include "font_engine.h"

namespace Rml {

CoreState& Core() {
  static CoreState* state = new CoreState;  // outlives static destructors of callers
  return *state;
}

static SystemInterface& DefaultSystem() {
  static SystemInterface* s = new SystemInterface;
  return *s;
}

// Falls back to a built-in implementation when the host has set none, so callers can use the
// result unchecked.
SystemInterface& System() { return Core().system ? *Core().system : DefaultSystem(); }
double ElapsedTime() { return System().GetElapsedTime(); }

namespace {
// One counter per thread: a thread reads back what it counted itself.
thread_local std::uint64_t measured_characters = 0;
}
void CountMeasured(size_t characters) { measured_characters += characters; }
std::uint64_t GetMeasuredCharacters() { return measured_characters; }

double SystemInterface::GetElapsedTime() {
  // The clock starts at the first call, so times are seconds since then and not since program
  // start.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SystemInterface::JoinPath(String& out, const String& document_path, const String& path) {
  // A path with a leading slash or backslash replaces the document's folder. Otherwise
  // "ui/menu.rml" with "a.png" gives "ui/a.png", and a document path without a separator adds
  // nothing.
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) { out = path; return; }
  size_t cut = document_path.find_last_of("/\\");
  out = (cut == String::npos ? String() : document_path.substr(0, cut + 1)) + path;
}

bool SystemInterface::LogMessage(Log::Type type, const String& message) {
  static const char* const names[] = {"", "error: ", "assert: ", "warning: ", "", "debug: "};
  // Types at or beyond LT_MAX use entry 0, which keeps the index inside the table.
  std::fprintf(stderr, "[RML] %s%s\n", names[type < Log::LT_MAX ? type : 0], message.c_str());
  return true;
}

void Log::Message(Type type, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 1023 characters plus the terminator.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  System().LogMessage(type, buf);
  Debugger::NoteLogLine(buf);
}

void SetSystemInterface(SystemInterface* s) { Core().system = s; }
SystemInterface* GetSystemInterface() { return &System(); }
void SetRenderInterface(RenderInterface* r) { Core().render = r; }
RenderInterface* GetRenderInterface() { return Core().render; }

void NotifyPlugins(int event_class, const std::function<void(Plugin*)>& call) {
  // Iterates over a copy, so a plugin may register or unregister during its callback without
  // upsetting the loop.
  Vector<Plugin*> copy = Core().plugins;
  for (Plugin* p : copy)
    if (p->GetEventClasses() & event_class) call(p);
}

bool Initialise() {
  CoreState& c = Core();
  if (c.initialised) return true;
  c.initialised = true;
  return true;
}

void ReleaseTextures() {
  CoreState& c = Core();
  UnorderedMap<String, TextureEntry> old;
  {
    std::lock_guard lock(c.texture_mutex);
    // Swapping empties the cache under the lock, and the renderer is then called without holding
    // it.
    old.swap(c.textures);
  }
  if (c.render)
    for (auto& [src, t] : old)
      if (t.handle) c.render->ReleaseTexture(t.handle);
}

void Shutdown() {
  CoreState& c = Core();
  if (!c.initialised) return;
  Debugger::Shutdown();
  while (!c.contexts.empty()) {
    Context* ctx = c.contexts.back().get();
    // The plugin hears of it while the context still exists. The pop afterwards destroys it along
    // with its documents.
    NotifyPlugins(Plugin::EVT_BASIC, [&](Plugin* p) { p->OnContextDestroy(ctx); });
    c.contexts.pop_back();
  }
  // Follows the contexts, whose elements may still be using textures until they are destroyed.
  ReleaseTextures();
  FontEngine::Get().ReleaseTextures();
  // Sent before the list is cleared, or nobody would be left to notify.
  NotifyPlugins(Plugin::EVT_BASIC, [](Plugin* p) { p->OnShutdown(); });
  c.plugins.clear();
  c.instancers.clear();
  FontEngine::Reset();
  c.initialised = false;
}

Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface, void*) {
  CoreState& c = Core();
  // Names are unique: a duplicate gives a warning and null, and leaves the existing context alone.
  if (GetContext(name)) {
    Log::Message(Log::LT_WARNING, "context '%s' already exists", name.c_str());
    return nullptr;
  }
  c.contexts.push_back(MakeUnique<Context>(name, render_interface ? render_interface : c.render));
  Context* ctx = c.contexts.back().get();
  // Set before the plugins are told, so they see the real size.
  ctx->SetDimensions(dimensions);
  NotifyPlugins(Plugin::EVT_BASIC, [&](Plugin* p) { p->OnContextCreate(ctx); });
  return ctx;
}

bool RemoveContext(const String& name) {
  CoreState& c = Core();
  for (auto it = c.contexts.begin(); it != c.contexts.end(); ++it)
    if ((*it)->GetName() == name) {
      Context* ctx = it->get();
      NotifyPlugins(Plugin::EVT_BASIC, [&](Plugin* p) { p->OnContextDestroy(ctx); });
      // Erasing invalidates the iterator, hence the immediate return.
      c.contexts.erase(it);
      return true;
    }
  return false;
}

Context* GetContext(const String& name) {
  for (auto& ctx : Core().contexts)
    if (ctx->GetName() == name) return ctx.get();
  return nullptr;
}
int GetNumContexts() { return int(Core().contexts.size()); }

void RegisterPlugin(Plugin* plugin) {
  Core().plugins.push_back(plugin);
  // A plugin added while the library is running gets its initialisation call at once.
  if (Core().initialised) plugin->OnInitialise();
}
void UnregisterPlugin(Plugin* plugin) {
  auto& v = Core().plugins;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (*it == plugin) { v.erase(it); plugin->OnShutdown(); return; }
}

bool ReadFile(const String& path, String& out) {
  out.clear();
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec) || ec) return false;
  auto size = std::filesystem::file_size(path, ec);
  // Files above 64 MiB (67,108,864 bytes) are refused, and out stays empty.
  if (ec || size > (64u << 20)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.resize(size_t(size));
  in.read(out.data(), std::streamsize(size));
  // Trims the buffer to what was really read, in case the file got shorter after its size was
  // taken.
  out.resize(size_t(in.gcount()));
  return true;
}

// The returned reference points into the cache, so it must not be kept beyond a release of that
// entry.
const TextureEntry& AcquireTexture(const String& source) {
  CoreState& c = Core();
  {
    // Held for the lookup alone, so a slow image load does not block other users of the cache.
    std::lock_guard lock(c.texture_mutex);
    auto it = c.textures.find(source);
    if (it != c.textures.end()) return it->second;
  }
  TextureEntry e;
  if (c.render) e.loaded = c.render->LoadTexture(e.handle, e.dimensions, source);
  if (!e.loaded) {
    Log::Message(Log::LT_WARNING, "could not load image '%s'", source.c_str());
    // The failure is cached too, with handle 0. Later requests find that entry and neither retry
    // nor warn again until it is released.
    e.handle = 0;
  }
  std::lock_guard lock(c.texture_mutex);
  return c.textures.emplace(source, e).first->second;
}

bool ReleaseTexture(const String& source) {
  CoreState& c = Core();
  TextureEntry e;
  {
    std::lock_guard lock(c.texture_mutex);
    auto it = c.textures.find(source);
    if (it == c.textures.end()) return false;
    e = it->second;
    // Removed from the map before the renderer frees the handle, so no new lookup can return a
    // dead one.
    c.textures.erase(it);
  }
  if (e.handle && c.render) c.render->ReleaseTexture(e.handle);
  return true;
}

// Registering a name again replaces the earlier instancer. The map holds plain pointers and
// clearing it deletes nothing.
void Factory::RegisterElementInstancer(const String& name, ElementInstancer* instancer) { Core().instancers[name] = instancer; }
ElementInstancer* Factory::GetElementInstancer(const String& tag) {
  auto it = Core().instancers.find(tag);
  return it == Core().instancers.end() ? nullptr : it->second;
}

namespace StringUtilities {
String StripWhitespace(const String& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == String::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
void ExpandString(StringList& out, const String& text, char delimiter) {
  size_t start = 0;
  // Pieces are trimmed and blank ones dropped, so "a, ,b" split at commas gives "a" and "b".
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == String::npos) end = text.size();
    String piece = StripWhitespace(text.substr(start, end - start));
    if (!piece.empty()) out.push_back(piece);
    start = end + 1;
  }
}
String ToLower(String s) {
  // Changes ASCII letters only, which leaves the bytes of multi-byte UTF-8 characters intact.
  for (char& ch : s) if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return s;
}
String ToUpper(String s) {
  for (char& ch : s) if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  return s;
}
}  // namespace StringUtilities


}  // namespace Rml
