/*
 * Gives checked access to JSON values: member() finds a key, and the readers convert its value,
 * handling numbers outside the target type's range before the cast, where C++ leaves the result
 * undefined.
 */
#include "preset_json.h"

#include <cmath>
#include <limits>

namespace render::preset_json {

const json* member(const json& object, const char* key) {
  if (!object.is_object())
    throw json::type_error::create(302, std::string("type must be object, but is ") + object.type_name(), &object);
  auto it = object.find(key);
  // A key holding null counts as present, so the reader then raises for it.
  return it == object.end() ? nullptr : &*it;
}

float readFloat(const json& value) {
  // get<double> raises the library's type error for anything but a number.
  const double d = value.get<double>();
  constexpr double kMax = std::numeric_limits<float>::max();
  // 1e300 becomes infinity; NaN fails both comparisons and passes through the cast.
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::uint64_t readU64(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // -1 becomes 0xFFFFFFFFFFFFFFFF, from which readU32 keeps 0xFFFFFFFF.
  if (value.is_number_integer()) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  const double d = std::trunc(value.get<double>());
  if (std::isnan(d)) return 0;
  if (d >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
  // -0.5 was truncated to -0.0 and gives 0 here.
  if (d >= 0.0) return static_cast<std::uint64_t>(d);
  if (d <= -0x1p63) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
}

bool readBool(const json& value) { return value.get<bool>(); }

std::string readString(const json& value) { return value.get<std::string>(); }

}  // namespace render::preset_json
