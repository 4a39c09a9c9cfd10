// A tiny game in the translated-code scheme. Everything it does goes through
// the OS natives, as the real game's code does: threads, queues, VI events, a
// periodic timer, PI DMA, save memory, an RSP graphics and audio task and the
// controllers. Then it asks the runtime to end the program.
#include "game/synthetic_game.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "n64os/gfx_task.h"
#include "n64os/natives.h"
#include "n64os/threads.h"
#include "runtime/controllers.h"
#include "runtime/game_start.h"
#include "runtime/pi.h"
#include "runtime/sections.h"
#include "runtime/translated.h"
#include "synthetic_functions.h"

namespace synthetic {
namespace {

using runtime::CpuContext;

Observed g_observed;
std::atomic<std::uint32_t> g_frame_limit{0};
std::atomic<bool> g_end_play{false};

constexpr std::uint32_t kIdleThread = 0x80100000u, kMainThread = 0x80100100u;
// Found through the section table, loaded at the entry address.
constexpr std::uint32_t kIdleEntry = 0x80000400u + kIdleOffset, kMainEntry = 0x80000400u + kMainOffset;
constexpr std::uint32_t kViQueue = 0x80110000u, kPiQueue = 0x80110100u, kSiQueue = 0x80110200u,
                        kTimerQueue = 0x80110300u, kDpQueue = 0x80110400u;
constexpr std::uint32_t kTimer = 0x80120000u;
constexpr std::uint32_t kMessage = 0x80120100u;
constexpr std::uint32_t kStatus = 0x80210040u;
constexpr std::uint32_t kGfxTask = 0x80230000u, kAudioTask = 0x80230040u;
constexpr std::uint32_t kSceneData = 0x80260000u;  // viewport, matrices, vertices
constexpr std::uint32_t kViewport = kSceneData, kProjection = kSceneData + 0x40, kModel = kSceneData + 0x80,
                        kVertices = kSceneData + 0x100;
constexpr std::uint32_t kSiEvent = 5, kDpEvent = 9;
constexpr std::uint32_t kViMode = 0x80240000u;
// The words the port's hooks read as the real game keeps them: the game
// mode (a match), the screen width, and the display-list write pointer with
// two buffers.
constexpr std::uint32_t kGameModeWord = 0x801407B8u, kScreenWidthWord = 0x8014B510u;
constexpr std::uint32_t kMatchMode = 25;
constexpr std::uint32_t kWritePointer = 0x8010A574u;

FrameHook* g_frame_hook = nullptr;

// An NTSC 320-wide 16-bit mode record: type, control, width, burst, v/h sync,
// leap, h start, x scale, then two fields of origin, y scale, v start, v
// burst and v interrupt.
void write_vi_mode(std::uint8_t* rdram) {
  const std::uint32_t head[10] = {0x02000000u, 0x311E, 320, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200, 0};
  const std::uint32_t field[5] = {0x280, 0x400, 0x002501FF, 0x000E0204, 2};
  for (std::uint32_t i = 0; i < 10; ++i) runtime::store_u32(rdram, kViMode + 4 * i, head[i]);
  for (std::uint32_t i = 0; i < 10; ++i) runtime::store_u32(rdram, kViMode + 40 + 4 * i, field[i % 5]);
}

// Calls a native with arguments placed as the calling scheme does.
std::int32_t call(runtime::GuestFunction* native, std::uint8_t* rdram, CpuContext* ctx,
                  std::initializer_list<std::uint32_t> args) {
  unsigned n = 0;
  for (std::uint32_t a : args) {
    if (n < 4)
      (&ctx->r4)[n] = static_cast<std::int32_t>(a);
    else
      runtime::store_u32(rdram, static_cast<std::uint32_t>(ctx->r29) + 0x10u + 4u * (n - 4), a);
    ++n;
  }
  native(rdram, ctx);
  return static_cast<std::int32_t>(ctx->r2);
}

void make_queue(std::uint8_t* rdram, CpuContext* ctx, std::uint32_t q, std::uint32_t capacity) {
  call(create_message_queue_native, rdram, ctx, {q, q + 0x40, capacity});
}

void receive(std::uint8_t* rdram, CpuContext* ctx, std::uint32_t q) {
  call(receive_message_native, rdram, ctx, {q, kMessage, 1});
}

void put_command(std::uint8_t* rdram, std::uint32_t& at, std::uint32_t w0, std::uint32_t w1) {
  runtime::store_u32(rdram, at, w0);
  runtime::store_u32(rdram, at + 4, w1);
  at += 8;
}

void store_halves(std::uint8_t* rdram, std::uint32_t address, std::uint16_t high, std::uint16_t low) {
  runtime::store_u32(rdram, address, std::uint32_t(high) << 16 | low);
}

// An N64 s15.16 matrix, row by row: the integer halves of all sixteen
// entries, then their fractions.
void store_matrix(std::uint8_t* rdram, std::uint32_t address, const double (&m)[16]) {
  for (int i = 0; i < 16; i += 2) {
    const auto a = static_cast<std::uint32_t>(static_cast<std::int32_t>(m[i] * 65536.0));
    const auto b = static_cast<std::uint32_t>(static_cast<std::int32_t>(m[i + 1] * 65536.0));
    runtime::store_u32(rdram, address + 2 * i, (a & 0xFFFF0000u) | (b >> 16));
    runtime::store_u32(rdram, address + 32 + 2 * i, (a << 16) | (b & 0xFFFFu));
  }
}

constexpr std::uint32_t physical(std::uint32_t address) { return address & 0x1FFFFFFFu; }
constexpr std::uint32_t fillWord(std::uint16_t color) { return std::uint32_t(color) << 16 | color; }
// G_FILLRECT corners in 10.2; fill mode takes the lower right inclusive.
constexpr std::uint32_t rectWord(std::uint32_t x, std::uint32_t y) { return (x * 4) << 12 | (y * 4); }

// A fill rectangle over [left, right) x [top, bottom) in the fill colour.
void fill_rect(std::uint8_t* rdram, std::uint32_t& at, std::uint32_t left, std::uint32_t top, std::uint32_t right,
               std::uint32_t bottom) {
  put_command(rdram, at, 0xF6000000u | rectWord(right - 1, bottom - 1), rectWord(left, top));
}

// gDPLoadTextureBlock of the 16-bit texture, then a rectangle of it in its
// own colours: what a game's sprite or HUD picture does.
void draw_textured_rect(std::uint8_t* rdram, std::uint32_t& at) {
  constexpr std::uint32_t kSiz16 = 2, kLoadTile = 7, kClamp = 2;
  constexpr std::uint32_t kWordsPerRow = kTextureSide * 2 / 8;
  constexpr std::uint32_t kDxt = (2048 + kWordsPerRow - 1) / kWordsPerRow;  // CALC_DXT: one row per kWordsPerRow words
  put_command(rdram, at, 0xFCFFFFFFu, 0xFFFCF279u);                        // TEXEL0 colour and alpha
  put_command(rdram, at, 0xFD000000u | kSiz16 << 19, physical(kTexture));  // G_SETTIMG RGBA16, 1 wide
  put_command(rdram, at, 0xF5000000u | kSiz16 << 19, kLoadTile << 24);     // G_SETTILE the load tile
  put_command(rdram, at, 0xE6000000u, 0);                                  // G_RDPLOADSYNC
  put_command(rdram, at, 0xF3000000u, kLoadTile << 24 | (kTextureSide * kTextureSide - 1) << 12 | kDxt);
  put_command(rdram, at, 0xE7000000u, 0);                                  // G_RDPPIPESYNC
  // The render tile: kWordsPerRow words a row from TMEM's start, clamped.
  put_command(rdram, at, 0xF5000000u | kSiz16 << 19 | kWordsPerRow << 9, kClamp << 18 | kClamp << 8);
  put_command(rdram, at, 0xF2000000u, (kTextureSide - 1) * 4 << 12 | (kTextureSide - 1) * 4);  // G_SETTILESIZE
  // G_TEXRECT (lower right, then tile 0 and upper left, in 10.2), then s
  // and t from 0 (S10.5) and the steps per pixel (S5.10).
  put_command(rdram, at, 0xE4000000u | rectWord(kTexRect[2], kTexRect[3]), rectWord(kTexRect[0], kTexRect[1]));
  put_command(rdram, at, 0xE1000000u, 0);
  constexpr std::uint32_t kStep = 1024 / kTextureScale;
  put_command(rdram, at, 0xF1000000u, kStep << 16 | kStep);
}

// gSPLoadUcode: the data segment's address goes first, in G_RDPHALF_1.
void load_microcode(std::uint8_t* rdram, std::uint32_t& at, std::uint32_t text, std::uint32_t data,
                    std::uint32_t dataBytes) {
  put_command(rdram, at, 0xE1000000u, physical(data));
  put_command(rdram, at, 0xDD000000u | (dataBytes - 1), physical(text));
}

// The background between two microcode loads: S2DEX2's G_BG_1CYC, drawn
// with the texture combiner and cycle mode the textured rectangle set.
void draw_background(std::uint8_t* rdram, std::uint32_t& at) {
  load_microcode(rdram, at, kS2dexText, kS2dexData, 4u * std::uint32_t(s2dex_microcode_data().size()));
  put_command(rdram, at, 0x09000000u, physical(kBackgroundRecord));
  load_microcode(rdram, at, kMicrocodeText, kMicrocodeData, 4u * std::uint32_t(microcode_data().size()));
}

void store_words(std::uint8_t* rdram, std::uint32_t address, const std::vector<std::uint32_t>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) runtime::store_u32(rdram, address + 4 * i, words[i]);
}

// The scaled-background record: image and frame in 10.2 (the image's left
// and top in 10.5), the image RGBA 16-bit, both steps 1 / kBackgroundScale
// texels a pixel in 5.10, no flip, origin 0.
void store_background_record(std::uint8_t* rdram) {
  const auto [left, top, right, bottom] = kBackgroundFrame;
  store_halves(rdram, kBackgroundRecord, 0, kBackgroundWidth * 4);
  store_halves(rdram, kBackgroundRecord + 4, std::uint16_t(left * 4), std::uint16_t((right - left) * 4));
  store_halves(rdram, kBackgroundRecord + 8, 0, kBackgroundHeight * 4);
  store_halves(rdram, kBackgroundRecord + 12, std::uint16_t(top * 4), std::uint16_t((bottom - top) * 4));
  runtime::store_u32(rdram, kBackgroundRecord + 16, physical(kBackground));
  store_halves(rdram, kBackgroundRecord + 20, 0, 2);  // load mode 0; format RGBA (0), 16-bit texels (2)
  store_halves(rdram, kBackgroundRecord + 24, 0, 0);  // palette, flip
  store_halves(rdram, kBackgroundRecord + 28, 1024 / kBackgroundScale, 1024 / kBackgroundScale);
  runtime::store_u32(rdram, kBackgroundRecord + 32, 0);
}

}  // namespace

void load_scene(std::uint8_t* rdram) {
  store_words(rdram, kMicrocodeText, microcode_text());
  store_words(rdram, kMicrocodeData, microcode_data());
  store_words(rdram, kS2dexText, s2dex_microcode_text());
  store_words(rdram, kS2dexData, s2dex_microcode_data());
  // Scale and translation of a 320x240 screen, in quarter pixels.
  for (std::uint32_t half = 0; half < 16; half += 8) {
    store_halves(rdram, kViewport + half, 640, 480);
    store_halves(rdram, kViewport + half + 4, 511, 0);
  }
  // x from -160 to 160 and y from -120 to 120 fill the screen.
  store_matrix(rdram, kProjection, {1.0 / 160, 0, 0, 0, 0, 1.0 / 120, 0, 0, 0, 0, 1.0 / 1024, 0, 0, 0, 0, 1});
  store_matrix(rdram, kModel, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 16, 8, 0, 1});
  struct Vertex {
    std::int16_t x, y;
    std::uint32_t rgba;
  };
  const Vertex vertices[6] = {{-136, -88, 0xFF0000FFu}, {-36, -88, 0x00FF00FFu}, {-86, 32, 0x0000FFFFu},
                              {4, -68, 0xFFFF00FFu},    {114, -68, 0x00FFFFFFu}, {59, 62, 0xFF00FFFFu}};
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint32_t v = kVertices + 16 * i;
    store_halves(rdram, v, std::uint16_t(vertices[i].x), std::uint16_t(vertices[i].y));
    store_halves(rdram, v + 4, 0, 0);  // z, flag
    store_halves(rdram, v + 8, 0, 0);  // s, t
    runtime::store_u32(rdram, v + 12, vertices[i].rgba);
  }
  for (std::uint32_t y = 0; y < kTextureSide; ++y)
    for (std::uint32_t x = 0; x < kTextureSide; x += 2)
      store_halves(rdram, kTexture + 2 * (y * kTextureSide + x), texture_texel(x, y), texture_texel(x + 1, y));
  for (std::uint32_t y = 0; y < kBackgroundHeight; ++y)
    for (std::uint32_t x = 0; x < kBackgroundWidth; x += 2)
      store_halves(rdram, kBackground + 2 * (y * kBackgroundWidth + x), background_texel(x, y),
                   background_texel(x + 1, y));
  store_background_record(rdram);
}

std::uint16_t background_texel(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t row = y / 4, shifted = (row & 1u) != 0 ? x + 4 : x;
  if (y % 4 == 0 || shifted % 8 == 0) return kBrickMortar;
  return row < 2 ? kBrickDark : kBrickLight;
}

std::uint16_t texture_texel(std::uint32_t x, std::uint32_t y) {
  return ((x / 4 + y / 4) & 1u) != 0 ? kTextureDark : kTextureLight;
}

std::uint16_t hud_pixel(std::uint32_t x, std::uint32_t y) {
  const auto [left, top, right, bottom] = kGaugeRect;
  if (x < left || x >= right || y < top || y >= bottom) return kHudBackground;
  if (x == left || y == top || x + 1 == right || y + 1 == bottom) return kGaugeFrame;
  if (x > left + kGaugeFilled) return kGaugeEmpty;
  return y == top + 1 ? kGaugeShine : kGaugeFull;
}

void draw_hud(std::uint8_t* rdram) {
  for (std::uint32_t y = kHudRect[1]; y < kHudRect[3]; ++y)
    for (std::uint32_t x = kHudRect[0]; x < kHudRect[2]; x += 2)
      store_halves(rdram, kFramebuffer + 2 * (y * 320 + x), hud_pixel(x, y), hud_pixel(x + 1, y));
}

std::uint32_t build_frame_list(std::uint8_t* rdram, std::uint32_t frame) {
  const std::uint32_t start = kListBuffers[frame & 1];
  std::uint32_t at = start;
  put_command(rdram, at, 0xFF10013Fu, physical(kFramebuffer));  // G_SETCIMG RGBA16, 320 wide
  put_command(rdram, at, 0xFE000000u, physical(kDepthBuffer));  // G_SETZIMG
  put_command(rdram, at, 0xED000000u, (320u * 4) << 12 | 240u * 4);
  // The real game's drawing code calls the hook once its images are set and
  // before it draws: in a wide picture the hook fills the native area black,
  // which the game's own clear and drawing then cover.
  runtime::store_u32(rdram, kWritePointer, at);
  if (g_frame_hook != nullptr) g_frame_hook(rdram);
  at = runtime::load_u32(rdram, kWritePointer);
  put_command(rdram, at, 0xEF300000u, 0);  // fill cycle
  put_command(rdram, at, 0xF7000000u, fillWord(kClearColor));
  fill_rect(rdram, at, 0, kHudRect[3], 320, 240);  // the clear, below the HUD strip
  put_command(rdram, at, 0xF7000000u, fillWord(kRectColor));
  fill_rect(rdram, at, kRect[0], kRect[1], kRect[2], kRect[3]);
  put_command(rdram, at, 0xE7000000u, 0);                  // G_RDPPIPESYNC
  put_command(rdram, at, 0xEF000000u, 0x0F0C4000u);        // one cycle, point sampled, opaque surface
  draw_textured_rect(rdram, at);
  draw_background(rdram, at);
  put_command(rdram, at, 0xFCFFFFFFu, 0xFFFE793Cu);        // shade colour in both cycles
  put_command(rdram, at, 0xD9000000u, 0x00200004u);        // smooth shading, no culling
  put_command(rdram, at, 0xDC080008u, physical(kViewport));
  put_command(rdram, at, 0xDA380007u, physical(kProjection));  // load projection
  put_command(rdram, at, 0xDA380003u, physical(kModel));       // load model view
  put_command(rdram, at, 0x01000000u | 6u << 12 | 6u << 1, physical(kVertices));
  put_command(rdram, at, 0x06000204u, 0x0006080Au);  // G_TRI2 (0, 1, 2), (3, 4, 5): indices times 2
  put_command(rdram, at, 0xE9000000u, 0);
  put_command(rdram, at, 0xDF000000u, 0);
  runtime::store_u32(rdram, kWritePointer, at);
  return at;
}

namespace {

// One frame's list, then the graphics task that hands it over with its
// microcode.
void draw_frame(std::uint8_t* rdram, CpuContext* ctx, std::uint32_t frame) {
  const std::uint32_t start = kListBuffers[frame & 1];
  const std::uint32_t at = build_frame_list(rdram, frame);
  for (std::uint32_t i = 0; i < 64; i += 4) runtime::store_u32(rdram, kGfxTask + i, 0);
  runtime::store_u32(rdram, kGfxTask + offsetof(n64os::OSTask, type), n64os::kGraphicsTask);
  runtime::store_u32(rdram, kGfxTask + offsetof(n64os::OSTask, ucode), kMicrocodeText);
  runtime::store_u32(rdram, kGfxTask + offsetof(n64os::OSTask, ucode_size), 4u * microcode_text().size());
  runtime::store_u32(rdram, kGfxTask + offsetof(n64os::OSTask, ucode_data), kMicrocodeData);
  runtime::store_u32(rdram, kGfxTask + offsetof(n64os::OSTask, ucode_data_size), 4u * microcode_data().size());
  runtime::store_u32(rdram, kGfxTask + offsetof(n64os::OSTask, data_ptr), start);
  runtime::store_u32(rdram, kGfxTask + offsetof(n64os::OSTask, data_size), at - start);
  call(start_sp_task_native, rdram, ctx, {kGfxTask});
}

void submit_audio_task(std::uint8_t* rdram, CpuContext* ctx) {
  for (std::uint32_t i = 0; i < 64; i += 4) runtime::store_u32(rdram, kAudioTask + i, 0);
  runtime::store_u32(rdram, kAudioTask + offsetof(n64os::OSTask, type), 2);
  call(start_sp_task_native, rdram, ctx, {kAudioTask});
}

void thread_setup(std::uint8_t*, CpuContext* ctx) { runtime::set_float_mode(ctx, true); }

}  // namespace

// A whole-program test that must act while the game plays (a close request
// once the window shows) lengthens the run; the window may show late on a
// loaded machine, well into the default 2 s; a soak plays for hours.
std::uint32_t frames_to_play() {
  if (const std::uint32_t limit = g_frame_limit.load(); limit != 0) return limit;
  const char* text = std::getenv("ZVK_SYNTHETIC_FRAMES");
  if (text == nullptr || text[0] == '\0') return kFrames;
  char* end = nullptr;
  unsigned long n = std::strtoul(text, &end, 10);
  return (*end == '\0' && n > 0 && n <= 1000000) ? static_cast<std::uint32_t>(n) : kFrames;
}

void main_thread(std::uint8_t* rdram, CpuContext* ctx) {
  make_queue(rdram, ctx, kViQueue, 8);
  make_queue(rdram, ctx, kPiQueue, 1);
  make_queue(rdram, ctx, kSiQueue, 1);
  make_queue(rdram, ctx, kTimerQueue, 8);
  make_queue(rdram, ctx, kDpQueue, 1);
  write_vi_mode(rdram);
  load_scene(rdram);
  // Once, before the first frame: the game's own drawing leaves it alone,
  // and its one framebuffer is also the one shown, so a write while a frame
  // is shown would race the screen update.
  draw_hud(rdram);
  call(vi_set_mode_native, rdram, ctx, {kViMode});
  call(vi_set_event_native, rdram, ctx, {kViQueue, 0x111, 1});
  call(set_event_message_native, rdram, ctx, {kSiEvent, kSiQueue, 0x333});
  call(set_event_message_native, rdram, ctx, {kDpEvent, kDpQueue, 0x444});

  // ROM data into RAM, then the same bytes into save memory.
  call(pi_start_dma_native, rdram, ctx, {0, 0, 0, kRomData, kDmaBuffer, kSaveBytes, kPiQueue});
  receive(rdram, ctx, kPiQueue);
  runtime::do_dma(rdram, kPiQueue, kDmaBuffer, 0x08000000u, kSaveBytes, 1);
  receive(rdram, ctx, kPiQueue);

  // A 60 Hz timer: countdown and interval of 781250 counts (46.875 MHz / 60).
  call(set_timer_native, rdram, ctx, {kTimer, 0, 0, 781250, 0, 781250, kTimerQueue, 0x222});

  call(controller_init_native, rdram, ctx, {kSiQueue, kPattern, kStatus});
  const std::uint32_t frames = frames_to_play();
  runtime::store_u32(rdram, kGameModeWord, kMatchMode);
  runtime::store_u32(rdram, kScreenWidthWord, 320);
  std::uint32_t frame = 0;
  for (; frame < frames && !g_end_play.load(std::memory_order_acquire); ++frame) {
    receive(rdram, ctx, kViQueue);
    // As the game's scheduler does, a frame's list waits until the display
    // processor finished the one before: a renderer slower than the
    // retraces paces the game instead of gathering its tasks.
    if (frame > 0) receive(rdram, ctx, kDpQueue);
    draw_frame(rdram, ctx, frame);
    if (frame == 0) submit_audio_task(rdram, ctx);
    call(controller_start_read_native, rdram, ctx, {kSiQueue});
    receive(rdram, ctx, kSiQueue);
    call(controller_get_read_native, rdram, ctx, {kPads});
    call(vi_swap_buffer_native, rdram, ctx, {kFramebuffer});
  }
  std::uint32_t timers = 0;
  while (call(receive_message_native, rdram, ctx, {kTimerQueue, 0, 0}) == 0) ++timers;
  runtime::store_u32(rdram, kTimerCount, timers);
  g_observed.pattern = runtime::load_u8(rdram, kPattern);
  runtime::copy_from_rdram(g_observed.pads, rdram, kPads, sizeof g_observed.pads);
  g_observed.timer_messages = timers;
  g_observed.frames = frame;
  // A player who started it sees the window close by itself: the log says
  // that this is the end of the scene, not a crash.
  if (frame == frames) std::fprintf(stderr, "[ZVK] the synthetic game has played its %u frames: closing\n", frame);
  runtime::request_exit();
  n64os::yield_forever(rdram);
}

void idle_thread(std::uint8_t* rdram, CpuContext* ctx) {
  call(create_thread_native, rdram, ctx, {kMainThread, 3, kMainEntry, 0, 0x80410000u, 10});
  call(start_thread_native, rdram, ctx, {kMainThread});
  n64os::yield_forever(rdram);
}

void entry(std::uint8_t* rdram, CpuContext* ctx) {
  ctx->r29 = static_cast<std::int32_t>(0x80400000u);
  call(create_thread_native, rdram, ctx, {kIdleThread, 1, kIdleEntry, 0, 0x80408000u, 1});
  call(start_thread_native, rdram, ctx, {kIdleThread});
  n64os::yield_forever(rdram);
}

void game_init(std::uint8_t*, CpuContext*) {
  // As the port does for the real game: the first section also resolves at
  // the addresses it was translated at, where the OS routines lie.
  runtime::load_sections_at(kSectionRom, kSectionVram, kSectionSize);
  runtime::load_sections_at(kPakSectionRom, kPakSectionVram, kPakSectionSize);
}

const Observed& observed() { return g_observed; }

void set_frame_limit(std::uint32_t frames) { g_frame_limit.store(frames); }
void end_play() { g_end_play.store(true, std::memory_order_release); }

namespace {
// Stand-in microcode segments: words that only have to differ from every
// catalogued build (and from each other's).
std::vector<std::uint32_t> numbered_words(std::uint32_t count, std::uint32_t base) {
  std::vector<std::uint32_t> words(count);
  for (std::uint32_t i = 0; i < count; ++i) words[i] = base | i;
  return words;
}
}  // namespace

std::vector<std::uint32_t> microcode_text() { return numbered_words(16, 0x5A564B00u); }
std::vector<std::uint32_t> microcode_data() { return numbered_words(8, 0x44415400u); }
std::vector<std::uint32_t> s2dex_microcode_text() { return numbered_words(16, 0x5A533200u); }
std::vector<std::uint32_t> s2dex_microcode_data() { return numbered_words(8, 0x42474400u); }
void set_frame_hook(FrameHook* hook) { g_frame_hook = hook; }

std::vector<std::uint8_t> rom_data() {
  return {'S', 'K', 'A', 'R', 'N', 'E', 'L', '!', 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
}

std::vector<std::uint8_t> rom() {
  // Long enough for every section the game start and the memory views read
  // (the pak section lies last); their code bytes stay zero, as only the
  // translated functions run.
  std::vector<std::uint8_t> image(std::max(kSectionRom + kSectionSize, kPakSectionRom + kPakSectionSize), 0);
  const std::uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(image.data(), magic, 4);
  const char name[] = "SYNTHETIC GAME";
  std::memset(image.data() + 0x20, ' ', 20);
  std::memcpy(image.data() + 0x20, name, sizeof(name) - 1);
  std::vector<std::uint8_t> data = rom_data();
  std::memcpy(image.data() + kRomData, data.data(), data.size());
  return image;
}

runtime::RegisteredGame registration() {
  std::vector<std::uint8_t> image = rom();
  runtime::RegisteredGame g;
  g.rom_hash = runtime::rom_hash(image);
  g.internal_name = "SYNTHETIC GAME";
  g.display_name = "Synthetic Game";
  g.game_id = "synthetic.n64.test";
  g.mod_game_id = "synthetic";
  g.save_type = 5;
  g.entry_address = static_cast<std::int32_t>(0x80000400u);
  g.entry_function = entry;
  g.thread_init = thread_setup;
  g.game_init = game_init;
  return g;
}

}  // namespace synthetic
