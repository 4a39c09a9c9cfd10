// zvk-render-smoke: runs the synthetic game on the runtime with the real
// renderer bridge in an SDL window of the given size, at the original
// resolution times two, with the Vulkan validation layer on. The game plays
// until the window, read back from the X server, shows the same picture of
// the game twice in a row, game frames apart (a slow machine shows its
// first picture late), then ends; that picture is compared with a golden one. Exit 0 when it
// matches (or was only written), no validation error was reported and no
// renderer thread is left. The UI runs as in the program, with the fonts
// and style sheet of the program's assets folder (the working folder).
// With --resize-stress instead of a golden, the game runs at a manual rate of
// 120 (frames interpolated between the game's) while the window is resized
// and the resolution changed every few frames; it must simply end.
// With --expand the aspect ratio is "Expand" (the settings' default) instead
// of "Original": the game's 4:3 picture is drawn centred in a wider target.
// Usage: zvk-render-smoke DATA-FOLDER WIDTH HEIGHT OUT.png [GOLDEN.png | --resize-stress] [--expand]
// Before the X11 headers: they define Bool, None and the like as macros.
#include "ui/config/tabs.h"
#include "ui/renderer/render_app_context.h"
#include "ui/ui_state.h"
#include "render/raster_shader_compiler.h"
#include "render/uber_shader_set.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/synthetic_game.h"
#include "game/synthetic_microcode.h"
#include "game/translated_game.h"
#include "n64os/renderer.h"
#include "platform/thread.h"
#include "rhi/vulkan_backend.h"
#include "runtime/game_registry.h"
#include "runtime/pi.h"
#include "runtime/runtime_start.h"
#include "runtime/sections.h"
#include "zvk/game/hooks.h"

namespace {

// The golden comparison of the picture tests: ±2 of 255 per channel.
constexpr int kChannelTolerance = 2;

int failures = 0;
void check(bool ok, const char* what) {
  std::fprintf(stderr, "[smoke] %s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

void make_context(std::unique_ptr<n64os::renderer::RendererContext>& out, std::uint8_t* rdram,
                  n64os::renderer::WindowHandle window, bool developer_mode) {
  std::unique_ptr<ui::renderer::RenderAppContext> context = ui::renderer::create_render_app_context(
      rdram, window, ui::renderer::PresentationMode::SkipBuffering, developer_mode);
  // The game plays only 120 retraces: it starts once the renderer can draw,
  // so that the uber shaders' first build does not take its whole run.
  if (render::Application* app = context->application();
      app != nullptr && app->rasterShaderCompiler && app->rasterShaderCompiler->ubershaders() != nullptr)
    app->rasterShaderCompiler->ubershaders()->waitForPipelines();
  out = std::move(context);
}

std::uint32_t audio_microcode(std::uint8_t*, std::uint32_t) { return 1; }
runtime::RspUcodeFunc* microcode_for(const n64os::OSTask*) { return audio_microcode; }

std::vector<std::uint8_t> grab(SDL_Window* window, int& width, int& height);

SDL_Window* g_window = nullptr;
// The window as the last pump found it while the game still ran.
std::vector<std::uint8_t> g_last_picture;
int g_last_width = 0, g_last_height = 0;
bool g_stress = false;
int g_pumps = 0;
// Set once two read-backs in a row gave the same picture of the game, with
// game frames drawn between them: a loaded machine may pump many times
// within one frame, and two reads of one frame say nothing of the next.
bool g_steady = false;
std::atomic<std::uint32_t> g_frames_built{0};
std::uint32_t g_frames_at_last_read = 0;
// More than the frames in flight between the game's list and the window.
constexpr std::uint32_t kFramesBetweenReads = 4;
// A safety net only: the game ends as soon as its picture is steady. On a
// busy machine whose shader cache is still empty the first picture can take
// many minutes (each pipeline's first draw compiles in the rasteriser).
constexpr std::uint32_t kFrameLimit = 60 * 1500;
n64os::renderer::GraphicsConfig g_config;

// The main loop pumps about once a millisecond: in the stress run every
// 80th pump resizes the window, every 130th switches the resolution.
// One controller on port 0 with nothing pressed, as the game expects a pad.
std::uint64_t device_info(std::uint32_t port) { return port == 0 ? 1 : 0; }
bool read_pad(std::uint32_t port, std::uint16_t* buttons, float* x, float* y) {
  if (port != 0) return false;
  *buttons = 0;
  *x = *y = 0.0f;
  return true;
}

// A window that shows one colour alone has no picture of the game yet.
bool shows_a_picture(const std::vector<std::uint8_t>& picture) {
  for (std::size_t i = 4; i < picture.size(); i += 4)
    if (std::memcmp(&picture[i], &picture[0], 3) != 0) return true;
  return false;
}

void pump(std::uintptr_t) {
  SDL_PumpEvents();
  ++g_pumps;
  // Read back every 100th pump: after the game's end the renderer is gone
  // and the window may no longer hold its last frame.
  if (!g_stress && !g_steady && g_pumps % 100 == 0) {
    int w = 0, h = 0;
    std::vector<std::uint8_t> picture = grab(g_window, w, h);
    if (!picture.empty()) {
      const std::uint32_t built = g_frames_built.load();
      if (shows_a_picture(picture) && picture == g_last_picture) {
        if (built >= g_frames_at_last_read + kFramesBetweenReads) {
          g_steady = true;
          synthetic::end_play();
        }
        return;
      }
      g_frames_at_last_read = built;
      g_last_picture = std::move(picture);
      g_last_width = w;
      g_last_height = h;
    }
  }
  if (!g_stress) return;
  if (g_pumps % 80 == 0) {
    const bool wide = (g_pumps / 80) % 2 == 1;
    SDL_SetWindowSize(g_window, wide ? 854 : 640, wide ? 480 : 360);
  }
  if (g_pumps % 130 == 0) {
    g_config.res_option = g_config.res_option == 1 ? 2 : 1;
    n64os::renderer::update_graphics_config(g_config);
  }
}

int channelShift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The window's pixels as the X server holds them, RGBA; empty when unreadable.
std::vector<std::uint8_t> grab(SDL_Window* window, int& width, int& height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  Display* display = info.info.x11.display;
  const ::Window id = info.info.x11.window;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, id, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0) return {};
  width = attributes.width;
  height = attributes.height;
  XImage* image = XGetImage(display, id, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  const int rs = channelShift(image->red_mask), gs = channelShift(image->green_mask), bs = channelShift(image->blue_mask);
  std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      std::uint8_t* q = &out[(std::size_t(y) * width + x) * 4];
      q[0] = std::uint8_t((p & image->red_mask) >> rs);
      q[1] = std::uint8_t((p & image->green_mask) >> gs);
      q[2] = std::uint8_t((p & image->blue_mask) >> bs);
      q[3] = 255;
    }
  XDestroyImage(image);
  return out;
}

// Renderer threads whose names the render stages and workers give.
int renderer_threads_left() {
  int left = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("Render ", 0) == 0) {
      std::fprintf(stderr, "[smoke] thread left: %s\n", name.c_str());
      ++left;
    }
  }
  return left;
}

// The port's own hook, and a count of the frames the game has built.
void count_frame(std::uint8_t* rdram) {
  zvk::dl_patch::on_frame(rdram);
  ++g_frames_built;
}

}  // namespace

int main(int argc, char** argv) {
  bool expand = false;
  if (argc >= 6 && std::string(argv[argc - 1]) == "--expand") {
    expand = true;
    --argc;
  }
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: zvk-render-smoke DATA-FOLDER WIDTH HEIGHT OUT.png [GOLDEN.png] [--expand]\n");
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  const char* out_png = argv[4];
  g_stress = argc == 6 && std::string(argv[5]) == "--resize-stress";
  // The stress run plays the game's usual count of frames and must end.
  if (!g_stress) synthetic::set_frame_limit(kFrameLimit);
  const char* golden_png = argc == 6 && !g_stress ? argv[5] : nullptr;
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "[smoke] the window size must be positive\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
  std::filesystem::create_directories(data);
  runtime::set_data_folder(data);
  runtime::register_section_tables(translated_game::section_table(), translated_game::total_section_count(),
                                   translated_game::section_values());
  runtime::register_game(synthetic::registration());
  // The port's display-list patches, as the program installs them: in a
  // wide picture they add a black fill of the native area to each frame.
  synthetic::set_frame_hook(count_frame);
  if (!synthetic::register_microcode()) {
    std::fprintf(stderr, "[smoke] the stand-in microcode was refused\n");
    return 1;
  }
  const std::vector<std::uint8_t> image = synthetic::rom();
  const std::filesystem::path rom_file = data / "synthetic.z64";
  {
    std::ofstream rom(rom_file, std::ios::binary);
    rom.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  if (runtime::import_rom_file(rom_file, "synthetic.n64.test") != runtime::kRomOk) {
    std::fprintf(stderr, "[smoke] the synthetic ROM was refused\n");
    return 1;
  }

  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "[smoke] no video: %s\n", SDL_GetError());
    return 2;
  }
  SDL_Window* window = SDL_CreateWindow("zvk-render-smoke", 0, 0, width, height, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
  if (window == nullptr) {
    std::fprintf(stderr, "[smoke] no window: %s\n", SDL_GetError());
    SDL_Quit();
    return 2;
  }
  SDL_PumpEvents();

  // The bridge tells the graphics settings page which antialiasing the
  // device offers: the page must exist.
  ui::config::create_graphics_tab("Graphics");
  ui::register_primary_font("Exo2.ttf", "Exo 2");
  rhi::setVulkanValidation(true);
  rhi::resetVulkanValidationErrorCount();
  // "Original 2x": twice the game's resolution, the game's aspect ratio.
  g_window = window;
  g_config.res_option = 1;
  g_config.ar_option = expand ? 1 : 0;
  g_config.hpfb_option = 2;
  if (g_stress) {
    g_config.rr_option = 2;  // manual
    g_config.rr_manual_value = 120;
  }
  n64os::renderer::update_graphics_config(g_config);

  std::vector<const char*> args{"zvk-render-smoke", "--game", "synthetic"};
  runtime::StartupInfo info;
  info.argc = static_cast<int>(args.size());
  info.argv = args.data();
  info.window = {window, static_cast<std::uint32_t>(platform::thread::current_id())};
  info.microcode_lookup.get_rsp_microcode = microcode_for;
  info.renderer_callbacks.create_render_context = make_context;
  info.gfx_callbacks.event_pump = pump;
  info.input_callbacks.device_info = device_info;
  info.input_callbacks.read_pad = read_pad;
  runtime::runtime_start(info);

  std::fprintf(stderr, "[smoke] the game played %u frames\n", unsigned(synthetic::observed().frames));
  if (g_stress)
    check(synthetic::observed().frames == synthetic::kFrames, "the game waited for every VI message");
  else
    check(g_steady && synthetic::observed().frames > 0 && synthetic::observed().frames < kFrameLimit,
          "the game played until its picture was steady");
  check(rhi::vulkanValidationErrorCount() == 0, "no validation error was reported");
  check(renderer_threads_left() == 0, "no renderer thread is left");

  const int w = g_last_width, h = g_last_height;
  const std::vector<std::uint8_t>& picture = g_last_picture;
  if (!g_stress) check(!picture.empty(), "the window was read back");
  if (!picture.empty()) {
    if (!g_stress) check(w == width && h == height, "the window keeps its size");
    stbi_write_png(out_png, w, h, 4, picture.data(), w * 4);
    if (golden_png != nullptr) {
      int gw = 0, gh = 0, channels = 0;
      stbi_uc* golden = stbi_load(golden_png, &gw, &gh, &channels, 4);
      long differing = -1;
      if (golden != nullptr && gw == w && gh == h) {
        differing = 0;
        for (std::size_t i = 0; i < picture.size(); i += 4)
          for (int c = 0; c < 3; ++c)
            if (std::abs(int(picture[i + c]) - int(golden[i + c])) > kChannelTolerance) {
              ++differing;
              break;
            }
      }
      stbi_image_free(golden);
      std::fprintf(stderr, "[smoke] pixels differing from %s: %ld (-1: no golden of this size)\n", golden_png,
                   differing);
      check(differing == 0, "the window matches the golden picture");
    }
  }
  synthetic::set_frame_hook(nullptr);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return failures == 0 ? 0 : 1;
}
