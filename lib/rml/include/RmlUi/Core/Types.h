/*
 * Supplies the vocabulary the other headers build on: aliases for standard containers and smart
 * pointers, small vector, colour, matrix and rectangle types, and the owning pointer for elements.
 * The math types are plain values without heap storage. Matrix4f treats points as column vectors,
 * which fixes both its storage layout and the order in which products apply.
 */
#pragma once
// Basic value types shared by the whole document library.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Rml {

using String = std::string;  // UTF-8
using StringList = std::vector<String>;
template <typename T> using Vector = std::vector<T>;
template <typename K, typename V> using UnorderedMap = std::unordered_map<K, V>;
// The same type as UnorderedMap, so a function can't be overloaded on the two.
template <typename K, typename V> using SmallUnorderedMap = std::unordered_map<K, V>;
template <typename T> using SharedPtr = std::shared_ptr<T>;
template <typename T> using UniquePtr = std::unique_ptr<T>;
template <typename T, typename... A> SharedPtr<T> MakeShared(A&&... a) { return std::make_shared<T>(std::forward<A>(a)...); }
template <typename T, typename... A> UniquePtr<T> MakeUnique(A&&... a) { return std::make_unique<T>(std::forward<A>(a)...); }
using byte = unsigned char;
using TextureHandle = std::uint64_t;
using CompiledGeometryHandle = std::uintptr_t;
enum class Character : char32_t { Null = 0 };

template <typename T> struct Vector2 {
  T x{}, y{};
  constexpr Vector2() = default;
  constexpr Vector2(T x_, T y_) : x(x_), y(y_) {}
  constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator*(T s) const { return {x * s, y * s}; }
  constexpr Vector2& operator+=(const Vector2& o) { x += o.x; y += o.y; return *this; }
  constexpr Vector2& operator-=(const Vector2& o) { x -= o.x; y -= o.y; return *this; }
  constexpr bool operator==(const Vector2& o) const = default;
  // Index 0 gives x and every other index gives y, without a range check.
  constexpr T operator[](int i) const { return i == 0 ? x : y; }
};
using Vector2i = Vector2<int>;
using Vector2f = Vector2<float>;

template <typename T> struct Colour {
  T red{}, green{}, blue{}, alpha{};
  constexpr Colour() = default;
  constexpr Colour(T r, T g, T b, T a) : red(r), green(g), blue(b), alpha(a) {}
  constexpr bool operator==(const Colour& o) const = default;
};
using Colourb = Colour<byte>;
using Colourf = Colour<float>;

// 4x4 matrix stored column-major: data[col * 4 + row].
struct Matrix4f {
  // The default is the identity, so the factories below write only the entries that differ from
  // it.
  float data[16]{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  static Matrix4f Identity() { return {}; }
  static Matrix4f Translate(float x, float y, float z = 0) { Matrix4f m; m.data[12] = x; m.data[13] = y; m.data[14] = z; return m; }
  static Matrix4f Scale(float x, float y, float z = 1) { Matrix4f m; m.data[0] = x; m.data[5] = y; m.data[10] = z; return m; }
  // A positive angle turns the x axis towards the y axis: a quarter turn takes (1, 0) to (0, 1),
  // which looks clockwise where y grows downward.
  static Matrix4f RotateZ(float rad) {
    Matrix4f m; float c = std::cos(rad), s = std::sin(rad);
    m.data[0] = c; m.data[1] = s; m.data[4] = -s; m.data[5] = c; return m;
  }
  float& operator()(int row, int col) { return data[col * 4 + row]; }
  float operator()(int row, int col) const { return data[col * 4 + row]; }
  // The right-hand matrix acts on a point first. Translate(10, 0) * Scale(2, 2) takes (3, 0) to
  // (16, 0), while the reverse order gives (26, 0).
  Matrix4f operator*(const Matrix4f& o) const {
    Matrix4f r;
    for (int c = 0; c < 4; ++c)
      for (int rr = 0; rr < 4; ++rr) {
        float s = 0;
        for (int k = 0; k < 4; ++k) s += (*this)(rr, k) * o(k, c);
        r(rr, c) = s;
      }
    return r;
  }
  // Treats the point as having z = 0, so the third column plays no part. The division is skipped
  // for w = 1, where it changes nothing, and for w = 0, where it would divide by zero.
  Vector2f Apply(Vector2f p) const {
    float x = data[0] * p.x + data[4] * p.y + data[12];
    float y = data[1] * p.x + data[5] * p.y + data[13];
    float w = data[3] * p.x + data[7] * p.y + data[15];
    if (w != 0 && w != 1) { x /= w; y /= w; }
    return {x, y};
  }
  // Inverse of the 2D affine part (z ignored); false when singular.
  bool Inverse2D(Matrix4f& out) const {
    float a = data[0], b = data[1], c = data[4], d = data[5], tx = data[12], ty = data[13];
    float det = a * d - b * c;
    // When this returns false, out has not been touched, so the caller must check the result
    // before using it.
    if (std::fabs(det) < 1e-12f) return false;
    out = Matrix4f{};
    out.data[0] = d / det; out.data[1] = -b / det; out.data[4] = -c / det; out.data[5] = a / det;
    // The inverse offset is the old one sent through the inverted 2x2 part and negated. For scale
    // 2 and offset 10 the entries become 0.5 and -5, so 20 maps back to 5.
    out.data[12] = -(out.data[0] * tx + out.data[4] * ty);
    out.data[13] = -(out.data[1] * tx + out.data[5] * ty);
    return true;
  }
  // Exact comparison without tolerance: matrices that differ only by rounding are unequal, and one
  // holding a NaN doesn't equal itself.
  bool operator==(const Matrix4f& o) const {
    for (int i = 0; i < 16; ++i) if (data[i] != o.data[i]) return false;
    return true;
  }
};

// Two corners rather than a corner and a size; width and height turn negative if p1 lies left of
// or above p0.
struct Rectanglef {
  Vector2f p0, p1;
  float Width() const { return p1.x - p0.x; }
  float Height() const { return p1.y - p0.y; }
};

class Element;
class ElementDocument;
class Context;
class Event;
class EventListener;
class StyleSheetContainer;
class Transform;
using TransformPtr = SharedPtr<Transform>;

// Elements are owned by their parent or by one of these; dropping it releases
// the element through the instancer that made it.
struct ElementDeleter { void operator()(Element* e) const; };
using ElementPtr = std::unique_ptr<Element, ElementDeleter>;

}  // namespace Rml
