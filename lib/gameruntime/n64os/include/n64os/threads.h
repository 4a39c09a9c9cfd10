#pragma once
// Game threads: every N64 OS thread of the game is one host thread, but only
// one of them executes game code at a time. The others sit on their own
// resume semaphore. The thread records and every list built from them live
// in game memory and are touched only by the running game thread, so they
// need no lock: the semaphore hand-over orders all accesses.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace n64os {

// Offsets of the fields of the game's thread record that the runtime uses.
namespace thread_field {
constexpr std::uint32_t kNext = 0x00;      // u32: next thread in the list it is in
constexpr std::uint32_t kPriority = 0x04;  // s32: higher runs first
constexpr std::uint32_t kQueue = 0x08;     // u32: id of the list it is in (0 none)
constexpr std::uint32_t kState = 0x10;     // u16: 0 created, 1 started or queued
constexpr std::uint32_t kId = 0x14;        // s32
constexpr std::uint32_t kContext = 0x20;   // 64-bit host handle (not an address), 0 once ended
constexpr std::uint32_t kStack = 0x28;     // u32: initial stack pointer
}  // namespace thread_field

// The list id of the run queue, whose head is a host variable.
constexpr std::uint32_t kRunQueue = 0xFFFFFFFFu;

// Raised inside a game thread's host thread to unwind it through translated
// code when its thread has been destroyed (or the program is ending).
struct thread_terminated : std::exception {
  const char* what() const noexcept override { return "game thread terminated"; }
};

struct UltraThreadContext;

// Called with the host view of a thread record; returns the host thread's name.
using ThreadNameCallback = void(std::string& name, const std::uint8_t* thread_record);
void set_thread_name_callback(ThreadNameCallback* callback);

// t = 0 means the calling game thread wherever the description says "or 0".
void thread_create(std::uint8_t* rdram, std::uint32_t t, std::int32_t id, std::uint32_t entry, std::uint32_t arg,
                   std::uint32_t sp, std::int32_t priority);
void thread_start(std::uint8_t* rdram, std::uint32_t t);
void thread_destroy(std::uint8_t* rdram, std::uint32_t t);
void thread_set_priority(std::uint8_t* rdram, std::uint32_t t, std::int32_t priority);
std::int32_t thread_get_priority(std::uint8_t* rdram, std::uint32_t t);
std::int32_t thread_get_id(std::uint8_t* rdram, std::uint32_t t);

// Lists are kept in descending priority; a thread goes in front of every
// thread of its own priority.
void thread_list_insert(std::uint8_t* rdram, std::uint32_t list, std::uint32_t t);
// 0 from an empty list, which is left as it is.
std::uint32_t thread_list_pop(std::uint8_t* rdram, std::uint32_t list);
bool thread_list_remove(std::uint8_t* rdram, std::uint32_t list, std::uint32_t t);
bool thread_list_empty(std::uint8_t* rdram, std::uint32_t list);
std::uint32_t thread_list_head(std::uint8_t* rdram, std::uint32_t list);

void make_runnable(std::uint8_t* rdram, std::uint32_t t);
// Switches to the run queue's head when it strictly outranks the caller.
void preempt_check(std::uint8_t* rdram);
// The caller has put itself into a waiting list; runs the next thread and
// returns once resumed. An idle game waits here for host messages.
void block_and_run_next(std::uint8_t* rdram);
void hand_over_to(std::uint8_t* rdram, std::uint32_t t);
void await_resume(std::uint8_t* rdram, UltraThreadContext* ctx);
// Stands in for the game's endless loops. On a host thread that runs no game
// thread (the game start thread) it blocks until the program ends and then
// raises thread_terminated.
[[noreturn]] void yield_forever(std::uint8_t* rdram);

std::uint32_t current_guest_thread();
bool on_game_thread();
void mark_game_thread();

void start_joiner_thread();
// Releases parked game threads, then joins the joiner and every ended thread.
// When none is left, the scheduler and the host messages are as a fresh
// process has them, so another run can start in this process.
void join_joiner_thread();
// Shutdown: every game thread blocked on its resume semaphore, in a wait for
// host messages or parked in yield_forever wakes and unwinds. The running
// game thread unwinds at its next OS call.
void release_parked_threads();

void name_host_thread(std::string_view name);
// Validates a requested host priority level (0-4); the OS priority is not set.
void check_host_priority(int level);

// Tests: a fresh scheduler once every game thread of the last test has ended.
void reset_scheduler_for_tests();
// Number of game threads whose host thread has not been joined yet.
int live_game_threads();
// Number of game threads that have not ended yet (while the program ends,
// the contexts of those that have are kept until all have).
int unended_game_threads();

}  // namespace n64os
