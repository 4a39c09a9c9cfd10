// RSP vertex loads, lights, look-at, fog, texture scale and vertex edits.
// The RSP records inputs for the GPU's vertex processing; positions are
// transformed on the CPU only for culling estimates, bounds and branches.
#include <cmath>
#include <cstring>

#include "render/emulator_state.h"
#include "render/rsp.h"

namespace render {

namespace {
// Builds the value high byte first, so the result does not depend on the host's byte order; bytes
// FF FE give -2.
std::int16_t be16(const std::uint8_t* p) { return static_cast<std::int16_t>((p[0] << 8) | p[1]); }

RSP::Vertex decodeVertex(const std::uint8_t* p) {
  RSP::Vertex v;
  v.x = be16(p + 0);
  v.y = be16(p + 2);
  v.z = be16(p + 4);
  v.flag = static_cast<std::uint16_t>(be16(p + 6));
  v.s = be16(p + 8);
  v.t = be16(p + 10);
  std::memcpy(v.color, p + 12, 4);
  return v;
}

// Turns NaN and both infinities into 0, so one bad float or an overflowing product cannot spread
// into the recorded streams.
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }
}  // namespace

// Multiplies the direction as a row vector by adjustmentRows: x weighs row 0, y row 1 and z row 2.
// The result is not normalised again, so any scale in the matrix stays in it.
Float3 RSP::turnDirection(float x, float y, float z) const {
  const Matrix3x3& r = adjustmentRows;
  return Float3{x * r(0, 0) + y * r(1, 0) + z * r(2, 0), x * r(0, 1) + y * r(1, 1) + z * r(2, 1),
                x * r(0, 2) + y * r(1, 2) + z * r(2, 2), 0.0f};
}

void RSP::loadVertices(std::uint32_t address, std::uint32_t count, std::uint32_t index) {
  // A load that would run past the vertex slots is dropped whole, before any slot is touched.
  if (index > 255 || index + count > kVertexCount) return;
  const std::uint32_t physical = translateSegmentedMasked(address);
  // The count is widened first so that the byte size cannot wrap in 32 bits and slip through the
  // range check.
  if (!state->rdramHolds(physical, std::uint64_t(count) * 16)) return;
  std::uint8_t bytes[16];
  for (std::uint32_t i = 0; i < count; ++i) {
    state->readRDRAMBytes(physical + 16 * i, bytes, 16);
    vertices[index + i] = decodeVertex(bytes);
  }
  processVertices(physical, index, index + count, 16, true);
}

void RSP::loadColorIndexedVertices(std::uint32_t address, std::uint32_t count, std::uint32_t index) {
  if (index >= 256 || index + count > kVertexCount) return;
  std::uint32_t physical = translateSegmented(address);
  // With extended addressing and the top bit set, only that bit is stripped; otherwise the address
  // is cut to 24 bits and aligned to 4. For example, 0x80001236 becomes 0x00001236 in the first
  // case and 0x00001234 in the second.
  physical = (state->extendedAddressing && (physical & 0x80000000u)) ? (physical & 0x7FFFFFFFu)
                                                                    : (physical & 0x00FFFFFCu);
  if (!state->rdramHolds(physical, std::uint64_t(count) * 12)) return;
  std::uint8_t bytes[16];
  for (std::uint32_t i = 0; i < count; ++i) {
    state->readRDRAMBytes(physical + 12 * i, bytes, 12);
    // The colour offset (byte 7) is a byte offset into the colour table.
    std::uint8_t color[4];
    state->readRDRAMBytes(vertexColorBase + bytes[7], color, 4);
    Vertex v;
    v.x = be16(bytes + 0);
    v.y = be16(bytes + 2);
    v.z = be16(bytes + 4);
    v.s = be16(bytes + 8);
    v.t = be16(bytes + 10);
    std::memcpy(v.color, color, 4);
    vertices[index + i] = v;
  }
  processVertices(physical, index, index + count, 12, true);
}

// Each 24-byte record holds a normal 16-byte vertex followed by its previous position. The deltas
// are pushed here, one triple per vertex, so processVertices must be told not to append its own
// zeros or the streams would fall out of step.
void RSP::loadVerticesWithPrevious(std::uint32_t address, std::uint32_t count, std::uint32_t index) {
  if (index > 255 || index + count > kVertexCount) return;
  const std::uint32_t physical = translateSegmentedMasked(address);
  if (!state->rdramHolds(physical, std::uint64_t(count) * 24)) return;
  Workload& w = state->workload();
  std::uint8_t bytes[24];
  for (std::uint32_t i = 0; i < count; ++i) {
    state->readRDRAMBytes(physical + 24 * i, bytes, 24);
    Vertex v = decodeVertex(bytes);
    // Current minus previous position: x of 100 now and 96 before records 4.
    w.velocities.push_back(float(v.x - be16(bytes + 16)));
    w.velocities.push_back(float(v.y - be16(bytes + 18)));
    w.velocities.push_back(float(v.z - be16(bytes + 20)));
    w.texcoordVelocities.push_back(0.0f);
    w.texcoordVelocities.push_back(0.0f);
    vertices[index + i] = v;
  }
  processVertices(physical, index, index + count, 24, false);
}

void RSP::setVertexColorBase(std::uint32_t address) { vertexColorBase = translateSegmentedMasked(address); }

// Both addresses are kept untranslated; processVertices translates them at each vertex load, so
// they resolve with the addressing state of that moment.
void RSP::setVertexOverride(bool enable, std::uint32_t channel, std::uint32_t address, std::uint32_t base) {
  if (channel > 1) return;  // two channels exist: positions and position deltas
  overrides[channel] = VertexOverride{address, base, enable};
}

// Appends the slots from first up to, not including, end to the workload's parallel streams. State
// records for lights, fog and look-at are added only when their changed flag is set, and later
// batches reuse the index. physicalAddress and stride serve only to locate override floats. With
// appendDeltas false the caller must already have pushed this batch's velocities.
void RSP::processVertices(std::uint32_t physicalAddress, std::uint32_t first, std::uint32_t end,
                          std::uint32_t stride, bool appendDeltas) {
  recordTransforms();
  checkProjection();
  Workload& w = state->workload();
  const std::uint32_t mode = geometryMode();

  if (mode & kLighting) {
    if (lightsChanged) {
      const bool pointLighting = (mode & kPointLighting) && microcode.pointLighting;
      lightRecordIndex = static_cast<std::int32_t>(w.lights.size());
      // The entry after the counted lights is recorded too, so lightCount 2 gives three records.
      lightRecordCount = lightCount + 1;
      for (std::int32_t i = 0; i <= lightCount; ++i) {
        const std::uint8_t* l = lights[i].data();
        RSPLight rec{};
        for (int k = 0; k < 3; ++k) {
          rec.col[k] = l[k] / 255.0f;
          rec.colc[k] = l[4 + k] / 255.0f;
        }
        // A non-zero byte 3 marks a point light when point lighting is on: bytes 8 to 13 are then
        // a 16-bit position and bytes 3, 7 and 14 the attenuation terms. Otherwise bytes 8 to 10
        // are a signed direction.
        if (l[3] != 0 && pointLighting) {
          rec.posDir[0] = be16(l + 8);
          rec.posDir[1] = be16(l + 10);
          rec.posDir[2] = be16(l + 12);
          rec.kc = l[3];
          rec.kl = l[7];
          rec.kq = l[14];
        } else {
          Float3 d = turnDirection(float(std::int8_t(l[8])), float(std::int8_t(l[9])), float(std::int8_t(l[10])));
          rec.posDir[0] = d.x;
          rec.posDir[1] = d.y;
          rec.posDir[2] = d.z;
        }
        w.lights.push_back(rec);
      }
      state->markDrawAttributeChanged(attribute::kLights);
      lightsChanged = false;
    }
    lightIndex = static_cast<std::uint16_t>(lightRecordIndex);
    lightCountForBatch = static_cast<std::uint8_t>(lightRecordCount);
  } else {
    lightIndex = 0;
    lightCountForBatch = 0;
  }

  if (mode & kFog) {
    if (fogChanged) {
      fogRecordIndex = static_cast<std::int32_t>(w.fogs.size());
      w.fogs.push_back(RSPFog{fogMultiplier, fogOffset});
      fogChanged = false;
    }
    // Stored one higher than the record's position, because 0 means no fog; the first record is 1.
    fogIndex = static_cast<std::uint16_t>(fogRecordIndex + 1);
  } else {
    fogIndex = 0;
  }

  const bool texGen = (mode & (kLighting | kTextureGen)) == (kLighting | kTextureGen);
  if (texGen) {
    if (lookAtChanged) {
      lookAtRecordIndex = static_cast<std::int32_t>(w.lookAts.size());
      Float3 x = turnDirection(lookAtX.x, lookAtX.y, lookAtX.z);
      Float3 y = turnDirection(lookAtY.x, lookAtY.y, lookAtY.z);
      w.lookAts.push_back(RSPLookAt{{x.x, x.y, x.z}, {y.x, y.y, y.z}});
      lookAtChanged = false;
    }
    // Bit 0 marks generation as on, bit 1 the linear variant, and the record index starts at bit
    // 2. Record 3 with linear gives 12 + 2 + 1 = 15, while 0 means off.
    lookAtWord = static_cast<std::uint16_t>((lookAtRecordIndex << 2) | ((mode & kTextureGenLinear) ? 2 : 0) | 1);
  } else {
    lookAtWord = 0;
  }

  const std::uint32_t base = w.vertexCount();
  const std::size_t positionStart = w.positions.size();
  // Where this batch's deltas begin. If the caller pushed them already, step back over them: with
  // 24 floats held and 4 vertices in the batch, the start is 24 - 12 = 12.
  const std::size_t deltaStart = w.velocities.size() - (appendDeltas ? 0 : 3 * (end - first));
  for (std::uint32_t i = first; i < end; ++i) {
    const Vertex& v = vertices[i];
    w.positions.insert(w.positions.end(), {float(v.x), float(v.y), float(v.z)});
    w.colorsNormals.insert(w.colorsNormals.end(), v.color, v.color + 4);
    w.viewProjIndices.push_back(viewProjIndex);
    w.worldIndices.push_back(worldIndex);
    w.fogIndices.push_back(fogIndex);
    w.lightIndices.push_back(lightIndex);
    w.lightCounts.push_back(lightCountForBatch);
    w.lookAtIndices.push_back(lookAtWord);
    vertexIndices[i] = base + (i - first);
    // No triangle uses the fresh vertex yet, so modifyVertex may edit it in place.
    referenced.reset(i);
    if (appendDeltas) {
      w.velocities.insert(w.velocities.end(), {0.0f, 0.0f, 0.0f});
      w.texcoordVelocities.insert(w.texcoordVelocities.end(), {0.0f, 0.0f});
    }
  }

  for (std::uint32_t c = 0; c < 2; ++c) {
    const VertexOverride& o = overrides[c];
    if (!o.enabled) continue;
    const std::uint32_t floats = translateSegmentedMasked(o.address);
    const std::uint32_t maskedBase = translateSegmentedMasked(o.base);
    if (physicalAddress < maskedBase) continue;
    // The vertex's distance from the base picks its float triple: address 0x1040, base 0x1000 and
    // stride 16 give vertex 4, hence float 12.
    const std::uint64_t firstFloat = std::uint64_t((physicalAddress - maskedBase) / stride) * 3;
    std::vector<float>& target = (c == 0) ? w.positions : w.velocities;
    const std::size_t start = (c == 0) ? positionStart : deltaStart;
    for (std::uint32_t i = 0; i < end - first; ++i) {
      const std::uint64_t at = std::uint64_t(floats) + (firstFloat + 3ull * i) * 4;
      // From the first triple outside RDRAM on, the vertices keep the values already recorded.
      if (!state->rdramHolds(at, 12)) break;
      for (int k = 0; k < 3; ++k) {
        float f;
        std::memcpy(&f, state->rdram + at + 4 * k, 4);
        target[start + 3 * i + k] = finiteOrZero(f);
      }
    }
  }

  const Matrix4x4& m = combined;
  const ViewportEntry& vp = currentViewport();
  const bool generated = texGen;
  for (std::uint32_t i = first; i < end; ++i) {
    const std::size_t p = positionStart + 3 * (i - first);
    // Read back from the stream rather than from the slot, so that overridden positions reach the
    // culling estimates.
    const float x = w.positions[p], y = w.positions[p + 1], z = w.positions[p + 2];
    float tf[4];
    for (int k = 0; k < 4; ++k) tf[k] = finiteOrZero(x * m(0, k) + y * m(1, k) + z * m(2, k) + m(3, k));
    w.clipPositions.insert(w.clipPositions.end(), tf, tf + 4);
    // A vertex on the eye plane (w = 0) has no screen position; it is kept
    // at the viewport centre rather than carrying infinities into culling.
    const float invW = (tf[3] != 0.0f) ? 1.0f / tf[3] : 0.0f;
    float sx = finiteOrZero(tf[0] * invW * vp.scale[0] + vp.translate[0]);
    float sy = finiteOrZero(-tf[1] * invW * vp.scale[1] + vp.translate[1]);
    float sz = finiteOrZero(tf[2] * invW * vp.scale[2] + vp.translate[2]);
    w.screenPositions.insert(w.screenPositions.end(), {sx, sy, sz, 0.0f});
    const Vertex& v = vertices[i];
    if (generated) {
      w.texcoords.insert(w.texcoords.end(), {float(textureScaleS), float(textureScaleT)});
    } else {
      // 10.5 texels times the 0.16 scale: 2^-21 per unit.
      const std::int32_t ps = std::int32_t(v.s) * std::int32_t(textureScaleS);
      // A signed times an unsigned 16-bit value fits in 32 bits, at worst -32768 * 65535 =
      // -2147450880. A coordinate of 32 with scale 0x8000 gives 1048576, which becomes 0.5.
      const std::int32_t pt = std::int32_t(v.t) * std::int32_t(textureScaleT);
      w.texcoords.insert(w.texcoords.end(), {static_cast<float>(double(ps) * 4.76837158203125e-07),
                                             static_cast<float>(double(pt) * 4.76837158203125e-07)});
    }
  }
}

// Only stores the raw bytes; processVertices decodes them at the next lit batch, so several
// changes in between cost one set of records.
void RSP::setLight(std::uint32_t index, std::uint32_t address) {
  if (index >= kLightCount) return;  // malformed lists name slots past the eight held
  std::uint8_t bytes[16];
  const std::uint32_t physical = translateSegmentedMasked(address);
  if (!state->rdramHolds(physical, 16)) return;
  state->readRDRAMBytes(physical, bytes, 16);
  std::memcpy(lights[index].data(), bytes, 16);
  lightsChanged = true;
}

void RSP::setLookAt(std::uint32_t which, std::uint32_t address) {
  if (which > 1) return;
  const std::uint32_t physical = translateSegmentedMasked(address);
  if (!state->rdramHolds(physical, 16)) return;
  std::uint8_t bytes[16];
  state->readRDRAMBytes(physical, bytes, 16);
  float x = std::int8_t(bytes[8]), y = std::int8_t(bytes[9]), z = std::int8_t(bytes[10]);
  Float3 v{};
  // A zero vector stays zero, since normalising it would divide by zero.
  if (x != 0.0f || y != 0.0f || z != 0.0f) {
    float len = std::sqrt(x * x + y * y + z * z);
    v = Float3{x / len, y / len, z / len, 0.0f};
  }
  (which == 0 ? lookAtX : lookAtY) = v;
  lookAtChanged = true;
}

// Takes the vectors as given, without the normalising that setLookAt does.
void RSP::setLookAtVectors(const Float3& x, const Float3& y) {
  lookAtX = x;
  lookAtY = y;
  lookAtChanged = true;
}

void RSP::setLightColor(std::uint32_t index, std::uint32_t color) {
  if (index >= kLightCount) return;
  std::uint8_t* l = lights[index].data();
  // The colour goes into both copies, bytes 0 to 3 and 4 to 7, because processVertices reads col
  // from the first and colc from the second.
  for (int k = 0; k < 4; ++k) l[k] = l[4 + k] = static_cast<std::uint8_t>(color >> (24 - 8 * k));
  lightsChanged = true;
}

// Only the low byte counts, so 0x102 means 2. The cap matters because processVertices reads lights
// up to and including lightCount.
void RSP::setLightCount(std::uint32_t count) {
  // Eight lights are held: seven directional plus the ambient one after them.
  lightCount = static_cast<std::int32_t>(std::min<std::uint32_t>(count & 0xFFu, kLightCount - 1));
  lightsChanged = true;
}

void RSP::setFog(std::int16_t multiplier, std::int16_t offset) {
  fogMultiplier = multiplier;
  fogOffset = offset;
  fogChanged = true;
}

// The scales are multiplied into texture coordinates when vertices are loaded, so a change affects
// later loads only.
void RSP::setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t enable, std::uint16_t scaleS,
                     std::uint16_t scaleT) {
  textureTile = tile;
  textureLevels = static_cast<std::uint8_t>(level + 1);
  textureOn = enable;
  textureScaleS = scaleS;
  textureScaleT = scaleT;
}

// Edits one field of an already loaded vertex: 0x10 colour, 0x14 texture coordinates, 0x18 screen
// x and y, 0x1C screen z.
void RSP::modifyVertex(std::uint16_t v, std::uint16_t where, std::uint32_t value) {
  if (v >= kVertexCount) return;
  if (where != 0x10 && where != 0x14 && where != 0x18 && where != 0x1C) return;
  Workload& w = state->workload();
  std::uint32_t k = vertexIndices[v];
  if (k >= w.vertexCount()) return;  // nothing recorded for this slot yet
  if (referenced.test(v)) {
    // Triangles already recorded keep the old values: edit a copy.
    const std::uint32_t n = w.vertexCount();
    // Each per-vertex stream must grow by exactly one vertex here, or number n would mean
    // different vertices in different streams. A stream added to processVertices needs a line
    // below too.
    auto dup = [k](auto& stream, std::size_t per) {
      for (std::size_t i = 0; i < per; ++i) stream.push_back(stream[k * per + i]);
    };
    dup(w.positions, 3);
    dup(w.velocities, 3);
    dup(w.colorsNormals, 4);
    dup(w.texcoords, 2);
    dup(w.texcoordVelocities, 2);
    dup(w.viewProjIndices, 1);
    dup(w.worldIndices, 1);
    dup(w.fogIndices, 1);
    dup(w.lightIndices, 1);
    dup(w.lightCounts, 1);
    dup(w.lookAtIndices, 1);
    dup(w.clipPositions, 4);
    dup(w.screenPositions, 4);
    k = n;
    vertexIndices[v] = k;
    referenced.reset(v);
  }
  switch (where) {
    case 0x10:
      for (int i = 0; i < 4; ++i) w.colorsNormals[4 * k + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
      // The same values an unlit, unfogged batch records, so the new bytes are not taken as a
      // normal to light.
      w.fogIndices[k] = 0;
      w.lightIndices[k] = 0;
      w.lightCounts[k] = 0;
      break;
    case 0x14:
      // Signed with five fraction bits and no texture scale applied: 0x00400020 gives 2.0 and 1.0.
      w.texcoords[2 * k] = std::int16_t(value >> 16) / 32.0f;
      w.texcoords[2 * k + 1] = std::int16_t(value & 0xFFFFu) / 32.0f;
      w.lookAtIndices[k] = 0;
      break;
    case 0x18:
      // Entries come in pairs of target and raw value; an even target means x and y, an odd one z.
      // Vertex 5 uses 10 and 11.
      w.modifyPositions.insert(w.modifyPositions.end(), {2 * k, value});
      // Quarter pixels, so 0x0140 in the upper half gives x = 80.
      w.screenPositions[4 * k] = std::int16_t(value >> 16) / 4.0f;
      w.screenPositions[4 * k + 1] = std::int16_t(value & 0xFFFFu) / 4.0f;
      break;
    case 0x1C:
      w.modifyPositions.insert(w.modifyPositions.end(), {2 * k + 1, value});
      // The whole word is unsigned 16.16 fixed point: 0x00018000 gives 1.5.
      w.screenPositions[4 * k + 2] = float(value) / 65536.0f;
      break;
  }
}

}  // namespace render
