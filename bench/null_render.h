#pragma once
// A render interface that records nothing: what a UI frame costs the UI
// itself, without a device.
#include <RmlUi/Core.h>

namespace bench {
class NullRender : public Rml::RenderInterfaceCompatibility {
 public:
  void RenderGeometry(Rml::Vertex*, int, int*, int, Rml::TextureHandle, const Rml::Vector2f&) override {}
  void EnableScissorRegion(bool) override {}
  void SetScissorRegion(int, int, int, int) override {}
  bool GenerateTexture(Rml::TextureHandle& handle, const Rml::byte*, const Rml::Vector2i&) override {
    handle = ++next;
    return true;
  }
  bool LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions, const Rml::String&) override {
    handle = ++next;
    dimensions = {64, 64};
    return true;
  }
  Rml::TextureHandle next = 0;
};
}  // namespace bench
