// Mod code handles over offline-translated libraries built in the test
// tree, the live handle chosen for every other mod, and a mod's extra
// native libraries.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "kit/build_path.h"
#include "kit/game_memory.h"
#include "kit/guest.h"
#include "mod_fixtures.h"
#include "platform/library.h"
#include "runtime/mods.h"

namespace mods = runtime::mods;
namespace fs = std::filesystem;

namespace {

const std::string kSuffix(platform::library_suffix());

// One registry holding one mod, over a data folder of its own. The folder is declared first, so it
// is destroyed after the registry that works on its files.
struct Handles {
  mods_kit::DataFolder df;
  mods::ModRegistry reg{std::chrono::milliseconds(10)};

  Handles() { reg.register_game_id("zvk"); }

  // A mod of four functions in one section placed at 0x81000000; the
  // third is exported as "speed_up". Its file is named file_name.
  mods::OpenedMod& add(const std::string& file_name, std::size_t functions = 4) {
    mods_kit::folder_mod(df.mods, "m");
    std::string param;
    EXPECT_EQ(reg.open_one_mod(df.mods / "m", param, {}, true), mods::ModOpenError::Good) << param;
    mods::OpenedMod& mod = reg.opened_mod_for_tests(0);
    // The mod was opened from the plain folder "m"; only its recorded path changes here. That
    // path's suffix is what decides between an offline library and the live recompiler, and no
    // file of this name has to exist.
    mod.descriptor.mod_path = df.mods / file_name;
    xlate::Context& c = *mod.recompiler_context;
    c.sections.resize(1);
    c.sections[0].ram_addr = 0x80100000;
    for (std::uint32_t i = 0; i < functions; ++i) {
      xlate::Function f;
      // Functions lie 0x10 bytes apart in the mod's own addresses, so index 2 has vram 0x80100020
      // and, once placed, 0x81000020.
      f.vram = 0x80100000 + 0x10 * i;
      if (i == 2) f.name = "speed_up";
      c.functions.push_back(f);
    }
    // Differs from the section's ram_addr on purpose: a lookup that used the mod's own addresses
    // instead of the placed ones would miss.
    mod.section_load_addresses = {0x81000000};
    mod.exported_functions = {{"speed_up", 2}};
    return mod;
  }
  // built: one of the libraries the build made, as it names them.
  fs::path library(const char* built, const std::string& name) {
    fs::copy_file(kit::build_path(built), df.mods / name, fs::copy_options::overwrite_existing);
    return df.mods / name;
  }
};

// Opens the library a second time to look at its variables. The system loader gives back the copy
// already in the process if there is one, so writes made through a code handle show up here. The
// value is returned by copy, before lib goes out of scope.
template <typename T>
T read_variable(const fs::path& library, const char* name) {
  platform::Library lib = platform::Library::open(fs::absolute(library));
  return *static_cast<const T*>(lib.symbol(name));
}

}  // namespace

TEST(ModCodeHandles, AnOfflineModGetsTheRuntimeInterfaceAndItsFunctions) {
  Handles h;
  mods::OpenedMod& mod = h.add("rings.offline.zmod");
  const fs::path lib = h.library(ZVK_TEST_OFFLINE_FULL, "rings.offline" + kSuffix);
  std::string error;
  // The 7 is the mod's first event index. It is unlike the default 0, so reading it back below
  // proves it was passed on.
  ASSERT_EQ(h.reg.create_code_handle(mod, 7, error), mods::CodeLoadError::Good) << error;
  ASSERT_TRUE(mod.code_handle && mod.code_handle->is_ready());
  EXPECT_EQ(mod.code_handle->abi_version(), 1);
  EXPECT_EQ(mod.code_handle->first_event_index(), 7u);
  EXPECT_NE(read_variable<void*>(lib, "get_function"), nullptr);
  EXPECT_NE(read_variable<void*>(lib, "cop0_status_read"), nullptr);

  kit::GameMemory memory;
  for (std::size_t i = 0; i < 4; ++i) {
    runtime::CpuContext ctx = kit::fresh_context();
    // The library's functions store 100 to 103 in r2, so a handle that mixed up their order would
    // fail. Index 2 can only be found under its own name, speed_up, not as mod_func_2.
    mod.code_handle->function_at(i)(memory.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, std::int64_t(100 + i));
  }
  // The runtime finds each function at its placed address.
  EXPECT_EQ(get_function(std::int32_t(0x81000020u)), mod.code_handle->function_at(2));

  // The symbol names an array, so reading it as a single value gives element 0, the base of
  // section 0.
  mod.code_handle->set_section_base(0, std::int32_t(0x81000000u));
  EXPECT_EQ(read_variable<std::int32_t>(lib, "section_addresses"), std::int32_t(0x81000000u));
  mod.code_handle->bind_import(1, mod.code_handle->function_at(3));
  platform::Library open = platform::Library::open(fs::absolute(lib));
  EXPECT_EQ(static_cast<void**>(open.symbol("imported_funcs"))[1],
            reinterpret_cast<void*>(mod.code_handle->function_at(3)));

  // Exports go by the mod's own list, not by the library's symbols: mod_func_0 is visible in the
  // library but is not listed, so it is not found.
  runtime::GuestFunction* found = nullptr;
  ASSERT_TRUE(mod.find_export("speed_up", found));
  EXPECT_EQ(found, mod.code_handle->function_at(2));
  EXPECT_FALSE(mod.find_export("mod_func_0", found));
}

TEST(ModCodeHandles, BrokenOrForeignLibrariesAreRefusedAndForeignOnesGetNothingWritten) {
  struct Case {
    const char* name;
    const char* built;
    mods::CodeLoadError expected;
    std::string error_tail;
    bool handle_kept;
  };
  // The error is the library's path followed by error_tail, so the version 2 case ends in ":2". A
  // wrong or absent version still leaves a handle on the mod, while a missing function leaves
  // none.
  const std::vector<Case> cases = {
      {"a function missing", ZVK_TEST_OFFLINE_MISSING_FUNC, mods::CodeLoadError::FailedToLoadNativeCode, "", false},
      {"version 2", ZVK_TEST_OFFLINE_API_TWO, mods::CodeLoadError::UnsupportedApiVersion, ":2", true},
      {"no version", ZVK_TEST_OFFLINE_NO_API, mods::CodeLoadError::NoSpecifiedApiVersion, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handles h;
    mods::OpenedMod& mod = h.add("rings.offline.zmod");
    const fs::path lib = h.library(c.built, "rings.offline" + kSuffix);
    std::string error;
    EXPECT_EQ(h.reg.create_code_handle(mod, 7, error), c.expected);
    EXPECT_EQ(error, lib.string() + c.error_tail);
    EXPECT_EQ(bool(mod.code_handle), c.handle_kept);
    // The version has to be checked before the interface is filled in. Otherwise get_function
    // would be set and base_event_index would be 7 in a library built for another interface.
    EXPECT_EQ(read_variable<void*>(lib, "get_function"), nullptr);
    EXPECT_EQ(read_variable<std::uint32_t>(lib, "base_event_index"), 0u);
  }
}

TEST(ModCodeHandles, OnlyTheExactOfflineSuffixUsesALibrary) {
  Handles h;
  // No library lies beside it: were it taken as offline, it would fail with 6.
  mods::OpenedMod& mod = h.add("rings.OFFLINE.zmod", 0);
  std::string error = "stale";
  // With no functions there is nothing to translate, so success here depends only on which kind of
  // handle was chosen.
  ASSERT_EQ(h.reg.create_code_handle(mod, 3, error), mods::CodeLoadError::Good) << error;
  ASSERT_TRUE(mod.code_handle);
  EXPECT_EQ(mod.code_handle->abi_version(), 1);
  EXPECT_EQ(mod.code_handle->first_event_index(), 3u);
}

TEST(ModCodeHandles, NativeLibrariesLoadTheirListedExports) {
  struct Case {
    const char* name;
    const char* built;  // null: no library
    mods::NativeLibraryEntry entry;
    mods::CodeLoadError expected;
    std::string error;  // "@" stands for the library path
  };
  // An error names the export for a duplicate, library and export for a missing one, and the path
  // when the library itself is refused.
  const std::vector<Case> cases = {
      {"listed exports", ZVK_TEST_OFFLINE_FULL, {"helper", {"speed_up", "mod_func_0"}}, mods::CodeLoadError::Good, ""},
      {"listed twice", ZVK_TEST_OFFLINE_FULL, {"helper", {"speed_up", "speed_up"}}, mods::CodeLoadError::DuplicateExport,
       "speed_up"},
      {"missing export", ZVK_TEST_OFFLINE_FULL, {"helper", {"speed_up", "absent"}},
       mods::CodeLoadError::FailedToFindNativeExport, "helper:absent"},
      {"no library", nullptr, {"helper", {"speed_up"}}, mods::CodeLoadError::FailedToLoadNativeLibrary, "@"},
      {"version 2", ZVK_TEST_OFFLINE_API_TWO, {"helper", {"speed_up"}}, mods::CodeLoadError::UnsupportedApiVersion,
       "@:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handles h;
    mods::OpenedMod& mod = h.add("rings.zmod");
    const fs::path lib = h.df.mods / ("helper" + kSuffix);
    if (c.built) h.library(c.built, "helper" + kSuffix);
    std::string error;
    EXPECT_EQ(mods::load_native_library(mod, c.entry, error), c.expected);
    EXPECT_EQ(error, c.error == "@" ? lib.string() : c.error == "@:2" ? lib.string() + ":2" : c.error);
    // The library is recorded on the mod even when loading it fails, so a count of 1 does not mean
    // that its exports can be used.
    EXPECT_EQ(mod.loaded_native_libraries.size(), 1u);
    if (c.expected == mods::CodeLoadError::Good) {
      runtime::GuestFunction* found = nullptr;
      ASSERT_TRUE(mod.find_export("speed_up", found));
      runtime::CpuContext ctx = kit::fresh_context();
      // A null rdram will do because the library's functions ignore it; speed_up only stores 102
      // in r2.
      found(nullptr, &ctx);
      EXPECT_EQ(ctx.r2, 102);
    }
  }
}

TEST(ModCodeHandles, AnUnknownBaseFunctionReferenceNamesItsSectionAndOffset) {
  Handles h;
  mods::OpenedMod& mod = h.add("rings.offline.zmod");
  h.library(ZVK_TEST_OFFLINE_FULL, "rings.offline" + kSuffix);
  std::string error;
  ASSERT_EQ(h.reg.create_code_handle(mod, 0, error), mods::CodeLoadError::Good) << error;
  xlate::Context& c = *mod.recompiler_context;
  xlate::Reloc call;
  call.type = 4;
  call.reference_symbol = true;
  call.target_section = 26;
  call.target_section_offset = 416;
  // The message prints both numbers in hexadecimal: section 26 is 1a and offset 416 is 0x1a0.
  c.sections[0].relocs = {call};
  EXPECT_EQ(mod.code_handle->bind_reference_symbols(c, error), mods::CodeLoadError::InvalidReferenceSymbol);
  EXPECT_EQ(error, "section: 1a func offset: 0x1a0");
  // Calls to imports and events are bound elsewhere, so they are passed over.
  c.sections[0].relocs[0].target_section = xlate::kSectionImport;
  EXPECT_EQ(mod.code_handle->bind_reference_symbols(c, error), mods::CodeLoadError::Good);
}

namespace {
// Big-endian words, as a symbol file's code image holds them.
std::vector<std::uint32_t> image_words(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t w : words) out.push_back(__builtin_bswap32(w));
  return out;
}
}  // namespace

TEST(ModCodeHandles, RefusedCodeFailsWithALineNamingTheFunctionAddressAndReason) {
  struct Case {
    const char* what;
    std::uint32_t word;
    std::string line;
  };
  // The jal's low 26 bits are 0x40002; times 4 that is 0x100008, and the top four address bits
  // come from the jal's own place, giving 0x80100008. That lies inside the only function, two
  // words past its start.
  const Case cases[] = {
      {"a syscall", 0x0000000C, "func_80100000 at 0x80100000 (syscall): syscall, which mod code cannot make"},
      {"a jal into its own middle", 0x0C040002,
       "func_80100000 at 0x80100000 (jal 0x80100008): a call of 0x80100008, where no function starts"},
      {"an instruction it lacks", 0x0000000F, "func_80100000 at 0x80100000 (sync): Unhandled instruction: sync"},
  };
  mods::turn_off_pseudo_instructions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handles h;
    mods::OpenedMod& mod = h.add("m.zmod", 1);
    mod.recompiler_context->functions[0].words = image_words({c.word, 0, 0x03E00008, 0});
    // Four words of code make 0x10 bytes; the section size has to cover them.
    mod.recompiler_context->sections[0].size = 0x10;
    std::string error;
    // The reason must reach both places: the error string for the caller, and standard error with
    // the mod's id in front.
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.reg.create_code_handle(mod, 0, error), mods::CodeLoadError::FailedToRecompile);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.line);
    EXPECT_NE(printed.find("[ZVK] Mod m cannot be recompiled: " + c.line + "\n"), std::string::npos) << printed;
    EXPECT_EQ(mod.code_handle, nullptr);
  }
}
