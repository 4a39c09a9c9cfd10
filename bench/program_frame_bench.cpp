// The synthetic game as a player gets it: the built program started with
// --boot on the synthetic ROM in a window of its own (run under Xvfb), timed
// from the lines it writes to its test status file (ZVK_TEST_STATUS):
// - the intervals between presented game frames in a 640x480 window at the
//   original resolution twice over, 600 of them after a short settle: mean,
//   median, 99th percentile and largest;
// - the seconds from the game's start to its first presented frame, on a
//   second start (settings, data folder and the driver's shader cache as the
//   first one left them) and on a new player's first start (all fresh);
//   started from the launcher instead (KORVANE_AUTOSTART with the ROM
//   stored), to the first read of the window that shows the game's picture,
//   since the launcher's own frames are presented too;
// - the same second start's first picture with a large texture pack enabled
//   beside it, against the start with none.
// Both times come from the program's own clock, taken where the frame was
// presented and where the launch was taken, so the file's way to this
// process adds nothing. The status goes to a plain file, never a pipe: a
// slow reader must not hold up the present thread's writes.
#include <benchmark/benchmark.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frame_samples.h"
#include "kit/png_file.h"
#include "kit/zip_deflate.h"
#include "kit/zip_writer.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowTitle = "Korvane: Skarnel PC";
constexpr const char* kMarker =
    "Korvane keeps its settings, saves and ROM in this folder.\n"
    "Delete this file to keep them in your user folder instead.\n";
// A safety net only: the software rasteriser on a loaded machine may take a
// minute or more to the first picture, longer with an empty shader cache.
constexpr auto kStepTimeout = std::chrono::seconds(300);

using bench::reportMilliseconds;

// The number after `prefix` at the start of the line ("presented 12 at 345"
// gives 12 for "presented "), or nothing.
std::optional<std::int64_t> numberAfter(std::string_view line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  line.remove_prefix(prefix.size());
  std::int64_t value = 0;
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
    value = value * 10 + (line[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// The monotonic time a "presented N at T" line carries, or nothing.
std::optional<std::int64_t> presentTime(std::string_view line) {
  if (!numberAfter(line, "presented ")) return std::nullopt;
  const std::size_t at = line.find(" at ");
  if (at == std::string_view::npos) return std::nullopt;
  return numberAfter(line.substr(at), " at ");
}

// Runs a program to its end with its output and errors into files; gives its
// exit status (-1 when it could not start or ended abnormally).
int runToEnd(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder laid out as a release is (the build's assets linked into a real
// "assets" folder, the portable marker beside it), so the program keeps its
// settings and data there; and a fresh HOME. Removed at the end.
struct Sandbox {
  fs::path root, home, wd;
  std::string error;  // why the sandbox could not be laid out; empty when it was
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "zvk-frame-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = "no temporary folder: " + std::string(std::strerror(errno));
      return;
    }
    root = pattern;
    home = root / "home";
    wd = root / "wd";
    try {
      fs::create_directories(home);
      fs::create_directories(wd / "assets");
      const fs::path built = fs::path(ZVK_PROGRAM).parent_path() / "assets";
      for (const fs::directory_entry& entry : fs::directory_iterator(built))
        fs::create_symlink(entry.path(), wd / "assets" / entry.path().filename());
      std::ofstream(wd / "portable.txt") << kMarker;
    } catch (const fs::filesystem_error& e) {
      error = std::string("the program's folder could not be laid out: ") + e.what();
    }
  }
  ~Sandbox() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  bool writeRom() {
    return error.empty() && runToEnd({ZVK_ROM_WRITER, (wd / "synthetic.z64").string()}, root / "rom.log") == 0;
  }
};

// One run of `zvk --rom synthetic.z64 --boot` in the sandbox, its status
// lines read as they come.
class Program {
 public:
  enum class Start { Boot, Launcher };
  Program(const Sandbox& box, const fs::path& shaderCache, int run, Start start = Start::Boot) {
    const std::string stem = (box.root / ("run" + std::to_string(run))).string();
    statusPath_ = stem + ".status";
    errPath_ = stem + ".err";
    // What a whole-program case hands down, then the run's own.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      for (std::string_view keep : {"ASAN_", "LSAN_", "UBSAN_", "MESA_", "PATH=", "LANG", "LC_", "DISPLAY=",
                                    "XAUTHORITY=", "VK_", "LP_", "XDG_RUNTIME_DIR="})
        if (v.substr(0, keep.size()) == keep && v.substr(0, 22) != "MESA_SHADER_CACHE_DIR=") {
          env.emplace_back(v);
          break;
        }
    }
    env.push_back("HOME=" + box.home.string());
    env.push_back("MESA_SHADER_CACHE_DIR=" + shaderCache.string());
    env.push_back("ZVK_TEST_STATUS=" + statusPath_);
    env.push_back("ZVK_HEADLESS=1");  // no message box waits for a click
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("ZVK_SYNTHETIC_FRAMES=1000000");  // plays on until ended here
    if (start == Start::Launcher) env.push_back("KORVANE_AUTOSTART=");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv{ZVK_PROGRAM, "--rom", "synthetic.z64"};
    if (start == Start::Boot) argv.push_back("--boot");
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, box.wd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string outPath = stem + ".out";
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    started_ = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (status_ >= 0) ::close(status_);
    if (started_ && !reaped_) {
      ::kill(pid_, SIGKILL);
      reap(std::chrono::seconds(10));
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_; }
  bool running() {
    if (!started_ || reaped_) return false;
    return !reap(std::chrono::seconds(0));
  }

  // The next status line after those already taken that starts with the
  // prefix; empty when the program ends or the time is up first.
  std::string waitStatus(std::string_view prefix, Clock::time_point deadline) {
    for (;;) {
      const bool alive = running();
      for (std::string line; nextLine(line);) {
        if (line.rfind("texture packs loaded ", 0) == 0) packsLoaded_ = line;
        if (line.substr(0, prefix.size()) == prefix) return line;
      }
      if (!alive || Clock::now() >= deadline) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Whether the program has said its packs are in, before or after the
  // lines taken so far; waits for it until the deadline.
  bool packsLoaded(Clock::time_point deadline) {
    return !packsLoaded_.empty() || !waitStatus("texture packs loaded ", deadline).empty();
  }

  // Ends the run as a logout does; true when it exits 0 within the bound.
  bool terminate() {
    if (!started_ || reaped_) return false;
    ::kill(pid_, SIGTERM);
    return reap(std::chrono::seconds(60)) && exitedCleanly_;
  }

  std::string lastErrorLines() const {
    std::ifstream in(errPath_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string text;
    for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
  }

 private:
  // True once the process has ended (and was reaped) within the wait.
  bool reap(std::chrono::seconds wait) {
    const Clock::time_point until = Clock::now() + wait;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        exitedCleanly_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return true;
      }
      if (done < 0 && errno != EINTR) return reaped_ = true;
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The next whole line of the status file; a line still being written
  // waits for its newline.
  bool nextLine(std::string& line) {
    if (status_ < 0) status_ = ::open(statusPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (status_ < 0) return false;
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }
      char chunk[4096];
      const ssize_t n = ::read(status_, chunk, sizeof chunk);
      if (n <= 0) return false;
      pending_.append(chunk, std::size_t(n));
    }
  }

  std::string statusPath_, errPath_, pending_;
  std::string packsLoaded_;  // the line, once it has come
  int status_ = -1;
  pid_t pid_ = 0;
  bool started_ = false, reaped_ = false, exitedCleanly_ = false;
};


// The program's window, found by its title among the root's children; 0
// while there is none.
Window findWindow(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (std::strcmp(name, kWindowTitle) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Sizes the program's window as a player drags it, and waits until the
// server has it so; false when there is no such window in time.
bool resizeWindow(int width, int height, Clock::time_point deadline) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool done = false;
  while (!done && Clock::now() < deadline) {
    if (const Window window = findWindow(display)) {
      XResizeWindow(display, window, unsigned(width), unsigned(height));
      XSync(display, False);
      XWindowAttributes attributes{};
      done = XGetWindowAttributes(display, window, &attributes) != 0 && attributes.width == width &&
             attributes.height == height;
    }
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(display);
  return done;
}

// The monotonic time (ns) of the first read of the program's window in
// which most of a grid of its pixels are the synthetic game's blue (the
// whole-program cases' GAME_BLUE), or nothing when none comes in time.
std::optional<std::int64_t> gamePictureRead(Clock::time_point deadline) {
  constexpr int kBlue[3] = {0x66, 0x8A, 0xCF};
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  // A window SDL replaces while it is read gives an X error, not an exit.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<std::int64_t> seen;
  while (!seen && Clock::now() < deadline) {
    XWindowAttributes a{};
    XImage* image = nullptr;
    if (const Window window = findWindow(display);
        window != 0 && XGetWindowAttributes(display, window, &a) != 0 && a.width > 0 && a.height > 0)
      image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    XSync(display, False);
    const std::int64_t readAt =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    if (image != nullptr) {
      int blue = 0, looked = 0;
      for (int y = 0; y < a.height; y += 16) {
        for (int x = 0; x < a.width; x += 16, ++looked) {
          const unsigned long p = XGetPixel(image, x, y);
          const int c[3] = {int((p & image->red_mask) >> __builtin_ctzl(image->red_mask)),
                            int((p & image->green_mask) >> __builtin_ctzl(image->green_mask)),
                            int((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask))};
          blue += std::abs(c[0] - kBlue[0]) <= 24 && std::abs(c[1] - kBlue[1]) <= 24 && std::abs(c[2] - kBlue[2]) <= 24;
        }
      }
      XDestroyImage(image);
      if (blue * 2 > looked) seen = readAt;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return seen;
}

// Twice the original resolution in one present per game frame, the picture
// plain (no anti-aliasing, no downsampling): the settings of the renderer's
// own whole-frame benchmark.
constexpr const char* kTwiceOriginal =
    R"({"res_option": "Original2x", "ds_option": 1, "ar_option": "Original", "msaa_option": "None",)"
    R"( "hpfb_option": "On", "rr_option": "Original"})";

fs::path userShaderCache() {
  for (const char* name : {"MESA_SHADER_CACHE_DIR", "XDG_CACHE_HOME"})
    if (const char* v = std::getenv(name); v != nullptr && v[0] != '\0') return v;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/tmp") / ".cache";
}

// The program's window needs an X display; without one the case says why.
bool hasDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("no display (run under Xvfb)");
  return false;
}

bool wroteRom(benchmark::State& state, Sandbox& box) {
  if (box.writeRom()) return true;
  state.SkipWithError(("the synthetic ROM could not be written " + box.error).c_str());
  return false;
}

void BM_GameFrames640x480(benchmark::State& state) {
  constexpr int kSettle = 120, kIntervals = 600;
  if (!hasDisplay(state)) return;
  Sandbox box;
  std::ofstream(box.wd / "graphics.json") << kTwiceOriginal << "\n";
  if (!wroteRom(state, box)) return;
  // The driver's shader cache where this user's runs keep it (the child's
  // HOME is the sandbox's), so that frames are counted as a player who has
  // played before gets them; only a first run here fills it.
  const fs::path cache = userShaderCache();
  std::vector<double> intervals;
  for (auto _ : state) {
    Program program(box, cache, 1);
    if (!program.started()) {
      state.SkipWithError("zvk could not be started");
      return;
    }
    const Clock::time_point deadline = Clock::now() + kStepTimeout;
    if (program.waitStatus("presented ", deadline).empty()) {
      state.SkipWithError(("no game frame was presented:\n" + program.lastErrorLines()).c_str());
      return;
    }
    if (!resizeWindow(640, 480, deadline)) {
      state.SkipWithError("the window could not be sized 640x480");
      return;
    }
    std::vector<std::int64_t> times;
    for (int i = 0; i < kSettle + kIntervals + 1; ++i) {
      const std::string line = program.waitStatus("presented ", deadline);
      const std::optional<std::int64_t> at = presentTime(line);
      if (!at) {
        state.SkipWithError(("the game stopped presenting frames:\n" + program.lastErrorLines()).c_str());
        return;
      }
      if (i >= kSettle) times.push_back(*at);
    }
    for (std::size_t i = 1; i < times.size(); ++i) intervals.push_back(double(times[i] - times[i - 1]) / 1e6);
    if (!program.terminate()) {
      state.SkipWithError(("SIGTERM did not end the program with exit 0:\n" + program.lastErrorLines()).c_str());
      return;
    }
  }
  // The game is paced by its 60 Hz retrace, so its intervals lie about one
  // period either side of the mark however fast the frame path is; a frame
  // that missed its retrace shows as an interval of about two periods.
  // "Late" is an interval past one and a half.
  const double period = 1000.0 / 60.0;
  state.counters["goal_ms"] = period;
  if (!intervals.empty())
    state.counters["late_percent"] =
        100.0 * double(std::count_if(intervals.begin(), intervals.end(), [&](double ms) { return ms > 1.5 * period; })) /
        double(intervals.size());
  reportMilliseconds(state, std::move(intervals));
}
BENCHMARK(BM_GameFrames640x480)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seconds from "game started at T" to the first "presented 1 at T" of one
// run (a launcher start: to the first window read showing the game); nothing
// when either never comes or the run does not end cleanly.
// With `packs`, the run ends only once the program has said its packs are
// in, before the picture or after.
std::optional<double> firstPicture(Program& program, std::string& why, Program::Start how = Program::Start::Boot,
                                   bool packs = false) {
  const Clock::time_point deadline = Clock::now() + kStepTimeout;
  const std::optional<std::int64_t> start = numberAfter(program.waitStatus("game started at ", deadline),
                                                        "game started at ");
  const std::optional<std::int64_t> shown =
      !start ? std::nullopt
      : how == Program::Start::Boot ? presentTime(program.waitStatus("presented ", deadline))
                                    : gamePictureRead(deadline);
  if (!start || !shown) {
    why = "the game did not start or show its picture:\n" + program.lastErrorLines();
    return std::nullopt;
  }
  if (packs && !program.packsLoaded(deadline)) {
    why = "the program never said its packs were in:\n" + program.lastErrorLines();
    return std::nullopt;
  }
  if (!program.terminate()) {
    why = "SIGTERM did not end the program with exit 0:\n" + program.lastErrorLines();
    return std::nullopt;
  }
  return double(*shown - *start) / 1e9;
}

// The first start of a new player (warm: false: no settings, no data, an
// empty shader cache), or a second start (warm: true: all as a first start
// left them, which is not timed); started with --boot (launcher: 0) or from
// the launcher as soon as it takes a start (launcher: 1). Default settings,
// the window as it opens.
void BM_FirstPicture(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  const Program::Start how = state.range(1) != 0 ? Program::Start::Launcher : Program::Start::Boot;
  if (!hasDisplay(state)) return;
  std::vector<double> seconds;
  for (auto _ : state) {
    Sandbox box;
    if (!wroteRom(state, box)) return;
    const fs::path cache = box.root / "shader-cache";
    std::string why;
    if (warm) {
      Program first(box, cache, 1, how);
      if (!first.started() || !firstPicture(first, why, how)) {
        state.SkipWithError(("the first start failed: " + why).c_str());
        return;
      }
    }
    Program program(box, cache, 2, how);
    const std::optional<double> took = program.started() ? firstPicture(program, why, how) : std::nullopt;
    if (!took) {
      state.SkipWithError(why.empty() ? "zvk could not be started" : why.c_str());
      return;
    }
    seconds.push_back(*took);
  }
  if (!seconds.empty()) {
    state.counters["first_picture_s"] = std::accumulate(seconds.begin(), seconds.end(), 0.0) / double(seconds.size());
    state.counters["max_s"] = *std::max_element(seconds.begin(), seconds.end());
  }
}
BENCHMARK(BM_FirstPicture)
    ->ArgNames({"warm", "launcher"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A zip of these files deflated, as a pack maker's tool writes them.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<kit::RawZipEntry> entries;
  for (const auto& [name, bytes] : files) entries.push_back(kit::deflatedEntry(name, bytes, Z_BEST_SPEED));
  return kit::rawZip(entries);
}

std::string tinyPng() {
  std::vector<std::uint8_t> rgba(8 * 8 * 4, 0x80);
  const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), 8, 8);
  return {png.begin(), png.end()};
}

// The packs a start is timed with. Inner runs: 60,000 rows on one name of
// 4,086 b's against 32 filters over two lists, each a run of 1,000 to 1,015
// c's the name never holds (245 MB of rows, some 600 KB deflated). Low mip:
// a low-mip cache of one 8192 x 7936 RGBA8 record, 248 MiB of zeros.
enum class TimedPack { Without, InnerRuns, LowMip };

std::string timedPack(TimedPack pack) {
  const std::string head = R"({"configuration": {"configurationVersion": 3, "hashVersion": 5}, )";
  if (pack == TimedPack::InnerRuns) {
    const std::string name(4086, 'b');
    std::string text = head + R"("textures": [)";
    char hash[17];
    for (int i = 1; i < 60000; ++i) {
      std::snprintf(hash, sizeof hash, "%016x", i);
      text += std::string(i == 1 ? "" : ", ") + R"({"path": ")" + name + R"(", "hashes": {"native": ")" + hash + "\"}}";
    }
    std::string filters = "[";
    for (int length = 1000; length < 1016; ++length)
      filters += std::string(length == 1000 ? "" : ", ") + R"({"wildcard": "*)" + std::string(length, 'c') + R"(*"})";
    filters += "]";
    text += R"(], "operationFilters": )" + filters + R"(, "shiftFilters": )" + filters + "}";
    return zipOf({{"render.json", text}, {name + ".png", tinyPng()}});
  }
  const std::uint32_t width = 8192, height = 7936, level = width * 4 * height;
  const std::string image = "textures/rectangle.png";
  std::string cache(512, '\0');
  const std::uint32_t fields[] = {0x434D4F4C, 3, width, height, 28, 1, std::uint32_t(image.size()), level, width * 4};
  std::memcpy(cache.data(), fields, sizeof fields);
  std::memcpy(cache.data() + sizeof fields, image.data(), image.size());
  cache.resize(512 + std::size_t{level}, '\0');
  const std::string text = head + R"("textures": [{"path": ")" + image +
                           R"(", "hashes": {"native": "0000000000000001"}, "operation": "stream"}]})";
  return zipOf({{"render.json", text}, {image, tinyPng()}, {"native-low-mip-cache.bin", cache}});
}

// A second start's first picture, timed as BM_FirstPicture times it, with a
// texture pack enabled in the Mods tab beside it (pack: 0, none); the first
// start, which lays out the data folder, has none. The pack loads beside
// the game's frames, so its first picture waits for none of it; each run
// ends once the program says the pack is in.
void BM_FirstPictureWithPack(benchmark::State& state) {
  const auto pack = static_cast<TimedPack>(state.range(0));
  if (!hasDisplay(state)) return;
  const std::string zip = pack == TimedPack::Without ? std::string() : timedPack(pack);
  // The driver's shader cache of this user's runs, as for the frames: only
  // a first run here fills it, and the pack is what differs.
  const fs::path cache = userShaderCache();
  std::vector<double> seconds;
  for (auto _ : state) {
    Sandbox box;
    if (!wroteRom(state, box)) return;
    std::string why;
    {
      Program first(box, cache, 1);
      if (!first.started() || !firstPicture(first, why)) {
        state.SkipWithError(("the first start failed: " + why).c_str());
        return;
      }
    }
    if (pack != TimedPack::Without) {
      fs::create_directories(box.wd / "mods");
      std::ofstream(box.wd / "mods" / "timed.tpz", std::ios::binary) << zip;
      std::ofstream(box.wd / "mods.json")
          << R"({"enabled_mods": ["timed"], "mod_order": ["timed"], "latest_game_mode": ""})";
    }
    Program program(box, cache, 2);
    const std::optional<double> took =
        program.started()
            ? firstPicture(program, why, Program::Start::Boot, pack != TimedPack::Without)
            : std::nullopt;
    if (!took) {
      state.SkipWithError(why.empty() ? "zvk could not be started" : why.c_str());
      return;
    }
    state.SetIterationTime(*took);
    seconds.push_back(*took);
  }
  if (!seconds.empty()) state.counters["max_s"] = *std::max_element(seconds.begin(), seconds.end());
}
BENCHMARK(BM_FirstPictureWithPack)->ArgName("pack")->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kSecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
