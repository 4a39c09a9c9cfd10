/*
 * Connects the library's drawing calls to a renderer supplied by the program. The library side
 * speaks RenderInterface; a program derives from RenderInterfaceCompatibility, whose built-in
 * adapter forwards each call to it. Geometry takes a detour: the adapter first offers it for
 * compilation and falls back to immediate drawing when no handle comes back.
 */
#pragma once
#include "Types.h"
namespace Rml {

struct Vertex {
  Vector2f position;
  Colourb colour;  // straight alpha
  Vector2f tex_coord;
};
// Position fills bytes 0 to 7, colour 8 to 11 and the texture coordinate 12 to 19. The check stops
// the build if that layout shifts, which matters to renderers that describe vertices by stride and
// offset.
static_assert(sizeof(Vertex) == 20 && offsetof(Vertex, colour) == 8);

// What the library draws through. Programs implement the compatibility
// interface below and hand over its adapter.
class RenderInterface {
 public:
  virtual ~RenderInterface() = default;
  virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices, TextureHandle texture, const Vector2f& translation) = 0;
  virtual void EnableScissorRegion(bool enable) = 0;
  virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
  virtual bool LoadTexture(TextureHandle& handle, Vector2i& dimensions, const String& source) = 0;
  virtual bool GenerateTexture(TextureHandle& handle, const byte* source, const Vector2i& dimensions) = 0;
  virtual void ReleaseTexture(TextureHandle handle) = 0;
  virtual void SetTransform(const Matrix4f* transform) = 0;
};

class RenderInterfaceCompatibility {
 public:
  // The adapter only stores the reference here and calls nothing through it, which matters because
  // the derived class isn't constructed yet.
  RenderInterfaceCompatibility() : adapter_(*this) {}
  virtual ~RenderInterfaceCompatibility() = default;
  // A copied adapter would still refer to the object it was copied from, so copying is ruled out.
  RenderInterfaceCompatibility(const RenderInterfaceCompatibility&) = delete;
  RenderInterfaceCompatibility& operator=(const RenderInterfaceCompatibility&) = delete;

  // Pixels; translation is the element's absolute offset; texture 0 = untextured.
  virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices, TextureHandle texture, const Vector2f& translation) = 0;
  // Returning 0 means nothing was compiled and sends the geometry to RenderGeometry. An override
  // that returns other handles should also override the render and release calls below, whose
  // defaults do nothing.
  virtual CompiledGeometryHandle CompileGeometry(Vertex*, int, int*, int, TextureHandle) { return 0; }
  virtual void RenderCompiledGeometry(CompiledGeometryHandle, const Vector2f&) {}
  virtual void ReleaseCompiledGeometry(CompiledGeometryHandle) {}
  virtual void EnableScissorRegion(bool enable) = 0;
  // Top-left origin, pixels.
  virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
  // False: the image is missing and nothing is drawn.
  virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions, const String& source) { (void)texture_handle; (void)texture_dimensions; (void)source; return false; }
  // RGBA8, straight alpha, rows top to bottom.
  virtual bool GenerateTexture(TextureHandle& texture_handle, const byte* source, const Vector2i& source_dimensions) { (void)texture_handle; (void)source; (void)source_dimensions; return false; }
  virtual void ReleaseTexture(TextureHandle) {}
  // Whole transform in pixel space; null = identity.
  virtual void SetTransform(const Matrix4f*) {}

  // The adapter is a member, so the pointer is valid only while this object lives and must not be
  // deleted by the receiver.
  RenderInterface* GetAdaptedInterface() { return &adapter_; }

 private:
  class Adapter : public RenderInterface {
   public:
    explicit Adapter(RenderInterfaceCompatibility& c) : c_(c) {}
    void RenderGeometry(Vertex* v, int nv, int* i, int ni, TextureHandle t, const Vector2f& tr) override {
      // A compiled handle lasts for a single draw: it is made, drawn and released within this
      // call, so nothing is cached between frames.
      CompiledGeometryHandle h = c_.CompileGeometry(v, nv, i, ni, t);
      if (h) { c_.RenderCompiledGeometry(h, tr); c_.ReleaseCompiledGeometry(h); }
      else c_.RenderGeometry(v, nv, i, ni, t, tr);
    }
    void EnableScissorRegion(bool e) override { c_.EnableScissorRegion(e); }
    void SetScissorRegion(int x, int y, int w, int h) override { c_.SetScissorRegion(x, y, w, h); }
    bool LoadTexture(TextureHandle& h, Vector2i& d, const String& s) override { return c_.LoadTexture(h, d, s); }
    bool GenerateTexture(TextureHandle& h, const byte* s, const Vector2i& d) override { return c_.GenerateTexture(h, s, d); }
    void ReleaseTexture(TextureHandle h) override { c_.ReleaseTexture(h); }
    void SetTransform(const Matrix4f* m) override { c_.SetTransform(m); }

   private:
    RenderInterfaceCompatibility& c_;
  };
  Adapter adapter_;
};

}  // namespace Rml
