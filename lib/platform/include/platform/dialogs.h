#pragma once
// Native file dialogs. Each call blocks the calling thread until the user
// closes the dialog; cancel and failure give chosen = false. The dialogs run
// on one thread owned by this layer, started on first use.
//
// Headless (ZVK_HEADLESS=1) no dialog appears: each call takes the next
// scripted answer (script(), or the file named by ZVK_DIALOG_SCRIPT with one
// answer a line: tab-separated paths, or "cancel"); none left is a cancel.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dialogs {
struct Filter {
  std::string name;        // shown to the user
  std::string extensions;  // "dds,png": matched in lower and upper case
};
struct Result {
  bool chosen = false;
  std::vector<std::filesystem::path> paths;
};

// Stand for the per-thread set-up the dialogs need elsewhere; shutdown also
// ends the dialog thread when it runs (a dialog still up is cancelled).
bool init();
void shutdown();
// The program is ending: a dialog up is cancelled (its caller gets no
// choice within moments), and later ones are not shown. A stop signal
// counts the same without this call.
void close_all();
// Replaces the queue of scripted answers.
void script(std::vector<Result> answers);
// Headless only: called on the dialog's calling thread before each scripted
// answer is taken, with the dialog's kind ("open file", "open files",
// "choose folder", "save file") and its filters, so that a test can hold a
// dialog open or see what it was asked with. An empty function removes it.
using ScriptObserver = std::function<void(std::string_view kind, std::span<const Filter> filters)>;
void observe_script(ScriptObserver observer);

Result open_file(std::span<const Filter> filters = {});
Result open_files(std::span<const Filter> filters = {});
Result choose_folder();
Result save_file(std::span<const Filter> filters = {});
}  // namespace platform::dialogs
