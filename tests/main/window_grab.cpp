// Reads a window's pixels back from the X server and writes them as a PNG;
// with a golden picture, also compares them with it the way the picture
// tests do (a channel more than 8 steps off marks a pixel as differing, and
// up to 40 such pixels pass, for rasteriser rounding at edges).
// Usage: zvk-window-grab WINDOW-ID OUT.png [GOLDEN.png [CHANNEL-STEPS]]
// (a picture that moves a little every frame, like film grain, names the
// steps a channel may be off instead of 8).
// (the window id as xwininfo prints it; the display from $DISPLAY).
// Exit 0 when written (and matching), 1 on a mismatch or a size other than
// the golden's, 2 on bad usage or when the window cannot be read.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace {

constexpr int kChannelTolerance = 8;
constexpr int kDifferingPixels = 40;

int channelShift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long id = (argc >= 3 && argc <= 5) ? std::strtoul(argv[1], &end, 0) : 0;
  if (id == 0 || *end != '\0') {
    std::fprintf(stderr, "usage: zvk-window-grab WINDOW-ID OUT.png [GOLDEN.png [CHANNEL-STEPS]]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const auto w = static_cast<Window>(id);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, w, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0) {
    std::fprintf(stderr, "window 0x%lx cannot be read\n", id);
    XCloseDisplay(d);
    return 2;
  }
  XImage* image = XGetImage(d, w, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "window 0x%lx gave no image\n", id);
    XCloseDisplay(d);
    return 2;
  }
  const int width = attributes.width, height = attributes.height;
  const int rs = channelShift(image->red_mask), gs = channelShift(image->green_mask), bs = channelShift(image->blue_mask);
  std::vector<unsigned char> rgba(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      unsigned char* o = &rgba[(std::size_t(y) * width + x) * 4];
      o[0] = static_cast<unsigned char>((p & image->red_mask) >> rs);
      o[1] = static_cast<unsigned char>((p & image->green_mask) >> gs);
      o[2] = static_cast<unsigned char>((p & image->blue_mask) >> bs);
      o[3] = 255;
    }
  }
  XDestroyImage(image);
  XCloseDisplay(d);
  if (stbi_write_png(argv[2], width, height, 4, rgba.data(), width * 4) == 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 2;
  }
  if (argc == 3) return 0;

  int gw = 0, gh = 0, channels = 0;
  stbi_uc* golden = stbi_load(argv[3], &gw, &gh, &channels, 4);
  if (golden == nullptr || gw != width || gh != height) {
    std::fprintf(stderr, "the window is %dx%d; the golden %s is %dx%d\n", width, height, argv[3], gw, gh);
    if (golden != nullptr) stbi_image_free(golden);
    return 1;
  }
  const int tolerance = argc == 5 ? std::atoi(argv[4]) : kChannelTolerance;
  int differing = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(rgba[i + c]) - int(golden[i + c])) > tolerance) {
        ++differing;
        break;
      }
  stbi_image_free(golden);
  if (differing > kDifferingPixels) {
    std::fprintf(stderr, "%d pixels differ from %s; the window is in %s\n", differing, argv[3], argv[2]);
    return 1;
  }
  return 0;
}
