#pragma once
// The port's own crosshair: drawn by the UI over the game picture where the
// game would draw its crosshair sprite, which is skipped instead.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zvk::crosshair {
struct Picture {
  std::vector<std::uint8_t> rgba;  // RGBA8, rows top to bottom
  std::uint32_t width = 0, height = 0;
};

// The settings' gallery of the styles; built once.
const std::string& preview_html();
// Queues the nine preview images the gallery shows.
void register_images();
// An n x n RGBA8 image of a built-in style (1-7) in a colour.
void rasterize(std::vector<std::uint8_t>& out, std::uint32_t style, std::uint32_t color, std::uint32_t n);
// The sprite routine's hook: true when the sprite must not be drawn.
bool record_position(std::uint8_t* rdram, std::uint32_t sprite, std::uint32_t x, std::uint32_t y, std::uint32_t sp);
// Once per game frame.
void update(bool in_match);
// The settings' picture button: the file dialog and the saved copy.
void choose_image();
bool decode_picture(std::span<const std::uint8_t> bytes, Picture& out);
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);
std::filesystem::path custom_image_path();
void set_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// Tests: back to the state of a fresh run.
void reset_for_tests();
}  // namespace zvk::crosshair
