#pragma once
#include "Types.h"

namespace Rml {
enum class Unit : std::uint16_t;

// One 2D transform function. Lengths of a translate keep their unit until
// the element's box is known (percentages are of the own border box).
struct TransformPrimitive {
  enum Type { TRANSLATE2D, SCALE2D, ROTATE2D };
  Type type = TRANSLATE2D;
  float values[2]{0, 0};
  Unit units[2]{};
  bool operator==(const TransformPrimitive& o) const;
};

class Transform {
 public:
  using PrimitiveList = Vector<TransformPrimitive>;
  Transform() = default;
  explicit Transform(PrimitiveList p) : primitives_(std::move(p)) {}
  static TransformPtr MakeProperty(PrimitiveList p) { return MakeShared<Transform>(std::move(p)); }
  const PrimitiveList& GetPrimitives() const { return primitives_; }
  PrimitiveList& GetPrimitives() { return primitives_; }
  void AddPrimitive(const TransformPrimitive& p) { primitives_.push_back(p); }
  void ClearPrimitives() { primitives_.clear(); }

 private:
  PrimitiveList primitives_;
};

namespace Transforms {
TransformPrimitive Translate2D(float x, float y, Unit units);
TransformPrimitive Scale2D(float x, float y);
TransformPrimitive Rotate2D(float angle, Unit unit);
}  // namespace Transforms
}  // namespace Rml
