#pragma once
// The two non-persistent configurations the emulator state reads (the
// inspector edits them; the bridge sets a few before set-up).
#include <cstdint>

namespace render {

struct EmulatorConfiguration {
  bool postBlendNoise = true;
  bool postBlendNoiseNegative = false;
  bool renderToRAM = true;
  bool copyWithGPU = true;
};

struct EnhancementConfiguration {
  enum class PresentationMode : std::uint32_t { Console = 0, SkipBuffering = 1, PresentEarly = 2 };
  bool reinterpretationFixULS = true;
  PresentationMode presentationMode = PresentationMode::SkipBuffering;
  bool removeBlackBorders = true;
  bool fixRectLR = true;
  bool forceBranch = false;
  bool fixBilerpMismatch = true;
  bool framebufferFastPath = true;
  bool scaleLOD = false;
};

}  // namespace render
