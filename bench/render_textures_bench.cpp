// The TMEM hash of a 32 x 32 tile against memcpy of the bytes it feeds, a
// cache lookup among 2,000 live slots, and a replacement DDS upload against
// memcpy of its bytes, and a PNG replacement's decoding against inflating
// its image data alone.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <array>
#include <cstring>
#include <vector>

#include "counting_rhi.h"
#include "kit/dds_file.h"
#include "kit/png_file.h"
#include "render/image_decode.h"
#include "render/texture_cache.h"
#include "render/tmem_hash.h"

namespace {

// Costs are set beside a floor over the same input: hashing and the DDS upload beside memcpy, PNG
// decoding beside a bare inflate. The two sides of a pair get their input from the same helpers
// and report throughput over the same byte count, so their rates compare directly. Inputs are
// built before the loops, outside the timing. The cache lookup has no floor and reports the time
// of one lookup. The pattern here adds i >> 7 because i * 31 alone repeats every 256 bytes; with
// it, bytes 0 and 256 are 0 and 2.
std::array<std::uint8_t, 4096> tmemPattern() {
  std::array<std::uint8_t, 4096> t{};
  for (std::size_t i = 0; i < t.size(); i++) t[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
  return t;
}

struct Tile {
  render::TileDescriptor tile;
  std::uint32_t tlut;
  std::uint32_t bytes;  // texel bytes plus the palette bytes the texels name
};

Tile tileOf(bool ci4) {
  Tile t{};
  t.tile.siz = ci4 ? 0 : 2;
  t.tile.fmt = ci4 ? 2 : 0;
  t.tile.line = ci4 ? 2 : 8;  // 16 or 64 bytes a row: contiguous
  t.tlut = ci4 ? 0x8000 : 0;
  // Row bytes times 32 rows, plus 128 palette bytes for ci4: 512 + 128 = 640, against 2048 for the
  // other tile.
  t.bytes = ci4 ? 32 * 16 + 128 : 32 * 64;
  return t;
}

void BM_TMEMHashV5(benchmark::State& state) {
  const auto tmem = tmemPattern();
  const Tile t = tileOf(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(render::computeTMEMHash(tmem.data(), t.tile, 32, 32, t.tlut, 5));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * t.bytes);
}
BENCHMARK(BM_TMEMHashV5)->Arg(0)->Arg(1)->ArgNames({"ci4"});

void BM_MemcpySameBytes(benchmark::State& state) {
  const auto tmem = tmemPattern();
  const Tile t = tileOf(state.range(0) != 0);
  std::array<std::uint8_t, 4096> out{};
  for (auto _ : state) {
    std::memcpy(out.data(), tmem.data(), t.bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * t.bytes);
}
BENCHMARK(BM_MemcpySameBytes)->Arg(0)->Arg(1)->ArgNames({"ci4"});

void BM_LookupAmong2000Slots(benchmark::State& state) {
  counting_rhi::Device device;
  render::CommandWorker direct{&device, render::kTextureDirectWorker, render::kDirectCommandList};
  render::CommandWorker copy{&device, render::kTextureCopyWorker, render::kCopyCommandList};
  counting_rhi::DecodePass pass;
  // The cache is given pointers to the workers and the pass, so it is declared after them and
  // destroyed before them.
  render::TextureCache cache(&direct, &copy, 1, {&pass.pipeline, &pass.layout});
  constexpr std::uint64_t kSlots = 2000;
  // Multiplying by an odd constant keeps distinct numbers distinct in 64 bits, and starting at 1
  // avoids a hash of zero.
  for (std::uint64_t h = 1; h <= kSlots; h++) cache.queueTextureUpload(h * 0x9E3779B97F4A7C15ull, 0, nullptr, 0, 32, 32, 0, {}, false);
  cache.waitForUploadQueue();
  std::uint64_t i = 0;
  std::uint32_t slot = 0;
  float scale[2], dims[3];
  bool replaced = false, mips = false, half = false;
  for (auto _ : state) {
    // Repeats the queued hashes in order: i = 1999 gives the factor 2000 and i = 2000 is back at
    // 1, so each lookup asks for a hash that was queued.
    const std::uint64_t hash = (i++ % kSlots + 1) * 0x9E3779B97F4A7C15ull;
    benchmark::DoNotOptimize(cache.lookupTextureInfo(hash, 1, slot, scale, dims, replaced, mips, half));
  }
}
BENCHMARK(BM_LookupAmong2000Slots);

// Upload buffers that stay mapped between loads, as a stream worker's reused
// buffer does, so the figure is the checks and the pitched copy alone.
struct ReusedUploadDevice : counting_rhi::Device {
  // A view borrows the device's storage and frees nothing, so it must not be used after the device
  // is gone.
  struct View : rhi::RenderBuffer {
    std::uint8_t* bytes;
    explicit View(std::uint8_t* b) : bytes(b) {}
    void* mapMemory(uint32_t, const void*) override { return bytes; }
    void unmapMemory(uint32_t, const void*) override {}
    std::unique_ptr<rhi::RenderBufferFormattedView> createFormattedView(rhi::RenderFormat) override { return {}; }
    void setDebugName(const std::string&) override {}
    uint64_t deviceAddress() const override { return 0; }
  };
  std::vector<std::uint8_t> storage = std::vector<std::uint8_t>(std::size_t{2} << 20);
  std::unique_ptr<rhi::RenderBuffer> createBuffer(const rhi::RenderBufferSpec& spec) override {
    // Every buffer starts at byte 0 of the same storage, and growth may move that storage, so
    // after a larger request only the newest buffer may be used.
    if (spec.size > storage.size()) storage.resize(spec.size);
    return std::make_unique<View>(storage.data());
  }
};

std::vector<std::uint8_t> bc3File1024() {
  std::vector<std::uint8_t> file = kit::ddsHeader(1024, 1024, 11, "DXT5");
  for (std::uint32_t i = 0; i < 11; i++) {
    // Levels 9 and 10 are 2 and 1 texels wide, where the division gives 0, but a level still takes
    // one 16-byte block. The 11 levels add up to 87,383 blocks, or 1,398,128 bytes, which fits the
    // 2 MiB of storage.
    const std::size_t blocks = std::max(1u, (1024u >> i) / 4);
    file.resize(file.size() + blocks * blocks * 16, static_cast<std::uint8_t>(i * 17));
  }
  return file;
}

void BM_FillFromDDS1024BC3(benchmark::State& state) {
  const std::vector<std::uint8_t> file = bc3File1024();
  ReusedUploadDevice device;
  null_rhi::NullCommandList list;
  // Kept outside the loop so that the same holder is passed on each iteration, while the texture
  // is new each time.
  std::unique_ptr<rhi::RenderBuffer> upload;
  for (auto _ : state) {
    render::CachedTexture texture;
    benchmark::DoNotOptimize(render::fillFromDDS(texture, &device, &list, file.data(), file.size(), upload));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}
BENCHMARK(BM_FillFromDDS1024BC3);

void BM_MemcpyOfBC3File(benchmark::State& state) {
  const std::vector<std::uint8_t> file = bc3File1024();
  std::vector<std::uint8_t> into(file.size());
  for (auto _ : state) {
    std::memcpy(into.data(), file.data(), file.size());
    // The escaped pointer and the clobber together keep the compiler from dropping a copy that
    // nothing reads.
    benchmark::DoNotOptimize(into.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}
BENCHMARK(BM_MemcpyOfBC3File);

// A 1024 x 1024 RGBA replacement as packs hold them: smooth colour with
// some noise, so the deflate stream is neither trivial nor incompressible.
std::vector<std::uint8_t> rgba1024() {
  std::vector<std::uint8_t> pixels(std::size_t{1024} * 1024 * 4);
  std::uint32_t noise = 87;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const std::size_t x = (i / 4) % 1024, y = (i / 4) / 1024;
    // The noise is taken from the top bits because the low bits of such a generator repeat
    // quickly. The fixed seed gives both PNG benchmarks the same pixels.
    noise = noise * 1664525u + 1013904223u;
    // Adds 0 to 7, and the cast wraps: at the right edge 255 + 7 = 262 becomes 6.
    pixels[i] = static_cast<std::uint8_t>(x / 4 + (noise >> 29));
    pixels[i + 1] = static_cast<std::uint8_t>(y / 4 + (noise >> 30));
    pixels[i + 2] = static_cast<std::uint8_t>((x + y) / 8);
    pixels[i + 3] = 255;
  }
  return pixels;
}

void BM_DecodePng1024RGBA(benchmark::State& state) {
  const std::vector<std::uint8_t> pixels = rgba1024();
  const std::vector<std::uint8_t> file = kit::pngFile(pixels.data(), 1024, 1024);
  ReusedUploadDevice device;
  null_rhi::NullCommandList list;
  std::unique_ptr<rhi::RenderBuffer> upload;
  for (auto _ : state)
    benchmark::DoNotOptimize(render::decodeImageToTexture(&device, &list, file.data(), file.size(), upload));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pixels.size()));
  state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_DecodePng1024RGBA);

// The floor of a PNG decode: libdeflate inflating the same file's image
// data alone, into a buffer of the filtered rows' size.
void BM_InflateOfPngData(benchmark::State& state) {
  const std::vector<std::uint8_t> pixels = rgba1024();
  const std::vector<std::uint8_t> file = kit::pngFile(pixels.data(), 1024, 1024);
  std::vector<std::uint8_t> stream;
  // Starts after the 8-byte signature. A chunk is a big-endian length, a 4-byte type, the data and
  // a 4-byte checksum, hence 12 bytes besides the data.
  for (std::size_t pos = 8; pos + 12 <= file.size();) {
    const std::uint32_t length = std::uint32_t(file[pos]) << 24 | std::uint32_t(file[pos + 1]) << 16 |
                                 std::uint32_t(file[pos + 2]) << 8 | file[pos + 3];
    // One zlib stream may be split over several IDAT chunks, so their data is joined before
    // inflating.
    if (std::memcmp(file.data() + pos + 4, "IDAT", 4) == 0)
      stream.insert(stream.end(), file.begin() + std::ptrdiff_t(pos + 8), file.begin() + std::ptrdiff_t(pos + 8 + length));
    pos += std::size_t(length) + 12;
  }
  // Each row carries one filter byte before its 4096 pixel bytes: 1024 * 4097 = 4,195,328 bytes.
  std::vector<std::uint8_t> filtered(std::size_t{1024} * (1024 * 4 + 1));
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    std::size_t produced = 0;
    if (libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), filtered.data(), filtered.size(),
                                   &produced) != LIBDEFLATE_SUCCESS)
      state.SkipWithError("the image data does not inflate");
    benchmark::DoNotOptimize(filtered.data());
    benchmark::ClobberMemory();
  }
  libdeflate_free_decompressor(inflater);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pixels.size()));
}
BENCHMARK(BM_InflateOfPngData);

}  // namespace
