/*
 * Describes the supported game to the runtime, words the reasons why a ROM is refused, checks a
 * controller mappings file before use, and ends the program on fatal errors. The game's record is
 * built once, at the first call of registered_games, and joins build-time values with the boot
 * routine found in the translated code. The two ways of ending differ: exit_error shows a message
 * and asks for an exit with status 1, while terminate_handler reports the exception in flight and
 * aborts.
 */
#include "zvk/program.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>

#include <exception>
#include <typeinfo>
#include <string_view>

#include "game/translated_game.h"
#include "n64os/errors.h"
#include "platform/crash.h"
#include "platform/input_file.h"
#include "zvk/game/hooks.h"
#include "zvk/neighbours.h"
#if defined(ZVK_SYNTHETIC_GAME)
#include "game/synthetic_game.h"
#include "game/synthetic_microcode.h"
#include "zvk/pak/pak.h"
#endif

namespace zvk {
std::atomic<bool> netplay_from_command_line{false};

namespace {
// The game's boot routine: the translated function at the start of code
// section 0.
runtime::GuestFunction* boot_routine() {
  for (const runtime::SectionEntry& s : translated_game::section_table()) {
    if (s.index != 0) continue;
    // The function is looked up by its offset within the section, so the table need not list it
    // first. If there is no such function, the search falls through to the value after the loop.
    for (std::size_t i = 0; i < s.num_funcs; ++i)
      if (s.funcs[i].offset == 0) return s.funcs[i].func;
  }
#if defined(ZVK_SYNTHETIC_GAME)
  return synthetic::registration().entry_function;
#else
  return nullptr;
#endif
}

runtime::RegisteredGame supported_release() {
  runtime::RegisteredGame g;
  // Both come from the supported ROM and are fixed when the program is built;
  // a build of the synthetic game takes the synthetic ROM's.
#if defined(ZVK_GAME_ROM_HASH)
  g.rom_hash = ZVK_GAME_ROM_HASH;
#elif defined(ZVK_SYNTHETIC_GAME)
  g.rom_hash = synthetic::registration().rom_hash;
#endif
#if defined(ZVK_GAME_INTERNAL_NAME)
  g.internal_name = ZVK_GAME_INTERNAL_NAME;
#elif defined(ZVK_SYNTHETIC_GAME)
  g.internal_name = synthetic::registration().internal_name;
#endif
  g.display_name = "Grael: Skarnel";
  g.game_id = "zvk.n64.us.1.0";
  g.mod_game_id = "zvk";
  g.save_type = 5;
  g.result_4_flag = true;
  g.entry_address = static_cast<std::int32_t>(0x80000400u);  // held sign-extended
  g.entry_function = boot_routine();
#if defined(ZVK_SYNTHETIC_GAME)
  synthetic::set_frame_hook(zvk::hooks::on_frame);
  synthetic::set_pak_natives(zvk::pak::table_natives());
  // Without its stand-in microcode the renderer would not recognise the
  // synthetic game's display lists and would draw nothing of them.
  synthetic::register_microcode();
#endif
  g.thread_init = zvk::vm::set_thread_float_mode;
  g.game_init = zvk::vm::setup_views;
  return g;
}
}  // namespace

const std::vector<runtime::RegisteredGame>& registered_games() {
  // Built at the first call and unchanged after it, so references into the list stay valid. The
  // hooks that supported_release sets for a synthetic game are therefore set once too. The
  // launcher takes front() unchecked, so the list must not be empty.
  static const std::vector<runtime::RegisteredGame> games{supported_release()};
  return games;
}

std::string rom_import_reason(int result) {
  switch (result) {
    case runtime::kRomUnreadable: return "it can't be opened";
    case runtime::kRomNotN64: return "it isn't an N64 ROM";
    case runtime::kRomWrongGame: return "it's a different game";
    case runtime::kRomWrongVersion: return "it's another version (Korvane needs Grael: Skarnel USA)";
    case runtime::kRomStoreFailed: return "The ROM could not be stored in the data folder.";
    default: return "it isn't the right ROM";
  }
}

std::string rom_import_message(std::string_view path, int result, std::string_view why) {
  // A reason given by the caller wins over the one for the result code. Neither can be empty here,
  // which back() below relies on.
  std::string reason = why.empty() ? rom_import_reason(result) : std::string(why);
  std::string text = "Can't use " + std::string(path) + ": " + reason;
  // Some reasons end in a full stop already and others don't: "it isn't an N64 ROM" gets one, the
  // storing failure keeps its own.
  if (reason.back() != '.') text += '.';
  return text;
}

bool mappings_file_usable(const std::filesystem::path& file) {
  // The community list is well below 1 MiB.
  constexpr std::int64_t max_bytes = std::int64_t{16} << 20;
  const platform::fs::FileStatus status = platform::fs::file_status(file);
  // Having no file is no error, so true does not mean that there is one to read.
  if (status.kind == platform::fs::FileKind::Missing) return true;
  if (status.kind != platform::fs::FileKind::Regular) {
    std::fprintf(stderr, "[ZVK] controller mappings file %s not read: %s\n", file.string().c_str(),
                 platform::fs::refusal_text(status).c_str());
    return false;
  }
  // The limit is 16,777,216 bytes, and a file of just that size still passes.
  if (status.size > max_bytes) {
    std::fprintf(stderr, "[ZVK] controller mappings file %s not read: it's %lld bytes, far more than a mappings list\n",
                 file.string().c_str(), static_cast<long long>(status.size));
    return false;
  }
  return true;
}

void exit_error(const char* format, const char* text) {
  char message[1024];
  // The format must take one string. A message longer than 1023 characters is cut there.
  std::snprintf(message, sizeof message, format, text);
  // show_error writes the line to standard error itself, then hands it to
  // the error box.
  n64os::show_error(message);
  n64os::exit_with_status("src\\main\\main", 110, "exit_error", 1);
}

// Going through "%s" keeps percent signs in the text from being read as format directives.
void exit_error(const char* text) { exit_error("%s", text); }

void terminate_handler() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      // Rethrowing is the way to get at the exception's type and text from a bare exception_ptr.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "UNHANDLED EXCEPTION: %s\n", e.what());
      // This is known only while the exception is being handled, so it is asked inside the catch
      // block. The name is the ABI's mangled one.
      const std::type_info* type = abi::__cxa_current_exception_type();
      platform::crash::note_uncaught_exception(type != nullptr ? type->name() : "", e.what());
    } catch (...) {
      std::fprintf(stderr, "UNHANDLED EXCEPTION: (unrecognized exception type)\n");
    }
  } else {
    std::fprintf(stderr, "std::terminate() called with no active exception.\n");
  }
  // abort need not flush the streams, so buffered output could be lost without this.
  std::fflush(stdout);
  std::fflush(stderr);
  std::abort();
}
}  // namespace zvk
