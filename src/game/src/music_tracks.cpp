// One Track class per file kind, each opening libsndfile on the file's bytes
// in memory (the loader read them off the audio path) and refusing a file
// whose contents are not of its kind, so that a renamed file is skipped as it
// would be by a decoder of that kind alone.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zvk/game/music.h"

namespace zvk::music {
namespace {
struct Memory {
  const unsigned char* data = nullptr;
  sf_count_t size = 0, pos = 0;
};
Memory& memory_of(void* user) { return *static_cast<Memory*>(user); }

sf_count_t vio_length(void* user) { return memory_of(user).size; }
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  Memory& m = memory_of(user);
  const sf_count_t base = whence == SEEK_CUR ? m.pos : whence == SEEK_END ? m.size : 0;
  m.pos = std::clamp<sf_count_t>(base + offset, 0, m.size);
  return m.pos;
}
sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
  Memory& m = memory_of(user);
  const sf_count_t n = std::clamp<sf_count_t>(count, 0, m.size - m.pos);
  if (n > 0) std::memcpy(ptr, m.data + m.pos, static_cast<std::size_t>(n));
  m.pos += n;
  return n;
}
sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* user) { return memory_of(user).pos; }

constexpr int kLowestRate = 8000, kHighestRate = 384000, kMostChannels = 8;

class SndfileTrack : public Track {
 public:
  SndfileTrack() = default;
  SndfileTrack(const SndfileTrack&) = delete;
  SndfileTrack& operator=(const SndfileTrack&) = delete;
  ~SndfileTrack() override {
    if (file_ != nullptr) sf_close(file_);
  }

  std::uint64_t read_frames(float* out, std::uint64_t frames) override {
    if (file_ == nullptr || frames == 0 || channels == 0) return 0;
    const auto wanted = static_cast<sf_count_t>(frames);
    if (channels == 2) return static_cast<std::uint64_t>(std::max<sf_count_t>(sf_readf_float(file_, out, wanted), 0));
    const std::size_t need = frames * channels;
    if (scratch_.size() < need) scratch_.resize(need);
    const sf_count_t got = std::max<sf_count_t>(sf_readf_float(file_, scratch_.data(), wanted), 0);
    // Only the first two channels are heard; a mono file on both.
    const std::size_t second = channels > 1 ? 1 : 0;
    for (sf_count_t i = 0; i < got; ++i) {
      const float* frame = scratch_.data() + static_cast<std::size_t>(i) * channels;
      out[2 * i] = frame[0];
      out[2 * i + 1] = frame[second];
    }
    return static_cast<std::uint64_t>(got);
  }

 protected:
  // The decoder stays open only on a file of this kind; the rate and channel
  // count are then the file's.
  void open_decoder(std::vector<unsigned char> bytes, bool (*kind)(int format), const std::string& name) {
    bytes_ = std::move(bytes);
    memory_ = {bytes_.data(), static_cast<sf_count_t>(bytes_.size()), 0};
    SF_VIRTUAL_IO io{vio_length, vio_seek, vio_read, vio_write, vio_tell};
    SF_INFO info{};
    file_ = sf_open_virtual(&io, SFM_READ, &info, &memory_);
    if (file_ == nullptr) return;
    if (!kind(info.format) || info.samplerate < 0 || info.channels < 0) {
      sf_close(file_);
      file_ = nullptr;
      return;
    }
    // A rate or channel count no recording has would only make the mixer
    // read the whole file each retrace, or make no sense of its frames.
    if (info.samplerate < kLowestRate || info.samplerate > kHighestRate || info.channels < 1 ||
        info.channels > kMostChannels) {
      std::fprintf(stderr, "Music file %s refused: %d Hz over %d channels (%d-%d Hz and 1-%d channels play).\n",
                   name.c_str(), info.samplerate, info.channels, kLowestRate, kHighestRate, kMostChannels);
      sf_close(file_);
      file_ = nullptr;
      return;
    }
    sample_rate = static_cast<std::uint32_t>(info.samplerate);
    channels = static_cast<std::uint32_t>(info.channels);
  }
  bool has_decoder() const { return file_ != nullptr; }

 private:
  SNDFILE* file_ = nullptr;
  Memory memory_;
};

int major_of(int format) { return format & SF_FORMAT_TYPEMASK; }

class Mp3Track final : public SndfileTrack {
 public:
  bool open(std::vector<unsigned char> bytes, const std::string& name) {
    open_decoder(std::move(bytes), [](int f) { return major_of(f) == SF_FORMAT_MPEG; }, name);
    return has_decoder() && sample_rate != 0 && channels != 0;
  }
};

class FlacTrack final : public SndfileTrack {
 public:
  bool open(std::vector<unsigned char> bytes, const std::string& name) {
    open_decoder(std::move(bytes), [](int f) { return major_of(f) == SF_FORMAT_FLAC; }, name);
    return has_decoder() && sample_rate != 0 && channels != 0;
  }
};

class WavTrack final : public SndfileTrack {
 public:
  bool open(std::vector<unsigned char> bytes, const std::string& name) {
    open_decoder(
        std::move(bytes),
        [](int f) {
          const int major = major_of(f);
          return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
        },
        name);
    return has_decoder() && sample_rate != 0 && channels != 0;
  }
};

class OggTrack final : public SndfileTrack {
 public:
  bool open(std::vector<unsigned char> bytes, const std::string& name) {
    // Vorbis only: an Opus stream in an .ogg file is not this kind.
    open_decoder(
        std::move(bytes),
        [](int f) { return major_of(f) == SF_FORMAT_OGG && (f & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS; }, name);
    return has_decoder() && sample_rate != 0;
  }
};

template <typename T>
std::unique_ptr<Track> opened(std::vector<unsigned char> bytes, const std::string& name) {
  auto track = std::make_unique<T>();
  if (!track->open(std::move(bytes), name)) return nullptr;
  return track;
}
}  // namespace

std::unique_ptr<Track> open_track(const std::string& extension, std::vector<unsigned char> bytes,
                                  const std::string& name) {
  if (extension == ".mp3") return opened<Mp3Track>(std::move(bytes), name);
  if (extension == ".flac") return opened<FlacTrack>(std::move(bytes), name);
  if (extension == ".wav") return opened<WavTrack>(std::move(bytes), name);
  if (extension == ".ogg") return opened<OggTrack>(std::move(bytes), name);
  return nullptr;
}
}  // namespace zvk::music
