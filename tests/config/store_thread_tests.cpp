#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store_fixture.h"

using namespace store_fixture;

// Four readers of a text option while a writer swaps 4 KB texts: every read
// must be one whole text, never a mix or a cut.
TEST(StoreThreads, TextReadsNeverTear) {
  Config c("Test", "test", false);
  std::string a(4096, 'a'), b(4096, 'b');
  c.define_string_option("text", "Text", "", a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        OptionValue v = c.value_of("text");
        const std::string& s = std::get<std::string>(v);
        if (!(s == a || s == b)) bad.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  // The writer runs until the readers have overlapped it for a while.
  for (int i = 0; i < 100000 && (i < 1000 || reads.load() < 1000); ++i) c.set_value("text", (i & 1) ? a : b);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// Callbacks run on the setting thread and may set other options of the same
// config, also while other threads read and write it.
TEST(StoreThreads, CallbackSettingAnotherOptionDoesNotDeadlock) {
  Config c("Test", "test", true);
  c.define_enum_option("filter", "Filter", "", {{0, "None", "None"}, {1, "CRT", "CRT"}}, 0);
  c.define_bool_option("panels", "Panels", "", false);
  c.set_change_callback("filter", [&](OptionValue n, OptionValue, OptionChangeContext ctx) {
    if (ctx != OptionChangeContext::Loaded && std::get<std::uint32_t>(n) != 0)
      c.set_value_from_code("panels", true);
    (void)c.value_of("panels");
  });
  std::thread other([&] {
    for (int i = 0; i < 2000; ++i) {
      c.set_value("panels", i % 2 == 0);
      (void)c.has_pending_changes();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    c.set_value("filter", std::uint32_t(i % 2));
    c.commit_pending_option("filter");
  }
  other.join();
  c.set_value("filter", std::uint32_t{0});
  c.set_value("filter", std::uint32_t{1});
  EXPECT_EQ(c.pending_value_of("panels"), OptionValue(true));
}
