#pragma once
// Every port function that the translated game calls, as it calls it.
//
// Natives have the GuestFunction signature: they read a0-a3 from the context
// and answer in v0. Hooks are plain host functions that take the emulated-RAM
// base first and answer with their result. All of them run on the game thread
// that calls them (only one runs at a time); the few values other threads
// read are atomics.
#include <cstdint>

#include "runtime/translated.h"

// ---- memory views and ROM mapping ---------------------------------------
namespace zvk::vm {
// The registered game's per-thread callback: every game thread runs with 32
// full 64-bit float registers.
void set_thread_float_mode(std::uint8_t* rdram, runtime::CpuContext* ctx);
// The registered game's init callback (game start thread, once per start):
// opens the two TLB-mapped code views and loads both code sections there.
void setup_views(std::uint8_t* rdram, runtime::CpuContext* ctx);
// Native: a0 byte count, a1 unused, a2 cartridge address; v0 = the game
// address of the copy, 0 when refused. Any game thread.
void map_rom(std::uint8_t* rdram, runtime::CpuContext* ctx);
}  // namespace zvk::vm

// ---- cartridge transfers -------------------------------------------------
namespace zvk::pi {
// Hook: the queue and message that the game's PI manager waits on.
void set_dma_done_message(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message);
// Native: a0 direction (0 = ROM to RAM), a1 cartridge address, a2 game
// address, a3 byte count; v0 = 0. Complete before it returns.
void start_dma(std::uint8_t* rdram, runtime::CpuContext* ctx);
}  // namespace zvk::pi

namespace zvk::natives {
// a0 thread-queue head, a1 thread record.
void enqueue_thread(std::uint8_t* rdram, runtime::CpuContext* ctx);
// a0 thread-queue head; v0 = the popped record, sign-extended.
void pop_thread(std::uint8_t* rdram, runtime::CpuContext* ctx);
}  // namespace zvk::natives

// Game routines that have no meaning on the host.
namespace zvk::stubs {
void noop_a(std::uint8_t* rdram, runtime::CpuContext* ctx);          // takes the serial-interface lock
void noop_b(std::uint8_t* rdram, runtime::CpuContext* ctx);          // releases it
void fail_minus_one(std::uint8_t* rdram, runtime::CpuContext* ctx);  // raw serial transfer: v0 = -1
void noop_c(std::uint8_t* rdram, runtime::CpuContext* ctx);          // removes a TLB entry
void zero_result(std::uint8_t* rdram, runtime::CpuContext* ctx);     // the faulted thread: v0 = 0
}  // namespace zvk::stubs

// ---- settings applier and game rule hooks -------------------------------
namespace zvk::hooks {
// The game's 64-bit counter rate, right after its OS initialisation.
void set_clock_rate(std::uint8_t* rdram);

// At least once per frame: the applier, then the frame's display-list steps.
void on_frame(std::uint8_t* rdram);
void apply_settings_to_game(std::uint8_t* rdram);

// Frame timing in the high frame-rate mode.
float frame_time_step(std::uint8_t* rdram, float game_step);
std::int32_t frame_count_scale();
std::int32_t half_rate_gate(std::uint32_t key);  // 1 = run the update
void frame_log_tick();
float scale_fov(std::uint8_t* rdram, float game_fov);

// Unlocks.
std::int32_t unlocked_skin_byte(std::uint8_t* rdram, std::int32_t offset, std::int32_t value);
std::int32_t trial_flag_forced(std::uint8_t* rdram, std::uint32_t base, std::int32_t bit_index);
void suspend_trial_override(std::int32_t flag);

// Repairs.
void repair_match_list(std::uint8_t* rdram, std::uint32_t header);
void scale_colour_by_alpha(std::uint8_t* rdram, std::uint32_t object);

// The weapon rule: one weapon class per match.
void apply_weapon_rule(std::uint8_t* rdram, bool in_match);
bool weapon_rule_in_effect();  // any thread
std::uint32_t rule_weapon_choice(std::uint8_t* rdram, std::uint32_t record, std::uint32_t weapon);
void rule_minimum_ammo(std::uint8_t* rdram, std::uint32_t record);
std::int32_t rule_allows_pickup(std::int32_t ammo_type);

// 1 when the record is linked in the game's player list.
std::int32_t player_in_list(std::uint8_t* rdram, std::uint32_t record);
// Where the game computes a player's new pitch: under look-spring override
// the game's change moves the player's own pitch instead of replacing it.
float look_spring_pitch(std::uint8_t* rdram, std::uint32_t record, float pitch);
// Whether the object is the record of a player in a radial selection now.
bool is_player_object(std::uint32_t object);

// Menus: 1 to skip the element (the scanline overlay, when the user
// removed it).
std::int32_t skip_menu_scanlines(std::uint8_t* rdram, std::uint32_t element);
// The menu drawer's entry and exit with its stack pointer (the pass token),
// and each element it draws.
void menu_hook(std::uint8_t* rdram, std::uint32_t root, std::uint32_t token);
void menu_draw_end(std::uint8_t* rdram, std::uint32_t token);
void menu_panel_begin(std::uint8_t* rdram, std::uint32_t element);
void menu_panel_end(std::uint8_t* rdram);
// Any thread: what the latest pass found for the input layer. The single
// panel: a full-width panel with one entry list; the focus side: where the
// highlighted entry lies against the opponent column (0 on it, 1 below, -1
// above, 2 none).
std::uint8_t menu_single_panel();
std::int32_t menu_focus_side();

// The switches the game asks itself (idle demo, bot-match medals).
std::int32_t switch_option(std::int32_t index);
}  // namespace zvk::hooks

// ---- weapon reverb --------------------------------------------------------
namespace zvk::reverb {
void set_options(bool enabled, float amount);  // amount 1.0 = the most
void mark_weapon_sound();
void mark_other_sound();
void begin_sound(std::int32_t sound_id);
void end_sound();
std::int32_t adjust_level(std::int32_t level);  // 0-127
}  // namespace zvk::reverb

// ---- display-list patches -------------------------------------------------
// Game thread, while the game builds the frame's list in one of its two
// buffers; commands go at the game's write pointer.
namespace zvk::dl_patch {
// The display-list part of the frame hook (after the applier): frame start,
// matrix groups, the projection split; writes the frame's sync-test record.
void on_frame(std::uint8_t* rdram);
void begin_player_draw(std::uint8_t* rdram, std::uint32_t player_record);
void end_player_draw(std::uint8_t* rdram);
void emit_single_view_flag(std::uint8_t* rdram, std::int32_t flag);
void mark_fill_start(std::uint8_t* rdram);
void remove_side_fills(std::uint8_t* rdram);
void draw_screen_tint(std::uint8_t* rdram, std::uint32_t tint_record);
// Any thread: the previous match frame drew at least one player.
bool drew_player_last_frame();
// Graphics thread: the frame reached the renderer; its cut 2D block moves to
// the end of the frame.
void append_to_frame(std::uint8_t* rdram, std::uint32_t display_list);
void reset_for_tests();
}  // namespace zvk::dl_patch

// ---- sync test --------------------------------------------------------------
namespace zvk::sync_test {
// Whether KORVANE_SYNCTEST named a file that could be opened (tried once).
bool open_file();
// One record of the frame's memory hashes, and the dumps asked for.
void write_frame(std::uint8_t* rdram);
// At program end: the records still buffered reach the file (the process
// ends without running destructors).
void close_file();
// Netplay's desync check: 0 before the first record.
std::uint64_t hash_game_memory();
std::uint16_t game_mode_code();
// Tests: the hashes of any memory, and a fresh run (the file closed, the
// environment read again).
void block_hashes_for_tests(const std::uint8_t* rdram, std::uint64_t out[128]);
std::uint64_t memory_hash_for_tests(const std::uint8_t* rdram);
// Tests: the hash without the vector lanes even where the processor has
// them, so that both forms are held to the same values.
void use_scalar_lanes_for_tests(bool scalar);
void reset_for_tests();
}  // namespace zvk::sync_test
