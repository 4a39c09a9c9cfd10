#include "ui/drop_files.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/test_status.h"
#include "platform/thread.h"
#include "platform/time.h"

#include "runtime/mods.h"
#include "runtime/run_state.h"
#include "ui/prompt.h"
#include "ui/ui_hooks.h"
#include "ui/ui_state.h"

namespace ui {
namespace {
namespace mods = runtime::mods;

// The plan whose overwrite question is waiting for an answer. Written by
// the dropping thread, cleared by whichever answer runs (present thread, or
// the thread whose prompt replaced the question).
struct PendingQuestion {
  std::mutex mutex;
  std::shared_ptr<const mods::InstallPlan> plan;
};
PendingQuestion& pending() {
  static PendingQuestion p;
  return p;
}

// Takes the waiting plan if it is still this one; only one answer wins.
bool take_pending(const std::shared_ptr<const mods::InstallPlan>& plan) {
  std::lock_guard lock(pending().mutex);
  if (pending().plan != plan) return false;
  pending().plan.reset();
  return true;
}

// Every install's file work runs on one thread of its own, in the order
// asked: an install of thousands of files must not hold the thread that
// presents the window or pumps its events. The thread lives as long as the
// process. At the program's end it runs no further job, its install stops
// at its next file step (the journal settles what it made at the next
// start, as after a kill), and it touches the UI no more once the UI is
// going (see ui_gate): the close waits for it a bounded time only.
struct InstallThread {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  bool busy = false;
  bool started = false;
  bool ending = false;
};
InstallThread& install_thread() {
  static InstallThread* thread = new InstallThread;  // never destroyed: the thread may outlive static destructors
  return *thread;
}

// Every UI call of an install job passes here: once the UI's shutdown has
// begun, none runs. A file step can take any time (a stalled disk, another
// copy's folder lock), so the UI's shutdown cannot wait for the job; it
// waits only for a UI call under way, which is short.
struct UiGate {
  std::mutex mutex;
  bool closed = false;
};
UiGate& ui_gate() {
  static UiGate* gate = new UiGate;  // never destroyed, as the thread that passes it
  return *gate;
}
template <typename F>
void on_ui(F&& f) {
  std::lock_guard lock(ui_gate().mutex);
  if (!ui_gate().closed) f();
}

void run_installs() {
  platform::thread::set_current_name("Mod installs");
  InstallThread& t = install_thread();
  std::unique_lock lock(t.mutex);
  for (;;) {
    t.changed.wait(lock, [&] { return !t.jobs.empty() && !t.ending; });
    std::function<void()> job = std::move(t.jobs.front());
    t.jobs.pop_front();
    t.busy = true;
    lock.unlock();
    job();
    // A test that watches the window through an install knows its end.
    platform::test_status::say("install work done");
    lock.lock();
    t.busy = false;
    t.changed.notify_all();
  }
}

void install_files(const std::vector<std::filesystem::path>& files);

void post_install_work(std::function<void()> job) {
  InstallThread& t = install_thread();
  std::lock_guard lock(t.mutex);
  if (t.ending) return;  // its files, if any, are the journal's at the next start
  t.jobs.push_back(std::move(job));
  if (!t.started) {
    t.started = true;
    std::thread(run_installs).detach();
  }
  t.changed.notify_all();
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// Shown, and said on standard error too: a file an install left alone
// (changed by another copy meanwhile) must be findable after the prompt.
// An install that put every mod in place is not titled as an error.
void show_install_texts(const std::string& header, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stderr, "[ZVK] Installing mods: %s\n", line.c_str());
  on_ui([&] { open_info_prompt(header, join_lines(lines), "OK", {}, ButtonStyle(2)); });
}
void show_errors(const std::vector<std::string>& errors) { show_install_texts("Error Installing Mods", errors); }

void refresh_mod_menu() {
  on_ui([] {
    ContextSuspension caller;
    if (const auto& refresh = menu_services().request_mod_menu_refresh) refresh(true);
  });
}

// An install the program's end stopped says nothing more: no prompt, no
// refresh, its files left to the journal.
bool stopped_by_the_end() { return mods::installs_stopped(); }

// The renames that put the staged files in place can fail too (a file in
// use, a full disk), and a file may have changed since the plan: the user
// hears of it like any other problem.
void commit_and_report(const mods::InstallPlan& plan) {
  std::vector<std::string> errors, notes;
  mods::commit_mod_install(plan, errors, &notes);
  if (stopped_by_the_end()) return;
  errors.insert(errors.end(), notes.begin(), notes.end());
  if (errors.size() > notes.size())
    show_errors(errors);
  else if (!notes.empty())
    show_install_texts("Mods Installed", notes);
  else
    on_ui([] { close_prompt(); });
}

// The notice while files are staged, with their count so far, renewed a
// few times a second at most so the prompt is not rebuilt a file at a time.
struct StagingNotice {
  std::int64_t shown_at = platform::time::monotonic_ns();
  void operator()(std::size_t staged) {
    const std::int64_t now = platform::time::monotonic_ns();
    if (now - shown_at < 250'000'000) return;
    shown_at = now;
    on_ui([&] { open_notification_prompt("Installing Mods", "Please Wait (" + std::to_string(staged) + " files)"); });
  }
};

// An earlier question still waiting: answered with Cancel. When it was
// hidden without an answer its plan is discarded here all the same.
void dismiss_earlier_question() {
  std::shared_ptr<const mods::InstallPlan> earlier;
  {
    std::lock_guard lock(pending().mutex);
    earlier = pending().plan;
  }
  if (!earlier) return;
  on_ui([] {
    if (is_prompt_open()) close_prompt();
  });
  if (take_pending(earlier)) {
    std::vector<std::string> ignored;
    mods::discard_mod_install(*earlier, ignored);
  }
}
}  // namespace

std::string replacement_line(const mods::InstallPlanEntry& entry) {
  std::string installed_name = "?";
  runtime::SemVer installed_version{0, 0, 0, ""};
  std::string id = mods::mod_id_for_file(entry.mod_path.filename());
  if (id.empty() && !entry.replaces.empty()) id = entry.mod_id;  // an update under another file name
  if (!id.empty()) {
    if (std::optional<mods::ModSummary> summary = mods::find_mod_summary(id)) {
      installed_name = summary->display_name;
      installed_version = summary->version;
    }
  }
  const std::string from = runtime::SemVer::to_text(installed_version);
  const std::string to = runtime::SemVer::to_text(entry.mod_version);
  if (installed_name != entry.display_name)
    return installed_name + " (" + from + ") -> " + entry.display_name + " (" + to + ")";
  return installed_name + " (" + from + " -> " + to + ")";
}

void drop_files(const std::vector<std::filesystem::path>& files) {
  if (runtime::game_started()) return;
  post_install_work([files] { install_files(files); });
}

void finish_installs_for_tests() {
  InstallThread& t = install_thread();
  std::unique_lock lock(t.mutex);
  t.changed.wait(lock, [&] { return (t.jobs.empty() || t.ending) && !t.busy; });
}

void let_installs_reach_ui(bool reach) {
  std::lock_guard lock(ui_gate().mutex);
  ui_gate().closed = !reach;
}

bool end_installs(std::chrono::milliseconds bound) {
  InstallThread& t = install_thread();
  {
    std::lock_guard lock(t.mutex);
    t.ending = true;
    t.jobs.clear();
  }
  mods::stop_installs();
  // Not under the thread's lock: a UI call under way may post an answer's
  // job, which takes it.
  let_installs_reach_ui(false);
  std::unique_lock lock(t.mutex);
  if (t.changed.wait_for(lock, bound, [&] { return !t.busy; })) return true;
  std::fprintf(stderr,
               "[ZVK] An install of mods is still at a file step; the program ends without it (the next start "
               "settles its files)\n");
  return false;
}

namespace {
void install_files(const std::vector<std::filesystem::path>& files) {
  if (runtime::game_started()) return;
  dismiss_earlier_question();

  on_ui([] {
    const MenuServices& services = menu_services();
    if (services.select_config_tab) services.select_config_tab("mods");
    hide_all_contexts();
    if (services.open_config_modal) services.open_config_modal();
    open_notification_prompt("Installing Mods", "Please Wait");
  });

  mods::InstallPlan plan;
  mods::prepare_mod_install(files, plan, {}, StagingNotice{});
  if (stopped_by_the_end()) return;

  if (!plan.errors.empty()) {
    show_errors(plan.errors);
    std::vector<std::string> ignored;
    mods::discard_mod_install(plan, ignored);
    return;
  }

  std::vector<std::string> lines;
  for (const mods::InstallPlanEntry& entry : plan.entries)
    if (entry.needs_overwrite_confirmation) lines.push_back(replacement_line(entry));

  if (!lines.empty()) {
    auto shared = std::make_shared<const mods::InstallPlan>(std::move(plan));
    {
      std::lock_guard lock(pending().mutex);
      pending().plan = shared;
    }
    std::function<void()> overwrite = [shared] {
      if (!take_pending(shared)) return;
      open_notification_prompt("Installing Mods", "Please Wait");
      post_install_work([shared] {
        if (stopped_by_the_end()) return;
        mods::close_all_mods();
        commit_and_report(*shared);
        refresh_mod_menu();
      });
    };
    std::function<void()> cancel = [shared] {
      if (!take_pending(shared)) return;
      post_install_work([shared] {
        std::vector<std::string> ignored;
        mods::discard_mod_install(*shared, ignored);
      });
    };
    on_ui([&] {
      open_choice_prompt("Overwrite Mods?", join_lines(lines), "Overwrite", "Cancel", std::move(overwrite),
                         std::move(cancel), ButtonStyle(3), ButtonStyle(5), prompt_focus_cancel);
    });
    return;
  }

  commit_and_report(plan);
  refresh_mod_menu();
}
}  // namespace

}  // namespace ui
