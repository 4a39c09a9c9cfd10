#pragma once
// Builds small bodies through the live generator for the tests: one or more
// functions whose operations a lambda emits, run on a real game memory.
#include <functional>
#include <memory>

#include "kit/game_memory.h"
#include "kit/guest.h"
#include "xlate/live_code.h"

namespace xlate_test {

using Emit = std::function<void(xlate::LiveGenerator&)>;

inline xlate::Function named(const char* name) {
  xlate::Function f;
  f.name = name;
  return f;
}

// One function: `emit`, then a return.
inline xlate::LiveCodeOutput one_function(const Emit& emit, const xlate::LiveCodeParams& params = {}) {
  xlate::Context context;
  xlate::LiveGenerator g(1, params);
  g.gen_function_start(named("test_function"), 0);
  emit(g);
  g.gen_return(context, 0);
  g.gen_function_end();
  return g.emit_output();
}

inline xlate::InstructionOperands operands(unsigned rd, unsigned rs, unsigned rt, std::int16_t imm = 0,
                                           unsigned sa = 0) {
  xlate::InstructionOperands ops;
  ops.rd = rd;
  ops.rs = rs;
  ops.rt = rt;
  ops.imm = imm;
  ops.sa = sa;
  return ops;
}

inline xlate::InstructionOperands float_operands(unsigned fd, unsigned fs, unsigned ft) {
  xlate::InstructionOperands ops;
  ops.fd = fd;
  ops.fs = fs;
  ops.ft = ft;
  return ops;
}

inline xlate::BinaryOperation binary(xlate::BinaryKind kind, xlate::OperandKind out, xlate::OperandKind a,
                                     xlate::OperandKind b, xlate::UnaryKind conv_a = xlate::kNoConversion,
                                     xlate::UnaryKind conv_b = xlate::kNoConversion) {
  xlate::BinaryOperation op;
  op.kind = kind;
  op.output = out;
  op.inputs[0] = a;
  op.inputs[1] = b;
  op.input_conversions[0] = conv_a;
  op.input_conversions[1] = conv_b;
  return op;
}

inline xlate::UnaryOperation unary(xlate::UnaryKind kind, xlate::OperandKind out, xlate::OperandKind in) {
  xlate::UnaryOperation op;
  op.kind = kind;
  op.output = out;
  op.input = in;
  return op;
}

// A game memory and a context in the mode game threads run in, shared by
// the tests of one suite (the reservation is 4 GiB of address space).
class LiveCodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { memory_ = new kit::GameMemory(); }
  static void TearDownTestSuite() {
    delete memory_;
    memory_ = nullptr;
  }
  void SetUp() override { ctx = kit::fresh_context(); }
  std::uint8_t* rdram() { return memory_->rdram(); }
  kit::GameMemory& memory() { return *memory_; }
  void run(const xlate::LiveCodeOutput& out, std::size_t index = 0) { out.functions.at(index)(rdram(), &ctx); }

  runtime::CpuContext ctx{};

 private:
  static inline kit::GameMemory* memory_ = nullptr;
};

}  // namespace xlate_test
