// Linking an offline mod's code: imports from the runtime, the mod itself
// and a missing optional dependency, callbacks, hooks and replacements that
// name nothing.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>

#include "mod_fixtures.h"
#include "kit/build_path.h"
#include "kit/game_memory.h"
#include "kit/guest.h"
#include "platform/library.h"
#include "platform/vm.h"
#include "runtime/mods.h"
#include "runtime/sections.h"

namespace mods = runtime::mods;
namespace fs = std::filesystem;

namespace {

// Links a mod made from a prebuilt library and checks what linking writes into it, which code and
// text it returns, and what a reset undoes. Linking holds the folder, the registry and a second
// view of the library. add() must run first, because it opens the mod, fills its context by hand
// and creates the code handle. A test then adds imports, callbacks, hooks or replacements to that
// context, calls link(), and reads the bound pointers through imported(). Tests finish with
// reset_loaded_state() to undo the linking.
struct Linking {
  mods_kit::DataFolder df;
  // Null when the process registry is used. It is declared before reg because reg is bound to *own
  // in the other case.
  std::unique_ptr<mods::ModRegistry> own;
  mods::ModRegistry& reg;
  // The process registry is needed where code reached from mod code
  // looks a mod up by index.
  explicit Linking(bool process_registry = false)
      : own(process_registry ? nullptr : std::make_unique<mods::ModRegistry>(std::chrono::milliseconds(10))),
        reg(process_registry ? (mods::reset_mods_for_tests(std::chrono::milliseconds(10)), mods::registry()) : *own) {}
  fs::path library = df.mods / ("m.offline" + std::string(platform::library_suffix()));
  // Belongs to the mod added last, since each add() replaces it. Being the last member, it is
  // destroyed before the registry and the folder.
  platform::Library view;

  // An offline mod of four functions ("speed_up" the third, exported) with
  // the dependencies "*", ".", an optional "opt" and "ghost", which its
  // manifest does not name.
  mods::OpenedMod& add(const std::string& id = "m") {
    reg.register_game_id("zvk");
    mods_kit::folder_mod(df.mods, id, R"("optional_dependencies": ["opt:1.0.0"])");
    std::string param;
    EXPECT_EQ(reg.open_one_mod(df.mods / id, param, {}, true), mods::ModOpenError::Good) << param;
    mods::OpenedMod& mod = reg.opened_mod_for_tests(reg.opened_mod_index(id).value());
    mod.descriptor.mod_path = df.mods / (id + ".offline.zmod");
    library = df.mods / (id + ".offline" + std::string(platform::library_suffix()));
    fs::copy_file(kit::build_path(ZVK_TEST_OFFLINE_FULL), library, fs::copy_options::overwrite_existing);
    xlate::Context& c = *mod.recompiler_context;
    c.sections.resize(1);
    // The functions lie 0x10 apart, so index 2 is at 0x80100020. Only that one gets a name.
    for (std::uint32_t i = 0; i < 4; ++i) {
      xlate::Function f;
      f.vram = 0x80100000 + 0x10 * i;
      if (i == 2) f.name = "speed_up";
      c.functions.push_back(f);
    }
    // The order matters: tests pass the resulting indices, 0 for "*", 1 for ".", 2 for "opt" and 3
    // for "ghost".
    for (const char* d : {"*", ".", "opt", "ghost"}) c.add_dependency(d);
    mod.section_load_addresses = {0x81000000};
    mod.exported_functions = {{"speed_up", 2}};
    std::string error;
    EXPECT_EQ(reg.create_code_handle(mod, 5, error), mods::CodeLoadError::Good) << error;
    // Gives imported() its own handle to the library file, so this must come before any call of
    // it.
    view = platform::Library::open(fs::absolute(library));
    return mod;
  }
  // The symbol is the address of an array of pointers, and i counts imports in the order they were
  // added. The symbol is used unchecked, so view must be open and i within the array.
  void* imported(std::size_t i) { return static_cast<void**>(view.symbol("imported_funcs"))[i]; }
  // Passes mod index 0, so it suits only the mod opened first. The test with two mods calls
  // link_mod_code itself.
  mods::CodeLoadError link(mods::OpenedMod& mod, std::string& error) {
    return reg.link_mod_code(mod, 0, {}, error);
  }
};

}  // namespace

TEST(ModLinking, ImportsBindToTheRuntimeTheModItselfOrAStandIn) {
  // The runtime functions have to be exported before linking, or the first two imports would find
  // no name.
  mods::export_heap_functions();
  mods::export_config_functions();
  Linking l;
  mods::OpenedMod& mod = l.add();
  xlate::Context& c = *mod.recompiler_context;
  c.add_import_symbol("runtime_alloc", 0);
  c.add_import_symbol("runtime_get_config_u32", 0);
  c.add_import_symbol("speed_up", 1);
  c.add_import_symbol("later_feature", 2);
  std::string error;
  ASSERT_EQ(l.link(mod, error), mods::CodeLoadError::Good) << error;
  // This export needs no knowledge of its caller, so its own address is bound directly.
  EXPECT_EQ(l.imported(0), reinterpret_cast<void*>(runtime::find_runtime_export("runtime_alloc")));
  // A runtime export that must know its caller goes through a thunk.
  EXPECT_NE(l.imported(1), nullptr);
  EXPECT_NE(l.imported(1), reinterpret_cast<void*>(runtime::find_runtime_export_with_mod("runtime_get_config_u32")));
  // "speed_up" is listed in exported_functions as function 2, so the mod's import of itself leads
  // straight to that function.
  EXPECT_EQ(l.imported(2), reinterpret_cast<void*>(mod.code_handle->function_at(2)));
  EXPECT_NE(l.imported(3), nullptr);
  l.reg.reset_loaded_state();
}

TEST(ModLinking, UnresolvedNamesGiveTheirCodesAndTexts) {
  struct Case {
    const char* name;
    void (*fill)(xlate::Context&);
    mods::CodeLoadError expected;
    std::string error;
  };
  // Texts for unknown names have the form dependency:name, as in "*:no_such_export". "mod_func_0"
  // fails because the mod exports only "speed_up". "ghost" gives an internal error instead, as it
  // is in the context but not in the manifest, while a missing event of the optional "opt" is
  // accepted.
  const std::vector<Case> cases = {
      {"runtime import", [](xlate::Context& c) { c.add_import_symbol("no_such_export", 0); },
       mods::CodeLoadError::InvalidImport, "*:no_such_export"},
      {"own import", [](xlate::Context& c) { c.add_import_symbol("mod_func_0", 1); }, mods::CodeLoadError::InvalidImport,
       ".:mod_func_0"},
      {"undeclared import", [](xlate::Context& c) { c.add_import_symbol("f", 3); }, mods::CodeLoadError::InternalError,
       "Failed to find import dependency while loading code: ghost"},
      {"runtime event",
       [](xlate::Context& c) {
         // add_dependency_event stores the new event's index in i, and the callback needs that
         // index, so the two calls cannot be swapped.
         std::size_t i = 0;
         c.add_dependency_event("no_such_event", 0, i);
         c.add_callback(i, 0);
       },
       mods::CodeLoadError::InvalidCallbackEvent, "*:no_such_event"},
      {"undeclared event",
       [](xlate::Context& c) {
         std::size_t i = 0;
         c.add_dependency_event("ev", 3, i);
         c.add_callback(i, 0);
       },
       mods::CodeLoadError::InternalError, "Failed to find callback dependency while loading code: ghost"},
      {"optional event",
       [](xlate::Context& c) {
         std::size_t i = 0;
         c.add_dependency_event("ev", 2, i);
         c.add_callback(i, 0);
       },
       mods::CodeLoadError::Good, ""},
      {"hook without a slot", [](xlate::Context& c) { c.hooks.push_back({0, 0x1000, 0x80001230, 1}); },
       mods::CodeLoadError::InternalError, "Failed to register hook"},
      {"replacement of nothing", [](xlate::Context& c) { c.replacements.push_back({0, 0x1000, 0x1230, 0}); },
       mods::CodeLoadError::InvalidFunctionReplacement, "section: 0x1000 func: 0x00001230"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new registry and mod for each case keep the entries added by one fill out of the next.
    Linking l;
    mods::OpenedMod& mod = l.add();
    c.fill(*mod.recompiler_context);
    std::string error;
    EXPECT_EQ(l.link(mod, error), c.expected);
    // Checked for the accepted case too, where the text must stay empty.
    EXPECT_EQ(error, c.error);
    l.reg.reset_loaded_state();
  }
}

TEST(ModLinking, ASecondReplacerIsRefusedAndTheResetPutsTheBaseFunctionBack) {
  // A base function of 64 no-ops and a return, in sealed code memory as the
  // game's translated code is.
  const std::size_t page = platform::vm::page_size();
  auto* code = static_cast<std::uint8_t*>(platform::vm::alloc_code(page));
  ASSERT_NE(code, nullptr);
  // 0x90 is the x86 no-op and 0xC3 the return, so calling the unpatched function changes no
  // register. The bytes must be written before the page is sealed.
  std::memset(code, 0x90, 64);
  code[64] = 0xC3;
  ASSERT_TRUE(platform::vm::seal_code(code, page));
  auto* base = reinterpret_cast<runtime::GuestFunction*>(code);
  std::array<std::uint8_t, 16> before;
  // Kept for comparison after patching and after the reset.
  std::memcpy(before.data(), code, 16);
  runtime::FunctionEntry functions[1] = {{base, 0x0, 0x44}};
  runtime::SectionEntry table[1] = {{0x5000, 0x80300000, 0x100, functions, 1, nullptr, 0, 0}};
  const std::uint32_t values[1] = {0xFFFFFFFFu};
  // The section has to be registered before the function tables are built, so that 0x80300000 in
  // section 0x5000 can be found.
  runtime::register_section_tables(table, 1, values);
  runtime::init_function_tables();

  Linking l;
  mods::OpenedMod& first = l.add("first");
  first.recompiler_context->replacements.push_back({1, 0x5000, 0x80300000, 0});
  mods::OpenedMod& second = l.add("second");
  // Names the same base function as the first mod but another replacer, function 3 instead of 1.
  second.recompiler_context->replacements.push_back({3, 0x5000, 0x80300000, 0});
  // Both mods are fetched again by index once they are open, so no reference taken before the
  // second add() is used from here on.
  mods::OpenedMod& a = l.reg.opened_mod_for_tests(0);
  mods::OpenedMod& b = l.reg.opened_mod_for_tests(1);
  std::string error;
  ASSERT_EQ(l.reg.link_mod_code(a, 0, {}, error), mods::CodeLoadError::Good) << error;
  EXPECT_EQ(l.reg.link_mod_code(b, 1, {}, error), mods::CodeLoadError::ModConflict);
  // On a conflict the text is the id of the mod that already holds the replacement.
  EXPECT_EQ(error, "first");

  // mov rax, the replacer; jmp rax; the rest of the 16 bytes untouched.
  const auto target = reinterpret_cast<std::uint64_t>(a.code_handle->function_at(1));
  EXPECT_EQ(code[0], 0x48);
  EXPECT_EQ(code[1], 0xB8);
  // The address takes bytes 2 to 9, after the two opcode bytes. It is copied out because it is not
  // aligned for a direct 64-bit read.
  std::uint64_t written = 0;
  std::memcpy(&written, code + 2, 8);
  EXPECT_EQ(written, target);
  EXPECT_EQ(code[10], 0xFF);
  EXPECT_EQ(code[11], 0xE0);
  EXPECT_EQ(std::memcmp(code + 12, before.data() + 12, 4), 0);
  kit::GameMemory memory;
  runtime::CpuContext ctx = kit::fresh_context();
  base(memory.rdram(), &ctx);
  // The value 101 comes from the mod's function 1, which shows that the call through base arrives
  // there.
  EXPECT_EQ(ctx.r2, 101);

  l.reg.reset_loaded_state();
  EXPECT_EQ(std::memcmp(code, before.data(), 16), 0);
  // The same address in a section the game does not have names nothing.
  a.recompiler_context->replacements = {{1, 0x6000, 0x80300000, 0}};
  EXPECT_EQ(l.reg.link_mod_code(a, 0, {}, error), mods::CodeLoadError::InvalidFunctionReplacement);
  EXPECT_EQ(error, "section: 0x6000 func: 0x80300000");
  EXPECT_EQ(std::memcmp(code, before.data(), 16), 0);
  l.reg.reset_loaded_state();
  EXPECT_TRUE(l.reg.base_function_replacements().empty());
  ctx = kit::fresh_context();
  base(memory.rdram(), &ctx);
  // With the no-ops back, r2 keeps the zero of the fresh context.
  EXPECT_EQ(ctx.r2, 0);

  // The registered tables point at local arrays and at the code page, so they are emptied before
  // the page is freed.
  runtime::register_section_tables({}, 0, {});
  runtime::init_function_tables();
  platform::vm::free_code(code, page);
}

TEST(ModLinkingDeathTest, CallingAnImportOfAMissingOptionalDependencyEndsTheProcess) {
  // In this style the child process runs the test again from its start, so it builds its own mod
  // before making the fatal call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Linking l(true);
  mods::OpenedMod& mod = l.add();
  mod.recompiler_context->add_import_symbol("later_feature", 2);
  std::string error;
  ASSERT_EQ(l.link(mod, error), mods::CodeLoadError::Good) << error;
  // The only import added, hence index 0.
  auto* stand_in = reinterpret_cast<runtime::GuestFunction*>(l.imported(0));
  ASSERT_NE(stand_in, nullptr);
  kit::GameMemory memory;
  runtime::CpuContext ctx = kit::fresh_context();
  // The pattern is matched against the child's error output, so the full stop is escaped.
  EXPECT_EXIT(stand_in(memory.rdram(), &ctx), testing::ExitedWithCode(1),
              "Fatal error in mod \"Mod m\": Called function \"later_feature\" in unmet optional dependency "
              "\"opt\"\\.\n");
  // The process registry outlives this test, so it is unlinked and then reset for those that
  // follow.
  l.reg.reset_loaded_state();
  mods::reset_mods_for_tests(std::chrono::milliseconds(10));
}
