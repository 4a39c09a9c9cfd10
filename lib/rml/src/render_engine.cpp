#include "render_engine.h"

#include <algorithm>
#include <cmath>

#include "RmlUi/Core.h"
#include "font_engine.h"
#include "layout_engine.h"

namespace Rml {

Colourb RenderEngine::Fade(Colourb c) const { return Colourb(c.red, c.green, c.blue, byte(std::lround(c.alpha * opacity))); }
Vector2f RenderEngine::Origin(Element* e) { return e->AbsoluteBorderOrigin(); }

void RenderEngine::ApplyTransform(Element* e) {
  const Matrix4f* want = e->has_full_transform_ ? &e->full_transform_ : nullptr;
  if (want == transform && transform_sent) return;
  if (want && transform && *want == *transform && transform_sent) return;
  transform = want;
  transform_sent = true;
  ri.SetTransform(want);
}

void RenderEngine::PushClip(Vector2f p0, Vector2f p1) {
  clip_stack.push_back(clip);
  Clip n{int(std::floor(p0.x)), int(std::floor(p0.y)), int(std::ceil(p1.x)), int(std::ceil(p1.y)), true};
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

// A filled rectangle, optionally with rounded corners (fan per corner).
void RenderEngine::DrawRect(Vector2f pos, Vector2f size, Colourb colour, const float radii[4]) {
  if (colour.alpha == 0 || size.x <= 0 || size.y <= 0) return;
  Vector<Vertex> v;
  Vector<int> idx;
  bool round = radii && (radii[0] > 0 || radii[1] > 0 || radii[2] > 0 || radii[3] > 0);
  if (!round) {
    v = {{{0, 0}, colour, {0, 0}}, {{size.x, 0}, colour, {1, 0}}, {{size.x, size.y}, colour, {1, 1}}, {{0, size.y}, colour, {0, 1}}};
    idx = {0, 1, 2, 0, 2, 3};
  } else {
    float lim = std::min(size.x, size.y) / 2;
    float r[4];
    for (int i = 0; i < 4; ++i) r[i] = std::min(radii[i], lim);
    // Outline points clockwise from the top-left corner.
    const Vector2f centres[4] = {{r[0], r[0]}, {size.x - r[1], r[1]}, {size.x - r[2], size.y - r[2]}, {r[3], size.y - r[3]}};
    const float start[4] = {3.14159265f, 1.5f * 3.14159265f, 0, 0.5f * 3.14159265f};
    v.push_back({{size.x / 2, size.y / 2}, colour, {0.5f, 0.5f}});
    const int steps = 8;
    for (int c = 0; c < 4; ++c)
      for (int s = 0; s <= steps; ++s) {
        float a = start[c] + (3.14159265f / 2) * float(s) / steps;
        Vector2f p = {centres[c].x + std::cos(a) * r[c], centres[c].y + std::sin(a) * r[c]};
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
  Vector2i dims;
  TextureHandle tex = font->GetTexture(dims);  // after the glyphs above are in the atlas
  if (!tex || dims.x == 0) return;
  for (auto& [cp, gx] : placed) {
    const Glyph& g = font->GetGlyph(cp);
    if (!g.width) continue;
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

void RenderEngine::RenderElement(Element* e, int) {
  const auto& cv = e->computed_;
  if (cv.display_ == Style::Display::None || e->paint_layer_ < 0) return;
  float saved_opacity = opacity;
  opacity *= cv.opacity_;
  if (opacity <= 0) { opacity = saved_opacity; return; }
  ApplyTransform(e);
  Vector2f o = Origin(e);
  Vector2f size = e->box_.GetSize(BoxArea::Border);
  if (cv.visibility_ == Style::Visibility::Visible) {
    DrawRect(o, size, Fade(cv.background_color_), cv.border_radius_);
    // Borders: one rectangle per side (corners square).
    const float* bw = cv.border_width_;
    if (bw[0] > 0) DrawRect(o, {size.x, bw[0]}, Fade(cv.border_color_[0]));
    if (bw[2] > 0) DrawRect({o.x, o.y + size.y - bw[2]}, {size.x, bw[2]}, Fade(cv.border_color_[2]));
    if (bw[3] > 0) DrawRect({o.x, o.y + bw[0]}, {bw[3], size.y - bw[0] - bw[2]}, Fade(cv.border_color_[3]));
    if (bw[1] > 0) DrawRect({o.x + size.x - bw[1], o.y + bw[0]}, {bw[1], size.y - bw[0] - bw[2]}, Fade(cv.border_color_[1]));
    e->RenderContent(*this);
  }
  Clip saved_clip = clip;
  bool clips = cv.overflow_x_ != Style::Overflow::Visible || cv.overflow_y_ != Style::Overflow::Visible;
  if (clips) {
    // Axis-aligned scissor of the padding box (transformed boxes use their bounds).
    Vector2f p0 = o + e->box_.GetPosition(BoxArea::Padding);
    Vector2f p1 = p0 + e->box_.GetSize(BoxArea::Padding);
    if (e->has_full_transform_) {
      Vector2f c[4] = {e->full_transform_.Apply(p0), e->full_transform_.Apply({p1.x, p0.y}), e->full_transform_.Apply(p1), e->full_transform_.Apply({p0.x, p1.y})};
      p0 = p1 = c[0];
      for (auto& q : c) { p0 = {std::min(p0.x, q.x), std::min(p0.y, q.y)}; p1 = {std::max(p1.x, q.x), std::max(p1.y, q.y)}; }
    }
    Clip n{int(std::floor(p0.x)), int(std::floor(p0.y)), int(std::ceil(p1.x)), int(std::ceil(p1.y)), true};
    if (clip.on) n = {std::max(n.x0, clip.x0), std::max(n.y0, clip.y0), std::min(n.x1, clip.x1), std::min(n.y1, clip.y1), true};
    clip = n;
    ApplyClip();
  }
  // In flow first, then positioned boxes, each in tree order; the top layer is drawn after the document.
  for (int layer = 0; layer <= 1; ++layer)
    for (size_t i = 0; i < e->children_.size(); ++i) {
      Element* c = e->children_[i].get();
      if (c->paint_layer_ != layer || c->top_layer_) continue;
      if (!c->scrolls_with_parent_ && clips) {
        // Scrollbars sit inside the box but outside the scrolled content.
      }
      RenderElement(c, layer);
    }
  if (clips) {
    clip = saved_clip;
    ApplyClip();
  }
  opacity = saved_opacity;
}

void RenderEngine::RenderDocument(ElementDocument* doc) {
  std::lock_guard lock(doc->GetDocumentMutex());
  transform = nullptr;
  transform_sent = false;
  clip.on = false;
  ApplyClip();
  RenderElement(doc, 0);
  // Open list boxes: above everything, unclipped.
  std::function<void(Element*)> tops = [&](Element* e) {
    for (auto& c : e->children_) {
      if (c->top_layer_ && c->computed_.display_ != Style::Display::None) {
        Clip saved = clip;
        clip.on = false;
        ApplyClip();
        float so = opacity;
        opacity = 1;
        for (Element* a = e; a; a = a->parent_) opacity *= a->computed_.opacity_;
        RenderElement(c.get(), 2);
        opacity = so;
        clip = saved;
        ApplyClip();
      }
      tops(c.get());
    }
  };
  tops(doc);
}

void RenderEngine::Finish() {
  if (transform_sent && transform) ri.SetTransform(nullptr);
  ri.EnableScissorRegion(false);
}

}  // namespace Rml
