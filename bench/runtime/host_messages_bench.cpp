// A host message's way into a game queue while another queue, which the
// game never reads, holds a backlog of kept records (a periodic timer that
// nobody takes gathers sixty a second): the backlog must cost the delivery
// nothing, beside the same delivery with no backlog at all. The same for a
// deterministic pass (netplay and the sync test), which delivers by kind.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "n64os/message_queue.h"
#include "n64os/vi.h"
#include "platform/vm.h"

namespace {
constexpr std::uint32_t kUnread = 0x80030000u, kRead = 0x80030100u;

void BM_DeliverBesideBacklog(benchmark::State& state) {
  auto* rdram = static_cast<std::uint8_t*>(platform::vm::reserve(4ull << 30));
  platform::vm::protect(rdram, 512ull << 20, platform::vm::Read | platform::vm::Write);
  const bool keep[7] = {true, true, true, false, false, false, true};
  n64os::set_keep_when_full_kinds(keep);
  n64os::mq_init(rdram, kUnread, kUnread + 0x40, 1);
  n64os::mq_init(rdram, kRead, kRead + 0x40, 8);
  for (std::int64_t i = 0; i <= state.range(0); ++i)
    n64os::post_host_message(static_cast<std::int32_t>(kUnread), std::uint32_t(i), false, n64os::kTimerMessage);
  n64os::deliver_host_messages(rdram);  // one in the queue, the rest set aside
  for (auto _ : state) {
    n64os::post_host_message(static_cast<std::int32_t>(kRead), 1, false, n64os::kSiMessage);
    n64os::deliver_host_messages(rdram);
    benchmark::DoNotOptimize(n64os::mq_take(rdram, kRead, 0, false));
  }
  n64os::discard_host_messages();
  platform::vm::release(rdram, 4ull << 30);
}
BENCHMARK(BM_DeliverBesideBacklog)->Arg(0)->Arg(20000);

void BM_DeterministicPassBesideBacklog(benchmark::State& state) {
  auto* rdram = static_cast<std::uint8_t*>(platform::vm::reserve(4ull << 30));
  platform::vm::protect(rdram, 512ull << 20, platform::vm::Read | platform::vm::Write);
  const bool keep[7] = {true, true, true, false, false, false, true};
  n64os::set_keep_when_full_kinds(keep);
  n64os::set_deterministic_time(true);
  n64os::mq_init(rdram, kUnread, kUnread + 0x40, 1);
  n64os::mq_init(rdram, kRead, kRead + 0x40, 8);
  for (std::int64_t i = 0; i <= state.range(0); ++i)
    n64os::post_host_message(static_cast<std::int32_t>(kUnread), std::uint32_t(i), false, n64os::kTimerMessage);
  n64os::deterministic_delivery_pass(rdram);  // one in the queue, the rest kept
  for (auto _ : state) {
    n64os::post_host_message(static_cast<std::int32_t>(kRead), 1, false, n64os::kSiMessage);
    n64os::deterministic_delivery_pass(rdram);
    benchmark::DoNotOptimize(n64os::mq_take(rdram, kRead, 0, false));
  }
  n64os::discard_host_messages();
  n64os::set_deterministic_time(false);
  platform::vm::release(rdram, 4ull << 30);
}
BENCHMARK(BM_DeterministicPassBesideBacklog)->Arg(0)->Arg(20000);
}  // namespace
