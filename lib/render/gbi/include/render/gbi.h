#pragma once
// Command tables of the graphics microcodes ("GBIs"): one table per microcode
// family, each mapping an opcode to its handler.
#include <array>
#include <cstdint>
#include <unordered_map>

#include "render/gbi_host.h"

namespace render {

// One 8-byte command as it lies in RDRAM. RDRAM keeps 32-bit words in host
// order, so each word reads as a native value; the opcode is the top byte of
// word0 (the fourth byte of the command in host memory).
struct DisplayListCommand {
  std::uint32_t word0;
  std::uint32_t word1;

  std::uint32_t word0Bits(std::uint32_t position, std::uint32_t count) const {
    return (word0 >> (position & 31u)) & ((1u << (count & 31u)) - 1u);
  }
  std::uint32_t word1Bits(std::uint32_t position, std::uint32_t count) const {
    return (word1 >> (position & 31u)) & ((1u << (count & 31u)) - 1u);
  }
  std::uint8_t opcode() const { return static_cast<std::uint8_t>(word0 >> 24); }
};
static_assert(sizeof(DisplayListCommand) == 8);

// A handler gets the emulator state and the walk's cursor. On return the walk
// goes on at *cursor + 1; a handler that consumes further commands advances
// the cursor, a jump sets it to the target minus one command, and null ends
// the walk.
using GBIFunction = void (*)(GBIHost* state, DisplayListCommand** cursor);
using GBIResetFunction = void (*)(GBIHost* state);

// The family number is also the registry slot.
enum class GBIFamily : std::uint32_t {
  Unsupported = 0,
  RDP = 1,
  F3D = 2,
  F3DVariantAlpha = 3,  // F3D with a four-triangle command
  F3DVariantBeta = 4,   // F3D with colour-indexed 12-byte vertices
  F3DVariantGamma = 5,  // F3D with vertex indices scaled by 5
  F3DEX = 6,
  F3DEX2 = 7,
  F3DZEX2 = 8,
  S2DEX = 9,
  S2DEX2 = 10,
  L3DEX2 = 11,
};
constexpr std::size_t kGBIFamilyCount = 12;

// Keys of a table's index map: the N64 GBI constants whose bit values differ
// between the microcode families.
enum class GBIConstant : std::uint32_t {
  G_MTX_MODELVIEW = 0,
  G_MTX_PROJECTION = 1,
  G_MTX_MUL = 2,
  G_MTX_LOAD = 3,
  G_MTX_NOPUSH = 4,
  G_MTX_PUSH = 5,
  G_TEXTURE_ENABLE = 6,
  G_SHADING_SMOOTH = 7,
  G_CULL_FRONT = 8,
  G_CULL_BACK = 9,
  G_CULL_BOTH = 10,
};

struct GBI {
  GBIFamily family = GBIFamily::Unsupported;
  // [0] runs at the start of a task (keepState true), [1] when a list loads
  // the microcode in mid-task (keepState false).
  std::array<GBIResetFunction, 2> resetFunctions{};
  std::array<GBIFunction, 256> functions{};
  std::unordered_map<std::uint32_t, std::uint32_t> indexMap;
  // Variant flags of the microcode detected last; four bytes in this order,
  // read together as 0x1 LX, 0x100 NoN, 0x10000 Rej, 0x1000000 H.
  bool flagLX = false;
  bool flagNoN = false;
  bool flagRej = false;
  bool flagH = false;
  bool pointLighting = false;

  std::uint32_t constant(GBIConstant key) const {
    auto it = indexMap.find(static_cast<std::uint32_t>(key));
    return it == indexMap.end() ? 0u : it->second;
  }

  // The common RDP commands: at their GBI opcodes for display lists (hle
  // true), at the raw RDP opcodes (GBI opcode - 0xC0) with the triangle
  // decoders for raw lists (hle false).
  void setupCommon(bool hle);
  void setupF3D();
  void setupF3DVariantAlpha();
  void setupF3DVariantBeta();
  void setupF3DVariantGamma();
  void setupF3DEX();
  void setupF3DEX2();
  void setupF3DZEX2();
  void setupS2DEX();
  void setupS2DEX2();
  void setupL3DEX2();
};

struct GBIMicrocodeInfo;

class GBIRegistry {
 public:
  GBIRegistry();
  GBIRegistry(const GBIRegistry&) = delete;
  GBIRegistry& operator=(const GBIRegistry&) = delete;

  GBI* getRDPCommandTable();
  GBIFunction getExtendedFunction() const;
  // Identifies the microcode whose text and data segments lie at the two
  // (masked) RDRAM addresses; null when it is not recognised. Hashing stays
  // inside the first rdramSize bytes.
  GBI* detect(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t textAddress,
              std::uint32_t dataAddress);
  void printMicrocodeDiagnostics(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t dataAddress);

  GBI& gbi(GBIFamily family) { return gbis[static_cast<std::size_t>(family)]; }

  // The microcode row of the last successful detection.
  const GBIMicrocodeInfo* lastDetected() const { return lastDetected_; }

 private:
  std::array<GBI, kGBIFamilyCount> gbis;
  const GBIMicrocodeInfo* lastDetected_ = nullptr;
};

}  // namespace render
