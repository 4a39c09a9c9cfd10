#pragma once
// RSP tasks other than graphics run on the host as translated microcode that
// works in the RSP's data memory (DMEM) held here.
#include <cstdint>

#include "n64os/gfx_task.h"

namespace runtime {

// A translated microcode: returns its exit reason, 1 for a normal end.
using RspUcodeFunc = std::uint32_t(std::uint8_t* rdram, std::uint32_t ucode_address);

// The application's choice of microcode per task (its first word is the type).
struct MicrocodeLookup {
  RspUcodeFunc* (*get_rsp_microcode)(const n64os::OSTask* task) = nullptr;
};
void set_microcode_lookup(const MicrocodeLookup& lookup);

constexpr std::uint32_t kDmemSize = 4096;
constexpr std::uint32_t kDmemTaskSlot = 0xFC0;  // the last 64 bytes
constexpr std::uint32_t kDmemDataSize = 0xF80;  // microcode data area

// DMEM, held like game memory in host-order words (byte n at n XOR 3).
std::uint8_t* rsp_dmem();
const std::uint16_t* rsp_reciprocal_table();
const std::uint16_t* rsp_inverse_sqrt_table();

void rsp_init_tables();
bool run_rsp_task(std::uint8_t* rdram, const n64os::OSTask* task);

}  // namespace runtime
