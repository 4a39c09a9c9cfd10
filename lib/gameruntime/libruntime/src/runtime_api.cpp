// The functions mod code imports from the runtime by name: the mod heap,
// the calling mod's settings, version and dependencies, the save file and
// the paths a mod may want to know. Each reads its arguments from the game
// registers and answers in v0 or f0; texts handed back live in the mod heap.
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <type_traits>

#include "runtime/mods.h"
#include "runtime/pi.h"
#include "runtime/sections.h"

namespace runtime::mods {
namespace {

constexpr std::uint32_t kRamStart = 0x80000000u;
constexpr std::uint32_t kRamEnd = 0xA0000000u;  // exclusive: the read-write game RAM

// The sum is made in 64 bits, as 0xFFFFFFFF plus 1 would otherwise wrap to 0 and pass. A word at
// 0x9FFFFFFC just fits.
bool in_ram(std::uint32_t address, std::uint64_t size) {
  return address >= kRamStart && std::uint64_t(address) + size <= kRamEnd;
}

// Turns a host pointer back into a game address, with rdram standing for 0x80000000. The pointer
// must lie within game RAM. The result is signed because return_s32 takes it that way.
std::int32_t game_address_of(const std::uint8_t* rdram, const void* host) {
  return static_cast<std::int32_t>(kRamStart + static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(host) - rdram));
}

// Texts go out as a heap block the mod frees; a heap that gives no block
// gives the mod a null address and nothing is written.
void return_text(std::uint8_t* rdram, CpuContext* ctx, std::string_view text) {
  // Rounding down to 16 and adding 16 leaves room for the closing zero: 15 characters take 16
  // bytes, 16 characters take 32.
  void* block = mod_heap_alloc(static_cast<std::uint32_t>((text.size() & ~std::size_t(15)) + 16));
  if (block == nullptr) {
    return_s32(ctx, 0);
    return;
  }
  const std::uint32_t address = static_cast<std::uint32_t>(game_address_of(rdram, block));
  // Game RAM holds host-order words, so the characters go through store_u8 one at a time; a plain
  // copy could leave them out of order within each word.
  for (std::size_t i = 0; i < text.size(); ++i)
    store_u8(rdram, address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
  store_u8(rdram, address + static_cast<std::uint32_t>(text.size()), 0);
  return_s32(ctx, static_cast<std::int32_t>(address));
}

// Answers with the absolute path as text, or with a null address when it cannot be made absolute.
void return_path(std::uint8_t* rdram, CpuContext* ctx, const std::filesystem::path& path, const char* what) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) {
    std::fprintf(stderr, "[ZVK] %s: cannot make %s absolute: %s\n", what, path.string().c_str(), ec.message().c_str());
    return_s32(ctx, 0);
    return;
  }
  // UTF-8 on each platform, whatever encoding the host uses for its paths.
  std::u8string text = full.u8string();
  return_text(rdram, ctx, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// Runs f on the opened mod at the index under the mod system's mutex; an
// index that no opened mod has gives nothing (a mod set closed under a
// running mod must not take the process down).
template <typename F>
auto with_opened_mod(std::uint64_t mod_index, F f) -> std::optional<decltype(f(std::declval<const OpenedMod&>()))> {
  // Held while f runs, and std::mutex is not recursive, so f must not call anything that takes
  // api_mutex again.
  std::lock_guard lock(api_mutex());
  const std::vector<OpenedMod>& opened = registry().opened_mods();
  if (mod_index >= opened.size()) return std::nullopt;
  // The result is returned by value, so what the callers keep is a copy that outlives the lock.
  return f(opened[mod_index]);
}

// Looks up the option named by the text in argument 0. An unreadable name gives a default-made
// value, which the getters treat like a looked-up one.
config::OptionValue option_of_argument(const std::uint8_t* rdram, const CpuContext* ctx, std::uint64_t mod_index) {
  std::optional<std::string> id = arg_string(rdram, ctx);
  if (!id) return {};
  return mod_config_value(static_cast<std::size_t>(mod_index), *id);
}

// Truncation toward zero; values past the 32-bit range take its nearest end
// and NaN gives 0, where a plain cast has no defined result.
std::int32_t truncate_to_s32(double d) {
  // NaN has to go first, since it fails both comparisons below. Otherwise 2.9 gives 2, -2.9 gives
  // -2 and 1e10 gives 2147483647.
  if (std::isnan(d)) return 0;
  if (d <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (d >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(d);
}

void runtime_alloc(std::uint8_t* rdram, CpuContext* ctx) {
  void* p = mod_heap_alloc(argument_u32(rdram, ctx, 0));
  return_s32(ctx, p ? game_address_of(rdram, p) : 0);
}

void runtime_free(std::uint8_t* rdram, CpuContext* ctx) {
  std::uint32_t address = argument_u32(rdram, ctx, 0);
  // Freeing null does nothing, as with the C library's free. The range test below comes before
  // host_address, which would otherwise make a host pointer from an address outside game RAM.
  if (address == 0 || mod_heap() == nullptr) return;
  if (!in_ram(address, 1)) {
    std::fprintf(stderr, "[ZVK] runtime_free: refused 0x%08X, which is not in game RAM\n", address);
    return;
  }
  mod_heap_free(host_address(rdram, address));
}

// Answers numbers and booleans as 32 bits, and 0 for other kinds of value. An unsigned value keeps
// its bits: 0xFFFFFFFF passes through as -1 and is the same word to the mod.
void runtime_get_config_u32(std::uint8_t* rdram, CpuContext* ctx, std::uint64_t mod_index) {
  config::OptionValue v = option_of_argument(rdram, ctx, mod_index);
  std::int32_t r = 0;
  if (auto* u = std::get_if<std::uint32_t>(&v))
    r = static_cast<std::int32_t>(*u);
  else if (auto* d = std::get_if<double>(&v))
    r = truncate_to_s32(*d);
  else if (auto* b = std::get_if<bool>(&v))
    r = *b ? 1 : 0;
  return_s32(ctx, r);
}

// Like runtime_get_config_u32 but answering in f0; a 32-bit number fits a double exactly, so
// nothing is rounded.
void runtime_get_config_double(std::uint8_t* rdram, CpuContext* ctx, std::uint64_t mod_index) {
  config::OptionValue v = option_of_argument(rdram, ctx, mod_index);
  double r = 0.0;
  if (auto* u = std::get_if<std::uint32_t>(&v))
    r = static_cast<double>(*u);
  else if (auto* d = std::get_if<double>(&v))
    r = *d;
  else if (auto* b = std::get_if<bool>(&v))
    r = *b ? 1.0 : 0.0;
  ctx->f0.d = r;
}

// Gives text for a string option only; a number or boolean is not converted and answers a null
// address.
void runtime_get_config_string(std::uint8_t* rdram, CpuContext* ctx, std::uint64_t mod_index) {
  config::OptionValue v = option_of_argument(rdram, ctx, mod_index);
  if (auto* s = std::get_if<std::string>(&v))
    return_text(rdram, ctx, *s);
  else
    return_s32(ctx, 0);
}

// Writes major, minor and patch to the three addresses in the arguments. With no opened mod at the
// index, nothing is written.
void runtime_get_mod_version(std::uint8_t* rdram, CpuContext* ctx, std::uint64_t mod_index) {
  std::optional<SemVer> version = with_opened_mod(mod_index, [](const OpenedMod& m) { return m.descriptor.version; });
  if (!version) return;
  const std::uint32_t targets[3] = {argument_u32(rdram, ctx, 0), argument_u32(rdram, ctx, 1),
                                    argument_u32(rdram, ctx, 2)};
  // All three addresses are checked before the first store, so one bad address leaves the other
  // two targets untouched.
  for (std::uint32_t a : targets) {
    if (!in_ram(a, 4) || a % 4 != 0) {
      std::fprintf(stderr, "[ZVK] runtime_get_mod_version: refused 0x%08X, which is no word of game RAM\n", a);
      return;
    }
  }
  store_u32(rdram, targets[0], static_cast<std::uint32_t>(version->major));
  store_u32(rdram, targets[1], static_cast<std::uint32_t>(version->minor));
  store_u32(rdram, targets[2], static_cast<std::uint32_t>(version->patch));
}

// Both the mod's id and the requested name must pass plain_file_name; a refusal leaves the current
// save file in use.
void runtime_change_save_file(std::uint8_t* rdram, CpuContext* ctx, std::uint64_t mod_index) {
  std::optional<std::string> mod_id = with_opened_mod(mod_index, [](const OpenedMod& m) { return m.descriptor.mod_id; });
  std::optional<std::string> name = arg_string(rdram, ctx);
  if (!mod_id || !name || !plain_file_name(*mod_id) || !plain_file_name(*name)) {
    std::fprintf(stderr, "[ZVK] runtime_change_save_file: refused a save file name that is not a plain name\n");
    return;
  }
  switch_save_file(*mod_id, *name);
}

void runtime_get_save_file_path(std::uint8_t* rdram, CpuContext* ctx) {
  return_path(rdram, ctx, save_file_path(), "runtime_get_save_file_path");
}

void runtime_get_mod_folder_path(std::uint8_t* rdram, CpuContext* ctx) {
  return_path(rdram, ctx, mods_folder_path(), "runtime_get_mod_folder_path");
}

void runtime_get_mod_file_path(std::uint8_t* rdram, CpuContext* ctx, std::uint64_t mod_index) {
  std::optional<std::filesystem::path> path =
      with_opened_mod(mod_index, [](const OpenedMod& m) { return m.descriptor.mod_path; });
  if (!path) {
    return_s32(ctx, 0);
    return;
  }
  return_path(rdram, ctx, *path, "runtime_get_mod_file_path");
}

void runtime_is_dependency_met(std::uint8_t* rdram, CpuContext* ctx, std::uint64_t mod_index) {
  std::optional<std::string> id = arg_string(rdram, ctx);
  // The status is asked for while with_opened_mod holds the mutex, so the mods cannot change in
  // between. An index without an opened mod answers 1.
  std::optional<std::uint32_t> status = with_opened_mod(
      mod_index, [&](const OpenedMod&) { return registry().dependency_status(mod_index, id ? *id : std::string()); });
  return_s32(ctx, static_cast<std::int32_t>(status.value_or(1)));
}

}  // namespace

// Reads the zero-terminated text that argument 0 points to. The result is nothing when the address
// is outside game RAM or no zero byte comes before its end; an empty text is still a value, so
// callers must test the optional rather than the length.
std::optional<std::string> arg_string(const std::uint8_t* rdram, const CpuContext* ctx) {
  const std::uint32_t address = argument_u32(rdram, ctx, 0);
  std::string out;
  for (std::uint32_t a = address;; ++a) {
    if (!in_ram(a, 1)) return std::nullopt;
    char c = static_cast<char>(load_u8(rdram, a));
    if (c == '\0') return out;
    out.push_back(c);
  }
}

// Gives null as long as init_mod_heap has not set up a heap, so callers check one result for both
// cases.
void* mod_heap_alloc(std::uint32_t size) {
  GuestHeap* heap = mod_heap();
  return heap ? guest_heap_alloc(heap, size) : nullptr;
}

void mod_heap_free(void* payload) {
  GuestHeap* heap = mod_heap();
  if (heap != nullptr && payload != nullptr) guest_heap_free(heap, payload);
}

void export_heap_functions() {
  add_runtime_export("runtime_alloc", runtime_alloc);
  add_runtime_export("runtime_free", runtime_free);
}

// Functions that take the calling mod's index go through add_runtime_export_with_mod, the others
// through add_runtime_export; the choice must match the signature. The names are what mods import,
// so changing one breaks the mods that use it.
void export_config_functions() {
  add_runtime_export_with_mod("runtime_get_config_u32", runtime_get_config_u32);
  add_runtime_export_with_mod("runtime_get_config_double", runtime_get_config_double);
  add_runtime_export_with_mod("runtime_get_config_string", runtime_get_config_string);
  // The same function as runtime_free, since config strings are ordinary blocks of the mod heap.
  add_runtime_export("runtime_free_config_string", runtime_free);
  add_runtime_export_with_mod("runtime_get_mod_version", runtime_get_mod_version);
  add_runtime_export_with_mod("runtime_change_save_file", runtime_change_save_file);
  add_runtime_export("runtime_get_save_file_path", runtime_get_save_file_path);
  add_runtime_export("runtime_get_mod_folder_path", runtime_get_mod_folder_path);
  add_runtime_export_with_mod("runtime_get_mod_file_path", runtime_get_mod_file_path);
  add_runtime_export_with_mod("runtime_is_dependency_met", runtime_is_dependency_met);
}

}  // namespace runtime::mods
