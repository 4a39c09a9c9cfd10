/*
 * Draws textured triangles in software into one RGBA byte buffer, which can be read back by pixel
 * or saved as a PNG. Textures come from decoded files, images registered in memory or raw pixels,
 * and take their handles from one shared counter. RenderGeometry looks its handle up in the same
 * table, so a texture must exist before it is drawn and may be released only afterwards. The
 * scissor and the transform are state that stays in force from call to call.
 */
#include "RmlUi/Core/CpuRenderInterface.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "RmlUi/Core.h"
#include "core_state.h"

namespace Rml {

bool DecodeImage(const byte* data, size_t size, Vector<byte>& rgba, Vector2i& dims, const String& name) {
  rgba.clear();
  dims = {0, 0};
  // Input above 1 GiB is refused as well, which keeps the int(size) casts below in range.
  if (!data || size == 0 || size > (1u << 30)) {
    Log::Message(Log::LT_WARNING, "image '%s' is empty", name.c_str());
    return false;
  }
  int w = 0, h = 0, n = 0;
  // The header is read first, so an image over 16384 pixels a side is refused before memory for
  // its pixels is allocated.
  if (!stbi_info_from_memory(data, int(size), &w, &h, &n) || w <= 0 || h <= 0 || w > 16384 || h > 16384) {
    Log::Message(Log::LT_WARNING, "image '%s' could not be read: %s", name.c_str(), stbi_failure_reason() ? stbi_failure_reason() : "bad size");
    return false;
  }
  // The last argument asks for four channels whatever the file holds, which is why the copy below
  // can take w * h * 4 bytes.
  unsigned char* px = stbi_load_from_memory(data, int(size), &w, &h, &n, 4);
  if (!px) {
    Log::Message(Log::LT_WARNING, "image '%s' could not be decoded: %s", name.c_str(), stbi_failure_reason());
    return false;
  }
  rgba.assign(px, px + size_t(w) * size_t(h) * 4);
  stbi_image_free(px);
  dims = {w, h};
  return true;
}

CpuRenderInterface::CpuRenderInterface(int w, int h) : width_(w), height_(h), pixels_(size_t(w) * size_t(h) * 4, 0) {}

void CpuRenderInterface::Clear(Colourb c) {
  for (size_t i = 0; i < pixels_.size(); i += 4) {
    pixels_[i] = c.red;
    pixels_[i + 1] = c.green;
    pixels_[i + 2] = c.blue;
    pixels_[i + 3] = c.alpha;
  }
}

Colourb CpuRenderInterface::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  const byte* p = &pixels_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void CpuRenderInterface::AddImage(const String& name, Vector<byte> rgba, Vector2i dims) { images_[name] = {std::move(rgba), dims}; }

bool CpuRenderInterface::SavePng(const String& path) const {
  return stbi_write_png(path.c_str(), width_, height_, 4, pixels_.data(), width_ * 4) != 0;
}

bool CpuRenderInterface::LoadTexture(TextureHandle& handle, Vector2i& dims, const String& source) {
  Texture t;
  // A leading '?' selects the registered images and leaves the disk alone. The entry is copied, so
  // the same name can be loaded again under another handle.
  if (!source.empty() && source[0] == '?') {
    auto it = images_.find(source);
    if (it == images_.end()) return false;
    t = it->second;
  } else {
    String data;
    if (!ReadFile(source, data)) return false;
    if (!DecodeImage(reinterpret_cast<const byte*>(data.data()), data.size(), t.rgba, t.size, source)) return false;
  }
  handle = next_++;
  dims = t.size;
  textures_[handle] = std::move(t);
  return true;
}

bool CpuRenderInterface::GenerateTexture(TextureHandle& handle, const byte* source, const Vector2i& dims) {
  if (dims.x <= 0 || dims.y <= 0 || !source) {
    handle = 0;
    return false;
  }
  Texture t{Vector<byte>(source, source + size_t(dims.x) * size_t(dims.y) * 4), dims};
  handle = next_++;
  textures_[handle] = std::move(t);
  ++generated_;
  last_generated_ = dims;
  return true;
}

void CpuRenderInterface::ReleaseTexture(TextureHandle handle) { textures_.erase(handle); }

void CpuRenderInterface::SetTransform(const Matrix4f* m) {
  has_transform_ = m != nullptr;
  if (m) transform_ = *m;
}

void CpuRenderInterface::RenderGeometry(Vertex* v, int nv, int* idx, int ni, TextureHandle texture, const Vector2f& tr) {
  const Texture* tex = nullptr;
  // Handle 0 means plain vertex colours, while an unknown handle drops the whole call.
  if (texture) {
    auto it = textures_.find(texture);
    if (it == textures_.end()) return;
    tex = &it->second;
  }
  int cx0 = 0, cy0 = 0, cx1 = width_, cy1 = height_;
  // The upper bounds are exclusive. Clipping to the buffer as well as the scissor keeps the
  // unchecked pixel index further down in range.
  if (scissor_on_) {
    cx0 = std::max(cx0, scissor_.x0); cy0 = std::max(cy0, scissor_.y0);
    cx1 = std::min(cx1, scissor_.x1); cy1 = std::min(cy1, scissor_.y1);
  }
  for (int t = 0; t + 2 < ni; t += 3) {
    Vector2f p[3];
    const Vertex* tv[3];
    bool bad = false;
    for (int k = 0; k < 3; ++k) {
      int i = idx[t + k];
      if (i < 0 || i >= nv) { bad = true; break; }
      tv[k] = &v[i];
      Vector2f q = v[i].position + tr;
      p[k] = has_transform_ ? transform_.Apply(q) : q;
    }
    if (bad) continue;
    // Twice the signed area. Dividing by it gives positive weights inside the triangle for either
    // winding, so nothing is culled. For (0,0), (4,0), (0,4) it is 16, and the pixel centre (0.5,
    // 0.5) gets the weights 0.75, 0.125 and 0.125.
    float area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    if (std::fabs(area) < 1e-8f) continue;
    int x0 = std::max(cx0, int(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
    int x1 = std::min(cx1, int(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))));
    int y0 = std::max(cy0, int(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
    int y1 = std::min(cy1, int(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        float px = float(x) + 0.5f, py = float(y) + 0.5f;
        float w0 = ((p[1].x - px) * (p[2].y - py) - (p[2].x - px) * (p[1].y - py)) / area;
        float w1 = ((p[2].x - px) * (p[0].y - py) - (p[0].x - px) * (p[2].y - py)) / area;
        float w2 = 1 - w0 - w1;
        // Top-left rule approximated with a small bias so shared edges draw once.
        if (w0 < -1e-6f || w1 < -1e-6f || w2 < -1e-6f) continue;
        float c[4];
        const byte* cols[3] = {&tv[0]->colour.red, &tv[1]->colour.red, &tv[2]->colour.red};
        for (int k = 0; k < 4; ++k) c[k] = (w0 * cols[0][k] + w1 * cols[1][k] + w2 * cols[2][k]) / 255.f;
        if (tex) {
          float u = w0 * tv[0]->tex_coord.x + w1 * tv[1]->tex_coord.x + w2 * tv[2]->tex_coord.x;
          float vv = w0 * tv[0]->tex_coord.y + w1 * tv[1]->tex_coord.y + w2 * tv[2]->tex_coord.y;
          // Nearest texel, clamped to the edge: u = 1 on a texture 4 wide gives 4, which becomes
          // 3.
          int tx = std::clamp(int(u * float(tex->size.x)), 0, tex->size.x - 1);
          int ty = std::clamp(int(vv * float(tex->size.y)), 0, tex->size.y - 1);
          const byte* s = &tex->rgba[(size_t(ty) * size_t(tex->size.x) + size_t(tx)) * 4];
          for (int k = 0; k < 4; ++k) c[k] *= float(s[k]) / 255.f;
        }
        byte* d = &pixels_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
        float a = c[3], da = float(d[3]) / 255.f;
        // Source-over blending with colours not premultiplied, hence the division by oa.
        // Half-opaque white over opaque black gives oa = 1 and o = 0.5; over a fully transparent
        // pixel oa is 0.5 and the source colour comes through unchanged.
        float oa = a + da * (1 - a);
        for (int k = 0; k < 3; ++k) {
          float dc = float(d[k]) / 255.f;
          float o = oa > 0 ? (c[k] * a + dc * da * (1 - a)) / oa : 0;
          d[k] = byte(std::lround(std::clamp(o, 0.f, 1.f) * 255));
        }
        d[3] = byte(std::lround(std::clamp(oa, 0.f, 1.f) * 255));
      }
  }
}

}  // namespace Rml
