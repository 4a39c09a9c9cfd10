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

  RenderInterface& ri;
  Vector2i viewport;
  float opacity = 1;
  struct Clip { int x0, y0, x1, y1; bool on; } clip{0, 0, 0, 0, false};
  const Matrix4f* transform = nullptr;
  bool transform_sent = false;
  Vector<Clip> clip_stack;

 private:
  void RenderElement(Element* e, int pass_layer);
  void ApplyTransform(Element* e);
  void ApplyClip();
};
}  // namespace Rml
