// Live-recompiled MIPS loops (time per executed MIPS instruction, as the
// counter "ns_per_instruction"), a call loop, the compile time of a large
// function, and C kernels recompiled from the cross compiler's code beside
// the same C compiled for the host.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "xlate/translate.h"

namespace {

enum Reg : std::uint32_t { zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, t0 = 8, sp = 29, ra = 31 };
// An I-type word. The mask keeps a negative value to its low 16 bits; without it the sign bits
// would overwrite the opcode and both registers. addiu(a2, a2, -1) gives 0x24C6FFFF.
constexpr std::uint32_t imm(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t value) {
  return op << 26 | rs << 21 | rt << 16 | (std::uint32_t(value) & 0xFFFF);
}
// An R-type word, whose opcode field is zero. The operands follow the bit fields, not assembler
// order: reg(0x00, 0, v0, t0, 3) is sll t0, v0, 3.
constexpr std::uint32_t reg(std::uint32_t funct, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd,
                            std::uint32_t sa = 0) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::int32_t v) { return imm(0x09, rs, rt, v); }
constexpr std::uint32_t lw(std::uint32_t rt, std::int32_t v, std::uint32_t base) { return imm(0x23, base, rt, v); }
constexpr std::uint32_t sw(std::uint32_t rt, std::int32_t v, std::uint32_t base) { return imm(0x2B, base, rt, v); }
// The offset counts words from the delay slot, not from the branch. In the word copy loop the bne
// is word 4, so -5 leads from word 5 back to word 0.
constexpr std::uint32_t bne(std::uint32_t rs, std::uint32_t rt, std::int32_t words) { return imm(0x05, rs, rt, words); }
// The field holds the target's word address without its top four bits, which the processor takes
// from the delay slot's address. For 0x8000002C the field is 0xB.
constexpr std::uint32_t jal(std::uint32_t target) { return 0x0C000000u | (target >> 2 & 0x3FFFFFF); }
constexpr std::uint32_t jr_ra = reg(0x08, ra, 0, 0);
constexpr std::uint32_t nop = 0;
// Coprocessor-1 single-format arithmetic and conversions.
constexpr std::uint32_t cop1(std::uint32_t fmt, std::uint32_t ft, std::uint32_t fs, std::uint32_t fd,
                             std::uint32_t funct) {
  return 0x11u << 26 | fmt << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
}
// Moves the raw bits with no conversion. 0x3F80 loaded into the upper half of t0 is thus already
// 1.0f in the float register, while an integer count still needs a cvt.s.w after the move.
constexpr std::uint32_t mtc1(std::uint32_t rt, std::uint32_t fs) { return 0x11u << 26 | 4u << 21 | rt << 16 | fs << 11; }

constexpr std::uint32_t kBase = 0x80000000u;

struct Body {
  xlate::Context context;
  xlate::LiveCodeOutput out;
  std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(8u << 20);
  runtime::CpuContext ctx{};

  // Functions placed one after another in one fixed section.
  explicit Body(const std::vector<std::vector<std::uint32_t>>& functions) {
    runtime::mods::turn_off_pseudo_instructions();
    xlate::Section section;
    section.ram_addr = kBase;
    // One MiB of code space, ending at 0x80100000, where the loops' data begins.
    section.size = 0x100000;
    context.sections.push_back(section);
    std::uint32_t vram = kBase;
    for (const auto& words : functions) {
      xlate::Function f;
      f.vram = vram;
      f.name = "bench";
      // Function words are kept in the ROM's big-endian byte order, so the host-order constants
      // are swapped here. KernelBody gets the same form by copying the raw bytes.
      for (std::uint32_t w : words) f.words.push_back(__builtin_bswap32(w));
      // The index is the size before the push, so this line must stay ahead of the push_back
      // below.
      context.functions_by_vram[vram].push_back(context.functions.size());
      context.functions.push_back(std::move(f));
      // Functions lie back to back, so a function's address follows from the word counts before
      // it. BM_CallLoop works out its callee's address from this.
      vram += 4 * std::uint32_t(words.size());
    }
    out = compile();
    reset();
  }
  // Builds a new generator on each call and leaves the context as it was, so the compile benchmark
  // can time it repeatedly. If a function is refused it returns an empty output; callers test
  // out.ok before running anything.
  xlate::LiveCodeOutput compile() const {
    xlate::LiveGenerator g(context.functions.size(), {});
    std::ostream discarded(nullptr);
    for (std::size_t i = 0; i < context.functions.size(); ++i)
      if (!xlate::live_compile_function(g, context, i, discarded, nullptr, true)) return {};
    return g.emit_output();
  }
  void reset() {
    ctx = runtime::CpuContext{};
    ctx.mips3_float_mode = 1;
    ctx.f_odd = &ctx.f1.fl;
    // The stack grows down from just under 4 MiB, inside the 8 MiB of rdram and clear of the
    // loops' data. The signed cast makes a wider register field take the sign-extended address, as
    // MIPS registers hold it.
    ctx.r29 = std::int32_t(0x803FFF00u);
  }
  // Sets only the three argument registers and enters the first function. Everything else, such as
  // v0 and the float registers, carries over from the run before, so a caller that needs a fixed
  // start must set it.
  void run(std::uint32_t a0_value, std::uint32_t a1_value = 0, std::uint32_t a2_value = 0) {
    ctx.r4 = std::int32_t(a0_value);
    ctx.r5 = std::int32_t(a1_value);
    ctx.r6 = std::int32_t(a2_value);
    out.functions[0](rdram.data(), &ctx);
  }
};

// instructions is the count for one call of run, not for the whole benchmark. If a run of 24,576
// instructions takes 12,288 ns, the counter shows 0.5.
void per_instruction(benchmark::State& state, Body& body, std::int64_t instructions, auto run) {
  if (!body.out.ok) return state.SkipWithError("not compiled");
  for (auto _ : state) run();
  // kIsRate over seconds, inverted: seconds per instruction; scaled to ns.
  state.counters["ns_per_instruction"] = benchmark::Counter(double(instructions) * double(state.iterations()) / 1e9,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr std::uint32_t kLoops = 4096;

void BM_WordCopyLoop(benchmark::State& state) {
  // a0 destination, a1 source, a2 words; six instructions a word.
  Body body({{lw(t0, 0, a1), sw(t0, 0, a0), addiu(a2, a2, -1), addiu(a1, a1, 4), bne(a2, zero, -5), addiu(a0, a0, 4),
              jr_ra, nop}});
  // Source and destination are 1 MiB apart and each copy covers 16 KiB, so they never overlap. The
  // delay slot's addiu runs on the last pass too, and is counted among the six.
  per_instruction(state, body, 6 * kLoops, [&] { body.run(0x80200000u, 0x80100000u, kLoops); });
}
BENCHMARK(BM_WordCopyLoop);

void BM_IntegerLoop(benchmark::State& state) {
  Body body({{reg(0x21, v0, a0, v0), reg(0x26, v1, v0, v1), reg(0x00, 0, v0, t0, 3), reg(0x23, v1, t0, v1),
              addiu(a0, a0, -1), bne(a0, zero, -6), nop, jr_ra, nop}});
  // The seven are the five arithmetic instructions, the bne and its delay slot. The closing jr and
  // nop run once per 4096 passes and are left out.
  per_instruction(state, body, 7 * kLoops, [&] { body.run(kLoops); });
}
BENCHMARK(BM_IntegerLoop);

void BM_FloatLoop(benchmark::State& state) {
  // f0 += float(a0) * f2, with f2 = 1.0f set once.
  Body body({{imm(0x0F, 0, t0, 0x3F80), mtc1(t0, 2), mtc1(a0, 4), cop1(0x14, 0, 4, 4, 0x20), cop1(0x10, 2, 4, 4, 2),
              cop1(0x10, 4, 0, 0, 0), addiu(a0, a0, -1), bne(a0, zero, -7), nop, jr_ra, nop}});
  per_instruction(state, body, 7 * kLoops, [&] { body.run(kLoops); });
}
BENCHMARK(BM_FloatLoop);

// FNV-1a over a0's a1 bytes, v0 the hash; eight MIPS instructions a byte.
constexpr std::uint32_t kHashBytes = 4096;
constexpr std::uint32_t kFnvBasis = 2166136261u, kFnvPrime = 16777619u;

void BM_HashLoop(benchmark::State& state) {
  // multu leaves a 64-bit product in HI and LO, and mflo takes the low word. That is the same wrap
  // modulo 2^32 as the unsigned multiply in fnv1a.
  const std::uint32_t lbu_t0 = imm(0x24, a0, t0, 0), multu_v0_a2 = reg(0x19, v0, a2, 0), mflo_v0 = reg(0x12, 0, 0, v0);
  Body body({{lbu_t0, reg(0x26, v0, t0, v0), multu_v0_a2, mflo_v0, addiu(a0, a0, 1), addiu(a1, a1, -1),
              bne(a1, zero, -7), nop, jr_ra, nop}});
  // Offset 0x100000 in rdram is guest address 0x80100000, the one passed in a0 below.
  for (std::uint32_t i = 0; i < kHashBytes; ++i) body.rdram[0x100000 + i] = std::uint8_t(i * 7);
  if (!body.out.ok) return state.SkipWithError("not compiled");
  for (auto _ : state) {
    // run() does not clear v0, so without this each pass would go on from the last hash.
    body.ctx.r2 = std::int32_t(kFnvBasis);
    body.run(0x80100000u, kHashBytes, kFnvPrime);
    benchmark::DoNotOptimize(body.ctx.r2);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kHashBytes);
}
BENCHMARK(BM_HashLoop);

// The same loop as host code over the same bytes.
[[gnu::noinline]] std::uint32_t fnv1a(const std::uint8_t* bytes, std::uint32_t n) {
  std::uint32_t h = kFnvBasis;
  for (std::uint32_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * kFnvPrime;
  return h;
}

void BM_HashLoopNative(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(kHashBytes);
  for (std::uint32_t i = 0; i < kHashBytes; ++i) bytes[i] = std::uint8_t(i * 7);
  for (auto _ : state) {
    // Makes the compiler assume the bytes may have changed, so it cannot hash them once and reuse
    // the result.
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(fnv1a(bytes.data(), kHashBytes));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kHashBytes);
}
BENCHMARK(BM_HashLoopNative);

void BM_CallLoop(benchmark::State& state) {
  // One jal, its return and the loop's four instructions per call.
  const std::uint32_t callee = kBase + 4 * 11;
  // ra is saved on the stack because jal overwrites it. The count goes down in the jal's delay
  // slot, and the bne returns to the jal itself, so the prologue runs once for 4096 calls.
  Body body({{addiu(sp, sp, -24), sw(ra, 16, sp), jal(callee), addiu(a0, a0, -1), bne(a0, zero, -3), nop,
              lw(ra, 16, sp), addiu(sp, sp, 24), jr_ra, nop, nop},
             {jr_ra, reg(0x21, v0, a1, v0)}});
  if (!body.out.ok) return state.SkipWithError("not compiled");
  for (auto _ : state) body.run(kLoops, 1);
  state.counters["ns_per_call"] =
      benchmark::Counter(double(kLoops) * double(state.iterations()) / 1e9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CallLoop);

void BM_Compile10000Instructions(benchmark::State& state) {
  // A fixed seed gives the same instructions in every run, so the timings can be compared. The
  // code is only compiled, never executed.
  std::mt19937 random(7);
  std::vector<std::uint32_t> words;
  for (int i = 0; i < 9998; ++i) {
    // Registers 2 to 25, which leaves out zero, sp and ra.
    const std::uint32_t rd = 2 + random() % 24, rs = 2 + random() % 24, rt = 2 + random() % 24;
    switch (random() % 4) {
      case 0: words.push_back(reg(0x21, rs, rt, rd)); break;
      case 1: words.push_back(addiu(rt, rs, std::int32_t(random() % 1000))); break;
      case 2: words.push_back(lw(rt, 4 * std::int32_t(random() % 64), sp)); break;
      // The branch goes to the instruction after its delay slot, so even the last one stays inside
      // the function. It adds two words, hence the extra ++i; when it falls on the final pass the
      // function has 10,001 words instead of 10,000.
      default: words.push_back(bne(rs, rt, 1)); words.push_back(nop); ++i; break;
    }
  }
  words.push_back(jr_ra);
  words.push_back(nop);
  Body body({words});
  if (!body.out.ok) return state.SkipWithError("not compiled");
  for (auto _ : state) benchmark::DoNotOptimize(body.compile().ok);
}
BENCHMARK(BM_Compile10000Instructions)->Unit(benchmark::kMillisecond);

// ---- C kernels: recompiled and native --------------------------------------

// The same C built for the host at -O2 (see CMakeLists.txt).
namespace native {
extern "C" {
// C linkage keeps the namespace out of the symbol, so these bind to the plain names in kernels.c.
// The scalar one is the name that kernels_scalar.c gives by macro.
int matrix_multiply(int rounds);
int sum_doubles(int rounds);
int fixed_sqrt(int count);
int crc32_bytes(int rounds);
int switch_dispatch(int count);
int fibonacci(int n);
int matrix_multiply_scalar(int rounds);
}
}  // namespace native

// The kernels' linked image: its loaded bytes from one base and its
// functions by name, read from the cross compiler's executable.
struct KernelImage {
  std::uint32_t base = 0;
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> functions;  // name -> vram, size
};

// Reads a 32-bit big-endian ELF file by its fixed header offsets: first the loadable segments into
// one flat image, then the function symbols. Returns nothing if the build had no cross compiler,
// or if the file is missing, of another byte order, or without code or functions.
std::optional<KernelImage> read_kernels() {
#ifndef ZVK_MIPS_KERNELS
  return std::nullopt;
#else
  std::ifstream in(ZVK_MIPS_KERNELS, std::ios::binary);
  const std::vector<std::uint8_t> elf{std::istreambuf_iterator<char>(in), {}};
  // Reads past the end give 0, so a truncated file yields empty tables instead of an out-of-range
  // access.
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    if (at + 4 > elf.size()) return 0;
    return std::uint32_t(elf[at]) << 24 | std::uint32_t(elf[at + 1]) << 16 | std::uint32_t(elf[at + 2]) << 8 | elf[at + 3];
  };
  auto u16 = [&](std::size_t at) -> std::uint32_t { return at + 2 > elf.size() ? 0 : elf[at] << 8 | elf[at + 1]; };
  if (elf.size() < 52 || elf[0] != 0x7F || elf[5] != 2) return std::nullopt;
  KernelImage image;
  // Game-memory segments only: the linker also loads a few notes low.
  const std::uint32_t phoff = u32(0x1C), phentsize = u16(0x2A), phnum = u16(0x2C);
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::size_t at = phoff + std::size_t(i) * phentsize;
    const std::uint32_t offset = u32(at + 4), vaddr = u32(at + 8), filesz = u32(at + 16), memsz = u32(at + 20);
    if (u32(at) != 1 || vaddr < 0x80000000u || std::size_t(offset) + filesz > elf.size()) continue;
    // The first segment kept sets the base, and a later one below it is refused because offsets
    // are counted up from the base. With a base of 0x80000400, a segment at 0x80001400 lands at
    // offset 0x1000. Resizing to memsz leaves the part beyond filesz zero, as .bss needs.
    if (image.bytes.empty()) image.base = vaddr;
    if (vaddr < image.base) return std::nullopt;
    image.bytes.resize(std::max<std::size_t>(image.bytes.size(), vaddr - image.base + memsz));
    std::memcpy(image.bytes.data() + (vaddr - image.base), elf.data() + offset, filesz);
  }
  const std::uint32_t shoff = u32(0x20), shentsize = u16(0x2E), shnum = u16(0x30);
  for (std::uint32_t i = 0; i < shnum; ++i) {
    const std::size_t at = shoff + std::size_t(i) * shentsize;
    if (u32(at + 4) != 2) continue;  // the symbol table
    // The symbol table's link field holds the index of the section with its names; that section's
    // file offset is at +16 in its header.
    const std::size_t strings = u32(shoff + std::size_t(u32(at + 24)) * shentsize + 16);
    for (std::size_t sym = u32(at + 16); sym + 16 <= u32(at + 16) + std::size_t(u32(at + 20)); sym += 16) {
      if ((elf[sym + 12] & 15) != 2) continue;  // functions
      std::string name;
      for (std::size_t c = strings + u32(sym); c < elf.size() && elf[c]; ++c) name.push_back(char(elf[c]));
      image.functions[name] = {u32(sym + 4), u32(sym + 8)};
    }
  }
  if (image.bytes.empty() || image.functions.empty()) return std::nullopt;
  return image;
#endif
}

// The image's functions recompiled as one body, with its bytes in game
// memory for the data they read.
struct KernelBody {
  xlate::Context context;
  xlate::LiveCodeOutput out;
  std::map<std::string, std::size_t> index;
  std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(8u << 20);
  runtime::CpuContext ctx{};

  explicit KernelBody(const KernelImage& image) {
    runtime::mods::turn_off_pseudo_instructions();
    xlate::Section section;
    section.ram_addr = image.base;
    section.size = std::uint32_t(image.bytes.size());
    context.sections.push_back(section);
    // The image stands in for the ROM, so a function's rom_addr is its offset from the image's
    // base.
    context.rom = image.bytes;
    for (const auto& [name, where] : image.functions) {
      const auto [vram, size] = where;
      xlate::Function f;
      f.vram = vram;
      f.rom_addr = vram - image.base;
      f.name = name;
      for (std::uint32_t at = f.rom_addr; at + 4 <= f.rom_addr + size; at += 4) {
        std::uint32_t word;
        std::memcpy(&word, image.bytes.data() + at, 4);
        f.words.push_back(word);
      }
      index[name] = context.functions.size();
      context.functions_by_vram[vram].push_back(context.functions.size());
      context.functions.push_back(std::move(f));
    }
    // Game memory holds words in host order.
    for (std::size_t at = 0; at + 4 <= image.bytes.size(); at += 4) {
      // Bytes 01 02 03 04 make the word 0x01020304, which a little-endian host stores as 04 03 02
      // 01.
      const std::uint32_t word = std::uint32_t(image.bytes[at]) << 24 | std::uint32_t(image.bytes[at + 1]) << 16 |
                                 std::uint32_t(image.bytes[at + 2]) << 8 | image.bytes[at + 3];
      std::memcpy(rdram.data() + (image.base - kBase) + at, &word, 4);
    }
    xlate::LiveCodeParams params;
    params.trap_fn = [](const char*, const char*, std::uint32_t, std::uint32_t) {};
    // As the game's mods run: every return is checked against its caller.
    params.stray_return_fn = [](const char*, const char*, std::uint32_t, std::uint32_t) {};
    // A jump through a register that leaves its function goes through the
    // lookup; the kernels' never do.
    params.lookup_fn = [](std::uint32_t) -> runtime::GuestFunction* { return nullptr; };
    xlate::LiveGenerator g(context.functions.size(), params);
    std::ostream discarded(nullptr);
    for (std::size_t i = 0; i < context.functions.size(); ++i)
      if (!xlate::live_compile_function(g, context, i, discarded, nullptr, true)) break;
    // The loop above breaks instead of returning, so that the reason is kept for the skip message.
    refusal = g.refusal();
    out = g.emit_output();
  }
  std::string refusal;  // why the body did not compile
  // Starts each call from cleared registers, unlike Body::run, so every call gives the result that
  // was checked against the host. Memory is kept between calls, which is harmless as the kernels
  // fill their own stack data first. An unknown name throws.
  std::int32_t run(const std::string& name, std::uint32_t a0_value) {
    ctx = runtime::CpuContext{};
    runtime::set_float_mode(&ctx, false);  // the o32 ABI's paired registers
    ctx.r29 = std::int32_t(0x803FFF00u);
    ctx.r4 = std::int32_t(a0_value);
    out.functions.at(index.at(name))(rdram.data(), &ctx);
    return std::int32_t(ctx.r2);
  }
};

// Reads and compiles the image on first use and shares one body among all the kernels' benchmarks.
// The body is never deleted and lasts until the process ends.
KernelBody* kernels() {
  static const std::optional<KernelImage> image = read_kernels();
  static KernelBody* body = image ? new KernelBody(*image) : nullptr;
  return body;
}

void recompiled(benchmark::State& state, const char* name, std::uint32_t count, int (*host)(int)) {
  KernelBody* body = kernels();
  if (!body) return state.SkipWithError("no MIPS cross compiler at build time");
  if (!body->out.ok) return state.SkipWithError(("not compiled: " + body->refusal).c_str());
  // One untimed run must match the host's result, so a wrong translation is reported instead of
  // timed.
  if (body->run(name, count) != host(int(count))) return state.SkipWithError("recompiled and host results differ");
  for (auto _ : state) benchmark::DoNotOptimize(body->run(name, count));
}

void on_host(benchmark::State& state, std::uint32_t count, int (*host)(int)) {
  for (auto _ : state) {
    int n = int(count);
    // Hides the count from the compiler, so the host call cannot be specialised for a known
    // number.
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(host(n));
  }
}

// Each kernel as BM_<name> (recompiled) and BM_<name>Native, with the count
// it is run for.
struct Kernel {
  const char* name;
  const char* function;
  std::uint32_t count;
  int (*host)(int);
  // The host build without gcc's loop vectoriser, where it changes the code.
  int (*scalar_host)(int) = nullptr;
};
// The counts are in each kernel's own unit: 8 rounds of Crc32 are 4096 bytes, 64 of SumDoubles are
// 4096 additions, and Fibonacci of 18 makes 8361 calls of fib as written.
const Kernel kKernels[] = {
    {"MatrixMultiply", "matrix_multiply", 256, native::matrix_multiply, native::matrix_multiply_scalar},
    {"SumDoubles", "sum_doubles", 64, native::sum_doubles},
    {"FixedSqrt", "fixed_sqrt", 1024, native::fixed_sqrt},
    {"Crc32", "crc32_bytes", 8, native::crc32_bytes},
    {"Switch24", "switch_dispatch", 4096, native::switch_dispatch},
    {"Fibonacci", "fibonacci", 18, native::fibonacci},
};
// The variable exists so that its initialiser registers the kernels before main runs. It must stay
// below kKernels, since objects in one file are initialised in order.
const bool kKernelsRegistered = [] {
  for (const Kernel& k : kKernels) {
    const std::string name = std::string("BM_") + k.name;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [k](benchmark::State& state) { recompiled(state, k.function, k.count, k.host); });
    benchmark::RegisterBenchmark((name + "Native").c_str(),
                                 [k](benchmark::State& state) { on_host(state, k.count, k.host); });
    if (k.scalar_host)
      benchmark::RegisterBenchmark((name + "ScalarNative").c_str(),
                                   [k](benchmark::State& state) { on_host(state, k.count, k.scalar_host); });
  }
  return true;
}();

}  // namespace
