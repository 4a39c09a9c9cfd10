// The output's rebinding and release, hook thunks, the frame descriptions
// that let exceptions pass through generated code, and code memory.
#include <cstring>

#include "live_state.h"
#include "platform/unwind.h"
#include "platform/vm.h"

namespace xlate {
namespace {
const CodeMemory kPlatformMemory{&platform::vm::alloc_code, &platform::vm::seal_code, &platform::vm::free_code};
const CodeMemory* g_code_memory = &kPlatformMemory;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void patch_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Records are padded with DW_CFA_nop to a multiple of 8 bytes.
void pad_record(std::vector<std::uint8_t>& out, std::size_t start) {
  while ((out.size() - start) % 8) out.push_back(0);
  patch_u32(out, start, static_cast<std::uint32_t>(out.size() - start - 4));
}

// DWARF numbers of the pushed registers, in push order.
constexpr std::uint8_t kPushedRegs[kSavedRegisters] = {3 /*rbx*/, 12, 13, 14, 15, 6 /*rbp*/};
constexpr std::uint8_t DW_CFA_advance_loc = 0x40, DW_CFA_offset = 0x80, DW_CFA_def_cfa_offset = 0x0e;
}  // namespace

const CodeMemory& code_memory() { return *g_code_memory; }
void set_code_memory(const CodeMemory* memory) { g_code_memory = memory ? memory : &kPlatformMemory; }

std::vector<std::uint8_t> build_unwind_frames(const std::vector<FrameRange>& ranges) {
  std::vector<std::uint8_t> out;
  // One common record: return address at the CFA - 8, CFA = rsp + 8 at entry,
  // absolute 8-byte code addresses.
  const std::size_t cie = out.size();
  put_u32(out, 0);
  put_u32(out, 0);  // the id that marks a common record
  out.push_back(1);  // version
  for (char c : {'z', 'R', '\0'}) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(1);     // code alignment
  out.push_back(0x78);  // data alignment -8
  out.push_back(16);    // the return address column
  out.push_back(1);     // augmentation data length
  out.push_back(0x00);  // absolute pointers
  for (std::uint8_t b : {0x0c, 0x07, 0x08, 0x90, 0x01}) out.push_back(b);  // def_cfa rsp+8; rip at cfa-8
  pad_record(out, cie);

  for (const auto& range : ranges) {
    const std::size_t fde = out.size();
    put_u32(out, 0);
    put_u32(out, static_cast<std::uint32_t>(out.size() - cie));  // back to the common record
    put_u64(out, range.begin);
    put_u64(out, range.size);
    out.push_back(0);  // no augmentation data
    if (range.kind != FrameRange::Kind::leaf) {
      // After each push the CFA moves 8 further and the register sits below
      // the previous one; a body range starts with all of them in place.
      // The last push only keeps the stack aligned for calls.
      for (std::size_t i = 0; i <= kSavedRegisters; ++i) {
        if (range.kind == FrameRange::Kind::function)
          out.push_back(static_cast<std::uint8_t>(DW_CFA_advance_loc | kPushSizes[i]));
        out.push_back(DW_CFA_def_cfa_offset);
        out.push_back(static_cast<std::uint8_t>(16 + 8 * i));
        if (i == kSavedRegisters) break;
        out.push_back(static_cast<std::uint8_t>(DW_CFA_offset | kPushedRegs[i]));
        out.push_back(static_cast<std::uint8_t>(2 + i));  // factored by -8
      }
    }
    pad_record(out, fde);
  }
  put_u32(out, 0);  // end of the table
  return out;
}

LiveCodeOutput::LiveCodeOutput(LiveCodeOutput&& other) noexcept { *this = std::move(other); }

LiveCodeOutput& LiveCodeOutput::operator=(LiveCodeOutput&& other) noexcept {
  if (this == &other) return *this;
  release();
  ok = other.ok;
  name_buffers = std::move(other.name_buffers);
  code = other.code;
  code_size = other.code_size;
  functions = std::move(other.functions);
  reference_calls = std::move(other.reference_calls);
  import_calls = std::move(other.import_calls);
  executable_offset = other.executable_offset;
  slot_blocks_ = std::move(other.slot_blocks_);
  unwind_frames_ = std::move(other.unwind_frames_);
  other.ok = false;
  other.code = nullptr;
  other.code_size = 0;
  other.unwind_frames_.clear();
  return *this;
}

LiveCodeOutput::~LiveCodeOutput() { release(); }

void LiveCodeOutput::release() {
  if (code) {
    if (!unwind_frames_.empty()) platform::unwind::deregister_frames(unwind_frames_.data());
    code_memory().free(code, code_size);
  }
  code = nullptr;
  code_size = 0;
  unwind_frames_.clear();
  import_calls.clear();
  reference_calls.clear();
  functions.clear();
  name_buffers.clear();
  slot_blocks_.clear();
  ok = false;
}

void LiveCodeOutput::SlotPageRelease::operator()(std::uint64_t* page) const {
  platform::vm::release(page, platform::vm::page_size());
}

namespace {
// The slot's page is writable only for this one store.
void write_slot(std::uintptr_t slot, runtime::GuestFunction* target) {
  const std::uintptr_t page = slot & ~(std::uintptr_t(platform::vm::page_size()) - 1);
  void* at = reinterpret_cast<void*>(page);
  if (!platform::vm::protect(at, platform::vm::page_size(), platform::vm::Read | platform::vm::Write)) return;
  *reinterpret_cast<std::uint64_t*>(slot) = reinterpret_cast<std::uint64_t>(target);
  platform::vm::protect(at, platform::vm::page_size(), platform::vm::Read);
}
}  // namespace

void LiveCodeOutput::set_reference_jump(std::size_t i, runtime::GuestFunction* target) {
  if (i >= reference_calls.size()) return;
  write_slot(reference_calls[i].call_site + executable_offset, target);
}

void LiveCodeOutput::set_import_jumps(std::uint64_t import_index, runtime::GuestFunction* target) {
  auto [first, last] = import_calls.equal_range(import_index);
  for (auto it = first; it != last; ++it) write_slot(it->second + executable_offset, target);
}

}  // namespace xlate

namespace runtime::mods {
namespace {
// A thunk's block: its frame table first, then its code.
constexpr std::size_t kThunkBlock = 4096;
constexpr std::size_t kThunkCodeOffset = 256;
}  // namespace

GeneratedCode make_hook_thunk(void (*target)(std::uint8_t*, runtime::CpuContext*, std::uint64_t),
                              std::uint64_t value) {
  namespace x86 = asmjit::x86;
  GeneratedCode result;
  if (!target) return result;
  const xlate::CodeMemory& memory = xlate::code_memory();
  void* block = memory.alloc(kThunkBlock);
  if (!block) return result;
  auto* bytes = static_cast<std::uint8_t*>(block);
  const auto entry = reinterpret_cast<std::uintptr_t>(bytes + kThunkCodeOffset);

  asmjit::CodeHolder code;
  code.init(asmjit::Environment::host());
  x86::Assembler as(&code);
  // rdram and the context stay in their argument registers.
  as.mov(x86::rdx, value);
  as.mov(x86::rax, reinterpret_cast<std::uint64_t>(target));
  as.jmp(x86::rax);
  code.flatten();
  const std::size_t size = code.codeSize();
  const auto frames = xlate::build_unwind_frames({{entry, size, xlate::FrameRange::Kind::leaf}});
  if (frames.size() > kThunkCodeOffset || size > kThunkBlock - kThunkCodeOffset ||
      code.relocateToBase(entry) != asmjit::kErrorOk ||
      code.copyFlattenedData(bytes + kThunkCodeOffset, size) != asmjit::kErrorOk) {
    memory.free(block, kThunkBlock);
    return result;
  }
  std::memcpy(bytes, frames.data(), frames.size());
  if (!memory.seal(block, kThunkBlock)) {
    memory.free(block, kThunkBlock);
    return result;
  }
  platform::unwind::register_frames(block);
  result.code = block;
  result.entry = reinterpret_cast<runtime::GuestFunction*>(entry);
  return result;
}

void free_generated_code(GeneratedCode& code) {
  if (code.code) {
    platform::unwind::deregister_frames(code.code);
    xlate::code_memory().free(code.code, kThunkBlock);
  }
  code.code = nullptr;
  code.entry = nullptr;
}
}  // namespace runtime::mods
