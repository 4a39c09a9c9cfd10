/*
 * Loads the chosen texture packs on one background thread, started by the first choice. choose
 * leaves the list in next_ and asks the load under way to stop; run takes the newest list and
 * works on it without holding mutex_. The counters chosen_ and done_ tell waitUntilLoaded when its
 * choice, or a later one, is finished.
 */
#include "render/texture_pack_loader.h"

#include <string>

#include "platform/test_status.h"
#include "render/texture_cache.h"
#include "render/thread_naming.h"

namespace render {

TexturePackLoader::TexturePackLoader(TextureCache& cache) : cache_(cache) {}

TexturePackLoader::~TexturePackLoader() { stop(); }

void TexturePackLoader::choose(std::vector<TexturePackLocation> packs) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  next_ = std::move(packs);
  chosen_ += 1;
  // The load under way would only be replaced once it ended.
  current_.request_stop();
  if (!thread_.joinable()) thread_ = std::thread(&TexturePackLoader::run, this);
  changed_.notify_all();
}

void TexturePackLoader::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    next_.reset();
    current_.request_stop();
    done_ = chosen_;
  }
  changed_.notify_all();
  // Joined without the lock, which run needs to see stopping_ and return.
  if (thread_.joinable()) thread_.join();
}

void TexturePackLoader::waitUntilLoaded() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = chosen_;
  changed_.wait(lock, [&] { return done_ >= wanted || stopping_; });
}

void TexturePackLoader::run() {
  nameCurrentThread(kPackThreadName);
  // The frames drawn meanwhile come first.
  applyThreadPriority(kBelowNormalPriority);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || next_.has_value(); });
    if (stopping_) return;
    std::vector<TexturePackLocation> packs = std::move(*next_);
    next_.reset();
    // Covers skipped choices too: if 1 and 2 arrive before the thread wakes, only 2 is loaded, and
    // done_ becomes 2 for both waiters.
    const std::uint64_t taken = chosen_;
    // A stop source cannot be reset, so each load gets a fresh one.
    current_ = std::stop_source();
    const std::stop_token stop = current_.get_token();
    lock.unlock();
    if (packs.empty()) {
      cache_.unloadTexturePacks();
    } else {
      cache_.loadTexturePacks(packs, stop);
    }
    // A waiting test learns that the choice is on the screen from here on.
    if (!stop.stop_requested()) platform::test_status::say("texture packs loaded " + std::to_string(packs.size()));
    lock.lock();
    if (done_ < taken) done_ = taken;
    changed_.notify_all();
  }
}

}  // namespace render
