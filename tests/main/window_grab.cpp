// Reads a window's pixels back from the X server and writes them as a PNG;
// with a golden picture, also compares them with it the way the picture
// tests do (a channel more than 8 steps off marks a pixel as differing, and
// up to 40 such pixels pass, for rasteriser rounding at edges).
// Usage: zvk-window-grab WINDOW-ID OUT.png [GOLDEN.png [CHANNEL-STEPS]]
// (a picture that moves a little every frame, like film grain, names the
// steps a channel may be off instead of 8).
// (the window id as xwininfo prints it; the display from $DISPLAY).
// After CHANNEL-STEPS, each "--skip LEFT,TOP,RIGHT,BOTTOM" leaves the pixels
// of [LEFT, RIGHT) x [TOP, BOTTOM) out of the comparison: a part of the
// picture that names this machine or the moment (its address, a port the
// case was given) and would tie the golden to one run.
// Exit 0 when written (and matching), 1 on a mismatch or a size other than
// the golden's, 2 on bad usage or when the window cannot be read.
//
// zvk-window-grab WINDOW-ID --until RRGGBB SECONDS reads the window again
// and again until most of a grid of its pixels (every 16th, both ways) are
// within 24 steps of that colour, and prints the monotonic clock's seconds
// when that read came back: a picture's first appearance timed to a read of
// the window, which a PNG written and decoded for each look would blur by a
// second. Exit 0 when seen, 1 when the seconds ran out, 2 as above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

double monotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A window SDL replaces, or one closed while it is read, must end the watch
// with its own exit code, not Xlib's default exit.
bool g_xError = false;
int onXError(Display*, XErrorEvent*) {
  g_xError = true;
  return 0;
}

bool mostlyColour(XImage* image, int width, int height, const int rgb[3]) {
  const int rs = channelShift(image->red_mask), gs = channelShift(image->green_mask), bs = channelShift(image->blue_mask);
  int matching = 0, looked = 0;
  for (int y = 0; y < height; y += 16) {
    for (int x = 0; x < width; x += 16) {
      const unsigned long p = XGetPixel(image, x, y);
      const int c[3] = {int((p & image->red_mask) >> rs), int((p & image->green_mask) >> gs),
                        int((p & image->blue_mask) >> bs)};
      ++looked;
      if (std::abs(c[0] - rgb[0]) <= 24 && std::abs(c[1] - rgb[1]) <= 24 && std::abs(c[2] - rgb[2]) <= 24) ++matching;
    }
  }
  return matching * 2 > looked;
}

int watch(Display* d, Window w, const char* colour, const char* seconds) {
  char* end = nullptr;
  const unsigned long packed = std::strtoul(colour, &end, 16);
  const double limit = std::strtod(seconds, nullptr);
  if (std::strlen(colour) != 6 || *end != '\0' || !(limit > 0)) {
    std::fprintf(stderr, "usage: zvk-window-grab WINDOW-ID --until RRGGBB SECONDS\n");
    return 2;
  }
  const int rgb[3] = {int(packed >> 16) & 255, int(packed >> 8) & 255, int(packed) & 255};
  XSetErrorHandler(onXError);
  const double deadline = monotonicSeconds() + limit;
  while (monotonicSeconds() < deadline) {
    XWindowAttributes attributes{};
    XImage* image = nullptr;
    if (XGetWindowAttributes(d, w, &attributes) != 0 && attributes.width > 0 && attributes.height > 0)
      image = XGetImage(d, w, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    XSync(d, False);
    const double readAt = monotonicSeconds();
    if (g_xError || image == nullptr) {
      if (image != nullptr) XDestroyImage(image);
      std::fprintf(stderr, "window 0x%lx cannot be read\n", static_cast<unsigned long>(w));
      return 2;
    }
    const bool seen = mostlyColour(image, attributes.width, attributes.height, rgb);
    XDestroyImage(image);
    if (seen) {
      std::printf("%.6f\n", readAt);
      return 0;
    }
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  return 1;
}

struct Skipped {
  int left, top, right, bottom;
  bool holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The "--skip L,T,R,B" pairs from argv[first] on; false when one is not that.
bool read_skipped(int argc, char** argv, int first, std::vector<Skipped>& out) {
  for (int i = first; i < argc; i += 2) {
    Skipped s{};
    char tail = 0;
    if (i + 1 >= argc || std::strcmp(argv[i], "--skip") != 0 ||
        std::sscanf(argv[i + 1], "%d,%d,%d,%d%c", &s.left, &s.top, &s.right, &s.bottom, &tail) != 4)
      return false;
    out.push_back(s);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool watching = argc == 5 && std::strcmp(argv[2], "--until") == 0;
  std::vector<Skipped> skipped;
  const bool usable = (argc >= 3 && argc <= 5) || (argc > 5 && read_skipped(argc, argv, 5, skipped));
  char* end = nullptr;
  const unsigned long id = usable ? std::strtoul(argv[1], &end, 0) : 0;
  if (id == 0 || *end != '\0') {
    std::fprintf(stderr, "usage: zvk-window-grab WINDOW-ID OUT.png [GOLDEN.png [CHANNEL-STEPS [--skip L,T,R,B]...]]\n"
                         "       zvk-window-grab WINDOW-ID --until RRGGBB SECONDS\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  if (watching) {
    const int code = watch(d, static_cast<Window>(id), argv[3], argv[4]);
    XCloseDisplay(d);
    return code;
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
  const int tolerance = argc >= 5 ? std::atoi(argv[4]) : kChannelTolerance;
  int differing = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (std::any_of(skipped.begin(), skipped.end(), [&](const Skipped& s) { return s.holds(x, y); })) continue;
      const std::size_t i = (std::size_t(y) * width + x) * 4;
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(rgba[i + c]) - int(golden[i + c])) > tolerance) {
          ++differing;
          break;
        }
    }
  stbi_image_free(golden);
  if (differing > kDifferingPixels) {
    std::fprintf(stderr, "%d pixels differ from %s; the window is in %s\n", differing, argv[3], argv[2]);
    return 1;
  }
  return 0;
}
