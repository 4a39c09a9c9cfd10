#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "controls/player_assignment.h"
#include "controls/testing.h"
#include "game/synthetic_game.h"
#include "kit/temp_folder.h"
#include "n64os/threads.h"
#include "runtime/game_registry.h"
#include "ui/config/tabs.h"
#include "zvk/app_callbacks.h"
#include "zvk/config/options.h"
#include "zvk/neighbours.h"
#include "zvk/program.h"
#include "zvk/renderer_context.h"

// Two results share one text: an unsupported and an unknown game both read "it isn't the right
// ROM". The optional third argument takes the place of the standard reason, and the message adds
// the final full stop itself.
TEST(RomMessage, EachImportResultHasItsReason) {
  struct Case {
    int result;
    const char* text;
  } cases[] = {
      {runtime::kRomUnreadable, "Can't use a b.z64: it can't be opened."},
      {runtime::kRomNotN64, "Can't use a b.z64: it isn't an N64 ROM."},
      {runtime::kRomWrongGame, "Can't use a b.z64: it's a different game."},
      {runtime::kRomNotSupported, "Can't use a b.z64: it isn't the right ROM."},
      {runtime::kRomWrongVersion, "Can't use a b.z64: it's another version (Korvane needs Grael: Skarnel USA)."},
      {runtime::kRomUnknownGame, "Can't use a b.z64: it isn't the right ROM."},
      {runtime::kRomStoreFailed, "Can't use a b.z64: The ROM could not be stored in the data folder."},
  };
  for (const Case& c : cases) EXPECT_EQ(zvk::rom_import_message("a b.z64", c.result), c.text) << c.result;
  // A file refused before its bytes were checked: the reason the import found.
  EXPECT_EQ(zvk::rom_import_message("a b.z64", runtime::kRomUnreadable, "the file is empty"),
            "Can't use a b.z64: the file is empty.");
}

// A missing file counts as usable and prints nothing, just like a good one; a refusal must print
// exactly one line naming the path and the reason.
TEST(MappingsFile, OnlyARegularFileOfSaneSizeIsHandedToSdl) {
  kit::TempFolder tmp;
  kit::write_file(tmp / "db.txt", "030000005e0400008e02000000000000,X360 Controller,a:b0,platform:Linux,\n");
  kit::write_file(tmp / "huge.txt", "");
  // Grows the empty file without writing its contents: 17 << 20 is 17 * 1048576 = 17825792, the
  // size quoted in the refusal below.
  std::filesystem::resize_file(tmp / "huge.txt", 17u << 20);
  // The expected answer is "a device", so the check has to look through the link at its target.
  // Reading /dev/zero would never reach an end.
  std::filesystem::create_symlink("/dev/zero", tmp / "zero.txt");
  struct Case {
    std::filesystem::path file;
    bool usable;
    const char* line;  // the end of the refusal
  } cases[] = {
      {tmp / "db.txt", true, ""},
      {tmp / "none.txt", true, ""},
      {tmp.path(), false, "it's a folder, not a file\n"},
      {tmp / "zero.txt", false, "it's a device, not a file\n"},
      {tmp / "huge.txt", false, "it's 17825792 bytes, far more than a mappings list\n"},
  };
  for (const Case& c : cases) {
    // Captured anew for each case, so a stray line is blamed on the file that caused it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(zvk::mappings_file_usable(c.file), c.usable) << c.file;
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.usable) {
      EXPECT_EQ(err, "") << c.file;
    } else {
      EXPECT_EQ(err, "[ZVK] controller mappings file " + c.file.string() + " not read: " + c.line) << c.file;
    }
  }
}

TEST(RegisteredGame, TakesTheSupportedRomAndNamesItForTheProgram) {
  kit::TempFolder data;
  // The registry is global; it is emptied here and again at the end so that no registration passes
  // between tests.
  runtime::reset_game_registry_for_tests();
  runtime::set_data_folder(data.path());
  const runtime::RegisteredGame& g = zvk::registered_games().at(0);
  ASSERT_EQ(zvk::registered_games().size(), 1u);
  EXPECT_EQ(g.game_id, "zvk.n64.us.1.0");
  EXPECT_EQ(g.mod_game_id, "zvk");
  // The 32-bit address 0x80000400 sign-extended to 64 bits, hence the leading F digits and a
  // negative value.
  EXPECT_EQ(g.entry_address, static_cast<std::int64_t>(0xFFFFFFFF80000400ull));
  EXPECT_NE(g.entry_function, nullptr);
  ASSERT_TRUE(runtime::register_game(g));

  std::vector<std::uint8_t> rom = synthetic::rom();
  kit::write_file(data / "good.z64", std::string(rom.begin(), rom.end()));
  EXPECT_EQ(runtime::import_rom_file(data / "good.z64", g.game_id), runtime::kRomOk);
  EXPECT_TRUE(std::filesystem::exists(runtime::stored_rom_path(g.game_id)));
  // Same header name, other bytes: another release of the same game.
  rom[0x3000] ^= 0xFF;
  kit::write_file(data / "other.z64", std::string(rom.begin(), rom.end()));
  EXPECT_EQ(runtime::import_rom_file(data / "other.z64", g.game_id), runtime::kRomWrongVersion);
  runtime::reset_game_registry_for_tests();
}

// The last row lies between known codes and must still be "unknown", so a shared prefix is not
// enough for a match. 0xFFFFFFFC is -4 as an unsigned number, Vulkan's device-lost result.
TEST(Callbacks, GraphicsErrorNames) {
  struct Case {
    std::uint32_t code;
    const char* name;
  } cases[] = {
      {0x887A0001u, "an invalid call"}, {0x887A0005u, "device removed"},
      {0x887A0006u, "the GPU stopped responding (hung)"}, {0x887A0007u, "the driver reset the GPU"},
      {0x887A0020u, "a driver internal error"}, {0xFFFFFFFCu, "device lost"}, {0u, "unknown"},
      {0x887A0002u, "unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(graphics_error_name(c.code), c.name) << std::hex << c.code;
}

// The call ends the process, so gtest runs it in a child and matches the pattern against the
// child's standard error. The doubled backslashes make the parentheses literal. A reason of 0
// reads "unknown", as in the table above.
TEST(Callbacks, GpuLossEndsTheRunWithTheDriverAdvice) {
  EXPECT_EXIT(gpu_lost_message("Vulkan", 0xFFFFFFFCu, 0), ::testing::ExitedWithCode(1),
              "\\(Vulkan error 0xFFFFFFFC: device lost; reason 0x00000000: unknown\\)");
}

TEST(Callbacks, OnlyTheAudioTaskHasMicrocode) {
  n64os::OSTask task{};
  task.type = 2;
  EXPECT_EQ(microcode_for_task(&task), &aspMain);
  task.type = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(microcode_for_task(&task), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No RSP microcode registered for task type 1.\n");
}

TEST(Callbacks, GameThreadsAreNamedByTheirId) {
  // Aligned so that the id can be read in place as a 32-bit value; memcpy stores it in the host's
  // byte order.
  alignas(4) std::uint8_t record[0x30] = {};
  std::int32_t id = 13;
  std::memcpy(record + n64os::thread_field::kId, &id, sizeof id);
  std::string name;
  game_thread_name(name, record);
  EXPECT_EQ(name, "Game 13");
}

TEST(Callbacks, SinglePlayerReportsPortZeroWithItsAccessorySetting) {
  controls::testing::reset_all();
  controls::set_single_player(true);
  ui::config::reset_for_tests();
  zvk::config::reset_for_tests();
  runtime::config::Config& general = ui::config::create_general_tab({true, false, true}, "General");
  zvk::config::add_general_options(general);
  struct Case {
    std::uint32_t p1_accessory;  // 0 Controller Pak, 1 Rumble Pak, 2 none
    // Bit 32 marks an accessory and the low half stays 1. Settings 0 and 1 both give 0x100000001,
    // so the two Paks can't be told apart here; setting 2 gives plain 1.
    std::uint64_t port0;
  } cases[] = {{0, 1 | 1ull << 32}, {1, 1 | 1ull << 32}, {2, 1}};
  for (const Case& c : cases) {
    general.set_value("p1_accessory", c.p1_accessory);
    EXPECT_EQ(pad_device_info(0), c.port0) << c.p1_accessory;
    for (std::uint32_t port = 1; port < 4; ++port) EXPECT_EQ(pad_device_info(port), 0u) << port;
  }
  zvk::config::reset_for_tests();
  ui::config::reset_for_tests();
  controls::testing::reset_all();
}

namespace {
// Kept outside the Recorder so that its destruction can still be counted once it is gone; it must
// therefore outlive the context.
struct Calls {
  int destroyed = 0;
  std::vector<std::uint32_t> display_lists;
  int presents = 0;
  int stops = 0;
};
class Recorder final : public n64os::renderer::RendererContext {
 public:
  // These two fields have no override here: the wrapper has to carry them over from the inner
  // context, and the test reads them back through it.
  explicit Recorder(Calls& c) : c_(c) {
    setup_status_ = n64os::renderer::kSetupNoDevice;
    graphics_api_ = 1;
  }
  ~Recorder() override { ++c_.destroyed; }
  bool is_ready() override { return false; }
  // The answer depends on the second argument alone, so a wrapper that swapped the two configs
  // would fail both calls in the test.
  bool apply_config(const n64os::renderer::GraphicsConfig&, const n64os::renderer::GraphicsConfig& n) override {
    return n.msaa_option == 2;
  }
  void request_immediate_present() override {}
  void run_display_list(const n64os::OSTask& t) override { c_.display_lists.push_back(t.data_ptr); }
  void show_blank_frame(std::uint32_t) override {}
  void present_vi_frame() override { ++c_.presents; }
  void stop() override { ++c_.stops; }
  std::int32_t display_refresh_rate() override { return 144; }
  float render_scale() override { return 2.5f; }

 private:
  Calls& c_;
};
}  // namespace

TEST(RendererContext, ForwardsEverySlotAndOwnsTheRenderersContext) {
  Calls calls;
  {
    zvk::ZvkRendererContext ctx(nullptr, std::make_unique<Recorder>(calls));
    EXPECT_FALSE(ctx.is_ready());
    EXPECT_EQ(ctx.setup_status(), n64os::renderer::kSetupNoDevice);
    EXPECT_EQ(ctx.active_graphics_api(), 1);
    n64os::renderer::GraphicsConfig old_config, new_config;
    new_config.msaa_option = 2;
    EXPECT_TRUE(ctx.apply_config(old_config, new_config));
    EXPECT_FALSE(ctx.apply_config(new_config, old_config));
    n64os::OSTask task{};
    task.data_ptr = 0x806D2000u;
    ctx.run_display_list(task);
    ctx.present_vi_frame();
    ctx.stop();
    EXPECT_EQ(ctx.display_refresh_rate(), 144);
    EXPECT_FLOAT_EQ(ctx.render_scale(), 2.5f);
    EXPECT_EQ(calls.display_lists, std::vector<std::uint32_t>{0x806D2000u});
    EXPECT_EQ(calls.presents, 1);
    EXPECT_EQ(calls.stops, 1);
    // Nothing may be destroyed while the wrapper lives; the count of 1 after the scope shows that
    // it frees the inner context exactly once.
    EXPECT_EQ(calls.destroyed, 0);
  }
  EXPECT_EQ(calls.destroyed, 1);
}

TEST(RendererContext, FactoryWrapsTheRenderersOwnContext) {
  // No driver: the renderer's set-up fails fast, and the wrapper reports its
  // status unchanged.
  kit::TempFolder folder;
  // Set before the factory runs, because the Vulkan loader reads the driver variables when an
  // instance is created. Being declared after the folder, the overrides are undone before it is
  // deleted.
  kit::EnvOverride data_home{"XDG_DATA_HOME", folder.path().string()};
  kit::EnvOverride icd{"VK_ICD_FILENAMES", "/nonexistent/icd.json"};
  kit::EnvOverride driver_files{"VK_DRIVER_FILES", "/nonexistent/icd.json"};
  std::unique_ptr<n64os::renderer::RendererContext> out;
  testing::internal::CaptureStderr();
  make_render_context(out, nullptr, {}, false);
  testing::internal::GetCapturedStderr();
  // Fatal, since the checks below dereference out; a null out fails here as well, as the cast of
  // null is null.
  ASSERT_NE(dynamic_cast<zvk::ZvkRendererContext*>(out.get()), nullptr);
  EXPECT_FALSE(out->is_ready());
  EXPECT_EQ(out->setup_status(), n64os::renderer::kSetupApiFailed);
  EXPECT_EQ(out->active_graphics_api(), 2);
}
