#pragma once
// A fresh interpreter over a test RDRAM with a recording host, and stand-in
// microcode segments catalogued under the name of a real build, so that
// detection picks the family under test.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "kit/game_memory.h"
#include "recording_host.h"
#include "render/gbi_database.h"

namespace gbitest {

// One command as the game writes it: two big-endian words.
struct Cmd {
  std::uint32_t w0, w1;
};

class GbiFixture : public ::testing::Test {
 public:
  static constexpr std::uint32_t kList = 0x100000;  // where test lists start

 protected:

  GbiFixture() : host(memory, &interpreter) {
    GBIDatabase::resetEntries();
    interpreter.setEmulatorState(&host);
  }
  ~GbiFixture() override { GBIDatabase::resetEntries(); }

  // Words at a physical RDRAM address.
  void put(std::uint32_t physical, std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint32_t> v(words);
    memory.write_words(0x80000000u | physical, v);
  }
  void putList(std::uint32_t physical, const std::vector<Cmd>& cmds) {
    for (std::size_t i = 0; i < cmds.size(); ++i)
      put(physical + 8u * static_cast<std::uint32_t>(i), {cmds[i].w0, cmds[i].w1});
  }
  DisplayListCommand* at(std::uint32_t physical) {
    return reinterpret_cast<DisplayListCommand*>(memory.rdram() + physical);
  }
  std::uint64_t hashAt(std::uint32_t physical, std::uint32_t size) {
    return XXH3_64bits(memory.rdram() + physical, size);
  }

  // Writes stand-in text and data segments for the named build, catalogues
  // them and sets the microcode up as a task start would. Each call uses
  // fresh addresses, so detection runs.
  struct Segments {
    std::uint32_t text, data;
  };
  // Stand-in segments for the named build, catalogued but not set up.
  Segments prepareMicrocode(std::string_view name) {
    const std::uint32_t text = 0x200000 + nextSlot * 0x4000;
    const std::uint32_t data = text + 0x2000;
    ++nextSlot;
    std::uint32_t seed = static_cast<std::uint32_t>(XXH3_64bits(name.data(), name.size()));
    for (std::uint32_t i = 0; i < 64; i += 4) put(text + i, {seed ^ (i * 0x9E3779B9u)});
    for (std::uint32_t i = 0; i < 32; i += 4) put(data + i, {~seed ^ (i * 0x85EBCA6Bu)});
    EXPECT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 64, hashAt(text, 64), {name}));
    EXPECT_TRUE(GBIDatabase::registerEntry(GBISegment::Data, 32, hashAt(data, 32), {name}));
    return {text, data};
  }
  void useMicrocode(std::string_view name) {
    const Segments s = prepareMicrocode(name);
    interpreter.setupMicrocode(s.text, s.data, true);
    ASSERT_NE(interpreter.currentMicrocode(), nullptr) << name;
    host.calls().clear();
  }

  void run(const std::vector<Cmd>& cmds, std::uint32_t physical = kList) {
    putList(physical, cmds);
    interpreter.runDisplayList(physical, at(physical));
  }

  std::vector<std::string>& calls() { return host.calls(); }

  kit::GameMemory memory;
  DisplayListInterpreter interpreter;
  RecordingHost host;
  std::uint32_t nextSlot = 0;
};

}  // namespace gbitest
