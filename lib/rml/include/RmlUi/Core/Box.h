#pragma once
#include "Types.h"

namespace Rml {

enum class BoxArea { Margin = 0, Border = 1, Padding = 2, Content = 3, Auto = 4 };
enum class BoxEdge { Top = 0, Right = 1, Bottom = 2, Left = 3 };

// CSS box of one element: content size and the three edges around it.
class Box {
 public:
  Vector2f GetSize(BoxArea area = BoxArea::Border) const {
    Vector2f s = content_;
    for (int a = int(BoxArea::Padding); a >= int(area) && a >= 0; --a) {
      s.x += edges_[a][1] + edges_[a][3];
      s.y += edges_[a][0] + edges_[a][2];
    }
    return s;
  }
  // Top-left of an area relative to the top-left of the border area.
  Vector2f GetPosition(BoxArea area = BoxArea::Content) const {
    Vector2f p;
    if (area == BoxArea::Margin) return {-edges_[0][3], -edges_[0][0]};
    for (int a = int(BoxArea::Border); a < int(area); ++a) { p.x += edges_[a][3]; p.y += edges_[a][0]; }
    return p;
  }
  float GetEdge(BoxArea area, BoxEdge edge) const { return area < BoxArea::Content ? edges_[int(area)][int(edge)] : 0.f; }
  void SetEdge(BoxArea area, BoxEdge edge, float v) { if (area < BoxArea::Content) edges_[int(area)][int(edge)] = v; }
  void SetContent(Vector2f c) { content_ = c; }
  // Sum of the edges of one area and those inside it on one axis (0 horizontal).
  float GetSizeAcross(int axis, BoxArea from, BoxArea to = BoxArea::Padding) const {
    float s = 0;
    for (int a = int(from); a <= int(to); ++a) s += axis == 0 ? edges_[a][1] + edges_[a][3] : edges_[a][0] + edges_[a][2];
    return s;
  }

 private:
  Vector2f content_;
  float edges_[3][4]{};  // margin, border, padding x top, right, bottom, left
};

}  // namespace Rml
