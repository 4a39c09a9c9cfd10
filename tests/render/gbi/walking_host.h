#pragma once
// What a fake host needs for the interpreter's walk itself to behave as in
// the renderer: the return stack of calls into other lists (popping an empty
// one gives null, which ends the walk) and the two RDP half words that
// multi-word commands leave for the command after them.
#include <cstdint>
#include <vector>

#include "render/gbi_host.h"

namespace gbitest {

class WalkingHost : public render::GBIHost {
 public:
  std::vector<render::DisplayListCommand*> stack;
  std::uint32_t half1 = 0, half2 = 0;

  void pushDisplayList(render::DisplayListCommand* c) override { stack.push_back(c); }
  render::DisplayListCommand* popDisplayList() override {
    if (stack.empty()) return nullptr;
    render::DisplayListCommand* c = stack.back();
    stack.pop_back();
    return c;
  }
  std::size_t displayListDepth() const override { return stack.size(); }
  std::uint32_t rdpHalf1() const override { return half1; }
  void setRDPHalf1(std::uint32_t w) override { half1 = w; }
  std::uint32_t rdpHalf2() const override { return half2; }
  void setRDPHalf2(std::uint32_t w) override { half2 = w; }
};

}  // namespace gbitest
