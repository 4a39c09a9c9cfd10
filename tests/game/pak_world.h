#pragma once
// The pak natives as the game calls them: a fresh emulated RAM, the real
// options (every port set to Controller Pak unless a test says otherwise), a
// temporary data folder for the .mpk files and a fresh pak state. Handles,
// names and buffers lie at fixed addresses of game RAM.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "game_world.h"
#include "kit/guest.h"
#include "n64os/errors.h"
#include "platform/safe_write.h"
#include "runtime/game_registry.h"
#include "runtime/pi.h"
#include "zvk/pak/pak.h"

namespace pak_world {
namespace pak = zvk::pak;
constexpr std::uint32_t kQueue = 0x80280000u;
constexpr std::uint32_t kName = 0x80301000u;
constexpr std::uint32_t kExtension = 0x80301010u;
constexpr std::uint32_t kOut = 0x80301020u;
constexpr std::uint32_t kRecord = 0x80301040u;
constexpr std::uint32_t kBuffer = 0x80310000u;
constexpr std::uint16_t kCompany = 0x3459;
constexpr std::uint32_t kGameCode = 0x4E4B5345u;
enum Accessory : std::uint32_t { kControllerPak = 0, kRumblePak = 1, kNone = 2 };

// The game's own handle array: one record per channel.
inline std::uint32_t handle(std::uint32_t port) { return 0x8014B280u + 104u * port; }

// The texts the error display was handed.
inline std::vector<std::string>& shown_errors() {
  static std::vector<std::string> shown;
  return shown;
}

// The player's files whose write failed, as the program tells the player.
inline std::vector<std::pair<std::filesystem::path, int>>& failed_writes() {
  static std::vector<std::pair<std::filesystem::path, int>> failed;
  return failed;
}

struct PakWorld {
  game_world::GameWorld game;
  runtime::CpuContext ctx = kit::fresh_context();

  PakWorld() {
    runtime::reset_save_for_tests();
    runtime::set_data_folder(game.settings.folder.path());
    pak::reset_for_tests();
    shown_errors().clear();
    n64os::set_error_callback([](const char* text) { shown_errors().emplace_back(text); });
    failed_writes().clear();
    platform::fs::set_save_listener([](const std::filesystem::path& file, int err) {
      if (err != 0) failed_writes().emplace_back(file, err);
    });
    set_accessories(kControllerPak, kControllerPak);
  }
  ~PakWorld() {
    platform::fs::set_save_listener({});
    n64os::set_error_callback(nullptr);
    pak::reset_for_tests();
    runtime::reset_save_for_tests();
    runtime::set_data_folder({});
  }
  std::uint8_t* rdram() const { return game.rdram(); }
  kit::GameMemory& memory() { return game.memory; }

  static void set_accessories(std::uint32_t player1, std::uint32_t others) {
    game_world::GameWorld::set("general", "p1_accessory", player1);
    game_world::GameWorld::set("general", "other_accessory", others);
  }
  // Arguments as the calling scheme places them: a0-a3, then words at sp+16.
  std::int64_t call(runtime::GuestFunction* fn, const std::vector<std::uint32_t>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i < 4)
        (&ctx.r4)[i] = static_cast<std::int32_t>(args[i]);
      else
        game.memory.set_u32(static_cast<std::uint32_t>(ctx.r29) + 0x10u + 4u * static_cast<std::uint32_t>(i - 4),
                            args[i]);
    }
    fn(rdram(), &ctx);
    return ctx.r2;
  }
  std::int64_t open(std::uint32_t port) { return call(pak::open_pak, {kQueue, handle(port), port}); }
  // Places a note's name (text, zero-padded to 16 bytes) and extension.
  void key(const std::string& name, std::uint8_t extension = 0) {
    std::array<std::uint8_t, 16> n{};
    for (std::size_t i = 0; i < name.size() && i < 16; ++i) n[i] = static_cast<std::uint8_t>(name[i]);
    memory().write_bytes(kName, n);
    const std::uint8_t ext[4] = {extension, 0, 0, 0};
    memory().write_bytes(kExtension, ext);
  }
  std::int64_t create(const std::string& name, std::int32_t size, std::uint32_t port = 0,
                      std::uint16_t company = kCompany) {
    key(name);
    return call(pak::allocate_note, {handle(port), company, kGameCode, kName, kExtension,
                                     static_cast<std::uint32_t>(size), kOut});
  }
  std::int64_t remove(const std::string& name, std::uint32_t port = 0) {
    key(name);
    return call(pak::delete_note, {handle(port), kCompany, kGameCode, kName, kExtension});
  }
  std::int64_t find(const std::string& name, std::uint32_t port = 0) {
    key(name);
    return call(pak::find_note, {handle(port), kCompany, kGameCode, kName, kExtension, kOut});
  }
  std::int64_t read(std::uint32_t note, std::int32_t offset, std::int32_t count, std::uint32_t port = 0) {
    return call(pak::read_write_note, {handle(port), note, 0, static_cast<std::uint32_t>(offset),
                                       static_cast<std::uint32_t>(count), kBuffer});
  }
  std::int64_t write(std::uint32_t note, std::int32_t offset, const std::vector<std::uint8_t>& bytes,
                     std::uint32_t port = 0) {
    memory().write_bytes(kBuffer, bytes);
    return call(pak::read_write_note, {handle(port), note, 1, static_cast<std::uint32_t>(offset),
                                       static_cast<std::uint32_t>(bytes.size()), kBuffer});
  }
  std::vector<std::uint8_t> buffer(std::size_t n) const {
    std::vector<std::uint8_t> out(n);
    runtime::copy_from_rdram(out.data(), rdram(), kBuffer, n);
    return out;
  }
  std::int32_t out() const { return static_cast<std::int32_t>(game.memory.u32(kOut)); }
  std::filesystem::path file(int port) const { return pak::pak_file_path(port); }
};

// Bytes 0, 1, 2, ... as a note's contents.
inline std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t from = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(from + i);
  return v;
}
inline std::vector<std::uint8_t> blank_bytes() {
  pak::PakImage image;
  pak::format_blank_pak(image);
  return {image.begin(), image.end()};
}
}  // namespace pak_world
