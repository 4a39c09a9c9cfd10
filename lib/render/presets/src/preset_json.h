#pragma once
// Reading and writing the presets' JSON values. Every reader raises the JSON
// library's own type or range error for a value of the wrong kind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace render::preset_json {

using nlohmann::json;

// The member under key, or null when absent; raises for a non-object.
const json* member(const json& object, const char* key);

float readFloat(const json& value);
// Any number: an integer keeps its low bits, a floating value is truncated
// toward zero first (NaN reads as 0, values beyond the 64-bit range saturate).
std::uint64_t readU64(const json& value);
inline std::uint32_t readU32(const json& value) { return static_cast<std::uint32_t>(readU64(value)); }
bool readBool(const json& value);
std::string readString(const json& value);
// The first N elements; further ones are ignored, fewer raise a range error.
template <std::size_t N>
std::array<float, N> readFloats(const json& value) {
  if (!value.is_array())
    throw json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), &value);
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; i++) out[i] = readFloat(value.at(i));
  return out;
}

// Floats are written widened to double, unchanged.
inline json writeFloat(float value) { return static_cast<double>(value); }
template <std::size_t N>
json writeFloats(const std::array<float, N>& values) {
  json out = json::array();
  for (float v : values) out.push_back(static_cast<double>(v));
  return out;
}

// Reads the member under key into field when present.
template <typename T, typename Reader>
void readIfPresent(const json& object, const char* key, T& field, Reader reader) {
  if (const json* v = member(object, key)) field = reader(*v);
}
inline void readIfPresent(const json& object, const char* key, float& field) {
  readIfPresent(object, key, field, readFloat);
}
template <std::size_t N>
void readIfPresent(const json& object, const char* key, std::array<float, N>& field) {
  readIfPresent(object, key, field, readFloats<N>);
}

}  // namespace render::preset_json
