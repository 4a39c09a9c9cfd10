// Linking a loaded mod's code into the game: its imports, event callbacks,
// hooks, section addresses and the base functions it replaces.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "code_patch.h"
#include "n64os/errors.h"
#include "runtime/mod_hooks.h"
#include "runtime/mods.h"
#include "runtime/sections.h"

namespace runtime::mods {

namespace {

// The section is printed without padding and the address padded to eight digits, as in "section:
// 0x1000 func: 0x80001234". The longest result is 36 characters, so the buffer never cuts it
// short.
std::string replacement_text(std::uint32_t section_rom, std::uint32_t vram) {
  char text[64];
  std::snprintf(text, sizeof text, "section: 0x%x func: 0x%08x", unsigned(section_rom), unsigned(vram));
  return text;
}

}  // namespace

// Stands in for a function imported from a dependency that is not loaded, so the mod links and
// fails only if it really makes the call. The 64-bit value carries both numbers needed for the
// message: the mod index in the low half and the import index in the high half, so
// 0x0000000300000002 means import 3 of mod 2.
[[noreturn]] void unmet_dependency_handler(std::uint8_t*, CpuContext*, std::uint64_t value) {
  const std::size_t mod_index = static_cast<std::uint32_t>(value);
  const std::size_t import_index = static_cast<std::size_t>(value >> 32);
  const std::string name = mod_display_name(mod_index);
  const auto [dependency, function] = mod_import_names(mod_index, import_index);
  n64os::show_error("Fatal error in mod \"" + name + "\": Called function \"" + function +
                    "\" in unmet optional dependency \"" + dependency + "\".\n");
  n64os::exit_with_status(__FILE__, __LINE__, __func__, 1);
}

// Runs its steps in order and returns at the first failure, leaving in place the thunks,
// callbacks, hooks and jumps added until then. The meaning of error depends on the code returned:
// a sentence, a "dependency:name" pair, a section and address, or the id of a conflicting mod.
// Some returns do not write it at all.
CodeLoadError ModRegistry::link_mod_code(
    OpenedMod& mod, std::uint32_t mod_index,
    const std::unordered_map<GuestFunction*, PatchedFunction>& patched_base_functions, std::string& error) {
  const xlate::Context& context = *mod.recompiler_context;
  ModCodeHandle& code = *mod.code_handle;
  if (CodeLoadError result = code.bind_reference_symbols(context, error); result != CodeLoadError::Good)
    return result;

  const std::vector<std::string>& dependency_names = context.dependencies;
  // The index comes from the mod's own symbol data, so one past the end gives an empty name
  // instead of a read outside the vector.
  auto dependency_name = [&](std::uint64_t index) -> std::string {
    return index < dependency_names.size() ? dependency_names[index] : std::string();
  };
  auto loaded_mod = [&](const std::string& id) -> const OpenedMod* {
    auto it = loaded_mods_by_id_.find(id);
    return it == loaded_mods_by_id_.end() ? nullptr : &opened_mods_[it->second];
  };

  for (std::size_t i = 0; i < context.import_symbols.size(); ++i) {
    const xlate::ImportSymbol& import = context.import_symbols[i];
    const std::string dependency = dependency_name(import.dependency_index);
    GuestFunction* func = nullptr;
    if (dependency == "*") {
      func = find_runtime_export(import.name);
      if (func == nullptr) {
        if (ModExportFunction* with_mod = find_runtime_export_with_mod(import.name)) {
          // This kind of export needs to know which mod calls it. The thunk carries mod_index for
          // it, so every importing mod gets a thunk of its own.
          GeneratedCode thunk = make_hook_thunk(with_mod, mod_index);
          if (thunk.entry == nullptr) return CodeLoadError::InternalError;
          hook_thunks_.push_back(thunk);
          func = thunk.entry;
        }
      }
    } else if (dependency == ".") {
      mod.find_export(import.name, func);
    } else if (const OpenedMod* other = loaded_mod(dependency)) {
      other->find_export(import.name, func);
    } else if (mod.descriptor.dependencies_by_id.count(dependency) != 0) {
      // The index is widened before the shift because shifting a 32-bit type by 32 bits is
      // undefined. unmet_dependency_handler takes the two halves apart again.
      GeneratedCode thunk = make_hook_thunk(unmet_dependency_handler, (std::uint64_t(i) << 32) + mod_index);
      if (thunk.entry == nullptr) return CodeLoadError::InternalError;
      hook_thunks_.push_back(thunk);
      func = thunk.entry;
    } else {
      error = "Failed to find import dependency while loading code: " + dependency;
      return CodeLoadError::InternalError;
    }
    // Failed lookups from the runtime, from this mod and from another mod all end here, since each
    // leaves func null.
    if (func == nullptr) {
      error = dependency + ":" + import.name;
      return CodeLoadError::InvalidImport;
    }
    code.bind_import(i, func);
  }

  for (const xlate::Callback& callback : context.callbacks) {
    if (callback.function_index >= context.functions.size() ||
        callback.dependency_event_index >= context.dependency_events.size())
      return CodeLoadError::FailedToParseSyms;
    GuestFunction* func = code.function_at(callback.function_index);
    const xlate::DependencyEvent& event = context.dependency_events[callback.dependency_event_index];
    const std::string dependency = dependency_name(event.dependency_index);
    std::uint32_t event_index = 0;
    bool found = false;
    if (dependency == "*") {
      // For -1 the cast gives a meaningless index, but found is false then and the function
      // returns before using it.
      const std::int64_t builtin = find_builtin_event(event.event_name);
      found = builtin != -1;
      event_index = static_cast<std::uint32_t>(builtin);
    } else if (dependency == ".") {
      found = mod.find_event_index(event.event_name, event_index);
    } else if (const OpenedMod* other = loaded_mod(dependency)) {
      found = other->find_event_index(event.event_name, event_index);
    } else {
      // An optional dependency that is not loaded has no event to attach to, so its callback is
      // dropped and linking goes on. A required or undeclared one is an error.
      auto dep = mod.descriptor.dependencies_by_id.find(dependency);
      if (dep != mod.descriptor.dependencies_by_id.end() && mod.descriptor.dependencies[dep->second].optional)
        continue;
      error = "Failed to find callback dependency while loading code: " + dependency;
      return CodeLoadError::InternalError;
    }
    if (!found) {
      error = dependency + ":" + event.event_name;
      return CodeLoadError::InvalidCallbackEvent;
    }
    add_event_callback(event_index, mod_index, func);
  }

  for (const xlate::FunctionHook& hook : context.hooks) {
    // Hooks attach only to slots that already exist in hook_definitions_. The key includes bit 0
    // of the flags, so two hooks at one address that differ in that bit use different slots.
    auto slot = hook_definitions_.find({hook.section_vrom, hook.vram, (hook.flags & 1u) != 0});
    if (slot == hook_definitions_.end() || hook.func_index >= context.functions.size()) {
      error = "Failed to register hook";
      return CodeLoadError::InternalError;
    }
    add_hook(slot->second, mod_index, code.function_at(hook.func_index));
  }

  // Stops at the shorter of the two lists. The signed cast turns addresses from 0x80000000 up into
  // negative numbers: 0x80400000 becomes -2143289344.
  for (std::size_t s = 0; s < context.sections.size() && s < mod.section_load_addresses.size(); ++s)
    code.set_section_base(s, static_cast<std::int32_t>(mod.section_load_addresses[s]));

  for (const xlate::FunctionReplacement& replacement : context.replacements) {
    // The section lookup falls back to the first section for an unknown ROM
    // address; a replacement there would patch an unrelated function.
    GuestFunction* base = sections_by_rom().count(replacement.section_vrom) != 0
                              ? function_at_rom_section(replacement.section_vrom, replacement.vram)
                              : nullptr;
    if (base == nullptr) {
      error = replacement_text(replacement.section_vrom, replacement.vram);
      return CodeLoadError::InvalidFunctionReplacement;
    }
    // With bit 0 of the flags set, the replacement may go over a function that is already patched;
    // without it, such a function is refused.
    if ((replacement.flags & 1u) == 0 && patched_base_functions.count(base) != 0) {
      error = replacement_text(replacement.section_vrom, replacement.vram);
      return CodeLoadError::BasePatchConflict;
    }
    // A base function takes one replacement at most. The id reported is that of the mod that came
    // first, which is this same mod if it lists the function twice.
    if (auto it = base_function_replacements_.find(base); it != base_function_replacements_.end()) {
      error = it->second.mod_id;
      return CodeLoadError::ModConflict;
    }
    if (replacement.func_index >= context.functions.size()) return CodeLoadError::FailedToParseSyms;
    BaseFunctionReplacement saved;
    // The entry bytes must be saved before write_jump overwrites them; afterwards the original
    // code at the entry could no longer be read back.
    saved.original = entry_bytes(base);
    saved.mod_id = mod.descriptor.mod_id;
    base_function_replacements_.emplace(base, std::move(saved));
    write_jump(base, code.function_at(replacement.func_index));
  }
  return CodeLoadError::Good;
}

}  // namespace runtime::mods
