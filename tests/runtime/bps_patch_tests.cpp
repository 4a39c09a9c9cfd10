/*
 * Tests the BPS patch applier on patches assembled in memory with PatchWriter. A patch is a
 * header, a list of actions and a 12-byte footer with the source, target and patch checksums in
 * that order. The tests cover the checksum, the four kinds of action, a table of malformed patches
 * and random mutations. Result 0 is success, 2 marks a source that doesn't fit the patch and 1 the
 * other refusals.
 */
#include "runtime/bps_patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "kit/bps_patch_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using runtime::mods::apply_bps_patch;
using runtime::mods::bps_crc32;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

using PatchWriter = kit::BpsPatchWriter;

TEST(BpsPatch, CrcIsTheZipChecksum) {
  // This is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(bps_crc32(text_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(bps_crc32({}), 0u);
  Bytes long_text(1000);
  for (std::size_t i = 0; i < long_text.size(); ++i) long_text[i] = std::uint8_t(i * 7);
  // The eight-byte stride and the byte loop agree at every split.
  std::uint32_t whole = bps_crc32(long_text);
  EXPECT_EQ(whole, bps_crc32(std::span(long_text).first(1000)));
  EXPECT_NE(whole, bps_crc32(std::span(long_text).first(999)));
}

TEST(BpsPatch, ActionsBuildTheTarget) {
  Bytes source = text_bytes("abcdefgh");
  // "abc" read in place, "XY" literal, "fg" copied from the source, "ggggg"
  // repeated from the output's last byte.
  Bytes target = text_bytes("abcXYfgggggg");
  PatchWriter w;
  w.header(source.size(), target.size(), "meta");
  w.action(0, 3);
  w.literal("XY");
  w.action(2, 2);
  // Source copy offsets move a cursor that starts at 0, so 5 lands on the 'f' of the source.
  w.offset(5);
  // Seven bytes exist when this copy starts, yet it asks for five from the last of them. It has to
  // go byte by byte, so that each 'g' written can be read again for the next.
  w.action(3, 5);
  w.offset(6);  // output index 6, the last 'g'
  Bytes patch = w.finish(source, target);
  // Starts filled, so a success has to replace the old contents, not append to them.
  Bytes out = text_bytes("old");
  ASSERT_EQ(apply_bps_patch(source, patch, out), 0);
  EXPECT_EQ(out, target);
}

// Every case leaves the output as it was unless it succeeds.
TEST(BpsPatch, ResultTable) {
  const Bytes source = text_bytes("0123456789");
  struct Case {
    const char* name;
    Bytes patch;
    int result;
  };
  std::vector<Case> cases;
  // Builds a patch that reproduces the source and is valid except, when asked, for the source size
  // it declares.
  auto identity = [&](std::uint64_t source_size) {
    PatchWriter w;
    w.header(source_size, source.size());
    w.action(0, source.size());
    return w.finish(source, source);
  };
  cases.push_back({"magic alone", text_bytes("BPS1"), 1});
  {
    Bytes p = identity(source.size());
    p[3] = '0';
    cases.push_back({"BPS0", p, 1});
  }
  cases.push_back({"source size + 1", identity(source.size() + 1), 2});
  cases.push_back({"SourceRead identity", identity(source.size()), 0});
  for (int word = 0; word < 3; ++word) {
    Bytes p = identity(source.size());
    // The footer is three words of four bytes, so this flips one bit in the chosen word alone:
    // word 1, the target checksum, starts 8 bytes before the end.
    p[p.size() - 12 + 4 * word] ^= 1;
    // Only the patch's own checksum covers the two before it.
    if (word < 2) {
      // With the last word made right again, the refusal has to come from the damaged checksum and
      // not from the patch's own.
      std::uint32_t c = bps_crc32(std::span(p).first(p.size() - 4));
      std::memcpy(p.data() + p.size() - 4, &c, 4);
    }
    static const char* names[] = {"wrong source CRC", "wrong target CRC", "wrong patch CRC"};
    cases.push_back({names[word], p, word == 0 ? 2 : 1});
  }
  {
    PatchWriter w;  // five copies of the last byte: a run
    Bytes target = text_bytes("01234444444");
    w.header(source.size(), target.size());
    w.action(0, 5);
    w.action(3, 6);
    // Index 4 is the last of the five bytes written so far; six more copies of it make the 11
    // bytes of the target.
    w.offset(4);
    cases.push_back({"run-length TargetCopy", w.finish(source, target), 0});
  }
  {
    PatchWriter w;
    w.header(source.size(), 2);
    w.action(2, 1);
    // The source cursor starts at 0, so one step back lies before the first byte.
    w.offset(-1);
    cases.push_back({"SourceCopy below 0", w.finish(source, text_bytes("0")), 1});
  }
  {
    PatchWriter w;
    w.header(source.size(), 20);
    w.action(1, 13);  // the literal would run into the 12-byte footer
    // One literal byte plus the 12 of the footer make exactly the 13 asked for, so a check against
    // the end of the patch would let this pass. The limit has to be the start of the footer.
    w.b.push_back('z');
    cases.push_back({"TargetRead into the footer", w.finish(source, source), 1});
  }
  {
    PatchWriter w;
    w.header(source.size(), source.size() + 1);
    // Ten bytes are produced where eleven are declared.
    w.action(0, source.size());
    cases.push_back({"short output", w.finish(source, source), 1});
  }
  {
    PatchWriter w;  // more bytes than declared
    w.header(source.size(), 4);
    w.action(0, 5);
    cases.push_back({"growth past the target size", w.finish(source, text_bytes("01234")), 1});
  }
  {
    PatchWriter w;
    for (int i = 0; i < 10; ++i) w.b.push_back(0x7F);
    w.b.push_back(0x80);
    w.header(source.size(), source.size());
    cases.push_back({"number past 64 bits", w.finish(source, source), 1});
  }
  {
    PatchWriter w;
    w.header(source.size(), source.size());
    w.action(3, 1);  // nothing written yet to copy from
    w.offset(0);
    cases.push_back({"TargetCopy of an empty output", w.finish(source, source), 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out = text_bytes("untouched");
    EXPECT_EQ(apply_bps_patch(source, c.patch, out), c.result);
    if (c.result != 0) {
      EXPECT_EQ(out, text_bytes("untouched"));
    }
  }
}

TEST(BpsPatch, MutatedPatchesRunClean) {
  Bytes source(256);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::uint8_t(i);
  Bytes target = source;
  target[10] = 0xEE;
  PatchWriter w;
  w.header(source.size(), target.size());
  // Ten bytes in place, one literal and 245 copied from source offset 11 make 256, so the changed
  // byte 10 is skipped in the source.
  w.action(0, 10);
  w.literal("\xEE");
  w.action(2, 245);
  w.offset(11);
  Bytes good = w.finish(source, target);
  Bytes check;
  ASSERT_EQ(apply_bps_patch(source, good, check), 0);
  ASSERT_EQ(check, target);

  // The fixed seed gives the same mutants on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int i = 0; i < 10000; ++i) {
    Bytes p = good;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0: p[rng() % p.size()] = std::uint8_t(rng()); break;
        // The new size ranges from 0 to the present size, so this may empty the patch or leave it
        // whole.
        case 1: p.resize(rng() % (p.size() + 1)); break;
        default: p.insert(p.begin() + long(rng() % (p.size() + 1)), std::uint8_t(rng())); break;
      }
      // Another edit of an empty patch could compute rng() % 0.
      if (p.empty()) break;
    }
    // Half the mutants get a right patch checksum, so the actions are decoded.
    if (p.size() >= 4 && rng() % 2) {
      std::uint32_t c = bps_crc32(std::span(p).first(p.size() - 4));
      std::memcpy(p.data() + p.size() - 4, &c, 4);
    }
    Bytes out;
    int r = apply_bps_patch(source, p, out);
    // Success is allowed, since an edit can write back the byte it replaces or cut nothing off.
    ASSERT_TRUE(r == 0 || r == 1 || r == 2);
    if (r != 0) {
      EXPECT_TRUE(out.empty());
    }
  }
}

}  // namespace
