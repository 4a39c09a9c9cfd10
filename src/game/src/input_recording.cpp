// Input recording and replay, and the frame-time log: diagnostics switched
// on by the environment. A recording is 32-byte little-endian records, one
// per pad read, with no header.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "game_words.h"
#include "input_internal.h"
#include "platform/error.h"
#include "platform/input_file.h"
#include "platform/time.h"
#include "platform/written_name.h"
#include "zvk/game/input.h"

namespace zvk::input {
namespace {
// Eight 4-byte fields: port at 0, present at 4, buttons at 8, stick at 12 and 16, aim flags at 20,
// aim at 24 and 28. record_write and replay_read must keep the same offsets.
constexpr std::size_t kRecordSize = 32;
constexpr std::uint32_t kListWritePointer = 0x8010A574u;
constexpr std::uint32_t kRetraceCount = 0x801408A8u;
constexpr double kSlowFrameMs = 24.0;
constexpr double kSummaryMs = 10000.0;
// A replayed aim step is clamped as a peer's is: a little over a full turn.
constexpr float kAimLimit = 6.3f;

// Opened once on first use. After the last record replaying stays true, so live input does not
// take over in the middle of a run.
struct Recording {
  std::mutex mutex;  // the event watch asks whether a replay runs
  bool opened = false;
  // A regular file only: a named pipe with no writer would hold the game
  // thread in its open, a device would never end.
  platform::fs::InputFile replay;
  bool replaying = false;
  std::int64_t replay_at = 0;  // the next record's offset
  std::FILE* record = nullptr;
  bool end_reported = false;
  bool mismatch_reported = false;  // a recording of other ports says so once a run
};
Recording& recording() {
  static Recording r;
  return r;
}

// Times two streams, the game's frames and those handed to the renderer. The counts and slowest
// times cover the current summary window, while start counts from when the log was opened.
struct FrameLog {
  std::FILE* file = nullptr;
  bool environment_read = false;
  std::int64_t start = 0, window_start = 0;
  std::int64_t previous_frame = 0, previous_renderer = 0;
  bool have_frame = false, have_renderer = false;
  std::uint32_t last_pointer = 0;
  std::uint32_t frames = 0, slow_frames = 0, renderer_frames = 0;
  double slowest = 0.0, slowest_renderer = 0.0;
};
FrameLog& frame_state() {  // under input_mutex
  static FrameLog f;
  return f;
}

// A variable set to nothing counts as unset.
const char* environment(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Shifting fixes the byte order whatever the host's: 0x00008000 is written as 00 80 00 00.
void put_u32(unsigned char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_f32(unsigned char* out, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(out, v);
}
std::uint32_t get_u32(const unsigned char* in) {
  std::uint32_t v = 0;
  // Widened before the shift, as a byte of 0x80 or more moved up by 24 does not fit a signed int.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{in[i]} << (8 * i);
  return v;
}
// A replay file is outside input: a NaN would reach the stick's conversion
// to a signed byte, which is undefined.
float get_f32(const unsigned char* in, float limit) {
  std::uint32_t v = get_u32(in);
  float f;
  std::memcpy(&f, &v, 4);
  return std::isfinite(f) ? std::clamp(f, -limit, limit) : 0.0f;
}

double ms_between(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }

// The mask drops the segment bits, so 0x806D2000 and 0xA06D2000 both fall in buffer 0. The two
// buffers are 0x17000 bytes each; 2 means neither.
int buffer_of(std::uint32_t p) {
  std::uint32_t a = p & 0x1FFFFFFFu;
  if (a >= 0x6D2000u && a < 0x6E9000u) return 0;
  if (a >= 0x6E9000u && a < 0x700000u) return 1;
  return 2;
}
}  // namespace

// Replay has priority: with both variables set nothing is recorded, even if the replay file cannot
// be opened.
void open_recording() {
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  if (r.opened) return;
  // Set before the attempt, so that a failure is reported once and not on each read.
  r.opened = true;
  if (const char* play = environment("KORVANE_INPUTPLAY")) {
    r.replaying = r.replay.open(play);
    if (!r.replaying)
      std::fprintf(stderr, "[ZVK] input replay: can't read %s: %s\n", play,
                   platform::fs::refusal_text(r.replay.status()).c_str());
  } else if (const char* rec = environment("KORVANE_INPUTREC")) {
    // Never a pipe, which would hold the game thread in its open until a
    // reader came, nor through a link: the refusal says what stands there.
    std::string why;
    r.record = platform::fs::open_written_stream(rec, platform::fs::NameOwner::User, &why);
    if (!r.record) std::fprintf(stderr, "[ZVK] input record: can't write %s: %s\n", rec, why.c_str());
  }
}

bool is_replaying() {
  // Must come before the lock, because open_recording takes the same non-recursive mutex.
  open_recording();
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  return r.replaying;
}

// Records are handed out strictly in file order. The port is compared only for the warning, so the
// reads must come in the order they were recorded.
bool replay_read(std::uint32_t port, std::uint16_t& buttons, float& x, float& y, PlayerInput& aim) {
  open_recording();
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  unsigned char in[kRecordSize];
  // A record cut short counts as the end. The offset then stays put, so later reads end up below
  // as well.
  if (r.replaying && r.replay.read_at(r.replay_at, std::as_writable_bytes(std::span(in))) == kRecordSize) {
    r.replay_at += kRecordSize;
    std::uint32_t recorded = get_u32(in);
    if (recorded != port && !r.mismatch_reported) {
      // Every read after the first mismatch usually mismatches too.
      r.mismatch_reported = true;
      std::fprintf(stderr, "[ZVK] input replay: read for port %d, recorded port %d (further mismatches not said)\n",
                   static_cast<int>(port), static_cast<int>(recorded));
    }
    buttons = static_cast<std::uint16_t>(get_u32(in + 8) & 0xFFFFu);
    // A stick value of 2.5 becomes 1, and a NaN or an infinity becomes 0.
    x = get_f32(in + 12, 1.0f);
    y = get_f32(in + 16, 1.0f);
    aim.aim_flags = get_u32(in + 20);
    aim.aim_x = get_f32(in + 24, kAimLimit);
    aim.aim_y = get_f32(in + 28, kAimLimit);
    return get_u32(in + 4) != 0;
  }
  if (!r.end_reported) {
    r.end_reported = true;
    if (r.replay.error() != 0)
      std::fprintf(stderr, "[ZVK] input replay: the recording can't be read further: %s\n",
                   platform::error_text(r.replay.error()).c_str());
    else
      std::fprintf(stderr, "[ZVK] input replay: end of the recording\n");
  }
  buttons = 0;
  x = y = 0.0f;
  aim.aim_flags = 0;
  aim.aim_x = aim.aim_y = 0.0f;
  // Past the end port 0 stays connected with nothing pressed, and the other ports read as absent.
  return port == 0;
}

void record_write(std::int32_t port, bool present, std::uint16_t buttons, float x, float y, const PlayerInput& aim) {
  open_recording();
  Recording& r = recording();
  std::lock_guard lock(r.mutex);
  if (!r.record) return;
  unsigned char out[kRecordSize];
  put_u32(out, static_cast<std::uint32_t>(port));
  put_u32(out + 4, present ? 1 : 0);
  put_u32(out + 8, buttons);
  put_f32(out + 12, x);
  put_f32(out + 16, y);
  put_u32(out + 20, aim.aim_flags);
  put_f32(out + 24, aim.aim_x);
  put_f32(out + 28, aim.aim_y);
  std::fwrite(out, 1, kRecordSize, r.record);
  // Flushed per record, so a run that ends abruptly keeps the reads made so far.
  std::fflush(r.record);
}

// Detects a new game frame from the list write pointer and times it. The frame's aim is applied on
// every call, with or without a log.
void frame_log() {
  std::uint8_t* rdram = game_memory();
  if (rdram) {
    std::lock_guard lock(input_mutex());
    FrameLog& f = frame_state();
    std::uint32_t p = runtime::load_u32(rdram, kListWritePointer);
    // A frame starts when the pointer falls back or changes buffer. 0x806D3000 to 0x806E9100 rises
    // but goes from buffer 0 to 1, so it counts; a rise within one buffer is the same list
    // growing.
    bool new_frame = p < f.last_pointer || buffer_of(p) != buffer_of(f.last_pointer);
    f.last_pointer = p;
    if (new_frame) {
      std::int64_t now = platform::time::monotonic_ns();
      if (!f.environment_read) {
        f.environment_read = true;
        const char* on = environment("KORVANE_FRAMELOG");
        // A value beginning with 0 leaves the log off.
        if (on && on[0] != '0') {
          std::string why;
          f.file = platform::fs::open_written_stream("frametimes.log", platform::fs::NameOwner::User, &why);
          if (!f.file) std::fprintf(stderr, "[ZVK] frame-time log: can't write frametimes.log: %s\n", why.c_str());
          f.start = f.window_start = now;
        }
      }
      if (f.file) {
        // The first frame only sets the starting time, as there is no earlier one to measure from.
        if (f.have_frame) {
          ++f.frames;
          double m = ms_between(f.previous_frame, now);
          f.slowest = std::max(f.slowest, m);
          if (m > kSlowFrameMs) {
            ++f.slow_frames;
            std::fprintf(f.file, "%10.1f  game frame %6.1f ms  retraces %u\n", ms_between(f.start, now), m,
                         runtime::load_u32(rdram, kRetraceCount));
          }
        }
        f.previous_frame = now;
        f.have_frame = true;
        // Tested only when a frame starts, so a window can run past ten seconds. Lines for slow
        // frames may sit in the stream's buffer until this flush.
        if (ms_between(f.window_start, now) >= kSummaryMs) {
          std::fprintf(f.file, "%10.1f  -- %u frames (%u to renderer), %u over 24 ms, slowest %.1f ms, slowest to renderer %.1f ms\n",
                       ms_between(f.start, now), f.frames, f.renderer_frames, f.slow_frames, f.slowest,
                       f.slowest_renderer);
          std::fflush(f.file);
          f.frames = f.slow_frames = f.renderer_frames = 0;
          f.slowest = f.slowest_renderer = 0.0;
          f.window_start = now;
        }
      }
    }
  }
  // Outside the locked block, because the aiming uses the mouse totals under the same mutex.
  apply_frame_aim();
}

void frame_log_to_renderer() {
  std::lock_guard lock(input_mutex());
  FrameLog& f = frame_state();
  // The file is opened by frame_log, so frames handed over before that are not counted.
  if (!f.file) return;
  std::int64_t now = platform::time::monotonic_ns();
  ++f.renderer_frames;
  if (f.have_renderer) {
    double e = ms_between(f.previous_renderer, now);
    f.slowest_renderer = std::max(f.slowest_renderer, e);
    if (e > kSlowFrameMs) std::fprintf(f.file, "%10.1f  to renderer %6.1f ms\n", ms_between(f.start, now), e);
  }
  f.previous_renderer = now;
  f.have_renderer = true;
}

void reset_recording_for_tests() {
  Recording& r = recording();
  {
    std::lock_guard lock(r.mutex);
    r.replay.close();
    if (r.record) std::fclose(r.record);
    // The next use reads the environment again, so each test can choose its own files.
    r.opened = false;
    r.replaying = false;
    r.replay_at = 0;
    r.record = nullptr;
    r.end_reported = false;
    r.mismatch_reported = false;
  }
  // Taken only after the recording's mutex is released. The event watch takes the two in the
  // opposite order, so nesting them here could deadlock.
  std::lock_guard lock(input_mutex());
  FrameLog& f = frame_state();
  if (f.file) std::fclose(f.file);
  f = {};
}
}  // namespace zvk::input
