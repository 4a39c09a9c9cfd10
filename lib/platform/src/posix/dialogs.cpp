#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/init.h"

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

struct State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Request*> queue;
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
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n != nullptr; n = n->next) {
      result.paths.emplace_back(static_cast<const char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
    result.chosen = !result.paths.empty();
  }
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
    Request* request = nullptr;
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

Result show(Kind kind, std::span<const Filter> filters) {
  if (platform::headless()) return next_scripted(kind, filters);
  State& s = state();
  Request request{kind, std::vector<Filter>(filters.begin(), filters.end()), {}};
  std::future<Result> answer = request.done.get_future();
  {
    std::lock_guard lock(s.mutex);
    if (!s.running) {
      s.stopping = false;
      s.thread = std::thread(dialog_thread);
      s.running = true;
    }
    s.queue.push_back(&request);
  }
  s.wake.notify_one();
  return answer.get();
}
}  // namespace

bool init() { return true; }

void shutdown() {
  State& s = state();
  std::thread thread;
  {
    std::lock_guard lock(s.mutex);
    if (!s.running) return;
    s.stopping = true;
    s.running = false;
    thread = std::move(s.thread);
  }
  s.wake.notify_all();
  thread.join();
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
