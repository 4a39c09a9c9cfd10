#pragma once
// A texture cache over the counting device, with both texture workers and
// two decoding threads: what the pack tests and benchmarks load packs into.
// Members in construction order: the cache goes first, before the workers
// and the device its threads still use.
#include "counting_rhi.h"
#include "render/command_worker.h"
#include "render/texture_cache.h"

namespace counting_rhi {

struct CacheRig {
  Device device;
  render::CommandWorker direct{&device, render::kTextureDirectWorker, render::kDirectCommandList};
  render::CommandWorker copy{&device, render::kTextureCopyWorker, render::kCopyCommandList};
  DecodePass pass;
  render::TextureCache cache{&direct, &copy, 2, render::TextureDecodePass{&pass.pipeline, &pass.layout}};
};

}  // namespace counting_rhi
