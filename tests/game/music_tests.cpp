/*
 * Plays the parts of the game, the loader and the mixer against a music player that replaces the
 * game's songs with files from a folder. A song start asks for a load under a generation number,
 * decoder_thread reads a file for that number and installs it, and mix produces the sound and asks
 * for the next load at a file's end. The fixture records launches instead of starting threads, so
 * a test decides when a load runs and reads snapshots between the steps. Options, folder and
 * launch function are global and must be set before a song starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_files.h"
#include "kit/game_memory.h"
#include "kit/resident_peak.h"
#include "kit/temp_folder.h"
#include "n64os/vi.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "zvk/game/music.h"

namespace fs = std::filesystem;
using audio_files::Kind;

namespace {
constexpr std::uint32_t kPlayer = 0x80200000u, kOtherPlayer = 0x80200400u;
constexpr std::uint32_t kVolumeGate = 0x80107E1Cu;
constexpr std::uint32_t kRate = 44100;

// Generations of the loads asked for, oldest first. It is a static because the launch functions
// are plain functions with no way to reach the fixture.
std::vector<std::uint32_t>& launched() {
  static std::vector<std::uint32_t> g;
  return g;
}
// Answers true, as if a thread had started, so the load stays pending until the test runs it.
bool record_launch(std::uint32_t generation) {
  launched().push_back(generation);
  return true;
}
bool refuse_launch(std::uint32_t) { return false; }

class Music : public ::testing::Test {
 protected:
  kit::TempFolder temp;
  kit::GameMemory memory;
  // Built from temp, so it must stay declared after it: members are initialised in order of
  // declaration.
  fs::path folder = temp / "Music";

  void SetUp() override {
    zvk::music::reset_for_tests();
    fs::create_directories(folder);
    zvk::music::set_music_folder_for_tests(folder);
    zvk::music::set_loader_launch_for_tests(record_launch);
    launched().clear();
    zvk::music::set_options(true, false, 1.0f);
  }
  // The folder, the launch function and the fixed time are set back one by one, since other tests
  // in the process share them.
  void TearDown() override {
    zvk::music::reset_for_tests();
    zvk::music::set_loader_launch_for_tests(nullptr);
    zvk::music::set_music_folder_for_tests({});
    n64os::set_deterministic_time(false);
  }

  fs::path sine(const char* name, int frames = 44100, int rate = 44100, int channels = 2) {
    const fs::path p = folder / name;
    EXPECT_TRUE(audio_files::write_sine(p, audio_files::kWav, rate, channels, frames));
    return p;
  }
  void start(std::int32_t song, std::uint32_t player = kPlayer) {
    zvk::music::game_song_started(memory.rdram(), song, player);
  }
  // The newest loader runs to its end on this thread.
  void run_loader() {
    // In a helper, ASSERT only leaves the helper; the check keeps back() from being called on an
    // empty list.
    ASSERT_FALSE(launched().empty());
    zvk::music::decoder_thread(launched().back());
  }
  // Mixes into silence in blocks of one retrace; returns the output.
  std::vector<float> mix(std::size_t frames, float gain = 1.0f) {
    // Frames are pairs of floats, left then right. A retrace is 44100 / 60 = 735 frames, and the
    // last block takes what is left: 2000 frames go as 735, 735 and 530.
    std::vector<float> out(frames * 2, 0.0f);
    for (std::size_t done = 0; done < frames; done += 735)
      zvk::music::mix(out.data() + 2 * done, std::min<std::size_t>(735, frames - done), kRate, gain);
    return out;
  }
  zvk::music::Snapshot state() { return zvk::music::snapshot_for_tests(); }
};

float peak(const std::vector<float>& v, std::size_t from, std::size_t to) {
  float p = 0.0f;
  for (std::size_t i = from; i < to; ++i) p = std::max(p, std::fabs(v[i]));
  return p;
}
}  // namespace

TEST_F(Music, ListsPlayableFilesInAnyCaseAndNothingElse) {
  // The last extension counts, so c.mp3.txt is out, as are e.opus, a kind not played, and the
  // folder d.ogg. The two left come back in name order.
  for (const char* name : {"b.Flac", "A.MP3", "c.mp3.txt", "e.opus"}) std::ofstream(folder / name) << "x";
  fs::create_directories(folder / "d.ogg");
  EXPECT_EQ(zvk::music::list_tracks(), (std::vector<fs::path>{folder / "A.MP3", folder / "b.Flac"}));
  EXPECT_EQ(zvk::music::lower_extension("song.FlAc"), ".flac");
  zvk::music::set_music_folder_for_tests(temp / "missing");
  EXPECT_TRUE(zvk::music::list_tracks().empty());
}

TEST_F(Music, FolderLiesBesideTheLaunchedProgramAndIsCreated) {
  kit::EnvOverride appimage("APPIMAGE", (temp / "apps" / "Korvane.AppImage").string());
  zvk::music::set_music_folder_for_tests({});
  EXPECT_EQ(zvk::music::music_folder(), temp / "apps" / "Music");
  std::vector<std::string> opened;
  platform::shell::set_test_sink([&](std::string_view url) { opened.emplace_back(url); });
  zvk::music::open_folder();
  platform::shell::set_test_sink({});
  EXPECT_TRUE(fs::is_directory(temp / "apps" / "Music"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "file://" + (temp / "apps" / "Music").string());
}

// Every kind, mono and stereo: a mono file is heard on both channels, a
// stereo file keeps its two.
TEST_F(Music, EveryKindDecodesFromMemory) {
  for (const Kind& kind : audio_files::kAllKinds) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(std::string(kind.name) + (channels == 1 ? " mono" : " stereo"));
      const fs::path p = temp / (std::string("tone") + kind.extension);
      ASSERT_TRUE(audio_files::write_sine(p, kind, 44100, channels, 8820));
      std::unique_ptr<zvk::music::Track> track = zvk::music::open_track(kind.extension, audio_files::bytes_of(p));
      ASSERT_NE(track, nullptr);
      EXPECT_EQ(track->sample_rate, 44100u);
      std::vector<float> out(2 * 4096);
      std::uint64_t total = 0;
      double left = 0, right = 0, sum = 0;
      // Reads until a call returns 0. The sum of both channels tells the layouts apart: the equal
      // halves of a mono file add up and average about 0.64, while the inverted right channel of
      // the stereo file cancels the left to nearly 0.
      while (std::uint64_t n = track->read_frames(out.data(), 1024)) {
        for (std::uint64_t i = 0; i < n; ++i) {
          left += out[2 * i] * out[2 * i];
          right += out[2 * i + 1] * out[2 * i + 1];
          sum += std::fabs(out[2 * i] + out[2 * i + 1]);
        }
        total += n;
      }
      EXPECT_GE(total, 8000u);
      EXPECT_GT(left / static_cast<double>(total), 0.05);  // a half-scale sine: 0.125
      EXPECT_NEAR(left, right, left * 0.05);
      if (channels == 1) {
        EXPECT_GT(sum / static_cast<double>(total), 0.3);  // the same on both sides
      } else {
        EXPECT_LT(sum / static_cast<double>(total), 0.05);  // right is the inverse of left
      }
    }
  }
}

TEST_F(Music, TrackOfAKindRefusesOtherContents) {
  const fs::path wav = temp / "tone.wav";
  ASSERT_TRUE(audio_files::write_sine(wav, audio_files::kWav, 44100, 2, 1000));
  const std::vector<unsigned char> bytes = audio_files::bytes_of(wav);
  EXPECT_NE(zvk::music::open_track(".wav", bytes), nullptr);
  // The extension picks the decoder, and the decoder must find its own format in the bytes: WAV
  // data under another name is no track.
  for (const char* other : {".mp3", ".flac", ".ogg", ".opus"}) EXPECT_EQ(zvk::music::open_track(other, bytes), nullptr) << other;
  EXPECT_EQ(zvk::music::open_track(".wav", {}), nullptr);
  EXPECT_EQ(zvk::music::open_track(".wav", std::vector<unsigned char>(64, 0x5A)), nullptr);
}

// A 22050 Hz file at 44100 Hz: every source frame spans two output frames.
// The right channel is a constant, so it shows the fade level applied to
// each output frame.
TEST_F(Music, HalfRateFileInterpolatesBetweenFrames) {
  const auto left = [](int i) { return 0.4f * static_cast<float>(std::sin(i * 0.3)); };
  ASSERT_TRUE(audio_files::write(folder / "half.wav", audio_files::kWav, 22050, 2, 4000,
                                 [&](int i, int c) { return c == 0 ? left(i) : 0.5f; }));
  start(3);
  run_loader();
  ASSERT_TRUE(state().has_track);
  const std::vector<float> out = mix(6000);
  // Output runs one source frame behind. Frame 2 is the first at position 0; frame 5 lies at 1.5,
  // so k is 1 and the value is halfway between left(1) and left(2).
  for (std::size_t i = 2; i < 6000; ++i) {
    const double t = static_cast<double>(i) * 0.5 - 1.0;  // the source position of output frame i
    const int k = static_cast<int>(std::floor(t));
    const double expected = left(k) + (left(k + 1) - left(k)) * (t - k);
    // The constant 0.5 comes out as 0.5 times the fade level, so dividing gives the level for the
    // left channel too.
    const double level = out[2 * i + 1] / 0.5;
    ASSERT_NEAR(out[2 * i], level * expected, 1e-5) << "frame " << i;
  }
}

struct VolumeCase {
  const char* name;
  std::vector<std::int16_t> volumes;
  std::int32_t reference;
  float fade_target;
};
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }
class MusicVolume : public Music, public ::testing::WithParamInterface<VolumeCase> {};

// Later volumes are divided by the reference and held between 0 and 1.5: after 100, a volume of 50
// gives 0.5, 200 gives 1.5 and not 2, and -20 gives 0. A first volume of 0 causes no division by
// zero, since the reference ends up as 1.
TEST_P(MusicVolume, FirstVolumeIsTheReference) {
  const VolumeCase& c = GetParam();
  sine("a.wav");
  start(3);
  // The answer 0 silences the game's own song while a file stands in for it.
  for (std::int16_t v : c.volumes) EXPECT_EQ(zvk::music::game_song_volume(memory.rdram(), kPlayer, v), 0);
  EXPECT_EQ(state().reference_volume, c.reference);
  EXPECT_FLOAT_EQ(state().fade_target, c.fade_target);
}

INSTANTIATE_TEST_SUITE_P(Cases, MusicVolume,
                         ::testing::Values(VolumeCase{"first_sets_reference", {100}, 100, 1.0f},
                                           VolumeCase{"later_is_a_fraction", {100, 50}, 100, 0.5f},
                                           VolumeCase{"capped_at_one_and_a_half", {100, 200}, 100, 1.5f},
                                           VolumeCase{"not_below_zero", {100, -20}, 100, 0.0f},
                                           VolumeCase{"first_zero_gives_one", {0, 1}, 1, 1.0f},
                                           VolumeCase{"first_one_gives_one", {1, 3}, 1, 1.5f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Music, VolumeHookLeavesOtherSongsAndRespectsItsGates) {
  sine("a.wav");
  start(3);
  EXPECT_EQ(zvk::music::game_song_volume(memory.rdram(), kOtherPlayer, 77), 77);
  memory.set_u32(kVolumeGate, 1);
  EXPECT_EQ(zvk::music::game_song_volume(memory.rdram(), kPlayer, 77), 0);
  EXPECT_EQ(state().reference_volume, 0);  // not while the gate is set
  memory.set_u32(kVolumeGate, 0);
  zvk::music::game_song_volume(memory.rdram(), kPlayer, 100);
  zvk::music::set_options(true, true, 1.0f);  // keep song: volumes no longer fade
  // Measured against the reference 100, a volume of 20 would fade to 0.2; the target must stay at
  // 1 with keep song, and likewise in the in-match menu below.
  zvk::music::game_song_volume(memory.rdram(), kPlayer, 20);
  EXPECT_FLOAT_EQ(state().fade_target, 1.0f);
  zvk::music::set_options(true, false, 1.0f);
  zvk::music::set_match_state(true, true);  // an in-match menu
  zvk::music::game_song_volume(memory.rdram(), kPlayer, 20);
  EXPECT_FLOAT_EQ(state().fade_target, 1.0f);
  zvk::music::set_options(false, false, 1.0f);
  EXPECT_EQ(zvk::music::game_song_volume(memory.rdram(), kPlayer, 77), 77);
}

// Two song starts around a change of match state. The field keeps tells whether the second start
// leaves the first file playing.
struct SongCase {
  const char* name;
  bool keep_song;
  bool match_before, match_after;  // in match at the first and at the second start
  std::int32_t second_song;
  std::uint32_t second_player;
  bool keeps;
};
void PrintTo(const SongCase& c, std::ostream* os) { *os << c.name; }
class MusicSongs : public Music, public ::testing::WithParamInterface<SongCase> {};

TEST_P(MusicSongs, ANewGameSongKeepsOrReplacesTheFile) {
  const SongCase& c = GetParam();
  sine("a.wav");
  sine("b.wav");
  zvk::music::set_options(true, c.keep_song, 1.0f);
  zvk::music::set_match_state(c.match_before, false);
  start(3);
  run_loader();
  const zvk::music::Snapshot before = state();
  ASSERT_TRUE(before.has_track);
  zvk::music::set_match_state(c.match_after, false);
  // A change of player brings a new file even with keep song on and the same song number, as
  // other_player_new_file shows.
  start(c.second_song, c.second_player);
  // Keeping means no second load. Otherwise the old track is dropped at once, and as the new
  // loader isn't run here, none takes its place.
  EXPECT_EQ(launched().size(), c.keeps ? 1u : 2u);
  EXPECT_EQ(state().has_track, c.keeps);
  EXPECT_TRUE(state().playing);
  EXPECT_EQ(state().song, c.second_song);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MusicSongs,
    ::testing::Values(SongCase{"same_song_plays_on", false, false, false, 3, kPlayer, true},
                      SongCase{"new_song_in_menus_new_file", false, false, false, 4, kPlayer, false},
                      SongCase{"keep_song_keeps_the_file", true, false, false, 4, kPlayer, true},
                      SongCase{"same_match_keeps_the_file", false, true, true, 4, kPlayer, true},
                      SongCase{"back_in_menus_new_file", false, true, false, 4, kPlayer, false},
                      SongCase{"other_player_new_file", true, false, false, 3, kOtherPlayer, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Music, AnEmptyFolderLeavesTheGameSong) {
  // A song start decides from the loaders' last listing: the first one,
  // with none yet, leaves finding out to its loader. The folder has not
  // changed for an hour, so that listing settles it.
  fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
  start(3);
  ASSERT_EQ(launched().size(), 1u);
  run_loader();
  EXPECT_FALSE(state().has_track);
  launched().clear();
  // The listing of the first loader is known now, so this start can tell at once that there is
  // nothing to play, and asks for no load.
  start(4);
  EXPECT_FALSE(state().playing);
  EXPECT_TRUE(launched().empty());
  zvk::music::set_options(false, false, 1.0f);
  sine("a.wav");
  start(3);  // switched off: nothing happens
  EXPECT_TRUE(launched().empty());
}

TEST_F(Music, StopFadesWithFiftyMillisecondsAndDropsTheTrack) {
  // Ten seconds of sound, more than the test mixes, so that a missing track means the stop dropped
  // it and not the file's end.
  sine("a.wav", 441000);
  start(3);
  run_loader();
  mix(44100);  // one second: the level has risen to 1
  ASSERT_GT(state().level, 0.999f);
  const std::uint32_t generation = state().generation;
  zvk::music::game_song_stopped(memory.rdram(), kPlayer);
  EXPECT_FALSE(state().playing);
  EXPECT_EQ(state().song, -2);
  EXPECT_FLOAT_EQ(state().fade_target, 0.0f);
  // The new number makes a load still on its way outdated, as ASupersededLoadInstallsNothing
  // shows.
  EXPECT_EQ(state().generation, generation + 1);
  mix(2205);  // one time constant
  EXPECT_NEAR(state().level, std::exp(-1.0f), 0.01f);
  EXPECT_TRUE(state().has_track);
  // Ten more time constants: about e^-11 of the level is left, far below 0.001, and the track can
  // go.
  const std::vector<float> tail = mix(44100 / 2);
  EXPECT_FALSE(state().has_track);
  EXPECT_LT(state().level, 0.001f);
  EXPECT_EQ(peak(tail, tail.size() - 2000, tail.size()), 0.0f);  // dropped: silence
}

TEST_F(Music, StopIsIgnoredWithKeepSongAndWithinTheMatch) {
  sine("a.wav");
  zvk::music::set_options(true, true, 1.0f);
  start(3);
  zvk::music::game_song_stopped(memory.rdram(), kPlayer);
  EXPECT_TRUE(state().playing);
  zvk::music::set_options(true, false, 1.0f);
  // The match state is set before the song starts, so song 4 belongs to the match and its stop is
  // ignored until the match is over.
  zvk::music::set_match_state(true, false);
  start(4);
  zvk::music::game_song_stopped(memory.rdram(), kPlayer);
  EXPECT_TRUE(state().playing);
  zvk::music::game_song_stopped(memory.rdram(), kOtherPlayer);
  EXPECT_TRUE(state().playing);
  zvk::music::set_match_state(false, false);
  zvk::music::game_song_stopped(memory.rdram(), kPlayer);
  EXPECT_FALSE(state().playing);
}

TEST_F(Music, SwitchingOffFadesOut) {
  sine("a.wav");
  start(3);
  run_loader();
  zvk::music::set_options(false, false, 1.0f);
  EXPECT_FALSE(state().playing);
  EXPECT_FLOAT_EQ(state().fade_target, 0.0f);
  EXPECT_FALSE(state().load_pending);
}

TEST_F(Music, OneFileFolderRepeatsTheFile) {
  const fs::path only = sine("only.wav", 3000);
  start(3);
  run_loader();
  ASSERT_TRUE(state().has_track);
  // The file has 3000 frames, so its end falls inside these 4410 and the mixer itself asks for the
  // next load.
  const std::vector<float> out = mix(4410);
  EXPECT_GT(peak(out, 0, 5000), 0.0f);
  ASSERT_EQ(launched().size(), 2u);  // the end started the next load
  EXPECT_FALSE(state().has_track);
  EXPECT_TRUE(state().load_pending);
  run_loader();
  EXPECT_TRUE(state().has_track);
  EXPECT_EQ(state().last_file, only);
}

TEST_F(Music, ARefillDoesNotBeginWithTheLastFile) {
  sine("a.wav", 100);
  sine("b.wav", 100);
  start(3);
  // The two files are used up in pairs: without the rule, a refill could open with the file that
  // closed the last pair. In round 0 before is empty and either file passes.
  for (int round = 0; round < 12; ++round) {
    const fs::path before = state().last_file;
    run_loader();
    ASSERT_TRUE(state().has_track);
    EXPECT_NE(state().last_file, before) << "round " << round;
    mix(2000);  // plays to the end: the next load starts
  }
}

TEST_F(Music, ASupersededLoadInstallsNothing) {
  sine("a.wav");
  start(3);
  // Kept to run the old loader after a newer load was asked for. It must install nothing and leave
  // the newer one pending.
  const std::uint32_t first = launched().back();
  start(4);  // a new song in the menus: a new load
  ASSERT_EQ(launched().size(), 2u);
  zvk::music::decoder_thread(first);
  EXPECT_FALSE(state().has_track);
  EXPECT_TRUE(state().load_pending);
  run_loader();
  EXPECT_TRUE(state().has_track);
  EXPECT_FALSE(state().load_pending);

  start(5);
  const std::uint32_t stopped = launched().back();
  zvk::music::game_song_stopped(memory.rdram(), kPlayer);
  zvk::music::decoder_thread(stopped);
  EXPECT_FALSE(state().has_track);
  EXPECT_FALSE(state().load_pending);
}

TEST_F(Music, UnreadableFilesAreSkippedAndEightFailuresGiveUp) {
  std::ofstream(folder / "broken.mp3") << "not an mp3 at all";
  std::ofstream(folder / "empty.wav");
  const fs::path good = sine("good.wav");
  start(3);
  // One run goes on past files it can't open until it finds good.wav, whatever order they come in.
  run_loader();
  EXPECT_TRUE(state().has_track);
  EXPECT_EQ(state().last_file, good);

  fs::remove(good);
  start(4);
  run_loader();  // the two bad files, round and round, eight times
  EXPECT_FALSE(state().has_track);
  EXPECT_FALSE(state().load_pending);
  EXPECT_TRUE(state().playing);  // the game's song stays muted
}

TEST_F(Music, ALoaderThatCannotStartIsAFailedLoad) {
  sine("a.wav");
  zvk::music::set_loader_launch_for_tests(refuse_launch);
  // A refused launch must not leave a load pending, since no loader will come to clear it.
  EXPECT_NO_THROW(start(3));
  EXPECT_FALSE(state().load_pending);
  EXPECT_FALSE(state().has_track);
  std::vector<float> out(1470, 0.0f);
  zvk::music::mix(out.data(), 735, kRate, 1.0f);
  EXPECT_EQ(peak(out, 0, out.size()), 0.0f);
  zvk::music::set_loader_launch_for_tests(record_launch);
  start(4);  // the next song tries again
  EXPECT_EQ(launched().size(), 1u);
}

TEST_F(Music, LoaderThreadInstallsTheTrack) {
  sine("a.wav");
  zvk::music::set_loader_launch_for_tests(nullptr);
  start(3);
  // The loader is a real thread here. The deadline turns one that never finishes into a failed
  // check below instead of a test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (state().load_pending && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(state().has_track);
}

TEST_F(Music, RandomGameSongPicksAmongSixAndNeverRepeatsAtOnce) {
  EXPECT_EQ(zvk::music::random_game_song(memory.rdram(), 57), 57);  // off
  zvk::music::set_randomize_game_music(true);
  n64os::set_deterministic_time(true);  // the fixed seed: a repeatable run
  // Songs 56 to 59 are the ones replaced below; 55 and 60 pass unchanged, although 60 can itself
  // be a pick.
  EXPECT_EQ(zvk::music::random_game_song(memory.rdram(), 55), 55);
  EXPECT_EQ(zvk::music::random_game_song(memory.rdram(), 60), 60);
  const std::vector<std::int32_t> table = {50, 56, 57, 58, 59, 60};
  std::vector<std::int32_t> picks;
  for (int i = 0; i < 200; ++i) picks.push_back(zvk::music::random_game_song(memory.rdram(), 56 + i % 4));
  // Indexed by song number, so it needs 61 places to reach 60. The ASSERT in the loop keeps a pick
  // outside the table from being used as an index.
  std::vector<int> seen(61, 0);
  for (std::size_t i = 0; i < picks.size(); ++i) {
    ASSERT_NE(std::find(table.begin(), table.end(), picks[i]), table.end()) << picks[i];
    if (i > 0) {
      EXPECT_NE(picks[i], picks[i - 1]) << "pick " << i;
    }
    seen[picks[i]]++;
  }
  for (std::int32_t s : table) EXPECT_GT(seen[s], 10) << s;
  // Every peer draws the same songs from the fixed seed.
  zvk::music::reset_for_tests();
  zvk::music::set_randomize_game_music(true);
  for (std::size_t i = 0; i < 20; ++i)
    EXPECT_EQ(zvk::music::random_game_song(memory.rdram(), 56 + static_cast<int>(i) % 4), picks[i]);
}

TEST_F(Music, MatchCountRisesOnEachMatchStart) {
  // The answers here equal the in-match state before the call. Opening the menu within a match is
  // no new start, so the four calls make two matches.
  EXPECT_FALSE(zvk::music::set_match_state(true, false));
  EXPECT_TRUE(zvk::music::set_match_state(true, true));
  EXPECT_TRUE(zvk::music::set_match_state(false, false));
  zvk::music::set_match_state(true, false);
  EXPECT_EQ(state().match_count, 2u);
}

namespace {
// A WAV header as anyone may write it, over the given bytes.
std::vector<unsigned char> wav_of(std::uint16_t format, std::uint32_t rate, std::uint16_t channels,
                                  std::uint16_t bits, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> out;
  // Writes the low byte first, as WAV wants it: 44100 as four bytes is 44 AC 00 00.
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  tag("RIFF");
  // The RIFF size leaves out its own first 8 bytes: a 44-byte header minus 8 is 36.
  put(static_cast<std::uint32_t>(36 + data.size()), 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(format, 2);
  put(channels, 2);
  put(rate, 4);
  // Unsigned 32-bit arithmetic, so the product for the rate 2147483647 wraps around and is still
  // defined.
  put(rate * channels * bits / 8, 4);
  put(channels * bits / 8, 2);
  put(bits, 2);
  tag("data");
  put(static_cast<std::uint32_t>(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
}  // namespace

// Files no recording tool makes: refused with a line naming them, or played
// with every sample a finite number within [-1, 1].
TEST_F(Music, FilesFromStrangersAreRefusedOrPlayedWithinRange) {
  // Random bits read as floats include NaN and huge numbers, which have to be brought into range.
  // The fixed seed gives the same bytes on every run.
  std::vector<unsigned char> noise(64 * 1024);
  std::mt19937 rng(87);
  for (unsigned char& b : noise) b = static_cast<unsigned char>(rng());
  const std::vector<unsigned char> pcm(4096, 0);
  const std::vector<unsigned char> header = wav_of(1, 44100, 2, 16, pcm);
  // The rows sit on both sides of the limits: 8000 to 384000 Hz and 8 channels are accepted, while
  // 7999, 384001 and 9 aren't. Nine channels need 18 bytes a frame, and 4104 bytes make 228 whole
  // frames. cut.wav ends at byte 30, within the fmt chunk.
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    bool plays, refusedWithALine;
  } cases[] = {
      {"float-noise.wav", wav_of(3, 44100, 2, 32, noise), true, false},
      {"fast.wav", wav_of(1, 2147483647u, 2, 16, pcm), false, true},
      {"slow.wav", wav_of(1, 7999, 2, 16, pcm), false, true},
      {"lowest.wav", wav_of(1, 8000, 2, 16, pcm), true, false},
      {"highest.wav", wav_of(1, 384000, 2, 16, pcm), true, false},
      {"above.wav", wav_of(1, 384001, 2, 16, pcm), false, true},
      {"eight.wav", wav_of(1, 44100, 8, 16, pcm), true, false},
      {"nine.wav", wav_of(1, 44100, 9, 16, std::vector<unsigned char>(4104, 0)), false, true},
      // What held before: nothing, a cut header, no audio at all.
      {"empty.wav", {}, false, false},
      {"cut.wav", std::vector<unsigned char>(header.begin(), header.begin() + 30), false, false},
      {"text.wav", std::vector<unsigned char>(200, 'x'), false, false},
  };
  for (const auto& c : cases) {
    const kit::ResidentPeak peak;
    // Each row starts over with a single file in an emptied folder, so has_track speaks for that
    // file alone.
    zvk::music::reset_for_tests();
    zvk::music::set_options(true, false, 1.0f);
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / c.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    testing::internal::CaptureStderr();
    start(3);
    run_loader();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(state().has_track, c.plays) << c.name;
    if (c.refusedWithALine) {
      EXPECT_NE(printed.find("Music file " + (folder / c.name).string() + " refused"), std::string::npos)
          << c.name << ": " << printed;
    }
    if (!c.plays) continue;
    // The PCM rows that play hold at most 1024 frames, so mixing 8000 also covers the end of the
    // file.
    const std::vector<float> out = mix(8000);
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_TRUE(std::isfinite(out[i]) && std::fabs(out[i]) <= 1.0f) << c.name << " sample " << i << " " << out[i];
    EXPECT_LT(peak.growth(), std::uint64_t{64} << 20) << c.name;
  }
}

// What a loader finds no frames in (a WAV whose data chunk is empty) is
// refused once with a line and read no more, neither by the mixer at every
// retrace nor by the next song's loader, until the folder changes: also
// when the folder changed just before, so that its listing settles nothing
// and each attempt of the loader lists it again.
class MusicFolderAge : public Music, public testing::WithParamInterface<bool> {};

TEST_P(MusicFolderAge, AFileWithoutFramesIsRefusedOnceUntilTheFolderChanges) {
  const fs::path silent = folder / "silent.wav";
  const std::vector<unsigned char> empty = wav_of(1, 44100, 2, 16, {});
  std::ofstream(silent, std::ios::binary)
      .write(reinterpret_cast<const char*>(empty.data()), static_cast<std::streamsize>(empty.size()));
  if (GetParam()) fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
  testing::internal::CaptureStderr();
  start(3);
  run_loader();
  EXPECT_FALSE(state().has_track);
  // Sixty retraces without a track: a mixer that asked for a load at each would show up in the
  // count.
  mix(44100);
  EXPECT_EQ(launched().size(), 1u) << "no track: the mixer starts no load";
  zvk::music::game_song_stopped(memory.rdram(), kPlayer);
  start(4);
  // launched() still holds the first load, so this runs even if start(4) asked for none; it then
  // repeats an outdated generation.
  if (!launched().empty()) run_loader();
  EXPECT_FALSE(state().has_track);
  const std::string printed = testing::internal::GetCapturedStderr();
  const std::string line = "Music file " + silent.string() + " refused: it holds no audio frames.";
  EXPECT_NE(printed.find(line), std::string::npos) << printed;
  EXPECT_EQ(printed.find(line), printed.rfind(line)) << "refused once: " << printed;

  // A file added changes the folder: both are tried again, the new one plays.
  fs::remove(silent);
  const fs::path good = sine("good.wav");
  zvk::music::game_song_stopped(memory.rdram(), kPlayer);
  start(5);
  run_loader();
  EXPECT_TRUE(state().has_track);
  EXPECT_EQ(state().last_file, good);
}

INSTANTIATE_TEST_SUITE_P(Folders, MusicFolderAge, testing::Bool(),
                         [](const auto& info) { return info.param ? "ChangedAnHourAgo" : "ChangedJustNow"; });

namespace {
// Written by the thread that lists and read by the test, hence atomic. game_thread can be a plain
// value because it is set before a loader starts.
std::atomic<bool> listed_on_the_game_thread{false}, listed_under_the_lock{false};
std::atomic<int> listings{0};
std::thread::id game_thread;
void observe_listing() {
  if (std::this_thread::get_id() == game_thread) listed_on_the_game_thread = true;
  bool free = false;
  // A separate thread probes the lock, because the listing thread may be the one that holds it and
  // can't ask on its own behalf. After join, free can be read without an atomic.
  std::thread([&] { free = zvk::music::mixer_lock_free_for_tests(); }).join();
  if (!free) listed_under_the_lock = true;
  // Counted last: the test waits for this number before it looks at the state, and would otherwise
  // risk holding the lock during the probe and tripping the check falsely.
  listings++;
}
}  // namespace

// A folder of 10,000 files: the song start on the game thread lists nothing
// itself, and the loader that does holds no lock the mixer waits on.
TEST_F(Music, ALargeFolderIsListedOffTheGameThreadAndOutsideTheMixersLock) {
  for (int i = 0; i < 10000; ++i) std::ofstream(folder / ("n" + std::to_string(i) + ".txt")) << "x";
  const fs::path only = sine("only.wav", 4410);
  game_thread = std::this_thread::get_id();
  listings = 0;
  listed_on_the_game_thread = listed_under_the_lock = false;
  zvk::music::set_listing_observer_for_tests(observe_listing);
  zvk::music::set_loader_launch_for_tests(nullptr);
  for (const int song : {3, 4}) {
    zvk::music::game_song_stopped(memory.rdram(), kPlayer);
    start(song);
    // The lock is left alone until the listing is done: the test's own
    // looks at the state would hold it too.
    while (listings.load() < song - 2) std::this_thread::yield();
    while (state().load_pending) std::this_thread::yield();
    EXPECT_TRUE(state().has_track) << song;
  }
  zvk::music::set_listing_observer_for_tests(nullptr);
  EXPECT_EQ(listings.load(), 2);
  EXPECT_FALSE(listed_on_the_game_thread.load());
  EXPECT_FALSE(listed_under_the_lock.load());
  EXPECT_EQ(state().last_file, only);
}
