// The two forms of a mod's code: a native library translated ahead of time
// and code the live recompiler translates at game start. Both run on the
// thread that starts the game, under the mod API mutex.
#include <cstdio>
#include <ostream>
#include <string>

#include "runtime/mods.h"
#include "n64os/threads.h"
#include "runtime/mod_hooks.h"
#include "runtime/sections.h"
#include "xlate/translate.h"

namespace runtime::mods {

namespace {

// The ELF relocation type of a MIPS jump or call, whose 26-bit field holds the target.
constexpr std::uint8_t kRelocMips26 = 4;

std::string reference_error_text(std::uint16_t section, std::uint32_t offset) {
  char text[64];
  std::snprintf(text, sizeof text, "section: %x func offset: 0x%x", unsigned(section), unsigned(offset));
  return text;
}

// Finds a variable the library exports, T being the variable's type: with T = void* the result is
// a void**, and writing through it sets the library's own pointer. A missing symbol clears good,
// and nothing here sets it again, so a run of lookups needs one check at its end.
template <typename T>
T* library_symbol(const NativeLibrary& library, const char* name, bool& good) {
  void* address = library.handle.symbol(name);
  if (address == nullptr) good = false;
  return static_cast<T*>(address);
}

}  // namespace

// Accepts version 1 alone. For -1, which stands for a library that states no version, version_text
// stays as it was and callers leave it out of their message. Other values are printed as unsigned,
// so 2 gives "2" and -2 gives "4294967294".
CodeLoadError check_library_api_version(std::int32_t version, std::string& version_text) {
  if (version == 1) return CodeLoadError::Good;
  if (version == -1) return CodeLoadError::NoSpecifiedApiVersion;
  version_text = std::to_string(static_cast<std::uint32_t>(version));
  return CodeLoadError::UnsupportedApiVersion;
}

// ---- native library handle -----------------------------------------------------------

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& library_path,
                                                   const xlate::Context& context, const CodeHandleInputs& inputs)
    : library_(std::make_unique<NativeLibrary>(library_path)) {
  // Without a loaded library there is nothing to look symbols up in; is_ready() then reports the
  // failure, as a constructor has no result to return.
  if (!library_->handle.loaded()) {
    is_good_ = false;
    return;
  }
  functions_.resize(context.functions.size());
  // Function i of the context must end up at functions_[i], since function_at() is called with
  // context indices. A function without a name is looked up by its position: index 3 becomes
  // "mod_func_3". One missing function makes the whole handle unusable.
  for (std::size_t i = 0; i < context.functions.size(); ++i) {
    const std::string& name = context.functions[i].name;
    const std::string symbol = name.empty() ? "mod_func_" + std::to_string(i) : name;
    functions_[i] = reinterpret_cast<GuestFunction*>(library_->handle.symbol(symbol.c_str()));
    if (functions_[i] == nullptr) {
      is_good_ = false;
      return;
    }
  }
  imported_funcs_ = library_symbol<GuestFunction*>(*library_, "imported_funcs", is_good_);
  reference_symbol_funcs_ = library_symbol<GuestFunction*>(*library_, "reference_symbol_funcs", is_good_);
  base_event_index_ = library_symbol<std::uint32_t>(*library_, "base_event_index", is_good_);
  runtime_trigger_event_ = library_symbol<void*>(*library_, "runtime_trigger_event", is_good_);
  get_function_ = library_symbol<void*>(*library_, "get_function", is_good_);
  cop0_status_write_ = library_symbol<void*>(*library_, "cop0_status_write", is_good_);
  cop0_status_read_ = library_symbol<void*>(*library_, "cop0_status_read", is_good_);
  switch_error_ = library_symbol<void*>(*library_, "switch_error", is_good_);
  do_break_ = library_symbol<void*>(*library_, "do_break", is_good_);
  reference_section_addresses_ = library_symbol<void*>(*library_, "reference_section_addresses", is_good_);
  section_addresses_ = library_symbol<std::int32_t>(*library_, "section_addresses", is_good_);
  // A library built for another interface may lay these variables out
  // differently, so it gets nothing written until its version is known.
  if (!is_good_ || library_->api_version != 1) return;
  *base_event_index_ = inputs.base_event_index;
  *runtime_trigger_event_ = reinterpret_cast<void*>(inputs.trigger_event);
  *get_function_ = reinterpret_cast<void*>(inputs.get_function);
  *cop0_status_write_ = reinterpret_cast<void*>(inputs.cop0_status_write);
  *cop0_status_read_ = reinterpret_cast<void*>(inputs.cop0_status_read);
  *switch_error_ = reinterpret_cast<void*>(inputs.switch_error);
  *do_break_ = reinterpret_cast<void*>(inputs.do_break);
  *reference_section_addresses_ = const_cast<std::uint32_t*>(inputs.reference_section_addresses);
}

// The function pointers lead into the library's code, so they are dropped before the library is
// released.
DynamicLibraryCodeHandle::~DynamicLibraryCodeHandle() {
  functions_.clear();
  library_.reset();
}

// A library of another API version can still be ready here, although its variables were left
// unwritten. The caller must check abi_version() as well before binding anything.
bool DynamicLibraryCodeHandle::is_ready() const { return library_ && library_->handle.loaded() && is_good_; }
std::int32_t DynamicLibraryCodeHandle::abi_version() const { return library_ ? library_->api_version : -1; }
void DynamicLibraryCodeHandle::bind_import(std::size_t import_index, GuestFunction* func) {
  imported_funcs_[import_index] = func;
}
// Reads the index back from the library's own variable, so it needs a handle that is ready and was
// given its inputs.
std::uint32_t DynamicLibraryCodeHandle::first_event_index() const { return *base_event_index_; }
void DynamicLibraryCodeHandle::set_section_base(std::size_t section_index, std::int32_t address) {
  section_addresses_[section_index] = address;
}
GuestFunction* DynamicLibraryCodeHandle::function_at(std::size_t function_index) const {
  return functions_[function_index];
}

// Slots in the library's array are numbered by the order of this walk, and a skipped relocation
// uses none: a reference jump, an event jump and another reference jump fill slots 0 and 1.
// Changing the filter or the order would shift the slots that follow. On a failed lookup the slots
// before it stay bound.
CodeLoadError DynamicLibraryCodeHandle::bind_reference_symbols(const xlate::Context& context, std::string& error) {
  std::size_t counter = 0;
  for (const xlate::Section& section : context.sections) {
    for (const xlate::Reloc& reloc : section.relocs) {
      if (reloc.type != kRelocMips26 || !reloc.reference_symbol) continue;
      if (reloc.target_section == xlate::kSectionEvent || reloc.target_section == xlate::kSectionImport) continue;
      GuestFunction* func = function_at_section_offset(reloc.target_section, reloc.target_section_offset);
      if (func == nullptr) {
        error = reference_error_text(reloc.target_section, reloc.target_section_offset);
        return CodeLoadError::InvalidReferenceSymbol;
      }
      reference_symbol_funcs_[counter++] = func;
    }
  }
  return CodeLoadError::Good;
}

// ---- a mod's native libraries and lookups ----------------------------------------------

CodeLoadError load_native_library(OpenedMod& mod, const NativeLibraryEntry& entry, std::string& error) {
  // The library is searched for in the folder that holds the mod, by the entry's name and the
  // platform's suffix.
  const std::optional<std::filesystem::path> found =
      file_in_folder(mod.descriptor.mod_path.parent_path(), entry.name, platform::library_suffix());
  if (!found) {
    error = entry.name;
    return CodeLoadError::FailedToLoadNativeLibrary;
  }
  const std::filesystem::path& path = *found;
  // The mod takes ownership before any check, so the library stays loaded as long as the mod keeps
  // it, and the function pointers stored in native_exports below stay valid with it.
  mod.loaded_native_libraries.push_back(std::make_unique<NativeLibrary>(path));
  const NativeLibrary& library = *mod.loaded_native_libraries.back();
  if (!library.handle.loaded()) {
    error = path.string();
    return CodeLoadError::FailedToLoadNativeLibrary;
  }
  std::string version_text;
  if (CodeLoadError code = check_library_api_version(library.api_version, version_text);
      code != CodeLoadError::Good) {
    error = path.string();
    if (!version_text.empty()) error += ":" + version_text;
    return code;
  }
  for (const std::string& name : entry.exports) {
    // native_exports is shared by all of the mod's native libraries, so a name that two of them
    // export is refused too, not just a repeat within one entry.
    if (mod.native_exports.count(name) != 0) {
      error = name;
      return CodeLoadError::DuplicateExport;
    }
    auto* func = reinterpret_cast<GuestFunction*>(library.handle.symbol(name.c_str()));
    if (func == nullptr) {
      error = entry.name + ":" + name;
      return CodeLoadError::FailedToFindNativeExport;
    }
    mod.native_exports.emplace(name, func);
  }
  return CodeLoadError::Good;
}

// The mod's own translated functions come before its native ones when both have the name. With no
// code handle, an exported function cannot be resolved and the search goes on to the native
// exports. When nothing is found, func is left unchanged.
bool OpenedMod::find_export(std::string_view name, GuestFunction*& func) const {
  if (auto it = exported_functions.find(name); it != exported_functions.end() && code_handle) {
    func = code_handle->function_at(it->second);
    return true;
  }
  if (auto it = native_exports.find(name); it != native_exports.end()) {
    func = it->second;
    return true;
  }
  return false;
}

// event_indices counts from 0 within the mod, while the result counts across mods: with a first
// index of 10, the mod's event 2 becomes 12. The first index comes from the code handle, so
// without one the lookup fails.
bool OpenedMod::find_event_index(std::string_view name, std::uint32_t& index) const {
  auto it = event_indices.find(name);
  if (it == event_indices.end() || !code_handle) return false;
  index = code_handle->first_event_index() + it->second;
  return true;
}

}  // namespace runtime::mods

namespace runtime::mods {

// ---- live recompiler handle ------------------------------------------------------------

LiveRecompilerCodeHandle::LiveRecompilerCodeHandle(const xlate::Context& context, const CodeHandleInputs& inputs,
                                                   const std::map<std::uint64_t, std::uint64_t>& entry_hooks,
                                                   const std::map<std::uint64_t, std::uint64_t>& return_hooks,
                                                   std::vector<std::uint64_t> base_section_indices, bool regenerated)
    : base_event_index_(inputs.base_event_index) {
  // Regenerated code gets no section table of its own and uses the reference table for its local
  // sections as well. Otherwise the table starts zeroed and is filled through set_section_base().
  if (!regenerated) {
    section_addresses_ = std::make_unique<std::int32_t[]>(context.sections.size());
  }
  const auto* reference = reinterpret_cast<const std::int32_t*>(inputs.reference_section_addresses);
  xlate::LiveCodeParams params;
  params.event_index_base = static_cast<std::int32_t>(inputs.base_event_index);
  params.status_write_fn = inputs.cop0_status_write;
  params.status_read_fn = inputs.cop0_status_read;
  params.break_fn = inputs.do_break;
  params.lookup_fn = inputs.get_function;
  // The two go together: a lookup that may find nothing needs a handler for that case. If either
  // is absent, the plain get_function lookup stays in place.
  if (inputs.find_function && inputs.missing_function) {
    params.lookup_fn = inputs.find_function;
    params.missing_function_fn = inputs.missing_function;
  }
  params.syscall_fn = nullptr;
  params.pause_fn = [](std::uint8_t* rdram) { n64os::yield_forever(rdram); };
  params.event_fn = inputs.trigger_event;
  params.reference_section_table = reference;
  // The generator is given the address of the table, not its contents, so the bases can be set
  // after translation, but the table must live as long as the code that reads it.
  params.local_section_table = regenerated ? reference : section_addresses_.get();
  params.hook_fn = run_hook;
  params.entry_hooks = entry_hooks;
  params.return_hooks = return_hooks;
  params.section_index_map = std::move(base_section_indices);
  params.trap_fn = inputs.trap;
  params.stray_return_fn = inputs.stray_return;
  params.owner = inputs.mod_id;

  xlate::LiveGenerator generator(context.functions.size(), params);
  // The translator's listing is only for debugging offline builds.
  std::ostream discarded(nullptr);
  // The first function that cannot be translated ends the loop. Output is still emitted after
  // that, so output_ is set even on a handle that is not good.
  bool all_translated = true;
  for (std::size_t i = 0; i < context.functions.size(); ++i) {
    if (!xlate::live_compile_function(generator, context, i, discarded, nullptr, true)) {
      all_translated = false;
      break;
    }
  }
  output_ = std::make_unique<xlate::LiveCodeOutput>(generator.emit_output());
  is_good_ = all_translated && output_->ok;
  if (!is_good_) {
    // The generator's own reason is preferred. When it has none, translation itself was not
    // refused, and the failure is put down to memory for the output.
    failure_ = generator.refusal();
    if (failure_.empty()) failure_ = "no memory for the generated code";
  }
}

LiveRecompilerCodeHandle::~LiveRecompilerCodeHandle() {
  section_addresses_.reset();
  output_.reset();
}

void LiveRecompilerCodeHandle::bind_import(std::size_t import_index, GuestFunction* func) {
  output_->set_import_jumps(import_index, func);
}

// Does nothing for regenerated code, which has no table of its own; the shared reference table
// must not be changed from here.
void LiveRecompilerCodeHandle::set_section_base(std::size_t section_index, std::int32_t address) {
  if (section_addresses_) section_addresses_[section_index] = address;
}

GuestFunction* LiveRecompilerCodeHandle::function_at(std::size_t function_index) const {
  return output_->functions[function_index];
}

// The context is not needed, because the output keeps the section and offset of each reference
// jump it contains. Jump i is patched by the same index that named its target.
CodeLoadError LiveRecompilerCodeHandle::bind_reference_symbols(const xlate::Context&, std::string& error) {
  for (std::size_t i = 0; i < output_->reference_reloc_count(); ++i) {
    const auto [section, offset] = output_->reference_reloc_target(i);
    GuestFunction* func = function_at_section_offset(section, offset);
    if (func == nullptr) {
      error = reference_error_text(section, offset);
      return CodeLoadError::InvalidReferenceSymbol;
    }
    output_->set_reference_jump(i, func);
  }
  return CodeLoadError::Good;
}

// ---- choosing and building a mod's handle ------------------------------------------------

namespace {

// These two adapt signatures only: the handle inputs use unsigned values where the runtime's C
// functions take signed ones. The bits are unchanged.
void status_write(CpuContext* ctx, std::uint32_t value) { ::cop0_status_write(ctx, static_cast<std::int32_t>(value)); }
GuestFunction* lookup(std::uint32_t address) { return ::get_function(static_cast<std::int32_t>(address)); }

// The size test must come first, since the subtraction is unsigned and would wrap for a text
// shorter than the tail.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

// Fills in what is the same for every mod, plus the event base. mod_id is left for the caller to
// set, as create_code_handle() does before building a handle.
CodeHandleInputs runtime_code_handle_inputs(std::uint32_t base_event_index) {
  CodeHandleInputs inputs;
  inputs.base_event_index = base_event_index;
  inputs.trigger_event = runtime_trigger_event;
  inputs.get_function = lookup;
  inputs.cop0_status_write = status_write;
  inputs.cop0_status_read = ::cop0_status_read;
  inputs.switch_error = ::switch_error;
  inputs.do_break = ::do_break;
  inputs.reference_section_addresses = section_addresses().data();
  inputs.trap = stop_at_trap;
  inputs.stray_return = stop_at_stray_return;
  inputs.missing_function = stop_at_missing_function;
  inputs.find_function = runtime::function_at;
  return inputs;
}

// Builds the mod's code in the form its file name asks for, loads its native libraries, then
// registers its functions by guest address. The recompiler context and section_load_addresses must
// be filled in beforehand.
CodeLoadError ModRegistry::create_code_handle(OpenedMod& mod, std::uint32_t base_event_index, std::string& error) {
  const xlate::Context& context = *mod.recompiler_context;
  std::map<std::uint64_t, std::uint64_t> entry_hooks, return_hooks;
  // A hook is defined by the original function's section and address, plus whether it runs on
  // return. Where this mod replaces that function, the hook has to be built into the replacement,
  // so it is re-keyed by the replacement's function index. Its slot is noted in
  // replacement_hook_slots_.
  for (const xlate::FunctionReplacement& r : context.replacements) {
    if (auto it = hook_definitions_.find({r.section_vrom, r.vram, false}); it != hook_definitions_.end()) {
      entry_hooks[r.func_index] = it->second;
      replacement_hook_slots_.insert(it->second);
    }
    if (auto it = hook_definitions_.find({r.section_vrom, r.vram, true}); it != hook_definitions_.end()) {
      return_hooks[r.func_index] = it->second;
      replacement_hook_slots_.insert(it->second);
    }
  }

  CodeHandleInputs inputs = runtime_code_handle_inputs(base_event_index);
  inputs.mod_id = mod.descriptor.mod_id;

  const std::string mod_path = mod.descriptor.mod_path.string();
  if (ends_with(mod_path, ".offline.zmod")) {
    // Hooks are handed to the live recompiler as it generates code; a library translated ahead of
    // time offers no way to add them, so the mod is refused.
    if (!entry_hooks.empty() || !return_hooks.empty()) return CodeLoadError::OfflineModHooked;
    std::filesystem::path library_path = mod.descriptor.mod_path;
    // Only the last extension is replaced: with a suffix of ".so", "name.offline.zmod" becomes
    // "name.offline.so" in the same folder.
    library_path.replace_extension(std::string(platform::library_suffix()));
    auto handle = std::make_unique<DynamicLibraryCodeHandle>(library_path, context, inputs);
    // Both answers are taken before the move, which leaves handle empty.
    const bool ready = handle->is_ready();
    const std::int32_t version = handle->abi_version();
    mod.code_handle = std::move(handle);
    if (!ready) {
      mod.code_handle.reset();
      error = library_path.string();
      return CodeLoadError::FailedToLoadNativeCode;
    }
    std::string version_text;
    if (CodeLoadError code = check_library_api_version(version, version_text); code != CodeLoadError::Good) {
      error = library_path.string();
      if (!version_text.empty()) error += ":" + version_text;
      return code;
    }
  } else {
    auto handle = std::make_unique<LiveRecompilerCodeHandle>(context, inputs, entry_hooks, return_hooks,
                                                             std::vector<std::uint64_t>{}, false);
    if (!handle->is_ready()) {
      error = handle->failure();
      std::fprintf(stderr, "[ZVK] Mod %s cannot be recompiled: %s\n", mod.descriptor.mod_id.c_str(), error.c_str());
      return CodeLoadError::FailedToRecompile;
    }
    mod.code_handle = std::move(handle);
  }

  // Names left from an earlier build of this mod would otherwise be reported as duplicate exports.
  mod.native_exports.clear();
  for (const NativeLibraryEntry& entry : mod.descriptor.native_libraries)
    if (CodeLoadError code = load_native_library(mod, entry, error); code != CodeLoadError::Good) return code;

  for (std::size_t i = 0; i < context.functions.size(); ++i) {
    const xlate::Function& func = context.functions[i];
    // The section index comes from the mod's symbols and is used on two arrays, so it is checked
    // against both sizes.
    if (func.section_index >= context.sections.size() || func.section_index >= mod.section_load_addresses.size())
      return CodeLoadError::FailedToParseSyms;
    // Moves the function by as much as its section moved: vram 0x80001200 in a section linked at
    // 0x80001000 and loaded at 0x81000000 gives 0x81000200. Lookups by guest address then find the
    // mod's code there.
    const std::uint32_t address =
        func.vram + mod.section_load_addresses[func.section_index] - context.sections[func.section_index].ram_addr;
    set_function_at(address, mod.code_handle->function_at(i));
  }
  return CodeLoadError::Good;
}

}  // namespace runtime::mods
