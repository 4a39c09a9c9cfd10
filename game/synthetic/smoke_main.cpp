// zvk-runtime-smoke: runs the synthetic game on the runtime with fake
// renderer, audio and input callbacks, then checks what came out. Exit 0 when
// every check holds. The one argument is the data folder to use (emptied).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/synthetic_game.h"
#include "game/translated_game.h"
#include "n64os/renderer.h"
#include "runtime/controllers.h"
#include "runtime/game_registry.h"
#include "runtime/pi.h"
#include "runtime/runtime_start.h"
#include "runtime/sections.h"

namespace {

std::atomic<int> g_display_lists{0};  // in turn from the two list buffers
std::atomic<int> g_all_lists{0};
std::atomic<int> g_presents{0};
std::atomic<int> g_audio_tasks{0};

class SmokeRenderer final : public n64os::renderer::RendererContext {
 public:
  bool is_ready() override { return true; }
  bool apply_config(const n64os::renderer::GraphicsConfig&, const n64os::renderer::GraphicsConfig&) override {
    return true;
  }
  void request_immediate_present() override {}
  // Slower than the retraces, as a software driver on a busy machine is.
  void run_display_list(const n64os::OSTask& task) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_all_lists.fetch_add(1);
    if (task.data_ptr == synthetic::kListBuffers[g_display_lists.load() & 1]) g_display_lists.fetch_add(1);
  }
  void show_blank_frame(std::uint32_t) override {}
  void present_vi_frame() override { g_presents.fetch_add(1); }
  void stop() override {}
  std::int32_t display_refresh_rate() override { return 60; }
  float render_scale() override { return 1.0f; }
};

void create_renderer(std::unique_ptr<n64os::renderer::RendererContext>& out, std::uint8_t*,
                     n64os::renderer::WindowHandle, bool) {
  out = std::make_unique<SmokeRenderer>();
}

std::uint32_t audio_microcode(std::uint8_t*, std::uint32_t) {
  g_audio_tasks.fetch_add(1);
  return 1;
}
runtime::RspUcodeFunc* microcode_for(const n64os::OSTask*) { return audio_microcode; }

// Port 0: a controller with A held and the stick right; port 1: a controller
// that never answers; ports 2 and 3: nothing plugged in.
std::uint64_t device_info(std::uint32_t port) { return port < 2 ? 1 : 0; }
bool read_pad(std::uint32_t port, std::uint16_t* buttons, float* x, float* y) {
  if (port != 0) return false;
  *buttons = 0x8000;
  *x = 1.0f;
  *y = 0.0f;
  return true;
}

int failures = 0;
void check(bool ok, const char* what) {
  std::fprintf(stderr, "[smoke] %s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path data = argc > 1 ? argv[1] : "zvk-smoke-data";
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  std::filesystem::create_directories(data);
  runtime::set_data_folder(data);
  // As the program entry registers the translated code: the game's threads
  // are found by address through the section table.
  runtime::register_section_tables(translated_game::section_table(), translated_game::total_section_count(),
                                   translated_game::section_values());
  runtime::register_game(synthetic::registration());
  std::vector<std::uint8_t> image = synthetic::rom();
  std::filesystem::path rom_file = data / "synthetic.z64";
  {
    std::ofstream out(rom_file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  if (runtime::import_rom_file(rom_file, "synthetic.n64.test") != runtime::kRomOk) {
    std::fprintf(stderr, "[smoke] the synthetic ROM was refused\n");
    return 1;
  }

  std::vector<const char*> args{"zvk-runtime-smoke", "--game", "synthetic"};
  runtime::StartupInfo info;
  info.argc = static_cast<int>(args.size());
  info.argv = args.data();
  info.window = {reinterpret_cast<void*>(1), 1};
  info.microcode_lookup.get_rsp_microcode = microcode_for;
  info.renderer_callbacks.create_render_context = create_renderer;
  info.input_callbacks.device_info = device_info;
  info.input_callbacks.read_pad = read_pad;
  runtime::runtime_start(info);

  // The game sends a list only once the one before was drawn; its last may
  // still be queued when it asks to exit, and is dropped.
  std::fprintf(stderr, "[smoke] lists drawn: %d of %u\n", g_all_lists.load(), unsigned(synthetic::kFrames));
  check(g_all_lists.load() > 0 && g_all_lists.load() <= static_cast<int>(synthetic::kFrames) &&
            g_display_lists.load() == g_all_lists.load(),
        "the renderer received the frames' lists in order, from the two buffers in turn");
  check(g_all_lists.load() >= static_cast<int>(synthetic::kFrames) - 1,
        "a renderer slower than the retraces paces the game: every list but the last was drawn");
  int presents = g_presents.load();
  std::fprintf(stderr, "[smoke] screen updates: %d\n", presents);
  // One per retrace: 120 VI messages take at least about 120 retraces; a slow
  // machine (or a sanitizer) drops some VI messages and so takes more.
  check(presents >= 110 && presents <= 240, "about 120 screen updates");
  check(g_audio_tasks.load() == 1, "the audio task ran its microcode");
  std::ifstream save(runtime::save_file_path(), std::ios::binary);
  std::vector<std::uint8_t> saved((std::istreambuf_iterator<char>(save)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> expected = synthetic::rom_data();
  check(saved.size() >= expected.size() && std::equal(expected.begin(), expected.end(), saved.begin()),
        "the save file holds the written bytes");
  const synthetic::Observed& seen = synthetic::observed();
  check(seen.frames == synthetic::kFrames, "the game waited for every VI message");
  check(seen.pattern == 0b11, "ports 0 and 1 are present");
  check(seen.pads[0] == 0x80 && seen.pads[1] == 0x00, "port 0 reads A");
  check(static_cast<std::int8_t>(seen.pads[2]) == 82 && seen.pads[3] == 0, "port 0 reads the stick right");
  check(seen.pads[6] == 0 && seen.pads[7] == 0 && seen.pads[10] == 8, "port 1 reads no buttons and error 8");
  check(seen.timer_messages > 0, "the periodic timer fired");
  check(std::filesystem::is_directory(data / "mods") && std::filesystem::is_directory(data / "mod_config") &&
            std::filesystem::is_regular_file(data / "mods.json"),
        "the mod folders and mods.json were created");
  return failures == 0 ? 0 : 1;
}
