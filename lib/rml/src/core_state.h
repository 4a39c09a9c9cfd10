#pragma once
// Process-wide state of the library: one object, reset by Shutdown.
#include <mutex>

#include "RmlUi/Core.h"

namespace Rml {

struct TextureEntry {
  TextureHandle handle = 0;
  Vector2i dimensions;
  bool loaded = false;  // false: the render interface had no such image
};

struct CoreState {
  SystemInterface* system = nullptr;
  RenderInterface* render = nullptr;
  bool initialised = false;
  Vector<UniquePtr<Context>> contexts;
  Vector<Plugin*> plugins;
  UnorderedMap<String, ElementInstancer*> instancers;
  UnorderedMap<String, TextureEntry> textures;  // by source
  std::mutex texture_mutex;
};

CoreState& Core();
SystemInterface& System();
double ElapsedTime();
void NotifyPlugins(int event_class, const std::function<void(Plugin*)>& call);

namespace Debugger {
// The inspector's feed: every log line, and one call at the end of each
// context update (it acts only for its host context while visible).
void NoteLogLine(const String& line);
void RefreshOverlay(Context* context);
}  // namespace Debugger

// Adds to what GetMeasuredCharacters tells the calling thread.
void CountMeasured(size_t characters);

// Reads a whole regular file (at most 64 MiB); false when it is missing,
// not a file or unreadable.
bool ReadFile(const String& path, String& out);

// Shared texture of an image source; loads it through the render interface on first use.
const TextureEntry& AcquireTexture(const String& source);

}  // namespace Rml
