#pragma once
// Custom music: the user's files in the Music folder play instead of the
// game's songs, following the game's volume of the song as a fade, and the
// game's own match songs can be shuffled. Lock order: the audio output's
// mutex, then the music mutex.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zvk::music {
// Start-up: creates the Music folder beside the program when it is missing.
void init();
std::filesystem::path music_folder();
// The "Open Music Folder" button.
void open_folder();

// The per-frame applier.
void set_options(bool enabled, bool keep_song, float volume);  // volume as a factor
bool set_match_state(bool in_match, bool menu_open);           // answers the previous in-match state
void set_randomize_game_music(bool on);

// Hooks in the game's song routines (game threads).
void game_song_started(std::uint8_t* rdram, std::int32_t song, std::uint32_t player);
// The volume the game then posts to the sequence player.
std::int32_t game_song_volume(std::uint8_t* rdram, std::uint32_t player, std::int16_t volume);
void game_song_stopped(std::uint8_t* rdram, std::uint32_t player);
// The song the game's song-select routine goes on with.
std::int32_t random_game_song(std::uint8_t* rdram, std::int32_t song);

// The audio output, audio mutex held: adds the music to interleaved stereo.
// Samples that are no finite numbers count as 0, the others are clamped to
// [-1, 1], so a broken file cannot drown the game's own sound.
void mix(float* out, std::uint64_t frames, std::uint32_t rate, float gain);

// The folder's playable files, in path order. Only loaders list, without
// the music mutex: a song start decides from what the last listing saw,
// unless the folder changed since.
std::vector<std::filesystem::path> list_tracks();
std::string lower_extension(const std::filesystem::path& path);
// A loader's body: picks, reads and opens the next file and installs it
// unless a newer load or a stop came first. A file that gives no track (one
// that yields no frames says so in a line) is not tried again until the
// folder changes.
void decoder_thread(std::uint32_t generation);

// One decoded file: interleaved stereo floats at the file's own rate.
class Track {
 public:
  virtual ~Track() = default;
  // Up to `frames` frames into out (2 floats each); 0 at the end.
  virtual std::uint64_t read_frames(float* out, std::uint64_t frames) = 0;
  std::uint32_t sample_rate = 44100;
  std::uint32_t channels = 2;

 protected:
  std::vector<unsigned char> bytes_;
  std::vector<float> scratch_;
};
// A track for the kind the lower-cased extension names, its decoder opened
// on the bytes; nullptr when the kind is unknown or the decoder refuses, and
// (with one line naming `name`) for rates outside 8-384 kHz and channel
// counts outside 1-8.
std::unique_ptr<Track> open_track(const std::string& extension, std::vector<unsigned char> bytes,
                                  const std::string& name = {});
// Files larger than this are not read: the whole file is held while it plays.
constexpr std::uint64_t kMusicFileByteLimit = std::uint64_t{512} << 20;

// Tests. A loader launcher instead of a detached thread (false: it could
// not start; nullptr: threads), the folder, a fresh state, and a look at it.
using LoaderLaunch = bool (*)(std::uint32_t generation);
void set_loader_launch_for_tests(LoaderLaunch launch);
void set_music_folder_for_tests(const std::filesystem::path& folder);  // empty: the real one
// Called at the start of every listing, on the thread that lists.
using ListingObserver = void (*)();
void set_listing_observer_for_tests(ListingObserver observer);
// Whether another thread could take the music mutex now (call it from a
// thread that does not hold it).
bool mixer_lock_free_for_tests();
void reset_for_tests();
struct Snapshot {
  bool has_track = false, playing = false, load_pending = false;
  std::int64_t song = -2;
  std::int32_t reference_volume = 0;
  float fade_target = 1.0f, level = 0.0f;
  std::uint32_t generation = 0, match_count = 0;
  std::filesystem::path last_file;
};
Snapshot snapshot_for_tests();
}  // namespace zvk::music
