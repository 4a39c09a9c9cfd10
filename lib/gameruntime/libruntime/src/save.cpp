// Save memory: the buffer the game's save DMA reaches, and the writer thread
// that copies it to the save file about 10 ms after a burst of writes.
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "n64os/errors.h"
#include "n64os/threads.h"
#include "platform/safe_write.h"
#include "platform/time.h"
#include "runtime/config/safe_write.h"
#include "runtime/game_registry.h"
#include "runtime/pi.h"
#include "runtime/run_state.h"
#include "save_memory.h"

namespace runtime {
namespace {

constexpr std::int64_t kBurstGapUs = 10000;  // a burst ends after 10 ms without a write
constexpr int kMaxBurst = 129;
constexpr std::int64_t kSwitchWaitUs = 2000000;

struct Save {
  std::atomic<std::uint32_t> type{0};
  std::mutex mutex;  // guards buffer and path
  std::vector<std::uint8_t> buffer;
  std::filesystem::path path;
  // Serialises file writes: the writer, a save switch and the exit paths.
  std::mutex file_mutex;
  std::atomic<bool> dirty{false};  // written by DMA since the last file write
  moodycamel::LightweightSemaphore written{0, 10000};
  moodycamel::LightweightSemaphore flush_request{0, 10000};
  moodycamel::LightweightSemaphore flush_done{0, 10000};
  std::thread writer;
  std::atomic<bool> writer_running{false};
  std::atomic<std::uint64_t> file_writes{0};
  std::atomic<bool> clip_logged{false};
  std::atomic<bool> exit_hooks{false};
};

Save& save() {
  static Save* s = new Save;  // outlives static destruction: exit handlers use it
  return *s;
}

void log_clip(std::uint32_t offset, std::uint32_t count) {
  if (!save().clip_logged.exchange(true))
    std::fprintf(stderr, "[ZVK PI] save DMA of 0x%X bytes at save offset 0x%X reaches past the save memory; it is clipped\n",
                 count, offset);
}

// Writes the buffer to the file; the caller holds file_mutex.
bool write_locked() {
  Save& s = save();
  std::vector<std::uint8_t> bytes;
  std::filesystem::path path;
  {
    std::lock_guard lock(s.mutex);
    bytes = s.buffer;
    path = s.path;
    s.dirty.store(false);
  }
  if (path.empty()) return false;
  // A failure is told to the player through the write's report, never in a
  // box that would hold this thread (and the close that joins it).
  // A shorter old file is damaged and must not push the whole backup out.
  if (!write_file_safely(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         whole_start_file(static_cast<std::int64_t>(bytes.size())))) {
    s.dirty.store(true);  // the next write tries again
    return false;
  }
  s.file_writes.fetch_add(1);
  return true;
}

void writer_proc() {
  n64os::name_host_thread("Save Writer");
  Save& s = save();
  while (!exit_requested()) {
    int signals = 0;
    while (signals < kMaxBurst && s.written.wait(kBurstGapUs)) ++signals;
    if (signals > 0) write_save_file();
    if (s.flush_request.tryWait()) {
      // A write that arrived just after this cycle's wait ended is pending
      // too: it belongs to the file being flushed, not to the next one.
      if (s.dirty.load()) write_save_file();
      s.flush_done.signal();
    }
  }
  // Nothing written by the game is lost at exit.
  while (s.written.tryWait()) {
  }
  if (s.dirty.load()) write_save_file();
  while (s.flush_request.tryWait()) s.flush_done.signal();
}

// The fatal exits (get_function's exit, exit_with_status's quick_exit) run
// these: pending save data still reaches the file.
void flush_at_exit() { flush_save_now(); }

}  // namespace

std::size_t save_size_for(std::uint32_t t) {
  switch (t) {
    case 1: return 512;
    case 2: return 2048;
    case 3: return 32768;
    case 4:
    case 5: return 0x20000;
    default: return 0;
  }
}

bool save_region_allowed(std::uint32_t t) { return t == 3 || t == 5; }
std::uint32_t save_type() { return save().type.load(); }
void set_save_type(std::uint32_t t) { save().type.store(t); }

void save_read(std::uint8_t* rdram, std::uint32_t ram, std::uint32_t offset, std::uint32_t count) {
  Save& s = save();
  std::lock_guard lock(s.mutex);
  std::size_t size = s.buffer.size();
  std::size_t avail = offset < size ? size - offset : 0;
  std::size_t n = count < avail ? count : avail;
  copy_to_rdram(rdram, ram, s.buffer.data() + (n ? offset : 0), n);
  if (n < count) {
    for (std::size_t i = n; i < count; ++i) store_u8(rdram, ram + static_cast<std::uint32_t>(i), 0);
    log_clip(offset, count);
  }
}

void save_write(const std::uint8_t* rdram, std::uint32_t ram, std::uint32_t offset, std::uint32_t count) {
  Save& s = save();
  {
    std::lock_guard lock(s.mutex);
    std::size_t size = s.buffer.size();
    std::size_t avail = offset < size ? size - offset : 0;
    std::size_t n = count < avail ? count : avail;
    copy_from_rdram(s.buffer.data() + (n ? offset : 0), rdram, ram, n);
    if (n < count) log_clip(offset, count);
    s.dirty.store(true);
  }
  s.written.signal();
}

void init_save(std::uint8_t*, std::string_view game_id) {
  Save& s = save();
  {
    std::lock_guard lock(s.mutex);
    s.path = data_folder() / "saves" / (std::string(game_id) + ".bin");
    s.buffer.resize(save_size_for(s.type.load()), 0);
  }
  read_save_file();
  if (!s.exit_hooks.exchange(true)) {
    std::atexit(flush_at_exit);
    std::at_quick_exit(flush_at_exit);
  }
  if (!s.writer.joinable()) {
    s.writer_running.store(true);
    s.writer = std::thread(writer_proc);
  }
}

bool write_save_file() {
  std::lock_guard lock(save().file_mutex);
  return write_locked();
}

void flush_save_now() {
  Save& s = save();
  // A write under way has already taken the dirty flag down: its file is
  // whole only once it ends, so that is waited for too. Bounded: a fatal
  // exit must not hang on a writer stuck in the file system.
  for (int waited_ms = 0; waited_ms < 2000; ++waited_ms) {
    if (s.file_mutex.try_lock()) {
      if (s.dirty.load()) write_locked();
      s.file_mutex.unlock();
      return;
    }
    platform::time::sleep_ms(1);
  }
}

void read_save_file() {
  Save& s = save();
  std::lock_guard lock(s.mutex);
  std::error_code ec;
  // A file named like the folder must not end the game: the save then
  // starts empty, and writing it reports the failure.
  if (std::filesystem::create_directories(s.path.parent_path(), ec); ec)
    std::fprintf(stderr, "[ZVK] The save folder %s can't be made: %s\n", s.path.parent_path().string().c_str(),
                 ec.message().c_str());
  const std::size_t size = s.buffer.size();
  std::string bytes, backup;
  const bool have_file = read_checked(s.path, bytes, size) == ReadOutcome::Ok;
  // A file shorter than the save memory is damaged; its backup may be whole.
  if (!have_file || bytes.size() < size) {
    if (read_checked(bak_path(s.path), backup, size) == ReadOutcome::Ok && (!have_file || backup.size() >= size))
      bytes.swap(backup);
  }
  if (have_file || !bytes.empty())
    std::copy(bytes.begin(), bytes.end(), s.buffer.begin());  // the rest keeps what it held
  else
    std::fill(s.buffer.begin(), s.buffer.end(), 0);
}

void switch_save_file(std::string_view subfolder, std::string_view name) {
  Save& s = save();
  s.flush_request.signal();
  // The writer answers after its current cycle; one that does not answer in
  // time (stuck, or not running) must not hang the game, so flush here.
  if (!s.flush_done.wait(kSwitchWaitUs)) {
    s.flush_request.tryWait();
    if (s.dirty.load()) write_save_file();
  }
  {
    std::lock_guard lock(s.mutex);
    std::filesystem::path p = data_folder() / "saves";
    if (!subfolder.empty()) p /= std::string(subfolder);
    // A mod names the file: a name of up to the longest a file may have
    // gets one that fits its folder with the ending, as the mod's settings do.
    const std::string file = std::string(name) + ".bin";
    s.path = platform::fs::fitted_file(p, file);
    if (s.path.empty()) s.path = p / file;
  }
  read_save_file();
}

std::filesystem::path save_file_path() {
  std::lock_guard lock(save().mutex);
  return save().path;
}

void join_save_writer() {
  Save& s = save();
  if (s.writer.joinable()) s.writer.join();
  s.writer_running.store(false);
}

std::vector<std::uint8_t> save_buffer_copy() {
  std::lock_guard lock(save().mutex);
  return save().buffer;
}

std::uint64_t save_file_writes() { return save().file_writes.load(); }

void reset_save_for_tests() {
  Save& s = save();
  if (s.writer.joinable()) {
    // Let the writer finish its cycle, so that it touches no file of the next test.
    s.flush_request.signal();
    if (!s.flush_done.wait(kSwitchWaitUs)) s.flush_request.tryWait();
  }
  while (s.written.tryWait()) {
  }
  while (s.flush_request.tryWait()) {
  }
  while (s.flush_done.tryWait()) {
  }
  std::lock_guard lock(s.mutex);
  s.buffer.clear();
  s.path.clear();
  s.dirty.store(false);
  s.file_writes.store(0);
  s.clip_logged.store(false);
  s.type.store(0);
}

}  // namespace runtime
