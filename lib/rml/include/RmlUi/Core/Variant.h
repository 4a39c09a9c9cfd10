/*
 * Stores one value out of seven alternatives in a std::variant, with std::monostate as the unset
 * state reported as NONE. Constructors pick the alternative, Get<T> reads it back as the requested
 * type, and the Dictionary aliases map names to such values.
 */
#pragma once
#include <variant>

#include "Types.h"

namespace Rml {

// A tagged value: what properties, attributes and event parameters hold.
class Variant {
 public:
  enum Type : char { NONE = '-', BOOL = 'B', INT = 'i', FLOAT = 'f', STRING = 's', COLOURB = 'g', TRANSFORMPTR = 't' };
  Variant() = default;
  Variant(bool v) : v_(v) {}
  Variant(int v) : v_(v) {}
  Variant(float v) : v_(v) {}
  Variant(double v) : v_(static_cast<float>(v)) {}
  // Without this overload a string literal would convert to bool, since pointer-to-bool outranks a
  // class conversion.
  Variant(const char* v) : v_(String(v)) {}
  Variant(String v) : v_(std::move(v)) {}
  Variant(Colourb v) : v_(v) {}
  Variant(TransformPtr v) : v_(std::move(v)) {}

  Type GetType() const;
  template <typename T> T Get(T def = T()) const;
  template <typename T> bool GetInto(T& out) const {
    if (GetType() == NONE) return false;
    // The present content of out goes in as the default.
    out = Get<T>(out);
    return true;
  }
  void Clear() { v_ = std::monostate{}; }
  // Alternatives must match before values are compared, so Variant(1) differs from Variant(1.0f).
  bool operator==(const Variant& o) const { return v_ == o.v_; }
  bool operator!=(const Variant& o) const { return !(v_ == o.v_); }

 private:
  std::variant<std::monostate, bool, int, float, String, Colourb, TransformPtr> v_;
};

template <> bool Variant::Get<bool>(bool def) const;
template <> int Variant::Get<int>(int def) const;
template <> float Variant::Get<float>(float def) const;
template <> double Variant::Get<double>(double def) const;
template <> String Variant::Get<String>(String def) const;
template <> Colourb Variant::Get<Colourb>(Colourb def) const;
template <> TransformPtr Variant::Get<TransformPtr>(TransformPtr def) const;
template <> unsigned Variant::Get<unsigned>(unsigned def) const;

using Dictionary = UnorderedMap<String, Variant>;
using ElementAttributes = Dictionary;
using XMLAttributes = Dictionary;

}  // namespace Rml
