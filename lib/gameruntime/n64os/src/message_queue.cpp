// Message queues in game memory and the host-message path into them.
#include "n64os/message_queue.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <set>
#include <vector>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "n64os/threads.h"
#include "n64os/vi.h"
#include "runtime/translated.h"

namespace n64os {
namespace {
using runtime::load_u32;
using runtime::store_u32;
namespace q = mq_field;

// A record with queue 0 is never a message: it only wakes a waiting game
// thread at shutdown.
constexpr std::int32_t kWakeQueue = 0;

// Kept records whose queue was full, by queue, each with its place in the
// order they were set aside. A queue the game leaves unread (a periodic
// timer nobody takes) gathers records for as long as the game runs; a retry
// looks only at queues with room, so that backlog costs nothing per pass.
class AsideRecords {
 public:
  bool empty() const { return queues_.empty(); }

  void push(const QueuedMessage& m) {
    for (Waiting& w : queues_)
      if (w.queue == m.queue) {
        w.records.push_back({next_++, m});
        return;
      }
    queues_.push_back({m.queue, {{next_++, m}}});
  }

  // Delivers, oldest first across all queues, each record whose queue has
  // room when its turn comes; true when one went in.
  template <typename HasRoom, typename Deliver>
  bool retry(HasRoom has_room, Deliver deliver) {
    bool delivered = false;
    for (;;) {
      Waiting* oldest = nullptr;
      for (Waiting& w : queues_)
        if (!w.records.empty() && (oldest == nullptr || w.records.front().order < oldest->records.front().order) &&
            has_room(w.queue))
          oldest = &w;
      if (oldest == nullptr) break;
      deliver(oldest->records.front().message);
      oldest->records.pop_front();
      delivered = true;
    }
    std::erase_if(queues_, [](const Waiting& w) { return w.records.empty(); });
    return delivered;
  }

  void clear() { queues_.clear(); }

 private:
  struct Record {
    std::uint64_t order;
    QueuedMessage message;
  };
  struct Waiting {
    std::int32_t queue;
    std::deque<Record> records;
  };
  std::vector<Waiting> queues_;
  std::uint64_t next_ = 0;
};

// Records a deterministic pass could not deliver, by queue, each under its
// kind's delivery priority and its place in the order records arrived: a
// pass tries every record in that order, which is what sorting the kept and
// the new records together by priority, keeping arrival order within one,
// gives pass after pass. Delivery only fills queues, so of a queue's kept
// records a pass can take at most as many as the queue has room for when it
// starts; the rest stay where they are, and a queue the game leaves unread
// costs a pass nothing however long its backlog.
class DeferredRecords {
 public:
  struct Record {
    int priority;
    std::uint64_t order;
    QueuedMessage message;
    bool operator<(const Record& o) const { return priority != o.priority ? priority < o.priority : order < o.order; }
  };

  Record stamp(const QueuedMessage& m) { return {delivery_priority(m.kind), next_++, m}; }

  void put(const Record& r) {
    for (Waiting& w : queues_)
      if (w.queue == r.message.queue) {
        w.records.insert(r);
        return;
      }
    queues_.push_back({r.message.queue, {r}});
  }

  // Moves into `out` the first records of each queue, as many as
  // `room(queue)` says it takes.
  template <typename Room>
  void take(Room room, std::vector<Record>& out) {
    for (Waiting& w : queues_) {
      std::int32_t n = room(w.queue);
      while (n-- > 0 && !w.records.empty()) out.push_back(w.records.extract(w.records.begin()).value());
    }
    std::erase_if(queues_, [](const Waiting& w) { return w.records.empty(); });
  }

  void clear() { queues_.clear(); }

 private:
  struct Waiting {
    std::int32_t queue;
    std::set<Record> records;
  };
  std::vector<Waiting> queues_;
  std::uint64_t next_ = 0;
};

struct HostMessages {
  moodycamel::BlockingConcurrentQueue<QueuedMessage> queue{192};
  std::atomic<std::uint32_t> keep_mask{0};
  // Only the running game thread touches these two.
  AsideRecords aside;
  DeferredRecords deferred;  // deterministic passes
  std::vector<DeferredRecords::Record> pass;
  std::atomic<std::uint64_t> waits{0};
};

HostMessages& hm() {
  static HostMessages h;
  return h;
}

std::int32_t count_of(std::uint8_t* rdram, std::uint32_t queue) {
  return static_cast<std::int32_t>(load_u32(rdram, queue + q::kCount));
}
std::int32_t capacity_of(std::uint8_t* rdram, std::uint32_t queue) {
  return static_cast<std::int32_t>(load_u32(rdram, queue + q::kCapacity));
}
bool is_full(std::uint8_t* rdram, std::uint32_t queue) { return count_of(rdram, queue) >= capacity_of(rdram, queue); }

// Writes one message into a queue with room and wakes its first receiver.
void insert_message(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam) {
  std::int32_t cap = capacity_of(rdram, queue), count = count_of(rdram, queue);
  std::int32_t first = static_cast<std::int32_t>(load_u32(rdram, queue + q::kFirst));
  std::int32_t slot;
  if (jam) {
    first = (cap + first - 1) % cap;
    store_u32(rdram, queue + q::kFirst, static_cast<std::uint32_t>(first));
    slot = first;
  } else {
    slot = (first + count) % cap;
  }
  store_u32(rdram, load_u32(rdram, queue + q::kArray) + 4u * static_cast<std::uint32_t>(slot), message);
  store_u32(rdram, queue + q::kCount, static_cast<std::uint32_t>(count + 1));
  if (!thread_list_empty(rdram, queue + q::kMessageWaiters))
    make_runnable(rdram, thread_list_pop(rdram, queue + q::kMessageWaiters));
}

// Delivers one record; false when it has to be kept for later. Delivery
// never switches threads by itself.
bool deliver_one(std::uint8_t* rdram, const QueuedMessage& m) {
  if (m.queue == kWakeQueue) return true;
  std::uint32_t queue = static_cast<std::uint32_t>(m.queue);
  if (!is_full(rdram, queue)) {
    insert_message(rdram, queue, m.message, m.jam);
    return true;
  }
  return !m.keep_when_full;
}

// Tries the records set aside earlier, in their order; true when one went in.
// Delivery only fills queues, so a queue found full stays full for the pass.
bool retry_aside(std::uint8_t* rdram) {
  AsideRecords& aside = hm().aside;
  if (aside.empty()) return false;
  return aside.retry([&](std::int32_t queue) { return !is_full(rdram, static_cast<std::uint32_t>(queue)); },
                     [&](const QueuedMessage& m) {
                       insert_message(rdram, static_cast<std::uint32_t>(m.queue), m.message, m.jam);
                     });
}

bool shutting_down_record(const QueuedMessage& m) { return m.queue == kWakeQueue && m.kind == kPlainSend; }

std::int32_t put_on_game_thread(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam,
                                std::int32_t block) {
  if (!on_game_thread()) {
    // Host threads never touch a game queue: the running game thread delivers.
    post_host_message(static_cast<std::int32_t>(queue), message, jam, kPlainSend);
    return 0;
  }
  deliver_host_messages(rdram);
  bool ok = mq_put(rdram, queue, message, jam, block == 1);
  preempt_check(rdram);
  return ok ? 0 : -1;
}

}  // namespace

int delivery_priority(std::int32_t kind) {
  switch (kind) {
    case kTimerMessage: return 6;
    case kSpMessage: return 2;
    case kSiMessage: return 1;
    case kEvent6Message: return 4;
    case kViMessage: return 5;
    case kPiMessage: return 0;
    case kDpMessage: return 3;
    default: return 7;
  }
}

void mq_init(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t array, std::int32_t capacity) {
  store_u32(rdram, queue + q::kMessageWaiters, 0);
  store_u32(rdram, queue + q::kRoomWaiters, 0);
  store_u32(rdram, queue + q::kCount, 0);
  store_u32(rdram, queue + q::kFirst, 0);
  store_u32(rdram, queue + q::kCapacity, static_cast<std::uint32_t>(capacity));
  store_u32(rdram, queue + q::kArray, array);
}

bool mq_put(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam, bool block) {
  while (is_full(rdram, queue)) {
    if (!block) return false;
    if (current_guest_thread() == 0) {
      // The game start thread has no record to wait with.
      std::fprintf(stderr, "[ZVK] a blocking send to a full queue (0x%08X) outside a game thread failed\n", queue);
      return false;
    }
    thread_list_insert(rdram, queue + q::kRoomWaiters, current_guest_thread());
    block_and_run_next(rdram);
  }
  insert_message(rdram, queue, message, jam);
  return true;
}

bool mq_take(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t out_address, bool block) {
  while (count_of(rdram, queue) <= 0) {
    if (!block) return false;
    if (current_guest_thread() == 0) {
      std::fprintf(stderr, "[ZVK] a blocking receive on an empty queue (0x%08X) outside a game thread failed\n", queue);
      return false;
    }
    thread_list_insert(rdram, queue + q::kMessageWaiters, current_guest_thread());
    block_and_run_next(rdram);
  }
  std::int32_t cap = capacity_of(rdram, queue), count = count_of(rdram, queue);
  std::int32_t first = static_cast<std::int32_t>(load_u32(rdram, queue + q::kFirst));
  if (out_address != 0)
    store_u32(rdram, out_address, load_u32(rdram, load_u32(rdram, queue + q::kArray) + 4u * static_cast<std::uint32_t>(first)));
  store_u32(rdram, queue + q::kFirst, static_cast<std::uint32_t>((first + 1) % cap));
  store_u32(rdram, queue + q::kCount, static_cast<std::uint32_t>(count - 1));
  if (!thread_list_empty(rdram, queue + q::kRoomWaiters))
    make_runnable(rdram, thread_list_pop(rdram, queue + q::kRoomWaiters));
  return true;
}

std::int32_t mq_send(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t block) {
  return put_on_game_thread(rdram, queue, message, false, block);
}

std::int32_t mq_jam(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t block) {
  return put_on_game_thread(rdram, queue, message, true, block);
}

std::int32_t mq_receive(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t out_address, std::int32_t block) {
  deliver_host_messages(rdram);
  bool ok = mq_take(rdram, queue, out_address, block == 1);
  preempt_check(rdram);
  return ok ? 0 : -1;
}

void post_host_message(std::int32_t queue, std::uint32_t message, bool jam, std::int32_t kind) {
  bool keep = kind >= 0 && kind < 7 && ((hm().keep_mask.load(std::memory_order_relaxed) >> kind) & 1u);
  hm().queue.enqueue(QueuedMessage{queue, message, jam, keep, kind});
}

// Runs at every send and receive, nearly always to find nothing: one look
// at the kept records and one at the queue.
void deliver_host_messages(std::uint8_t* rdram) {
  if (deterministic_time_enabled()) return;
  HostMessages& h = hm();
  if (!h.aside.empty()) retry_aside(rdram);
  QueuedMessage m;
  while (h.queue.try_dequeue(m)) {
    // Only shutdown posts wake records: this thread must unwind too.
    if (shutting_down_record(m)) throw thread_terminated{};
    if (!deliver_one(rdram, m)) h.aside.push(m);
  }
}

void wait_host_message(std::uint8_t* rdram) {
  if (deterministic_time_enabled()) {
    deterministic_delivery_pass(rdram);
    return;
  }
  hm().waits.fetch_add(1, std::memory_order_relaxed);
  // A kept record whose queue is still full waits aside; only a new record
  // can change anything while no game thread runs, so block for one rather
  // than retry the old ones in a loop.
  if (retry_aside(rdram)) return;
  QueuedMessage m;
  hm().queue.wait_dequeue(m);
  if (shutting_down_record(m)) throw thread_terminated{};
  if (!deliver_one(rdram, m)) hm().aside.push(m);
}

void deterministic_delivery_pass(std::uint8_t* rdram) {
  wait_for_submitted_tasks();
  HostMessages& h = hm();
  std::vector<DeferredRecords::Record>& pass = h.pass;
  pass.clear();
  h.deferred.take(
      [&](std::int32_t queue) {
        const std::uint32_t q = static_cast<std::uint32_t>(queue);
        return std::max(0, capacity_of(rdram, q) - count_of(rdram, q));
      },
      pass);
  QueuedMessage m;
  bool took = false;
  while (h.queue.try_dequeue(m)) {
    if (shutting_down_record(m)) throw thread_terminated{};
    pass.push_back(h.deferred.stamp(m));
    took = true;
  }
  if (!took) {
    deterministic_retrace();
    while (h.queue.try_dequeue(m)) {
      if (shutting_down_record(m)) throw thread_terminated{};
      pass.push_back(h.deferred.stamp(m));
    }
  }
  std::sort(pass.begin(), pass.end());
  for (const DeferredRecords::Record& r : pass)
    if (!deliver_one(rdram, r.message)) h.deferred.put(r);
}

std::uint64_t host_message_waits() { return hm().waits.load(std::memory_order_relaxed); }

void set_keep_when_full_kinds(const bool flags[7]) {
  std::uint32_t mask = 0;
  for (int k = 0; k < 7; ++k)
    if (flags[k]) mask |= 1u << k;
  hm().keep_mask.store(mask);
}

void wake_host_message_waiters(int count) {
  for (int i = 0; i < count; ++i) hm().queue.enqueue(QueuedMessage{kWakeQueue, 0, false, false, kPlainSend});
}

void discard_host_messages() {
  QueuedMessage m;
  while (hm().queue.try_dequeue(m)) {
  }
  hm().aside.clear();
  hm().deferred.clear();
}

void reset_host_messages_for_tests() { discard_host_messages(); }

}  // namespace n64os
