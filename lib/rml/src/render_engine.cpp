/*
 * Turns a laid-out document into draw calls on the render interface. RenderDocument first has
 * PaintOrder flatten the element tree into a list, bottom first, whose items carry the scissor and
 * the multiplied opacity that apply to them. DrawItem then takes the items one by one, sets
 * scissor, transform and opacity, and draws background, border and content through the Draw
 * methods. The last clip and transform sent are remembered so that repeats are skipped, which is
 * why RenderDocument resets them at the start. Finish comes last and leaves the interface without
 * transform or scissor.
 */
#include "render_engine.h"

#include <algorithm>
#include <cmath>

#include "RmlUi/Core.h"
#include "core_state.h"
#include "font_engine.h"
#include "layout_engine.h"

namespace Rml {

// Uses the opacity that DrawItem has set for the current item. Alpha 255 at opacity 0.5 gives
// 127.5, rounded to 128.
Colourb RenderEngine::Fade(Colourb c) const { return Colourb(c.red, c.green, c.blue, byte(std::lround(c.alpha * opacity))); }
Vector2f RenderEngine::Origin(Element* e) { return e->AbsoluteBorderOrigin(); }

// Sends the matrix only when it differs from the last one sent, by pointer and then by value. The
// remembered pointer leads into an element, so elements must outlive the pass. transform_sent
// tells a null already sent from an unknown state.
void RenderEngine::ApplyTransform(Element* e) {
  const Matrix4f* want = e->has_full_transform_ ? &e->full_transform_ : nullptr;
  if (want == transform && transform_sent) return;
  if (want && transform && *want == *transform && transform_sent) return;
  transform = want;
  transform_sent = true;
  ri.SetTransform(want);
}

// Rounds outwards so that partly covered pixels stay visible: 10.4 to 20.2 becomes 10 to 21. The
// old clip is saved first, so each push needs its own pop.
void RenderEngine::PushClip(Vector2f p0, Vector2f p1) {
  clip_stack.push_back(clip);
  Clip n{int(std::floor(p0.x)), int(std::floor(p0.y)), int(std::ceil(p1.x)), int(std::ceil(p1.y)), true};
  // Clips that do not meet leave x1 below x0; ApplyClip turns that into size 0.
  if (clip.on) n = {std::max(n.x0, clip.x0), std::max(n.y0, clip.y0), std::min(n.x1, clip.x1), std::min(n.y1, clip.y1), true};
  clip = n;
  ApplyClip();
}
void RenderEngine::PopClip() {
  if (clip_stack.empty()) return;
  clip = clip_stack.back();
  clip_stack.pop_back();
  ApplyClip();
}

void RenderEngine::ApplyClip() {
  ri.EnableScissorRegion(clip.on);
  if (clip.on) ri.SetScissorRegion(clip.x0, clip.y0, std::max(0, clip.x1 - clip.x0), std::max(0, clip.y1 - clip.y0));
}

namespace {
constexpr float kPi = 3.14159265f;
constexpr int kCornerSteps = 8;

bool AnyRadius(const float radii[4]) { return radii && (radii[0] > 0 || radii[1] > 0 || radii[2] > 0 || radii[3] > 0); }

// Radii that do not fit their sides shrink together by one factor, so a
// pill keeps round ends and unequal corners keep their proportions.
void FitRadii(Vector2f size, const float in[4], float out[4]) {
  // The tightest side sets the factor for all four corners. A 100 by 40 box with radii of 30 needs
  // 60 along its short sides, so f is 40 / 60 and each radius becomes 20.
  float f = 1;
  auto limit = [&](float side, float a, float b) {
    if (a + b > side && a + b > 0) f = std::min(f, side / (a + b));
  };
  limit(size.x, in[0], in[1]);
  limit(size.x, in[3], in[2]);
  limit(size.y, in[0], in[3]);
  limit(size.y, in[1], in[2]);
  for (int i = 0; i < 4; ++i) out[i] = std::max(0.f, in[i]) * f;
}

// Corners clockwise from the top-left; each arc runs from the side before it
// to the side after it (screen y grows downwards).
const float kCornerStart[4] = {kPi, 1.5f * kPi, 0, 0.5f * kPi};

// t runs from 0 to 1 over a quarter turn. For corner 0, t = 0 is the leftmost point of the arc and
// t = 1 the topmost.
Vector2f ArcPoint(Vector2f centre, Vector2f radius, int corner, float t) {
  float a = kCornerStart[corner] + (kPi / 2) * t;
  return {centre.x + std::cos(a) * radius.x, centre.y + std::sin(a) * radius.y};
}
}  // namespace

// A filled rectangle, optionally with rounded corners (fan per corner).
void RenderEngine::DrawRect(Vector2f pos, Vector2f size, Colourb colour, const float radii[4]) {
  if (colour.alpha == 0 || size.x <= 0 || size.y <= 0) return;
  Vector<Vertex> v;
  Vector<int> idx;
  if (!AnyRadius(radii)) {
    v = {{{0, 0}, colour, {0, 0}}, {{size.x, 0}, colour, {1, 0}}, {{size.x, size.y}, colour, {1, 1}}, {{0, size.y}, colour, {0, 1}}};
    idx = {0, 1, 2, 0, 2, 3};
  } else {
    float r[4];
    FitRadii(size, radii, r);
    const Vector2f centres[4] = {{r[0], r[0]}, {size.x - r[1], r[1]}, {size.x - r[2], size.y - r[2]}, {r[3], size.y - r[3]}};
    // Vertex 0 is the middle of the fan; the 36 rim points follow, nine for each corner. A corner
    // with radius 0 puts its nine points on one spot, which yields triangles without area and a
    // square corner.
    v.push_back({{size.x / 2, size.y / 2}, colour, {0.5f, 0.5f}});
    for (int c = 0; c < 4; ++c)
      for (int s = 0; s <= kCornerSteps; ++s) {
        Vector2f p = ArcPoint(centres[c], {r[c], r[c]}, c, float(s) / kCornerSteps);
        v.push_back({p, colour, {p.x / size.x, p.y / size.y}});
      }
    int n = int(v.size()) - 1;
    for (int i = 0; i < n; ++i) {
      idx.push_back(0);
      idx.push_back(1 + i);
      idx.push_back(1 + (i + 1) % n);
    }
  }
  ri.RenderGeometry(v.data(), int(v.size()), idx.data(), int(idx.size()), 0, pos);
}

// The ring between the rounded outer edge and the inner edge, whose corners
// have the outer radius less the adjoining widths (elliptical where the two
// widths differ, square where the width exceeds the radius). Each corner
// changes colour where the line from its outer to its inner corner meets it.
void RenderEngine::DrawRoundedBorder(Vector2f pos, Vector2f size, const float bw[4], const Colourb colours[4], const float radii[4]) {
  // Takes unfaded colours, unlike DrawRect, and applies Fade itself. Sides count clockwise from
  // the top, so corner c lies between side (c + 3) % 4 and side c.
  if (size.x <= 0 || size.y <= 0) return;
  float r[4];
  FitRadii(size, radii, r);
  // Widths that would overlap are cut to the box.
  float w[4] = {std::min(bw[0], size.y), std::min(bw[1], size.x), std::min(bw[2], size.y), std::min(bw[3], size.x)};
  Vector2f outer_c[4], inner_c[4], inner_r[4];
  for (int c = 0; c < 4; ++c) {
    bool left = c == 0 || c == 3, top = c < 2;
    float hw = left ? w[3] : w[1], vw = top ? w[0] : w[2];
    Vector2f oc{left ? r[c] : size.x - r[c], top ? r[c] : size.y - r[c]};
    // With radius 10, left width 4 and top width 6 the inner arc keeps its centre at (10, 10) and
    // gets radii 6 and 4. A left width of 15 moves the centre to x = 15 with radius 0, so the
    // inner corner is square.
    float ix = std::max(r[c], hw), iy = std::max(r[c], vw);
    outer_c[c] = oc;
    inner_c[c] = {left ? ix : size.x - ix, top ? iy : size.y - iy};
    inner_r[c] = {std::max(0.f, r[c] - hw), std::max(0.f, r[c] - vw)};
  }
  Vector<Vertex> v;
  Vector<int> idx;
  auto quad = [&](Vector2f o0, Vector2f o1, Vector2f i1, Vector2f i0, Colourb col) {
    if (col.alpha == 0) return;
    int b = int(v.size());
    for (Vector2f p : {o0, o1, i1, i0}) v.push_back({p, col, {0, 0}});
    for (int k : {0, 1, 2, 0, 2, 3}) idx.push_back(b + k);
  };
  for (int c = 0; c < 4; ++c) {
    int before = (c + 3) % 4, after = c;
    // Share of the arc that belongs to the side before the corner.
    float split = (w[before] + w[after]) > 0 ? std::atan2(w[before], w[after]) / (kPi / 2) : 0.5f;
    Vector<float> ts;
    for (int s = 0; s <= kCornerSteps; ++s) ts.push_back(float(s) / kCornerSteps);
    // The split becomes a stop of its own so that no piece straddles two colours. Equal widths put
    // it at 0.5; a left width of 3 against a top width of 1 gives about 0.8 of the top-left arc to
    // the left side.
    ts.push_back(split);
    std::sort(ts.begin(), ts.end());
    for (size_t k = 0; k + 1 < ts.size(); ++k) {
      float a = ts[k], b = ts[k + 1];
      if (b <= a) continue;
      Colourb col = Fade(colours[(a + b) / 2 < split ? before : after]);
      quad(ArcPoint(outer_c[c], {r[c], r[c]}, c, a), ArcPoint(outer_c[c], {r[c], r[c]}, c, b), ArcPoint(inner_c[c], inner_r[c], c, b),
           ArcPoint(inner_c[c], inner_r[c], c, a), col);
    }
    // The straight side from this corner to the next.
    int next = (c + 1) % 4;
    if (w[after] > 0)
      quad(ArcPoint(outer_c[c], {r[c], r[c]}, c, 1), ArcPoint(outer_c[next], {r[next], r[next]}, next, 0), ArcPoint(inner_c[next], inner_r[next], next, 0),
           ArcPoint(inner_c[c], inner_r[c], c, 1), Fade(colours[after]));
  }
  if (!v.empty()) ri.RenderGeometry(v.data(), int(v.size()), idx.data(), int(idx.size()), 0, pos);
}

void RenderEngine::DrawTexture(Vector2f pos, Vector2f size, TextureHandle tex, Colourb colour, Vector2f uv0, Vector2f uv1) {
  if (!tex || colour.alpha == 0 || size.x <= 0 || size.y <= 0) return;
  Vertex v[4] = {{{0, 0}, colour, uv0}, {{size.x, 0}, colour, {uv1.x, uv0.y}}, {{size.x, size.y}, colour, uv1}, {{0, size.y}, colour, {uv0.x, uv1.y}}};
  int idx[6] = {0, 1, 2, 0, 2, 3};
  ri.RenderGeometry(v, 4, idx, 6, tex, pos);
}

void RenderEngine::DrawText(Element*, FontFaceHandleImpl* font, const String& text, Vector2f baseline, Colourb colour, float letter_spacing) {
  if (!font || colour.alpha == 0) return;
  Vector<Vertex> v;
  Vector<int> idx;
  float x = 0;
  char32_t prev = 0;
  size_t i = 0;
  bool first = true;
  // Quads cannot be built in the same loop: texture coordinates are divided by the atlas size,
  // which is read only once every glyph has been looked up.
  Vector<std::pair<char32_t, float>> placed;
  while (i < text.size()) {
    char32_t cp = NextCodepoint(text, i);
    if (!first) x += letter_spacing;
    if (prev) x += font->GetKerning(prev, cp);
    placed.push_back({cp, x});
    x += font->GetGlyph(cp).advance;
    prev = cp;
    first = false;
  }
  CountMeasured(placed.size());
  Vector2i dims;
  TextureHandle tex = font->GetTexture(dims);  // after the glyphs above are in the atlas
  if (!tex || dims.x == 0) return;
  for (auto& [cp, gx] : placed) {
    const Glyph& g = font->GetGlyph(cp);
    if (!g.width) continue;
    // The glyph offset here and the baseline below are both rounded, so quads start on whole
    // pixels before any transform. With gx 12.6, left 1 and top 9 the quad starts at x = 14, y =
    // -9.
    float x0 = std::round(gx) + float(g.left), y0 = -float(g.top);
    float x1 = x0 + float(g.width), y1 = y0 + float(g.height);
    Vector2f t0 = {float(g.atlas_x) / float(dims.x), float(g.atlas_y) / float(dims.y)};
    Vector2f t1 = {float(g.atlas_x + g.width) / float(dims.x), float(g.atlas_y + g.height) / float(dims.y)};
    int b = int(v.size());
    v.push_back({{x0, y0}, colour, t0});
    v.push_back({{x1, y0}, colour, {t1.x, t0.y}});
    v.push_back({{x1, y1}, colour, t1});
    v.push_back({{x0, y1}, colour, {t0.x, t1.y}});
    for (int k : {0, 1, 2, 0, 2, 3}) idx.push_back(b + k);
  }
  if (!v.empty()) ri.RenderGeometry(v.data(), int(v.size()), idx.data(), int(idx.size()), tex, {std::round(baseline.x), std::round(baseline.y)});
}

void Element::RenderContent(RenderEngine&) {}

void ElementText::RenderContent(RenderEngine& engine) {
  FontFaceHandleImpl* font = LayoutEngine::Font(this);
  Vector2f o = engine.Origin(this);
  Colourb c = engine.Fade(computed_.color_);
  for (const TextLine& l : lines_) engine.DrawText(this, font, l.text, o + l.position, c, computed_.letter_spacing_);
}

namespace {
using Clip = RenderEngine::Clip;
using PaintItem = RenderEngine::PaintItem;

Clip Intersect(Clip a, const Clip& b) {
  if (!b.on) return a;
  if (!a.on) return b;
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1), true};
}
}  // namespace

// Stacking contexts as in CSS: a positioned box with a z-index, or a
// transformed box (z-index 0). Within one: the root, contexts with negative
// z-index, boxes in flow, positioned boxes and z-index 0 contexts, then
// positive z-index; ties keep tree order. A positioned box without z-index
// paints its in-flow content in place, while its positioned descendants and
// contexts join the enclosing context.
struct RenderEngine::PaintOrderBuilder {
  struct Entry {
    Element* e;
    Clip clip;       // from the ancestors
    float opacity;   // of the ancestors
  };
  // flow groups in-flow boxes by owner, the context root or the nearest plain positioned box, so
  // that they can be painted right after it. pos mixes plain positioned boxes with z-index 0
  // contexts because both share one tree order.
  struct Stack {
    Vector<Entry> neg, pos, posz;
    UnorderedMap<Element*, Vector<Entry>> flow;
  };
  Vector<PaintItem>& out;

  // Scissor for the children of e: its padding box when it clips, as the
  // axis-aligned bounds of the transformed box.
  static Clip ChildClip(Element* e, const Clip& outer) {
    const auto& cv = e->computed_;
    bool clips = cv.overflow_x_ != Style::Overflow::Visible || cv.overflow_y_ != Style::Overflow::Visible;
    if (!clips) return outer;
    Vector2f p0 = e->AbsoluteBorderOrigin() + e->box_.GetPosition(BoxArea::Padding);
    Vector2f p1 = p0 + e->box_.GetSize(BoxArea::Padding);
    // The scissor is an upright rectangle, so a rotated box clips to its bounds: a 100 px square
    // turned by 45 degrees lets its children show within about 141 by 141 px.
    if (e->has_full_transform_) {
      const Matrix4f& m = e->full_transform_;
      Vector2f c[4] = {m.Apply(p0), m.Apply({p1.x, p0.y}), m.Apply(p1), m.Apply({p0.x, p1.y})};
      p0 = p1 = c[0];
      for (auto& q : c) { p0 = {std::min(p0.x, q.x), std::min(p0.y, q.y)}; p1 = {std::max(p1.x, q.x), std::max(p1.y, q.y)}; }
    }
    return Intersect({int(std::floor(p0.x)), int(std::floor(p0.y)), int(std::ceil(p1.x)), int(std::ceil(p1.y)), true}, outer);
  }
  static bool Positioned(Element* e) { return e->paint_layer_ == 1; }
  static bool FormsContext(Element* e) {
    const auto& cv = e->computed_;
    return (Positioned(e) && !cv.z_index_auto_) || (cv.transform_ && !cv.transform_->GetPrimitives().empty());
  }
  static int Z(Element* e) { return Positioned(e) && !e->computed_.z_index_auto_ ? e->computed_.z_index_ : 0; }

  // The element's own opacity joins here, but its own overflow does not: the clip is that of the
  // ancestors, so a box does not cut its own border.
  void Emit(const Entry& en) { out.push_back({en.e, en.clip, en.opacity * en.e->computed_.opacity_}); }

  // Sorts the descendants of one context into s without painting. It stops at nested contexts,
  // which Context later scans with a Stack of their own. Visibility is not tested here, since a
  // descendant of a hidden box may be visible again; DrawItem checks each item.
  void Scan(Element* parent, Element* owner, const Clip& clip, float opacity, Stack& s) {
    for (auto& child : parent->children_) {
      Element* c = child.get();
      if (c->top_layer_ || c->paint_layer_ < 0 || c->computed_.display_ == Style::Display::None) continue;
      Entry en{c, clip, opacity};
      if (FormsContext(c)) {
        int z = Z(c);
        (z < 0 ? s.neg : z == 0 ? s.pos : s.posz).push_back(en);
        continue;
      }
      float op = opacity * c->computed_.opacity_;
      Clip cc = ChildClip(c, clip);
      if (Positioned(c)) {
        // Queued before its descendants so that it is painted below those that join the same list.
        // It also becomes the owner of its in-flow content.
        s.pos.push_back(en);
        Scan(c, c, cc, op, s);
      } else {
        s.flow[owner].push_back(en);
        Scan(c, owner, cc, op, s);
      }
    }
  }

  void Context(const Entry& root) {
    Emit(root);
    Stack s;
    // Opacity multiplies down the tree for each element on its own: 0.5 inside 0.5 draws at 0.25.
    // There is no group layer, so overlapping children of a faded box show through each other.
    float op = root.opacity * root.e->computed_.opacity_;
    Scan(root.e, root.e, ChildClip(root.e, root.clip), op, s);
    auto by_z = [](const Entry& a, const Entry& b) { return Z(a.e) < Z(b.e); };
    // Entries arrive in tree order, which a stable sort keeps for ties. pos needs no sort because
    // its entries all have z-index 0.
    std::stable_sort(s.neg.begin(), s.neg.end(), by_z);
    std::stable_sort(s.posz.begin(), s.posz.end(), by_z);
    for (auto& n : s.neg) Context(n);
    for (auto& f : s.flow[root.e]) Emit(f);
    for (auto& p : s.pos) {
      if (FormsContext(p.e)) { Context(p); continue; }
      Emit(p);
      for (auto& f : s.flow[p.e]) Emit(f);
    }
    for (auto& p : s.posz) Context(p);
  }

  // Open list boxes: above the whole document, outside every clip, still
  // faded by their ancestors.
  void TopLayers(Element* e) {
    for (auto& c : e->children_) {
      if (c->top_layer_ && c->computed_.display_ != Style::Display::None) {
        float op = 1;
        for (Element* a = e; a; a = a->parent_) op *= a->computed_.opacity_;
        Context({c.get(), Clip{0, 0, 0, 0, false}, op});
      }
      TopLayers(c.get());
    }
  }
};

void RenderEngine::PaintOrder(ElementDocument* doc, Vector<PaintItem>& out) {
  PaintOrderBuilder b{out};
  if (doc->computed_.display_ == Style::Display::None) return;
  b.Context({doc, Clip{0, 0, 0, 0, false}, 1});
  b.TopLayers(doc);
}

void RenderEngine::DrawItem(const PaintItem& item) {
  Element* e = item.element;
  const auto& cv = e->computed_;
  if (item.opacity <= 0 || cv.visibility_ != Style::Visibility::Visible) return;
  if (!(item.clip == clip)) {
    clip = item.clip;
    ApplyClip();
  }
  ApplyTransform(e);
  opacity = item.opacity;
  Vector2f o = Origin(e);
  Vector2f size = e->box_.GetSize(BoxArea::Border);
  DrawRect(o, size, Fade(cv.background_color_), cv.border_radius_);
  const float* bw = cv.border_width_;
  if (bw[0] > 0 || bw[1] > 0 || bw[2] > 0 || bw[3] > 0) {
    if (AnyRadius(cv.border_radius_)) {
      DrawRoundedBorder(o, size, bw, cv.border_color_, cv.border_radius_);
    } else {
      // Square corners: top and bottom span the width, the sides fit between.
      if (bw[0] > 0) DrawRect(o, {size.x, bw[0]}, Fade(cv.border_color_[0]));
      if (bw[2] > 0) DrawRect({o.x, o.y + size.y - bw[2]}, {size.x, bw[2]}, Fade(cv.border_color_[2]));
      // In a 100 by 50 box with 2 px borders the sides start 2 px down and are 46 px high. Corners
      // are covered once, as a second layer would show in a translucent colour.
      if (bw[3] > 0) DrawRect({o.x, o.y + bw[0]}, {bw[3], size.y - bw[0] - bw[2]}, Fade(cv.border_color_[3]));
      if (bw[1] > 0) DrawRect({o.x + size.x - bw[1], o.y + bw[0]}, {bw[1], size.y - bw[0] - bw[2]}, Fade(cv.border_color_[1]));
    }
  }
  e->RenderContent(*this);
}

void RenderEngine::RenderDocument(ElementDocument* doc) {
  std::lock_guard lock(doc->GetDocumentMutex());
  transform = nullptr;
  // The state of the interface is taken as unknown here, so the scissor is sent at once and the
  // first item drawn sends its transform, even a null one.
  transform_sent = false;
  clip.on = false;
  ApplyClip();
  Vector<PaintItem> items;
  PaintOrder(doc, items);
  for (const PaintItem& item : items) DrawItem(item);
}

// Call once drawing is over, since items leave their state behind. A transform is cleared only if
// the last one sent was not null.
void RenderEngine::Finish() {
  if (transform_sent && transform) ri.SetTransform(nullptr);
  ri.EnableScissorRegion(false);
}

}  // namespace Rml
