// Base game functions that mods hook: translated functions cannot call
// hooks by themselves, so the hooked ones are recompiled from the game's
// MIPS code with the hook calls in, and the translated functions jump to
// the new code. Runs on the game start thread under the mod API mutex,
// before any game code runs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "code_patch.h"
#include "runtime/mods.h"
#include "runtime/sections.h"

namespace runtime::mods {

namespace {

std::string hook_target_text(std::uint32_t section_rom, std::uint32_t vram) {
  char text[64];
  std::snprintf(text, sizeof text, "section: 0x%x func: 0x%08x", unsigned(section_rom), unsigned(vram));
  return text;
}

// The record names the request by ROM address and function address, since there is no mod name to
// give: the first field stays empty.
void hook_failure(std::vector<LoadErrorRecord>& errors, CodeLoadError code, const HookRequest& request) {
  errors.push_back({"", 5,
                    code_load_error_text(static_cast<std::uint32_t>(code)) + ":" +
                        hook_target_text(request.section_rom, request.function_vram)});
}

// The lookups of one kind of section table: the base game's or the
// program's patch sections.
struct SectionQueries {
  // Both callers fill this by position, so the order of the fields matters.
  std::uint32_t (*vram)(std::uint16_t);
  RelocationList (*relocations)(std::uint16_t);
  bool (*find_function)(std::uint16_t, std::uint32_t, FunctionEntry&);
};

std::uint32_t patch_vram(std::uint16_t index) { return static_cast<std::uint32_t>(patch_section_vram(index)); }

// patched is null for the patch sections, which no patch function replaces.
void collect(std::vector<LoadErrorRecord>& errors, std::span<const HookRequest> requests,
             const xlate::SectionsByRom& sections_by_rom, const SectionQueries& queries,
             const std::unordered_map<GuestFunction*, PatchedFunction>* patched, HookedFunctionSet& set) {
  // Empty until the first request, so that even a section at ROM address 0 counts as new.
  std::optional<std::uint32_t> previous_section;
  std::optional<std::uint32_t> previous_function;
  bool previous_went_to_patch = false;
  std::uint16_t section_index = 0;
  std::uint32_t section_vram = 0;
  RelocationList relocs;
  std::size_t reloc_cursor = 0;
  for (const HookRequest& request : requests) {
    // Requests must arrive grouped by section and, within one, by ascending function address. A
    // section that came back later would get a second entry, and the relocation cursor only moves
    // forward.
    if (request.section_rom != previous_section) {
      auto found = sections_by_rom.find(request.section_rom);
      // The first bad request ends the collection and leaves set half filled, so callers look at
      // errors before they use it.
      if (found == sections_by_rom.end()) return hook_failure(errors, CodeLoadError::InvalidHook, request);
      section_index = found->second;
      section_vram = queries.vram(section_index);
      relocs = queries.relocations(section_index);
      reloc_cursor = 0;
      // Only the starts are stored: a section's functions and relocations end where those of the
      // next section begin.
      set.sections.push_back({request.section_rom, section_vram, section_index, set.functions.size(),
                              set.relocs.size(), relocs.count != 0});
      // Sections can share addresses, so the same function address in a new section must be looked
      // up again.
      previous_section = request.section_rom;
      previous_function.reset();
    }
    if (request.function_vram != previous_function) {
      // An address below the section wraps to an offset no function has.
      const std::uint32_t offset = request.function_vram - section_vram;
      FunctionEntry entry{};
      // The address must be a function's first instruction; one in the middle of a function is
      // refused.
      if (!queries.find_function(section_index, offset, entry) || entry.offset != offset)
        return hook_failure(errors, CodeLoadError::InvalidHook, request);
      // Without a size there is no known range of code to recompile.
      if (entry.size == 0) return hook_failure(errors, CodeLoadError::CannotBeHooked, request);
      const std::uint64_t end = std::uint64_t(entry.offset) + entry.size;
      while (reloc_cursor < relocs.count && relocs.entries[reloc_cursor].offset < entry.offset) ++reloc_cursor;
      // Takes the relocations from the function's start up to, but not including, its end. With
      // offset 0x40 and size 0x20, one at 0x5c is taken and one at 0x60 waits for the next
      // function. This relies on the table being sorted by offset.
      for (; reloc_cursor < relocs.count && relocs.entries[reloc_cursor].offset < end; ++reloc_cursor) {
        const RelocEntry& r = relocs.entries[reloc_cursor];
        set.relocs.push_back({r.offset, r.type, r.target_section, r.target_offset});
      }
      previous_function = request.function_vram;
      if (patched != nullptr) {
        // A patch has replaced this function, so the hook belongs in the patch's code. It is set
        // aside here and becomes a request against the patch section in
        // regenerate_hooked_functions.
        if (auto p = patched->find(entry.func); p != patched->end()) {
          set.patch_function_hooks.push_back({p->second.section, p->second.index, request, request.slot});
          previous_went_to_patch = true;
          continue;
        }
      }
      previous_went_to_patch = false;
      set.functions.push_back({offset, entry.size});
      // Runs parallel to set.functions: the same index later pairs the compiled function with its
      // recompiled code.
      set.compiled_functions.push_back(entry.func);
    } else if (previous_went_to_patch) {
      // Another hook on the same replaced function: the copy keeps the patch section and function
      // index already found, and only the request and slot change.
      HookedFunctionSet::PatchFunctionHook again = set.patch_function_hooks.back();
      again.request = request;
      again.slot = request.slot;
      set.patch_function_hooks.push_back(again);
      continue;
    }
    // The function is the last one in the list, whether it was just added or came with the
    // previous request. Entry and return hooks of one function therefore share an index, and a
    // repeated hook of the same kind replaces the earlier slot.
    const std::uint64_t function_index = set.functions.size() - 1;
    (request.at_return ? set.return_hooks : set.entry_hooks)[function_index] = request.slot;
  }
}

}  // namespace

void collect_hooked_base_functions(std::vector<LoadErrorRecord>& errors, std::span<const HookRequest> requests,
                                   const xlate::SectionsByRom& sections_by_rom,
                                   const std::unordered_map<GuestFunction*, PatchedFunction>& patched_base_functions,
                                   HookedFunctionSet& set) {
  collect(errors, requests, sections_by_rom, {section_vram, section_relocations, find_section_function},
          &patched_base_functions, set);
}

void collect_hooked_patch_functions(std::vector<LoadErrorRecord>& errors, std::span<const HookRequest> requests,
                                    const xlate::SectionsByRom& patch_sections_by_rom, HookedFunctionSet& set) {
  collect(errors, requests, patch_sections_by_rom,
          {patch_vram, patch_section_relocations, find_patch_section_function}, nullptr, set);
}

// Turns the flat lists of set into sections, functions and relocations for the recompiler. On
// failure the context is left empty.
CodeLoadError make_hooked_functions_context(xlate::Context& context, const HookedFunctionSet& set,
                                            std::span<const std::uint8_t> code_image) {
  context = xlate::Context{};
  // Everything is checked before the context is filled: a section table
  // that does not match the ROM must not read past the image.
  const std::size_t section_count = set.sections.size();
  // One past the last section gives the total count, so the last section needs no special case
  // when g + 1 is asked for.
  auto first_function = [&](std::size_t g) {
    return g < section_count ? set.sections[g].first_function : set.functions.size();
  };
  auto first_reloc = [&](std::size_t g) { return g < section_count ? set.sections[g].first_reloc : set.relocs.size(); };
  for (std::size_t g = 0; g < section_count; ++g) {
    if (first_function(g) > first_function(g + 1) || first_function(g + 1) > set.functions.size() ||
        first_reloc(g) > first_reloc(g + 1) || first_reloc(g + 1) > set.relocs.size())
      return CodeLoadError::FailedToParseSyms;
    for (std::uint64_t f = first_function(g); f < first_function(g + 1); ++f) {
      // Added in 64 bits so that a large address cannot wrap past the check. In an image of 0x1000
      // bytes, a function at 0xff0 may have size 0x10 but not 0x14.
      const std::uint64_t rom = std::uint64_t(set.sections[g].rom_addr) + set.functions[f].offset;
      if (rom + set.functions[f].size > code_image.size()) return CodeLoadError::FailedToParseSyms;
    }
  }
  // Functions that no section covers would stay blank in the context, so they are refused.
  if (section_count == 0 ? !set.functions.empty() : set.sections[0].first_function != 0)
    return CodeLoadError::FailedToParseSyms;

  context.rom.assign(code_image.begin(), code_image.end());
  context.sections.resize(section_count);
  context.functions.resize(set.functions.size());
  for (std::size_t g = 0; g < section_count; ++g) {
    const HookedFunctionSet::Section& collected = set.sections[g];
    xlate::Section& section = context.sections[g];
    section.rom_addr = collected.rom_addr;
    section.ram_addr = collected.ram_addr;
    section.name = "patch_section_" + std::to_string(g);
    section.bss_section_index = 0;
    section.executable = true;
    section.relocatable = collected.has_relocs;
    for (std::uint64_t f = first_function(g); f < first_function(g + 1); ++f) {
      xlate::Function& func = context.functions[f];
      func.vram = collected.ram_addr + set.functions[f].offset;
      func.rom_addr = collected.rom_addr + set.functions[f].offset;
      func.code_size = set.functions[f].size;
      // Rounded down to whole instructions: 18 bytes give 4 words, and the copy of 16 bytes stays
      // within the range checked above. The bytes keep the order they have in the image.
      func.words.assign(set.functions[f].size / 4, 0);
      if (!func.words.empty()) std::memcpy(func.words.data(), code_image.data() + func.rom_addr, 4 * func.words.size());
      func.name = "patch_function_" + std::to_string(f);
      // This is the position within this context, not the game's section number;
      // recompile_hooked_functions passes those separately.
      func.section_index = static_cast<std::uint16_t>(g);
      // A list per address, because functions of different sections may share one.
      context.functions_by_vram[func.vram].push_back(f);
      section.function_addrs.push_back(f);
    }
    for (std::uint64_t r = first_reloc(g); r < first_reloc(g + 1); ++r) {
      const HookedFunctionSet::Reloc& collected_reloc = set.relocs[r];
      xlate::Reloc reloc;
      reloc.address = collected.ram_addr + collected_reloc.offset;
      reloc.target_section_offset = collected_reloc.target_offset;
      reloc.target_section = static_cast<std::uint16_t>(collected_reloc.target_section);
      // For an event the target offset serves as the symbol index too; other targets leave it 0.
      reloc.symbol_index = reloc.target_section == xlate::kSectionEvent ? collected_reloc.target_offset : 0;
      reloc.type = static_cast<std::uint8_t>(collected_reloc.type);
      reloc.reference_symbol = true;
      section.relocs.push_back(reloc);
    }
  }
  return CodeLoadError::Good;
}

// Returns null on failure, with the reason in failure where one is known. Compiled functions are
// touched only after recompiling and binding have both succeeded. The returned handle must outlive
// the jumps written into them.
std::unique_ptr<LiveRecompilerCodeHandle> recompile_hooked_functions(
    const HookedFunctionSet& set, std::span<const std::uint8_t> code_image,
    std::map<GuestFunction*, std::array<std::uint8_t, 16>>& overwritten, std::string& failure) {
  xlate::Context context;
  if (make_hooked_functions_context(context, set, code_image) != CodeLoadError::Good) return nullptr;
  // Base code keeps every relocation and calls through the function
  // lookup, so calls reach whatever the game's table holds then.
  context.keep_fixed_reference_relocs = true;
  context.jal_targets_by_lookup = true;
  std::vector<std::uint64_t> base_section_indices;
  // Maps each position in the context back to the section number in the game's or the patches'
  // table.
  for (const HookedFunctionSet::Section& s : set.sections) base_section_indices.push_back(s.section_index);
  auto handle = std::make_unique<LiveRecompilerCodeHandle>(context, runtime_code_handle_inputs(0), set.entry_hooks,
                                                           set.return_hooks, std::move(base_section_indices), true);
  if (!handle->is_ready()) {
    failure = "hooked game function " + handle->failure();
    std::fprintf(stderr, "[ZVK] Hooked game code cannot be recompiled: %s\n", handle->failure().c_str());
    return nullptr;
  }
  if (handle->bind_reference_symbols(context, failure) != CodeLoadError::Good) return nullptr;
  for (std::size_t i = 0; i < set.compiled_functions.size(); ++i) {
    GuestFunction* compiled = set.compiled_functions[i];
    // The bytes must be saved before the jump overwrites them. A function already in the map keeps
    // its first saved bytes, since by then its entry may hold a jump.
    overwritten.try_emplace(compiled, entry_bytes(compiled));
    write_jump(compiled, handle->function_at(i));
  }
  return handle;
}

void ModRegistry::restore_regenerated_functions() {
  for (const auto& [compiled, bytes] : regenerated_originals_) restore_entry_bytes(compiled, bytes);
  // An emptied map lets the next regeneration save the entry bytes afresh.
  regenerated_originals_.clear();
}

// Works in two passes: first the base game's own functions, then the patch functions that stand in
// for hooked base functions. An empty result means success.
std::vector<LoadErrorRecord> ModRegistry::regenerate_hooked_functions(
    std::span<const HookRequest> requests, const xlate::SectionsByRom& sections_by_rom,
    const std::unordered_map<GuestFunction*, PatchedFunction>& patched_base_functions,
    std::span<const std::uint8_t> base_code) {
  std::vector<LoadErrorRecord> errors;
  HookedFunctionSet set;
  collect_hooked_base_functions(errors, requests, sections_by_rom, patched_base_functions, set);
  // Returning here, before anything is restored, leaves an earlier regeneration in force.
  if (!errors.empty()) return errors;
  std::string failure;
  // Reads failure when called, so it reports whatever the latest recompilation wrote there.
  auto internal_error = [&] {
    LoadErrorRecord record{"", 5, code_load_error_text(1)};
    if (!failure.empty()) record.detail += ":" + failure;
    return std::vector<LoadErrorRecord>{record};
  };
  // Functions an earlier regeneration redirected get their own bytes back
  // before the code they jump into is replaced.
  restore_regenerated_functions();
  if (!set.functions.empty()) {
    regenerated_code_ = recompile_hooked_functions(set, base_code, regenerated_originals_, failure);
    if (!regenerated_code_) return internal_error();
  }
  if (set.patch_function_hooks.empty()) return {};

  std::vector<HookRequest> patch_requests;
  for (const HookedFunctionSet::PatchFunctionHook& hook : set.patch_function_hooks) {
    const FunctionEntry* entry = patch_section_function_entry(hook.patch_section, hook.function);
    // The hook is restated as an address so that the same collection can run on it: a patch
    // section at 0x80800000 and a function at offset 0x120 give 0x80800120.
    const std::uint32_t vram =
        static_cast<std::uint32_t>(patch_section_vram(hook.patch_section)) + (entry ? entry->offset : 0);
    patch_requests.push_back({static_cast<std::uint32_t>(patch_section_rom(hook.patch_section)), vram,
                              hook.request.at_return, hook.slot});
  }
  // The hooks come in the order of the base functions, which need not be that of their patches,
  // and collect needs them grouped and ascending. The stable sort keeps hooks on one function in
  // their given order.
  std::stable_sort(patch_requests.begin(), patch_requests.end(), [](const HookRequest& a, const HookRequest& b) {
    return std::tie(a.section_rom, a.function_vram) < std::tie(b.section_rom, b.function_vram);
  });
  HookedFunctionSet patch_set;
  collect_hooked_patch_functions(errors, patch_requests, patch_sections_by_rom(), patch_set);
  if (!errors.empty()) return errors;
  // The saved bytes go into the same map as those of the base functions, so one restore undoes
  // both passes.
  regenerated_patch_code_ =
      recompile_hooked_functions(patch_set, patch_data_image(), regenerated_originals_, failure);
  if (!regenerated_patch_code_) return internal_error();
  return {};
}

}  // namespace runtime::mods
