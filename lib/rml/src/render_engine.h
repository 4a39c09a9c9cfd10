#pragma once
#include "RmlUi/Core/ElementDocument.h"
#include "RmlUi/Core/RenderInterface.h"

namespace Rml {
class FontFaceHandleImpl;

// Walks a laid-out document in paint order and sends its geometry.
struct RenderEngine {
  RenderEngine(RenderInterface& ri, Vector2i viewport) : ri(ri), viewport(viewport) {}
  void RenderDocument(ElementDocument* doc);
  void Finish();

  // Building blocks for elements that draw their own content.
  void DrawRect(Vector2f pos, Vector2f size, Colourb colour, const float radii[4] = nullptr);
  void DrawTexture(Vector2f pos, Vector2f size, TextureHandle tex, Colourb colour, Vector2f uv0 = {0, 0}, Vector2f uv1 = {1, 1});
  void DrawText(Element* e, FontFaceHandleImpl* font, const String& text, Vector2f baseline, Colourb colour, float letter_spacing);
  Colourb Fade(Colourb c) const;
  // Narrows the scissor to a rectangle in pixels until the matching pop.
  void PushClip(Vector2f p0, Vector2f p1);
  void PopClip();
  Vector2f Origin(Element* e);

  // Border ring following rounded corners; widths top, right, bottom, left.
  void DrawRoundedBorder(Vector2f pos, Vector2f size, const float widths[4], const Colourb colours[4], const float radii[4]);

  struct Clip {
    int x0, y0, x1, y1;
    bool on;
    bool Contains(Vector2f p) const { return !on || (p.x >= float(x0) && p.y >= float(y0) && p.x < float(x1) && p.y < float(y1)); }
    bool operator==(const Clip&) const = default;
  };
  // One element to draw: the scissor its ancestors impose and its whole opacity.
  struct PaintItem {
    Element* element;
    Clip clip;
    float opacity;
  };
  // Everything of a shown document in drawing order, bottom first: stacking
  // contexts by z-index, then the open list boxes above it all.
  static void PaintOrder(ElementDocument* doc, Vector<PaintItem>& out);

  RenderInterface& ri;
  Vector2i viewport;
  float opacity = 1;
  Clip clip{0, 0, 0, 0, false};
  const Matrix4f* transform = nullptr;
  bool transform_sent = false;
  Vector<Clip> clip_stack;

 private:
  struct PaintOrderBuilder;
  void DrawItem(const PaintItem& item);
  void ApplyTransform(Element* e);
  void ApplyClip();
};
}  // namespace Rml
