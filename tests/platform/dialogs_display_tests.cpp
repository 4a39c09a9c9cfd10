// The real dialog on an X display (the test run's virtual one): a timer on
// the dialog thread's main loop plays the user.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <optional>
#include <vector>

#include "kit/temp_folder.h"
#include "platform/dialogs.h"
#include "platform/init.h"

namespace {
struct Player {
  gint response;
  std::string folder, name;
  int ticks = 0;
  bool typed = false;
};

bool names(GtkWidget* dialog, const std::string& path) {
  gchar* named = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  const bool same = named != nullptr && path == named;
  g_free(named);
  return same;
}

gboolean play(gpointer data) {
  auto* p = static_cast<Player*>(data);
  if (++p->ticks > 500) {  // ten seconds: give up, the test fails
    delete p;
    return G_SOURCE_REMOVE;
  }
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
  g_list_free(windows);
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  if (p->response == GTK_RESPONSE_ACCEPT && !p->typed) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), p->folder.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), p->name.c_str());
    p->typed = true;
    return G_SOURCE_CONTINUE;
  }
  // The chooser loads the folder in the background and answers an accept
  // only once it has: wait until it names the typed file in that folder, as
  // a user waits to see it (a slow build takes far longer than a fast one).
  if (p->response == GTK_RESPONSE_ACCEPT && !names(dialog, p->folder + "/" + p->name)) return G_SOURCE_CONTINUE;
  gtk_dialog_response(GTK_DIALOG(dialog), p->response);
  delete p;
  return G_SOURCE_REMOVE;
}

class DisplayDialogs : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no X display";
    platform::set_headless_for_tests(false);
    // No desktop session here: keep settings in memory and leave out the
    // accessibility bridge, which would look for one (and leaks when absent).
    settings_.emplace("GSETTINGS_BACKEND", "memory");
    accessibility_.emplace("NO_AT_BRIDGE", "1");
  }
  void TearDown() override {
    platform::dialogs::shutdown();
    platform::set_headless_for_tests(true);
  }
  std::optional<kit::EnvOverride> settings_, accessibility_;
};

TEST_F(DisplayDialogs, SaveDialogReturnsTheChosenPathAndCancelReturnsNothing) {
  kit::TempFolder dir;
  // The timer owns its player: it may outlive a failed test.
  g_timeout_add(20, play, new Player{GTK_RESPONSE_ACCEPT, dir.path().string(), "preset.json"});
  platform::dialogs::Filter filters[] = {{"Presets", "json"}};
  auto chosen = platform::dialogs::save_file(filters);
  ASSERT_TRUE(chosen.chosen);
  ASSERT_EQ(chosen.paths.size(), 1u);
  EXPECT_EQ(chosen.paths[0], dir / "preset.json");

  g_timeout_add(20, play, new Player{GTK_RESPONSE_CANCEL, {}, {}});
  auto none = platform::dialogs::choose_folder();
  EXPECT_FALSE(none.chosen);
  EXPECT_TRUE(none.paths.empty());
}

// The dialog thread is shut down between two choosers, its cancel queued on
// GLib's default context where no chooser is up to take it: the next
// thread's first chooser is the player's to answer, not that cancel's.
TEST_F(DisplayDialogs, ACancelNoChooserTookLeavesTheNextThreadsChooserUp) {
  g_timeout_add(20, play, new Player{GTK_RESPONSE_CANCEL, {}, {}});
  EXPECT_FALSE(platform::dialogs::choose_folder().chosen);
  platform::dialogs::shutdown();
  kit::TempFolder dir;
  g_timeout_add(20, play, new Player{GTK_RESPONSE_ACCEPT, dir.path().string(), "preset.json"});
  platform::dialogs::Filter filters[] = {{"Presets", "json"}};
  auto chosen = platform::dialogs::save_file(filters);
  ASSERT_TRUE(chosen.chosen);
  EXPECT_EQ(chosen.paths, std::vector<std::filesystem::path>{dir / "preset.json"});
}
}  // namespace

namespace {
// Whether a file chooser is up; on the dialog thread's loop.
gboolean note_shown(gpointer data) {
  auto* shown = static_cast<std::atomic<bool>*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) shown->store(true);
  g_list_free(windows);
  return shown->load() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}
}  // namespace

// The program ends while the player has a chooser up (nobody answers it):
// the chooser goes and its asker has no choice within moments, and a
// chooser asked for afterwards never comes up. The deadline only ends a
// hung run.
TEST_F(DisplayDialogs, TheProgramsEndClosesAnOpenChooser) {
  static std::atomic<bool> shown{false};
  shown = false;
  g_timeout_add(20, note_shown, &shown);
  std::thread ending([] {
    for (int i = 0; i < 1000 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    platform::dialogs::close_all();
  });
  auto asked = std::async(std::launch::async, [] { return platform::dialogs::open_files(); });
  const bool answered = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  ending.join();
  ASSERT_TRUE(answered) << "the chooser stayed up";
  EXPECT_TRUE(shown) << "the chooser was up before the end";
  EXPECT_FALSE(asked.get().chosen);
  auto later = std::async(std::launch::async, [] { return platform::dialogs::open_file(); });
  ASSERT_EQ(later.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a chooser came after the end";
  EXPECT_FALSE(later.get().chosen);
}
