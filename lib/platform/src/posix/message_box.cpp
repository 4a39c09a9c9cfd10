/*
 * Shows a message box, from a child process where it can. message_box prints the text when
 * headless or closing; otherwise it starts this same program again as a child that shows the box,
 * and falls back to SDL in this process when no child starts. While a child runs, the calling
 * thread polls both the child and closing(), which joins the flag set by close_message_boxes with
 * a requested stop signal, so either one ends the wait.
 */
#include "platform/message_box.h"

#include <SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/init.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "platform/time.h"
#include "process_state.h"

extern char** environ;

namespace platform {
namespace {
std::atomic<bool> boxes_closed{false};

void print_line(BoxIcon icon, std::string_view title, std::string_view text) {
  std::fprintf(stderr, "[ZVK] message box (%s): %.*s: %.*s\n", box_icon_name(icon), int(title.size()), title.data(),
               int(text.size()), text.data());
  std::fflush(stderr);
}

bool closing() { return boxes_closed.load() || stop_signals::requested() != 0; }

enum class ChildBox { NotStarted, Shown, NotShown };

// Shown by the notice child; NotStarted when no child could be started (the
// box is then shown here). The wait ends with the box, or with the program.
ChildBox show_in_child(BoxIcon icon, std::string_view title, std::string_view text) {
  if (!detail::serves_notice_child()) return ChildBox::NotStarted;
  const std::string program = process::executable_path().string();
  if (program.empty()) return ChildBox::NotStarted;
  std::string t(title), m(text), kind(box_icon_name(icon));
  // The child ends with this process: the box has no one to answer to after.
  std::string parent = std::to_string(::getpid());
  // argv[0] is the program itself, then come title, text, icon name and parent id. The pointers
  // lead into the strings above, which must live until posix_spawn returns.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), t.data(), m.data(), kind.data(), parent.data(),
                             nullptr};
  std::string notice = "ZVK_CRASH_NOTICE=1";
  std::vector<char*> envp;
  // An entry inherited under this name is left out, so the child sees just the one added below; 17
  // is the length of the compared prefix with its equals sign.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "ZVK_CRASH_NOTICE=", 17) != 0) envp.push_back(*e);
  envp.push_back(notice.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  detail::init_child_spawn(&actions, &attr);
  pid_t child = 0;
  const int started = posix_spawn(&child, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (started != 0) return ChildBox::NotStarted;
  for (;;) {
    int status = 0;
    // WNOHANG leaves the thread free to check closing() between looks, about every 10 ms.
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child)
      return WIFEXITED(status) && WEXITSTATUS(status) == box_not_shown_status ? ChildBox::NotShown : ChildBox::Shown;
    // With no status to be had the box counts as shown, so message_box doesn't put up a second
    // one.
    if (done < 0 && errno != EINTR) return ChildBox::Shown;
    if (closing()) {
      ::kill(child, SIGTERM);
      // Reaps the ended child so that it doesn't stay a zombie; a signal may interrupt the wait.
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      // The box may have gone before it was read, so its text is kept on stderr.
      print_line(icon, title, text);
      return ChildBox::Shown;
    }
    time::sleep_ms(10);
  }
}
}  // namespace

const char* box_icon_name(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return "error";
    case BoxIcon::Warning: return "warning";
    case BoxIcon::Information: return "information";
  }
  return "information";
}

// Undoes box_icon_name. The match is exact: "Error" with a capital gives Information, like any
// unknown name.
BoxIcon box_icon_named(std::string_view name) {
  if (name == "error") return BoxIcon::Error;
  if (name == "warning") return BoxIcon::Warning;
  return BoxIcon::Information;
}

bool show_box_here(BoxIcon icon, std::string_view title, std::string_view text) {
  Uint32 flags = icon == BoxIcon::Error     ? SDL_MESSAGEBOX_ERROR
                 : icon == BoxIcon::Warning ? SDL_MESSAGEBOX_WARNING
                                            : SDL_MESSAGEBOX_INFORMATION;
  std::string t(title), m(text);
  if (SDL_ShowSimpleMessageBox(flags, t.c_str(), m.c_str(), nullptr) == 0) return true;
  std::fprintf(stderr, "[ZVK] the desktop's message box could not be shown (%s): %.*s: %.*s\n", SDL_GetError(),
               int(title.size()), title.data(), int(text.size()), text.data());
  std::fflush(stderr);
  return false;
}

bool message_box(BoxIcon icon, std::string_view title, std::string_view text) {
  if (headless() || closing()) {
    print_line(icon, title, text);
    return true;
  }
  switch (show_in_child(icon, title, text)) {
    case ChildBox::Shown: return true;
    case ChildBox::NotShown: return false;
    case ChildBox::NotStarted: break;
  }
  return show_box_here(icon, title, text);
}

// Nothing here clears the flag again: from now on message_box only prints.
void close_message_boxes() { boxes_closed.store(true); }

bool message_boxes_closing() { return closing(); }
}  // namespace platform
