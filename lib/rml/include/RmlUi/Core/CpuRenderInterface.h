#pragma once
// Reference render interface: rasterises into an RGBA image in memory, for
// tests and tools. Straight alpha, top-left origin, pixel centres at +0.5.
#include "RenderInterface.h"

namespace Rml {

class CpuRenderInterface : public RenderInterfaceCompatibility {
 public:
  CpuRenderInterface(int width, int height);
  void Clear(Colourb colour);
  int Width() const { return width_; }
  int Height() const { return height_; }
  const Vector<byte>& Pixels() const { return pixels_; }
  Colourb At(int x, int y) const;
  // Images that "?name" sources resolve to; other sources are PNG files.
  void AddImage(const String& name, Vector<byte> rgba, Vector2i dimensions);
  bool SavePng(const String& path) const;
  int GeneratedTextures() const { return generated_; }
  Vector2i LastGeneratedSize() const { return last_generated_; }
  int LiveTextures() const { return int(textures_.size()); }

  void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices, TextureHandle texture, const Vector2f& translation) override;
  void EnableScissorRegion(bool enable) override { scissor_on_ = enable; }
  void SetScissorRegion(int x, int y, int width, int height) override { scissor_ = {x, y, x + width, y + height}; }
  bool LoadTexture(TextureHandle& handle, Vector2i& dimensions, const String& source) override;
  bool GenerateTexture(TextureHandle& handle, const byte* source, const Vector2i& dimensions) override;
  void ReleaseTexture(TextureHandle handle) override;
  void SetTransform(const Matrix4f* transform) override;

 private:
  struct Texture { Vector<byte> rgba; Vector2i size; };
  int width_, height_;
  Vector<byte> pixels_;
  bool scissor_on_ = false;
  struct { int x0, y0, x1, y1; } scissor_{0, 0, 0, 0};
  Matrix4f transform_;
  bool has_transform_ = false;
  UnorderedMap<TextureHandle, Texture> textures_;
  UnorderedMap<String, Texture> images_;
  TextureHandle next_ = 1;
  int generated_ = 0;
  Vector2i last_generated_{0, 0};
};

// Decodes a PNG (or any format stb_image knows); false with a log line and
// an empty image on bad data.
bool DecodeImage(const byte* data, size_t size, Vector<byte>& rgba, Vector2i& dimensions, const String& name);

}  // namespace Rml
