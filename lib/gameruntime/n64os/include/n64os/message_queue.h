#pragma once
// The game's message queues (records in game memory) and the one lock-free
// path by which the runtime's host threads get messages into them: host
// threads post records, the running game thread delivers them at every
// send, jam and receive, or while no game thread can run.
#include <cstdint>

namespace n64os {

namespace mq_field {
constexpr std::uint32_t kMessageWaiters = 0x00;  // list of threads waiting for a message
constexpr std::uint32_t kRoomWaiters = 0x04;     // list of threads waiting for room
constexpr std::uint32_t kCount = 0x08;           // s32 messages held
constexpr std::uint32_t kFirst = 0x0C;           // s32 index of the first message
constexpr std::uint32_t kCapacity = 0x10;        // s32 slots
constexpr std::uint32_t kArray = 0x14;           // u32 game address of the slots
}  // namespace mq_field

// Kinds of host messages; the deterministic passes deliver by a fixed
// priority of these.
enum HostMessageKind : std::int32_t {
  kPlainSend = -1,
  kTimerMessage = 0,
  kSpMessage = 1,
  kSiMessage = 2,
  kEvent6Message = 3,
  kViMessage = 4,
  kPiMessage = 5,
  kDpMessage = 6,
};

struct QueuedMessage {
  std::int32_t queue;
  std::uint32_t message;
  bool jam;
  bool keep_when_full;
  std::int32_t kind;
};

// Block modes: only exactly 1 blocks.
std::int32_t mq_send(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t block);
std::int32_t mq_jam(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t block);
std::int32_t mq_receive(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t out_address, std::int32_t block);
bool mq_put(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam, bool block);
bool mq_take(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t out_address, bool block);
void mq_init(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t array, std::int32_t capacity);

// Any host thread.
void post_host_message(std::int32_t queue, std::uint32_t message, bool jam, std::int32_t kind);
// Running game thread only.
void deliver_host_messages(std::uint8_t* rdram);
void wait_host_message(std::uint8_t* rdram);
void deterministic_delivery_pass(std::uint8_t* rdram);
// Bit k of the mask keeps messages of kind k for a later delivery when their
// queue is full; the others are dropped.
void set_keep_when_full_kinds(const bool flags[7]);
int delivery_priority(std::int32_t kind);
// How often a thread with nothing to run has waited for a host message:
// each record it takes is one wait, so a count that runs away is a spin.
std::uint64_t host_message_waits();

// Shutdown: wakes a game thread blocked in wait_host_message.
void wake_host_message_waiters(int count);
// Drops every queued, set-aside and deferred record: the end of a run, once
// no game thread is left to deliver them.
void discard_host_messages();
// Tests: the same, between cases.
void reset_host_messages_for_tests();

}  // namespace n64os
