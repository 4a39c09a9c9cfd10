// Custom music. The game's song hooks decide when a file of the user's plays
// in place of a game song; short-lived loader threads read and open the next
// file so that nothing on the audio path touches the disk; the mixer decodes
// 1024 frames at a time and resamples to the output rate.
#include "zvk/game/music.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <thread>

#include "n64os/vi.h"
#include "platform/input_file.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "runtime/translated.h"

namespace zvk::music {
namespace fs = std::filesystem;

namespace {
constexpr std::int64_t kNoSong = -2;
constexpr std::uint32_t kVolumeGate = 0x80107E1Cu;  // the game posts song volumes as a fade only while 0
constexpr float kMaxFade = 1.5f;
constexpr float kSilentLevel = 0.001f;
constexpr double kFadeSeconds = 0.05;
constexpr std::size_t kBlockFrames = 1024;
constexpr int kLoadAttempts = 8;
// The same on every peer, so that a netplay session picks the same songs.
constexpr std::uint32_t kDeterministicPickSeed = 0x4B53u;
constexpr std::int32_t kPickTable[6] = {50, 56, 57, 58, 59, 60};
constexpr int kPickDraws = 8;

bool launch_thread(std::uint32_t generation);

struct Music {
  // Written by the applier each frame, read anywhere.
  std::atomic<bool> enabled{false}, keep_song{false}, randomize{false};
  std::atomic<float> volume{0.6f};
  std::atomic<bool> in_match{false}, in_match_menu{false};
  std::atomic<std::uint32_t> match_count{0};

  std::mutex mutex;  // after the audio output's mutex
  std::unique_ptr<Track> track;
  bool playing = false;
  std::uint32_t player = 0;
  std::int64_t song = kNoSong;
  std::int32_t reference = 0;
  float fade_target = 1.0f, level = 0.0f;
  std::uint32_t start_match = 0;
  std::uint32_t generation = 0;
  bool load_pending = false;
  std::vector<float> block;  // decoded frames; keeps its 2048 floats of room
  std::size_t read_pos = 0;
  double phase = 1.0;
  float prev[2] = {0, 0}, cur[2] = {0, 0};
  std::vector<fs::path> playlist;  // the back plays next
  fs::path last_file;
  // What the loaders' last listing saw, so that a song start decides
  // without listing: the folder's stamp then (none: missing or not yet
  // listed) and whether it held a file to try. Files that gave no track
  // are not tried again until the folder's stamp changes.
  std::optional<fs::file_time_type> listed_stamp;
  bool listed_any = false;
  bool listing_settled = false;  // false before the first listing too
  std::set<fs::path> refused;
  // The folder's stamp when the files in `refused` were refused: they stay
  // refused until it changes, settled or not.
  std::optional<fs::file_time_type> refused_stamp;
  std::atomic<ListingObserver> listing_observer{nullptr};
  std::mt19937 playlist_engine{std::random_device{}()};
  LoaderLaunch launch = launch_thread;

  std::mutex pick_mutex;
  std::optional<std::mt19937> pick_engine;
  bool pick_deterministic = false;
  std::int32_t last_pick = -1;

  std::mutex folder_mutex;
  std::optional<fs::path> folder;
};
// Never destroyed: detached loader threads may outlive the run.
Music& music() {
  static Music* m = new Music;
  return *m;
}

// Mutex held: no track, an empty block, the resampler at its start.
void reset_playback(Music& m) {
  m.track.reset();
  m.block.clear();
  m.read_pos = 0;
  m.prev[0] = m.prev[1] = m.cur[0] = m.cur[1] = 0.0f;
  m.phase = 1.0;
}

// Mutex held.
void cancel(Music& m) {
  m.playing = false;
  m.song = kNoSong;
  m.fade_target = 0.0f;
  m.generation++;
  m.load_pending = false;
}

// Mutex held. Drops the current track and starts a loader for the next one.
void start_decoder(Music& m) {
  reset_playback(m);
  m.load_pending = true;
  const std::uint32_t g = ++m.generation;
  // A loader that cannot start is a load that failed: nothing plays until
  // the game starts another song.
  if (!m.launch(g)) m.load_pending = false;
}

bool launch_thread(std::uint32_t generation) {
  try {
    std::thread(decoder_thread, generation).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Samples that are no finite numbers count as 0, the others are clamped.
void clean_block(std::vector<float>& block) {
  for (float& sample : block) sample = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
}

std::optional<fs::file_time_type> folder_stamp(const fs::path& folder) {
  std::error_code ec;
  const fs::file_time_type stamp = fs::last_write_time(folder, ec);
  if (ec) return std::nullopt;
  return stamp;
}

std::unique_ptr<Track> load_track(const fs::path& path) {
  platform::fs::InputFile file;
  if (!file.open(path) || file.size() <= 0) return nullptr;
  if (static_cast<std::uint64_t>(file.size()) > kMusicFileByteLimit) {
    std::fprintf(stderr, "Music file %s refused: %lld bytes, more than the %llu a music file may have.\n",
                 path.string().c_str(), static_cast<long long>(file.size()),
                 static_cast<unsigned long long>(kMusicFileByteLimit));
    return nullptr;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(file.size()));
  if (!file.read_all(std::as_writable_bytes(std::span(bytes)))) return nullptr;
  return open_track(lower_extension(path), std::move(bytes), path.string());
}

// No lock held: the folder is listed off the game thread and outside the
// mixer's lock. Then, under the mutex, the files refused since the folder
// last changed are left out and the outcome is kept for song starts.
std::vector<fs::path> list_for_loader(Music& m) {
  const fs::path folder = music_folder();
  const fs::file_time_type began = fs::file_time_type::clock::now();
  const std::optional<fs::file_time_type> stamp = folder_stamp(folder);
  std::vector<fs::path> tracks = list_tracks();
  if (music_folder() != folder) return tracks;  // tests moved it meanwhile
  std::lock_guard lock(m.mutex);
  if (stamp != m.refused_stamp) {
    m.refused.clear();
    m.refused_stamp = stamp;
  }
  std::erase_if(tracks, [&](const fs::path& p) { return m.refused.contains(p); });
  // A folder's stamp moves by the tick of a coarse clock: one changed in
  // the last second may change again unseen, so its listing settles
  // nothing and the next song start lists again. A missing folder is
  // settled as having nothing.
  const bool settled = !stamp || *stamp + std::chrono::seconds(1) < began;
  m.listed_stamp = stamp;
  m.listing_settled = settled;
  m.listed_any = !tracks.empty();
  return tracks;
}

// Mutex held.
void refill_playlist(Music& m, std::vector<fs::path> tracks) {
  m.playlist = std::move(tracks);
  for (std::size_t j = 1; j < m.playlist.size(); ++j) {
    const std::size_t k = std::uniform_int_distribution<std::size_t>(0, j)(m.playlist_engine);
    if (k != j) std::swap(m.playlist[j], m.playlist[k]);
  }
  // A refill does not begin with the file that just played (one file
  // alone still repeats).
  if (m.playlist.size() > 1 && m.playlist.back() == m.last_file) std::swap(m.playlist.front(), m.playlist.back());
}
}  // namespace

fs::path music_folder() {
  Music& m = music();
  std::lock_guard lock(m.folder_mutex);
  if (!m.folder) {
    const fs::path launched = platform::process::launch_path();
    m.folder = launched.empty() ? fs::path("Music") : launched.parent_path() / "Music";
  }
  return *m.folder;
}

void init() {
  std::error_code ec;
  fs::create_directories(music_folder(), ec);  // a folder that can't be made leaves the game's music
  // The first song start then knows whether there is anything to play.
  try {
    std::thread([] { list_for_loader(music()); }).detach();
  } catch (const std::exception&) {
    // Unlisted, the first song start leaves the finding out to its loader.
  }
}

void open_folder() {
  init();
  platform::shell::open_folder(music_folder());
}

void set_options(bool enabled, bool keep_song, float volume) {
  Music& m = music();
  m.keep_song.store(keep_song);
  m.volume.store(volume);
  if (m.enabled.exchange(enabled) && !enabled) {
    std::lock_guard lock(m.mutex);
    cancel(m);
  }
}

bool set_match_state(bool in_match, bool menu_open) {
  Music& m = music();
  const bool before = m.in_match.exchange(in_match);
  if (!before && in_match) m.match_count.fetch_add(1);
  m.in_match_menu.store(in_match && menu_open);
  return before;
}

void set_randomize_game_music(bool on) { music().randomize.store(on); }

void game_song_started(std::uint8_t*, std::int32_t song, std::uint32_t player) {
  Music& m = music();
  if (!m.enabled.load()) return;
  const std::optional<fs::file_time_type> stamp = folder_stamp(music_folder());
  std::lock_guard lock(m.mutex);
  const std::uint32_t match = m.in_match.load() ? m.match_count.load() : 0;
  const bool same_song = m.playing && m.song == song;
  const bool same_match = match != 0 && match == m.start_match;
  if (player == m.player && (m.track || m.load_pending) && (same_song || m.keep_song.load() || same_match)) {
    m.playing = true;
    m.song = song;
    m.fade_target = 1.0f;
    return;
  }
  // The last listing decides unless the folder changed since; then the
  // loader finds out. Listing here would hold the game and the mixer.
  if (m.listing_settled && !m.listed_any && stamp == m.listed_stamp) {
    m.playing = false;  // the game's own song plays
    return;
  }
  m.player = player;
  m.song = song;
  m.playing = true;
  m.reference = 0;
  m.fade_target = 1.0f;
  m.level = 0.0f;
  m.start_match = match;
  start_decoder(m);
}

std::int32_t game_song_volume(std::uint8_t* rdram, std::uint32_t player, std::int16_t volume) {
  Music& m = music();
  if (!m.enabled.load()) return volume;
  std::lock_guard lock(m.mutex);
  if (!m.playing || player != m.player) return volume;
  if (runtime::load_u32(rdram, kVolumeGate) == 0) {
    if (m.reference <= 0) m.reference = volume < 2 ? 1 : volume;
    if (!m.keep_song.load() && !m.in_match_menu.load())
      m.fade_target = std::clamp(static_cast<float>(volume) / static_cast<float>(m.reference), 0.0f, kMaxFade);
  }
  return 0;  // the game's own song stays silent
}

void game_song_stopped(std::uint8_t*, std::uint32_t player) {
  Music& m = music();
  std::lock_guard lock(m.mutex);
  if (!m.playing || player != m.player) return;
  const std::uint32_t match = m.match_count.load();
  if (m.keep_song.load() || (m.in_match.load() && match == m.start_match && match != 0)) return;
  cancel(m);
}

std::int32_t random_game_song(std::uint8_t*, std::int32_t song) {
  Music& m = music();
  if (!m.randomize.load() || song < 56 || song > 59) return song;
  std::lock_guard lock(m.pick_mutex);
  // A netplay session turns deterministic time on after the engine may have
  // been made; the peers only pick alike from the fixed seed on.
  const bool deterministic = n64os::deterministic_time_enabled();
  if (!m.pick_engine || m.pick_deterministic != deterministic) {
    m.pick_engine.emplace(deterministic ? kDeterministicPickSeed : std::random_device{}());
    m.pick_deterministic = deterministic;
    m.last_pick = -1;
  }
  std::int32_t pick = 0;
  for (int draw = 0; draw < kPickDraws; ++draw) {
    pick = kPickTable[(*m.pick_engine)() % 6];
    if (pick != m.last_pick) break;
  }
  m.last_pick = pick;
  return pick;
}

void mix(float* out, std::uint64_t frames, std::uint32_t rate, float gain) {
  Music& m = music();
  std::lock_guard lock(m.mutex);
  if (!m.track || rate == 0) return;
  const double step = static_cast<double>(m.track->sample_rate) / static_cast<double>(rate);
  const float a = static_cast<float>(1.0 - std::exp(-1.0 / (kFadeSeconds * rate)));
  const float scale = gain * m.volume.load();
  for (std::uint64_t i = 0; i < frames; ++i) {
    while (m.phase >= 1.0) {
      m.prev[0] = m.cur[0];
      m.prev[1] = m.cur[1];
      if (m.read_pos >= m.block.size()) {
        m.block.resize(2 * kBlockFrames);
        const std::uint64_t got = m.track->read_frames(m.block.data(), kBlockFrames);
        m.block.resize(2 * static_cast<std::size_t>(got));
        clean_block(m.block);
        m.read_pos = 0;
        if (got == 0) {
          // The file ended: the next one follows while the song goes on.
          if (m.playing)
            start_decoder(m);
          else
            reset_playback(m);
          return;
        }
      }
      m.cur[0] = m.block[m.read_pos];
      m.cur[1] = m.block[m.read_pos + 1];
      m.read_pos += 2;
      m.phase -= 1.0;
    }
    m.level += (m.fade_target - m.level) * a;
    const float f = static_cast<float>(m.phase);
    const float g = m.level * scale;
    out[2 * i] += g * (m.prev[0] + (m.cur[0] - m.prev[0]) * f);
    out[2 * i + 1] += g * (m.prev[1] + (m.cur[1] - m.prev[1]) * f);
    m.phase += step;
  }
  if (!m.playing && m.level < kSilentLevel) reset_playback(m);
}

std::vector<fs::path> list_tracks() {
  if (const ListingObserver observe = music().listing_observer) observe();
  std::vector<fs::path> kept;
  std::error_code ec;
  fs::directory_iterator it(music_folder(), ec);
  if (ec) return kept;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;
    const std::string ext = lower_extension(it->path());
    if (ext == ".mp3" || ext == ".flac" || ext == ".wav" || ext == ".ogg") kept.push_back(it->path());
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

void decoder_thread(std::uint32_t generation) {
  Music& m = music();
  std::unique_ptr<Track> track;
  std::vector<float> first(2 * kBlockFrames);
  try {
    for (int attempt = 0; attempt < kLoadAttempts && !track; ++attempt) {
      fs::path path;
      bool refill = false;
      {
        std::lock_guard lock(m.mutex);
        if (m.generation != generation) return;
        refill = m.playlist.empty();
      }
      std::vector<fs::path> tracks;
      if (refill) tracks = list_for_loader(m);
      {
        std::lock_guard lock(m.mutex);
        if (m.generation != generation) return;
        if (refill && m.playlist.empty()) refill_playlist(m, std::move(tracks));
        if (m.playlist.empty()) break;
        path = std::move(m.playlist.back());
        m.playlist.pop_back();
        m.last_file = path;
      }
      track = load_track(path);
      // The first block is read here: a file that opens but yields no
      // frames would otherwise be read again at every retrace that ends it.
      std::uint64_t got = track ? track->read_frames(first.data(), kBlockFrames) : 0;
      if (track && got == 0)
        std::fprintf(stderr, "Music file %s refused: it holds no audio frames.\n", path.string().c_str());
      if (got == 0) {
        track.reset();
        std::lock_guard lock(m.mutex);
        m.refused.insert(path);
        continue;
      }
      first.resize(2 * static_cast<std::size_t>(got));
      clean_block(first);
    }
  } catch (const std::exception&) {
    track.reset();  // a file too big to hold, a folder that vanished: no track
  }
  std::lock_guard lock(m.mutex);
  if (m.generation != generation) return;
  m.load_pending = false;
  if (track && m.playing) {
    reset_playback(m);
    m.track = std::move(track);
    m.block = std::move(first);
  }
}

void set_loader_launch_for_tests(LoaderLaunch launch) {
  Music& m = music();
  std::lock_guard lock(m.mutex);
  m.launch = launch ? launch : launch_thread;
}

void set_listing_observer_for_tests(ListingObserver observer) {
  Music& m = music();
  m.listing_observer.store(observer);
}

bool mixer_lock_free_for_tests() {
  Music& m = music();
  if (!m.mutex.try_lock()) return false;
  m.mutex.unlock();
  return true;
}

void set_music_folder_for_tests(const fs::path& folder) {
  Music& m = music();
  std::lock_guard lock(m.folder_mutex);
  if (folder.empty())
    m.folder.reset();
  else
    m.folder = folder;
}

void reset_for_tests() {
  Music& m = music();
  m.enabled.store(false);
  m.keep_song.store(false);
  m.randomize.store(false);
  m.volume.store(0.6f);
  m.in_match.store(false);
  m.in_match_menu.store(false);
  m.match_count.store(0);
  {
    std::lock_guard lock(m.mutex);
    reset_playback(m);
    m.playing = false;
    m.player = 0;
    m.song = kNoSong;
    m.reference = 0;
    m.fade_target = 1.0f;
    m.level = 0.0f;
    m.start_match = 0;
    m.generation++;  // loaders still on their way install nothing
    m.load_pending = false;
    m.playlist.clear();
    m.last_file.clear();
    m.listed_stamp.reset();
    m.listed_any = false;
    m.listing_settled = false;
    m.refused.clear();
    m.refused_stamp.reset();
  }
  std::lock_guard lock(m.pick_mutex);
  m.pick_engine.reset();
  m.last_pick = -1;
}

Snapshot snapshot_for_tests() {
  Music& m = music();
  std::lock_guard lock(m.mutex);
  Snapshot s;
  s.has_track = m.track != nullptr;
  s.playing = m.playing;
  s.load_pending = m.load_pending;
  s.song = m.song;
  s.reference_volume = m.reference;
  s.fade_target = m.fade_target;
  s.level = m.level;
  s.generation = m.generation;
  s.match_count = m.match_count.load();
  s.last_file = m.last_file;
  return s;
}
}  // namespace zvk::music
