// The game's own PI manager, the thread-queue natives it uses, the stubs for
// OS-internal routines that mean nothing on the host and its counter rate.
#include <atomic>
#include <cstdio>

#include "n64os/message_queue.h"
#include "n64os/threads.h"
#include "runtime/game_registry.h"
#include "zvk/game/game_state.h"
#include "zvk/game/hooks.h"

namespace zvk::pi {
namespace {
// Written once by the thread that creates the PI manager, read by the PI
// manager thread.
struct Completion {
  std::atomic<std::uint32_t> queue{0};  // 0: none recorded
  std::atomic<std::uint32_t> message{0};
  std::atomic<bool> clip_logged{false};
};
Completion& completion() {
  static Completion c;
  return c;
}
}  // namespace

void set_dma_done_message(std::uint8_t*, std::uint32_t queue, std::uint32_t message) {
  completion().message.exchange(message);
  completion().queue.exchange(queue);
}

void start_dma(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  const std::uint32_t direction = runtime::argument_u32(rdram, ctx, 0);
  const std::uint32_t cart = (runtime::argument_u32(rdram, ctx, 1) & 0x0FFFFFFFu) | 0x10000000u;
  const std::uint32_t destination = runtime::argument_u32(rdram, ctx, 2);
  const std::uint32_t count = runtime::argument_u32(rdram, ctx, 3);
  if (direction == 0) {
    // The game's request is its own: a destination running out of writable
    // memory would write outside the reservation's open pages.
    const std::uint32_t n = zvk::vm::writable_span(destination, count);
    if (n < count && !completion().clip_logged.exchange(true))
      std::fprintf(stderr, "[ZVK PI] DMA of 0x%X bytes to 0x%08X leaves writable game memory; it is clipped\n", count,
                   destination);
    runtime::copy_rom_to_rdram(rdram, destination, cart, n);
  } else {
    std::fprintf(stderr, "[ZVK PI] Unexpected PI write to 0x%08X (0x%X bytes)\n", cart, count);
  }
  // The runtime never posts the PI event the game registers: this message is
  // the transfer's only completion.
  const std::uint32_t queue = completion().queue.load();
  if (queue != 0) n64os::mq_send(rdram, queue, completion().message.load(), 0);
  runtime::return_s32(ctx, 0);
}

void reset_for_tests() {
  completion().queue.store(0);
  completion().message.store(0);
  completion().clip_logged.store(false);
}
}  // namespace zvk::pi

namespace zvk::natives {
void enqueue_thread(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  n64os::thread_list_insert(rdram, runtime::argument_u32(rdram, ctx, 0), runtime::argument_u32(rdram, ctx, 1));
}

void pop_thread(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  runtime::return_s32(ctx, static_cast<std::int32_t>(n64os::thread_list_pop(rdram, runtime::argument_u32(rdram, ctx, 0))));
}
}  // namespace zvk::natives

namespace zvk::stubs {
void noop_a(std::uint8_t*, runtime::CpuContext*) {}
void noop_b(std::uint8_t*, runtime::CpuContext*) {}
// Nothing answers on the serial bus; the port's pak natives stand in for it.
void fail_minus_one(std::uint8_t*, runtime::CpuContext* ctx) { runtime::return_s32(ctx, -1); }
void noop_c(std::uint8_t*, runtime::CpuContext*) {}
void zero_result(std::uint8_t*, runtime::CpuContext* ctx) { runtime::return_s32(ctx, 0); }
}  // namespace zvk::stubs

namespace zvk::hooks {
void set_clock_rate(std::uint8_t* rdram) {
  constexpr std::uint64_t kCountRate = 46'875'000;  // the CPU clock halved
  runtime::store_u64(rdram, 0x80147B00u, kCountRate);
}
}  // namespace zvk::hooks
