/* An offline-translated mod of four functions, built in variants: with
   MISSING_FUNC_3 it lacks the last function, with API_VERSION set to
   something else (or NO_API_VERSION) it speaks another interface. Each
   function stores its number in v0 so tests can tell them apart. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct Registers {
  uint64_t r[32];
} Registers;

#ifndef NO_API_VERSION
#ifndef API_VERSION
#define API_VERSION 1
#endif
EXPORT int32_t runtime_api_version = API_VERSION;
#endif

EXPORT void* imported_funcs[4];
EXPORT void* reference_symbol_funcs[4];
EXPORT uint32_t base_event_index;
EXPORT void* runtime_trigger_event;
EXPORT void* get_function;
EXPORT void* cop0_status_write;
EXPORT void* cop0_status_read;
EXPORT void* switch_error;
EXPORT void* do_break;
EXPORT void* reference_section_addresses;
EXPORT int32_t section_addresses[4];

EXPORT void mod_func_0(uint8_t* rdram, Registers* ctx) { (void)rdram; ctx->r[2] = 100; }
EXPORT void mod_func_1(uint8_t* rdram, Registers* ctx) { (void)rdram; ctx->r[2] = 101; }
EXPORT void speed_up(uint8_t* rdram, Registers* ctx) { (void)rdram; ctx->r[2] = 102; }
#ifndef MISSING_FUNC_3
EXPORT void mod_func_3(uint8_t* rdram, Registers* ctx) { (void)rdram; ctx->r[2] = 103; }
#endif
