#pragma once
// Audio files written at test time with libsndfile, and the bytes of them.
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

namespace audio_files {
struct Kind {
  const char* name;
  const char* extension;
  int format;
};
inline const Kind kWav{"wav", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT};
inline const Kind kFlac{"flac", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16};
inline const Kind kOgg{"ogg", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS};
inline const Kind kMp3{"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III};
inline const Kind kAllKinds[] = {kWav, kFlac, kOgg, kMp3};

// sample(frame, channel) for every frame; false when libsndfile refused.
inline bool write(const std::filesystem::path& path, const Kind& kind, int rate, int channels, int frames,
                  const std::function<float(int, int)>& sample) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = kind.format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  std::vector<float> data(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) data[static_cast<std::size_t>(i * channels + c)] = sample(i, c);
  const bool ok = sf_writef_float(f, data.data(), frames) == frames;
  return sf_close(f) == 0 && ok;
}

// A 441 Hz sine at half scale; in stereo the right channel is inverted, so
// that a decoder that copies one channel onto both is caught.
inline bool write_sine(const std::filesystem::path& path, const Kind& kind, int rate, int channels, int frames) {
  return write(path, kind, rate, channels, frames, [rate](int i, int c) {
    const float s = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 441.0 * i / rate));
    return c == 1 ? -s : s;
  });
}

inline std::vector<unsigned char> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace audio_files
