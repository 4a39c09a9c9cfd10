// Linking an offline mod's code: imports from the runtime, the mod itself
// and a missing optional dependency, callbacks, hooks and replacements that
// name nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "mod_fixtures.h"
#include "platform/library.h"
#include "runtime/mods.h"
#include "runtime/sections.h"

namespace mods = runtime::mods;
namespace fs = std::filesystem;

namespace {

struct Linking {
  mods_kit::DataFolder df;
  mods::ModRegistry reg{std::chrono::milliseconds(10)};
  fs::path library = df.mods / ("m.offline" + std::string(platform::library_suffix()));
  platform::Library view;

  // An offline mod of four functions ("speed_up" the third, exported) with
  // the dependencies "*", ".", an optional "opt" and "ghost", which its
  // manifest does not name.
  mods::OpenedMod& add() {
    reg.register_game_id("zvk");
    mods_kit::folder_mod(df.mods, "m", R"("optional_dependencies": ["opt:1.0.0"])");
    std::string param;
    EXPECT_EQ(reg.open_one_mod(df.mods / "m", param, {}, true), mods::ModOpenError::Good) << param;
    mods::OpenedMod& mod = reg.opened_mod_for_tests(0);
    mod.descriptor.mod_path = df.mods / "m.offline.zmod";
    fs::copy_file(ZVK_TEST_OFFLINE_FULL, library, fs::copy_options::overwrite_existing);
    xlate::Context& c = *mod.recompiler_context;
    c.sections.resize(1);
    for (std::uint32_t i = 0; i < 4; ++i) {
      xlate::Function f;
      f.vram = 0x80100000 + 0x10 * i;
      if (i == 2) f.name = "speed_up";
      c.functions.push_back(f);
    }
    for (const char* d : {"*", ".", "opt", "ghost"}) c.add_dependency(d);
    mod.section_load_addresses = {0x81000000};
    mod.exported_functions = {{"speed_up", 2}};
    std::string error;
    EXPECT_EQ(reg.create_code_handle(mod, 5, error), mods::CodeLoadError::Good) << error;
    view = platform::Library::open(fs::absolute(library));
    return mod;
  }
  void* imported(std::size_t i) { return static_cast<void**>(view.symbol("imported_funcs"))[i]; }
  mods::CodeLoadError link(mods::OpenedMod& mod, std::string& error) {
    return reg.link_mod_code(mod, 0, {}, error);
  }
};

}  // namespace

TEST(ModLinking, ImportsBindToTheRuntimeTheModItselfOrAStandIn) {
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
  EXPECT_EQ(l.imported(0), reinterpret_cast<void*>(runtime::find_runtime_export("runtime_alloc")));
  // A runtime export that must know its caller goes through a thunk.
  EXPECT_NE(l.imported(1), nullptr);
  EXPECT_NE(l.imported(1), reinterpret_cast<void*>(runtime::find_runtime_export_with_mod("runtime_get_config_u32")));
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
  const std::vector<Case> cases = {
      {"runtime import", [](xlate::Context& c) { c.add_import_symbol("no_such_export", 0); },
       mods::CodeLoadError::InvalidImport, "*:no_such_export"},
      {"own import", [](xlate::Context& c) { c.add_import_symbol("mod_func_0", 1); }, mods::CodeLoadError::InvalidImport,
       ".:mod_func_0"},
      {"undeclared import", [](xlate::Context& c) { c.add_import_symbol("f", 3); }, mods::CodeLoadError::InternalError,
       "Failed to find import dependency while loading code: ghost"},
      {"runtime event",
       [](xlate::Context& c) {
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
    Linking l;
    mods::OpenedMod& mod = l.add();
    c.fill(*mod.recompiler_context);
    std::string error;
    EXPECT_EQ(l.link(mod, error), c.expected);
    EXPECT_EQ(error, c.error);
    l.reg.reset_loaded_state();
  }
}
