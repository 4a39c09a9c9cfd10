#pragma once
// Add to Steam: finding the client and its accounts, Steam's binary
// key-value shortcut lists, the program's entry in them and its artwork.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::steam {

// ---- detection ----
struct SteamFolders {
  std::filesystem::path root;
  std::vector<std::string> accounts;  // never empty
};
std::optional<SteamFolders> steam_folder();
bool running_under_steam();
bool steam_running();
// Asks the client to exit and waits up to `seconds` for it to go.
bool exit_steam(int seconds);
void open_steam();

// ---- the binary key-value format ----
struct VdfNode {
  std::uint8_t type = 0;
  std::string key;
  std::string text;
  std::array<std::uint8_t, 8> raw{};
  std::vector<VdfNode> children;
};
// Objects nest at most this deep below the file's top level; deeper files
// are rejected like any other damage.
inline constexpr int kMaxVdfDepth = 16;
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
bool read_vdf(const std::vector<std::uint8_t>& bytes, std::size_t& cursor, VdfNode& parent);
void write_vdf(std::vector<std::uint8_t>& out, const VdfNode& node);
VdfNode string_node(std::string key, std::string text);

// ---- the shortcut entry ----
struct Result {
  bool ok = false;
  bool created = false;
  std::int32_t lists_updated = 0;
  std::int32_t art_written = 0;
  std::string message;
};
Result add_shortcut(const SteamFolders& folders);
std::string to_utf8(const std::filesystem::path& path);
std::string shortcut_text(const std::filesystem::path& path);
// CRC-32 of the exe text and the app name, bit 31 set.
std::uint32_t app_id(std::string_view exe_text, std::string_view app_name);
inline constexpr std::string_view kAppName = "Korvane: Grael Skarnel PC";

// ---- artwork ----
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // RGB rows, top first; empty: missing
};
struct ArtFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
// The pictures of the entry; the sources come from the server named by
// KORVANE_STEAM_ART (an https://host; empty or unset: no pictures).
std::vector<ArtFile> make_artwork(std::uint32_t app_id);
// The same from source pictures already in memory (either may be missing).
std::vector<ArtFile> make_artwork_from(std::uint32_t app_id, const Image& source0, const Image& source1);
Image resize_rgb(const Image& source, std::int32_t width, std::int32_t height);
// The background at about 40 %: every byte times 26216, shifted right by 16.
void darken(std::uint8_t* bytes, std::size_t count);
// Where a source of w × h goes in a picture of width × height: the blurred
// background's enlargement (cover), the small picture it is blurred at, and
// the fitted source with its top left corner.
struct ArtLayout {
  std::int32_t cover_width = 0, cover_height = 0;
  std::int32_t small_width = 0, small_height = 0;
  std::int32_t fit_width = 0, fit_height = 0, left = 0, top = 0;
};
ArtLayout art_layout(std::int32_t w, std::int32_t h, std::int32_t width, std::int32_t height);
// One picture of width × height from a source (before encoding); empty when a
// source of extreme proportions would need an enlargement too big to make.
Image fit_picture(const Image& source, std::int32_t width, std::int32_t height);
// A downloaded source, or a missing picture for anything too big or broken.
Image decode_source(const std::string& bytes);

}  // namespace zvk::steam
