#pragma once
// Loads the game's choice of texture packs on a thread of its own, so that
// the frames go on drawing, with the game's own textures, while a large pack
// is read: a pack of a quarter of a gigabyte of rows takes seconds. The
// newest choice wins: one made while another loads stops that load at its
// next piece of reading and is loaded next; choices made meanwhile are
// folded into the last. The thread starts with the first choice, so a game
// without packs never has one.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "render/replacement_store.h"

namespace render {

class TextureCache;

class TexturePackLoader {
 public:
  // The cache must outlive the loader, or its stop().
  explicit TexturePackLoader(TextureCache& cache);
  ~TexturePackLoader();
  TexturePackLoader(const TexturePackLoader&) = delete;
  TexturePackLoader& operator=(const TexturePackLoader&) = delete;

  // Packs in load order; none unloads every pack. Returns at once.
  void choose(std::vector<TexturePackLocation> packs);
  // Drops the choice not begun, stops the load in progress and joins the
  // thread: it waits only for the piece being read. Nothing is loaded after.
  void stop();
  // Returns once every choice made before the call is loaded or has given
  // way to a newer one (at once after stop()).
  void waitUntilLoaded();

 private:
  void run();

  TextureCache& cache_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::vector<TexturePackLocation>> next_;
  std::stop_source current_;
  std::uint64_t chosen_ = 0, done_ = 0;  // choices made, and carried out or given way
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace render
