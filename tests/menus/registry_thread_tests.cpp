#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "registry_fixture.h"

using namespace registry_fixture;
using runtime::config::OptionNoticeKind;

// The graphics section is changed from three threads at once: the page
// drains notices and sets values, the renderer bridge reports its limits and
// queues notices, the main thread flips the window mode from code. Every
// change goes through the store's lock, and the page's drains together see
// every notice queued meanwhile exactly once.
TEST(SettingsRegistryThreads, GraphicsStoreSharedByPageBridgeAndMainThread) {
  Registry r;
  ui::config::create_graphics_tab("Graphics");
  ui::config::finalize();
  Config& g = ui::config::get_graphics_config();
  const std::size_t msaa = *g.index_of("msaa_option");
  const std::size_t window = *g.index_of("wm_option");
  constexpr int rounds = 2000;

  std::atomic<bool> done{false};
  std::atomic<int> producers_left{2};
  long bridge_seen = 0, main_seen = 0;
  std::thread page([&] {
    auto drain = [&] {
      for (const auto& n : g.take_notices())
        for (OptionNoticeKind k : n.kinds)
          if (k == OptionNoticeKind::DescriptionChanged) (n.option == msaa ? bridge_seen : main_seen)++;
    };
    for (int i = 0; !done.load(); ++i) {
      drain();
      g.set_value("res_option", std::uint32_t(i % 2));
      (void)ui::config::read_graphics_values();
    }
    drain();
  });
  std::thread bridge([&] {
    for (int i = 0; i < rounds; ++i) {
      ui::config::update_msaa_availability(i % 3 != 0, i % 3);
      g.queue_option_notice(msaa, OptionNoticeKind::DescriptionChanged);
    }
    if (--producers_left == 0) done = true;
  });
  for (int i = 0; i < rounds; ++i) {
    g.set_value_from_code("wm_option", std::uint32_t(i % 2));
    g.queue_option_notice(window, OptionNoticeKind::DescriptionChanged);
  }
  if (--producers_left == 0) done = true;
  bridge.join();
  page.join();
  EXPECT_EQ(bridge_seen, rounds);
  EXPECT_EQ(main_seen, rounds);
  EXPECT_TRUE(g.take_notices().empty());
  EXPECT_EQ(g.pending_value_of("wm_option"), OptionValue(std::uint32_t(1)));  // held for Apply
}
