// The image queue: any thread queues, the render thread drains by name.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ui/rml_render_interface.h"

namespace {

// No device: the queue and the image table work without one.
TEST(ImageQueue, EightThreadsAtOnceLoseNothing) {
  ui::RmlRenderInterface_Render_impl impl(nullptr, nullptr);
  EXPECT_FALSE(impl.valid());
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // The thread index is captured by value because the loop goes on changing it. The queue is
    // captured by reference, so the threads must be joined before it goes out of scope.
    threads.emplace_back([&impl, t] {
      for (int i = 0; i < kEach; i++) {
        ui::ImageFromBytes image;
        image.type = ui::ImageFromBytesType::RGBA32;
        image.width = image.height = 1;
        // Each name is unique across threads, so 8 times 500 records must end as 4000 map entries.
        image.name = "?t" + std::to_string(t) + "/" + std::to_string(i);
        image.bytes = {std::uint8_t(t), std::uint8_t(i), 0, 255};
        impl.queue_image(std::move(image));
      }
    });
  }
  // Draining while producers run must neither lose nor tear records.
  for (int i = 0; i < 20; i++) impl.drain_image_queue();
  for (std::thread& thread : threads) thread.join();
  // Records queued after the twentieth drain are still waiting; with the producers joined, this
  // one collects them.
  impl.drain_image_queue();
  ASSERT_EQ(impl.image_from_bytes_map.size(), size_t(kThreads * kEach));
  const ui::ImageFromBytes& sample = impl.image_from_bytes_map.at("?t7/499");
  // The index is narrowed to a byte when stored, so 499 becomes 243 on both sides.
  EXPECT_EQ(sample.bytes, (std::vector<std::uint8_t>{7, std::uint8_t(499), 0, 255}));
}

TEST(ImageQueue, NewestRecordForANameWins) {
  // The first two records meet within one drain and the third replaces an entry from an earlier
  // drain. The type must change along with the bytes.
  ui::RmlRenderInterface_Render_impl impl(nullptr, nullptr);
  impl.queue_image({ui::ImageFromBytesType::FileBytes, 0, 0, "?thumb", {1}});
  impl.queue_image({ui::ImageFromBytesType::FileBytes, 0, 0, "?thumb", {2}});
  impl.drain_image_queue();
  impl.queue_image({ui::ImageFromBytesType::RGBA32, 1, 1, "?thumb", {3, 3, 3, 3}});
  impl.drain_image_queue();
  ASSERT_EQ(impl.image_from_bytes_map.size(), 1u);
  EXPECT_EQ(impl.image_from_bytes_map.at("?thumb").type, ui::ImageFromBytesType::RGBA32);
  EXPECT_EQ(impl.image_from_bytes_map.at("?thumb").bytes, (std::vector<std::uint8_t>{3, 3, 3, 3}));
}

TEST(ImageQueue, EmptyHolderDropsImagesAndDrawsNothing) {
  ui::RmlRenderInterface_Render holder;
  holder.queue_image_from_file_bytes("?x", {1, 2, 3});
  holder.queue_image_from_rgba32("?y", {1, 2, 3, 4}, 1, 1);
  // A start with a null device leaves the holder empty, so the getters still answer null and end
  // has nothing to draw.
  holder.start(nullptr, 10, 10);
  holder.end(nullptr, nullptr);
  EXPECT_EQ(holder.get_rml_interface(), nullptr);
  EXPECT_EQ(holder.get_impl(), nullptr);
}

}  // namespace
