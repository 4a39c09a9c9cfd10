/*
 * Registers names in a context: dependencies, their events and imports, callbacks and the
 * context's own events. Entries are appended to lists and known by their position, so an index
 * must be taken before the append.
 */
#include "xlate/context.h"

#include <cstdio>

namespace xlate {

bool Context::add_dependency(const std::string& id) {
  if (dependencies_by_name.contains(id)) return false;
  dependencies_by_name.emplace(id, dependencies.size());
  dependencies.push_back(id);
  // Both maps stay as long as the dependency list, since they are indexed by the same number.
  dependency_events_by_name.resize(dependencies.size());
  dependency_imports_by_name.resize(dependencies.size());
  return true;
}

// `dependency_index` must belong to an added dependency; it is not checked here.
void Context::add_import_symbol(const std::string& name, std::size_t dependency_index) {
  dependency_imports_by_name[dependency_index][name] = import_symbols.size();
  import_symbols.push_back({name, kSectionImport, 0, true, dependency_index});
}

// Asking again for a known event returns its first index. On false, `index` is untouched.
bool Context::add_dependency_event(const std::string& name, std::size_t dependency_index, std::size_t& index) {
  if (dependency_index >= dependencies.size()) return false;
  auto& by_name = dependency_events_by_name[dependency_index];
  if (auto it = by_name.find(name); it != by_name.end()) {
    index = it->second;
    return true;
  }
  index = dependency_events.size();
  dependency_events.push_back({dependency_index, name});
  by_name.emplace(name, index);
  return true;
}

bool Context::add_callback(std::size_t dependency_event_index, std::size_t function_index) {
  callbacks.push_back({function_index, dependency_event_index});
  return true;
}

std::string function_display_name(const std::string& name, std::uint32_t vram) {
  if (!name.empty()) return name;
  char text[24];
  std::snprintf(text, sizeof text, "func_%08X", vram);
  return text;
}

void Context::add_event_symbol(const std::string& name) {
  // A repeated name now leads to the newest symbol, while the earlier one keeps its place in the
  // list.
  symbols_by_name[name] = {kSectionEvent, event_symbols.size()};
  event_symbols.push_back({name, kSectionEvent, 0, true});
}

}  // namespace xlate
