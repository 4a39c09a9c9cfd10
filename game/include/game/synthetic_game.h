#pragma once
// The hand-written stand-in game: a ROM image and a registration, and the
// game addresses where it leaves what it saw, for the smoke run to check.
#include <cstdint>
#include <span>
#include <vector>

#include "n64os/natives.h"
#include "runtime/game_registry.h"

namespace synthetic {
constexpr std::uint32_t kFrames = 120;          // VI messages the main thread waits for
constexpr std::uint32_t kRomData = 0x2000;      // ROM offset of the bytes read by PI DMA
constexpr std::uint32_t kDmaBuffer = 0x80200000u;
constexpr std::uint32_t kSaveBytes = 16;        // written to save memory from kDmaBuffer
constexpr std::uint32_t kPads = 0x80210000u;    // the pad array as the game last read it
constexpr std::uint32_t kPattern = 0x80210020u;
constexpr std::uint32_t kTimerCount = 0x80210024u;
// Each frame's list goes into one of these two, in turn.
constexpr std::uint32_t kListBuffers[2] = {0x806D2000u, 0x806E9000u};

// What each frame draws: a 320x240 16-bit colour image and its depth image,
// cleared to kClearColor below the HUD strip (below) with a kRectColor
// rectangle over it, then a textured rectangle and a background under the
// 2D microcode, then two shaded triangles through a projection and a model
// matrix.
constexpr std::uint32_t kFramebuffer = 0x80300000u;
constexpr std::uint32_t kDepthBuffer = 0x80325800u;
constexpr std::uint16_t kClearColor = 0x2229;  // RGBA5551
constexpr std::uint16_t kRectColor = 0xFE05;
constexpr std::uint32_t kRect[4] = {40, 40, 120, 100};  // left, top, right, bottom (exclusive)

// The textured rectangle, something for a texture pack to replace: a
// kTextureSide-square RGBA5551 texture in game memory, loaded into TMEM as
// the real game loads its textures (texture image, load tile, load block,
// render tile and its size) and drawn point-sampled, kTextureScale screen
// pixels a texel, over kTexRect. Its texels: a checkerboard of 4-texel
// squares, kTextureDark where x / 4 + y / 4 is odd, else kTextureLight.
constexpr std::uint32_t kTexture = 0x80261000u;
constexpr std::uint32_t kTextureSide = 16;
constexpr std::uint32_t kTextureScale = 4;
constexpr std::uint16_t kTextureLight = 0xFC01;  // orange
constexpr std::uint16_t kTextureDark = 0x0529;   // teal
constexpr std::uint32_t kTexRect[4] = {248, 8, 248 + kTextureSide * kTextureScale,
                                       8 + kTextureSide * kTextureScale};  // left, top, right, bottom (exclusive)
// Texel (x, y), row by row, as the game stores it (big-endian in memory).
std::uint16_t texture_texel(std::uint32_t x, std::uint32_t y);

// A brick-wall background drawn with G_BG_1CYC under the stand-in 2D
// microcode (below), which the list loads after the textured rectangle and
// leaves again for its own: a kBackgroundWidth x kBackgroundHeight RGBA5551
// image at kBackground, magnified kBackgroundScale times into
// kBackgroundFrame, its scaled-background record at kBackgroundRecord.
// Texels: 8 x 4 bricks, every other row of them shifted by 4, with
// kBrickMortar on each brick's top row and left column, kBrickDark in the
// upper two rows of bricks and kBrickLight in the lower two.
constexpr std::uint32_t kBackground = 0x80262000u, kBackgroundRecord = 0x80262800u;
constexpr std::uint32_t kBackgroundWidth = 32, kBackgroundHeight = 16, kBackgroundScale = 2;
constexpr std::uint32_t kBackgroundFrame[4] = {184, 192, 184 + kBackgroundWidth * kBackgroundScale,
                                               192 + kBackgroundHeight * kBackgroundScale};  // as kRect
constexpr std::uint16_t kBrickMortar = 0xBDEF;  // light grey
constexpr std::uint16_t kBrickDark = 0x9905;    // dark red
constexpr std::uint16_t kBrickLight = 0xCA09;   // brick red
std::uint16_t background_texel(std::uint32_t x, std::uint32_t y);

// A HUD strip the CPU writes into the framebuffer before the first frame's
// list is handed over, as games draw a status bar or a loading bar without
// the RDP: kHudRect, the screen's top rows, in kHudBackground with a
// gauge over kGaugeRect, a kGaugeFrame border round a bar whose first
// kGaugeFilled columns are kGaugeFull (their top row kGaugeShine) and the rest
// kGaugeEmpty. The game's clear starts below the strip, so the strip shows
// only as the renderer takes it from RDRAM.
constexpr std::uint32_t kHudRect[4] = {0, 0, 320, 8};      // left, top, right, bottom (exclusive)
constexpr std::uint32_t kGaugeRect[4] = {8, 1, 72, 7};     // the same
constexpr std::uint32_t kGaugeFilled = 40;
constexpr std::uint16_t kHudBackground = 0x0001;  // black
constexpr std::uint16_t kGaugeFrame = 0xFFFF;     // white
constexpr std::uint16_t kGaugeFull = 0x07C1;      // green
constexpr std::uint16_t kGaugeShine = 0x87E1;     // light green
constexpr std::uint16_t kGaugeEmpty = 0x4211;     // dark grey
// Pixel (x, y) of the strip, in screen pixels.
std::uint16_t hud_pixel(std::uint32_t x, std::uint32_t y);
// Writes the strip into kFramebuffer.
void draw_hud(std::uint8_t* rdram);

// A stand-in graphics microcode of the F3DEX2 family: its text and data
// segments as the game loads them (32-bit words, stored as the game stores
// words), at kMicrocodeText and kMicrocodeData. Its bytes are no real
// build's, so whoever runs the game with a renderer registers them under
// kMicrocodeName.
constexpr std::uint32_t kMicrocodeText = 0x80250000u, kMicrocodeData = 0x80251000u;
constexpr const char* kMicrocodeName = "F3DEX2.fifo 2.08";
std::vector<std::uint32_t> microcode_text();
std::vector<std::uint32_t> microcode_data();
// The same for the S2DEX2 microcode the background is drawn with.
constexpr std::uint32_t kS2dexText = 0x80252000u, kS2dexData = 0x80253000u;
constexpr const char* kS2dexMicrocodeName = "S2DEX2.fifo 2.08";
std::vector<std::uint32_t> s2dex_microcode_text();
std::vector<std::uint32_t> s2dex_microcode_data();
// Writes both microcodes and the scene the lists draw (viewport, both
// matrices, six shaded vertices, the texture, the background and its
// record) into game memory, as the game does once before its first frame.
void load_scene(std::uint8_t* rdram);

// What the game saw, copied out just before it asks for exit (game memory is
// gone once the runtime has returned).
struct Observed {
  std::uint8_t pattern = 0;
  std::uint8_t pads[24] = {};  // as the N64 sees them, big-endian
  std::uint32_t timer_messages = 0;
  std::uint32_t frames = 0;
};
const Observed& observed();

// A run that plays until it has seen what it waits for (a steady picture)
// sets a generous limit before the start and ends the play itself: the game
// leaves its frame loop before the next frame, and `observed().frames`
// counts the frames it played. A limit of 0 keeps the default (or
// ZVK_SYNTHETIC_FRAMES). Both may be called from any thread.
void set_frame_limit(std::uint32_t frames);
void end_play();

// The port's frame hook, which the real game's drawing code calls while it
// builds each frame's list; the program installs it, tests may leave it out.
using FrameHook = void(std::uint8_t* rdram);
void set_frame_hook(FrameHook* hook);
// The port's natives for the game's Controller Pak routines (by their game
// addresses in code section 1), which the real game's translated code names
// directly; the program hands them over before the game starts, and the
// section table holds them from then on. Without them the section is empty.
void set_pak_natives(std::span<const n64os::NativeEntry> natives);

// Writes frame `frame`'s list into its buffer (kListBuffers[frame & 1]) as
// the game builds it, calling the frame hook on the way, and leaves the
// game's write pointer at its end; returns that end.
std::uint32_t build_frame_list(std::uint8_t* rdram, std::uint32_t frame);

// A small big-endian cartridge image.
std::vector<std::uint8_t> rom();
// What the port registers for the real game, filled for this one.
runtime::RegisteredGame registration();
// The bytes at kRomData, which end up in save memory.
std::vector<std::uint8_t> rom_data();
}  // namespace synthetic
