#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/init.h"
#include "platform/stop_signals.h"

namespace platform::dialogs {
namespace {
enum class Kind { OpenFile, OpenFiles, Folder, Save };

const char* kind_text(Kind k) {
  switch (k) {
    case Kind::OpenFile:
      return "open file";
    case Kind::OpenFiles:
      return "open files";
    case Kind::Folder:
      return "choose folder";
    case Kind::Save:
      return "save file";
  }
  return "";
}

struct Request {
  Kind kind;
  std::vector<Filter> filters;
  std::promise<Result> done;
};

// Once the program is ending (a stop signal, a close), a chooser still up
// is cancelled and later ones are not shown: the thread that asked, and
// whatever waits for it (the UI, the window's events), must not keep the
// end waiting for a player who is not coming back to it.
std::atomic<bool> dialogs_closed{false};
bool closing() { return dialogs_closed.load() || stop_signals::requested() != 0; }

// The chooser up, on the dialog thread only.
GtkWidget* shown_dialog = nullptr;

gboolean cancel_shown(gpointer) {
  if (shown_dialog != nullptr) gtk_dialog_response(GTK_DIALOG(shown_dialog), GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

struct State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Request>> queue;
  std::thread thread;
  bool running = false;
  bool stopping = false;

  std::mutex script_mutex;
  std::deque<Result> script;
  std::string script_file;  // the ZVK_DIALOG_SCRIPT file already queued
  ScriptObserver observer;
};

// Never destroyed: the dialog thread may still be running at exit, and a
// joinable std::thread in a static destructor would end the process.
State& state() {
  static State* s = new State;
  return *s;
}

Result parse_answer(const std::string& line) {
  Result r;
  if (line == "cancel" || line.empty()) return r;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t tab = line.find('\t', start);
    std::string part = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    if (!part.empty()) r.paths.emplace_back(part);
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  r.chosen = !r.paths.empty();
  return r;
}

Result next_scripted(Kind kind, std::span<const Filter> filters) {
  State& s = state();
  ScriptObserver observer;
  {
    std::lock_guard lock(s.script_mutex);
    observer = s.observer;
  }
  // Outside the lock: an observer may wait while another thread scripts.
  if (observer) observer(kind_text(kind), filters);
  Result r;
  {
    std::lock_guard lock(s.script_mutex);
    const char* file = std::getenv("ZVK_DIALOG_SCRIPT");
    if (file != nullptr && file[0] != '\0' && s.script_file != file) {
      s.script_file = file;
      {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          s.script.push_back(parse_answer(line));
        }
      }
    }
    if (!s.script.empty()) {
      r = std::move(s.script.front());
      s.script.pop_front();
    }
  }
  std::string text;
  for (const auto& p : r.paths) text += (text.empty() ? "" : "\t") + p.string();
  std::fprintf(stderr, "[ZVK] file dialog: %s: %s\n", kind_text(kind), r.chosen ? text.c_str() : "cancel");
  return r;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const Filter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    std::size_t start = 0;
    while (start <= f.extensions.size()) {
      std::size_t comma = f.extensions.find(',', start);
      std::string ext = f.extensions.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      while (!ext.empty() && ext.front() == ' ') ext.erase(ext.begin());
      while (!ext.empty() && ext.back() == ' ') ext.pop_back();
      if (!ext.empty()) {
        std::string lower = ext, upper = ext;
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
        if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the reference
  }
}

Result run_dialog(const Request& request) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = "Open File";
  const char* accept = "_Open";
  if (request.kind == Kind::Folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    title = "Select Folder";
    accept = "_Select";
  } else if (request.kind == Kind::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    title = "Save File";
    accept = "_Save";
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (request.kind == Kind::OpenFiles) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (request.kind == Kind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (request.kind != Kind::Folder) add_filters(chooser, request.filters);
  Result result;
  shown_dialog = dialog;
  // Asked to close before it came up: the cancel queued for it has run.
  if (!closing() && gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n != nullptr; n = n->next) {
      result.paths.emplace_back(static_cast<const char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
    result.chosen = !result.paths.empty();
  }
  shown_dialog = nullptr;
  gtk_widget_destroy(dialog);
  // Let the window actually close before the thread waits again.
  while (gtk_events_pending()) gtk_main_iteration();
  return result;
}

void dialog_thread() {
  // A changed locale would put decimal commas into the JSON we write.
  gtk_disable_setlocale();
  bool usable = gtk_init_check(nullptr, nullptr);
  if (!usable) std::fprintf(stderr, "[ZVK] file dialogs are not available (no display)\n");
  State& s = state();
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
      if (s.queue.empty()) return;
      request = s.queue.front();
      s.queue.pop_front();
    }
    request->done.set_value(usable ? run_dialog(*request) : Result{});
  }
}

// The dialog thread's loop takes the cancel: gtk_dialog_run iterates the
// default main context, which idle sources of any thread reach.
// Each cancel carries this tag, so that one no chooser took can be told from
// other sources on that context and taken back.
int cancel_tag;
void cancel_on_the_dialog_thread() { g_idle_add(cancel_shown, &cancel_tag); }

// How long a chooser told to close may take to go before its asker stops
// waiting for it (GTK stuck in the file system, say).
constexpr std::chrono::seconds kCloseAllowance{2};

Result show(Kind kind, std::span<const Filter> filters) {
  if (platform::headless()) return next_scripted(kind, filters);
  if (closing()) return {};
  State& s = state();
  auto request = std::make_shared<Request>(Request{kind, std::vector<Filter>(filters.begin(), filters.end()), {}});
  std::future<Result> answer = request->done.get_future();
  {
    std::lock_guard lock(s.mutex);
    if (!s.running) {
      s.stopping = false;
      s.thread = std::thread(dialog_thread);
      s.running = true;
    }
    s.queue.push_back(request);
  }
  s.wake.notify_one();
  // A stop signal only raises a flag: looked at while the player chooses.
  while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!closing()) continue;
    std::fprintf(stderr, "[ZVK] file dialog: %s: closed, the program is ending\n", kind_text(kind));
    cancel_on_the_dialog_thread();
    // The request is shared with the dialog thread, which answers it late
    // if at all.
    if (answer.wait_for(kCloseAllowance) != std::future_status::ready) return {};
    break;
  }
  return answer.get();
}
}  // namespace

bool init() { return true; }

void close_all() {
  if (dialogs_closed.exchange(true)) return;
  std::lock_guard lock(state().mutex);
  if (state().running) cancel_on_the_dialog_thread();
}

void shutdown() {
  State& s = state();
  std::thread thread;
  {
    std::lock_guard lock(s.mutex);
    if (s.running) {
      s.stopping = true;
      s.running = false;
      thread = std::move(s.thread);
    }
  }
  if (thread.joinable()) {
    // A chooser still up would hold the join.
    dialogs_closed.store(true);
    cancel_on_the_dialog_thread();
    s.wake.notify_all();
    thread.join();
  }
  // The next use starts afresh (a test's next dialog): a cancel left queued
  // (no chooser was up, or the thread had no display to run one) would
  // otherwise close the first chooser of the next dialog thread's loop.
  while (g_idle_remove_by_data(&cancel_tag)) {
  }
  dialogs_closed.store(false);
}

void script(std::vector<Result> answers) {
  State& s = state();
  std::lock_guard lock(s.script_mutex);
  s.script.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

void observe_script(ScriptObserver observer) {
  State& s = state();
  std::lock_guard lock(s.script_mutex);
  s.observer = std::move(observer);
}

Result open_file(std::span<const Filter> filters) { return show(Kind::OpenFile, filters); }
Result open_files(std::span<const Filter> filters) { return show(Kind::OpenFiles, filters); }
Result choose_folder() { return show(Kind::Folder, {}); }
Result save_file(std::span<const Filter> filters) { return show(Kind::Save, filters); }
}  // namespace platform::dialogs
