/*
 * Checks that a built ROM converts back to one big-endian image and hash from each byte order, and
 * that data without a ROM header converts to nothing.
 */
#include <gtest/gtest.h>

#include "kit/rom_builder.h"

TEST(RomBuilder, AllThreeByteOrdersConvertToTheSameImage) {
  const std::uint32_t code[] = {0x27BDFFE8, 0xAFBF0014, 0x03E00008};
  kit::RomBuilder rom(0x2000);
  rom.name("GRAEL SKARNEL").words(0x1000, code);
  const auto& be = rom.image();
  EXPECT_EQ(be[0], 0x80);
  EXPECT_EQ(std::string(be.begin() + 0x20, be.begin() + 0x2D), "GRAEL SKARNEL");
  EXPECT_EQ(be[0x1000], 0x27);
  for (kit::RomOrder order : {kit::RomOrder::BigEndian, kit::RomOrder::ByteSwapped, kit::RomOrder::LittleEndian}) {
    auto converted = kit::to_big_endian(rom.image(order));
    EXPECT_EQ(converted, be);
    EXPECT_EQ(kit::xxh3(converted), rom.hash());
  }
  EXPECT_NE(rom.image(kit::RomOrder::ByteSwapped), be);
  // The image's second byte, 0x37, comes first when pairs are swapped; its fourth, 0x40, when
  // whole words are reversed.
  EXPECT_EQ(rom.image(kit::RomOrder::ByteSwapped)[0], 0x37);
  EXPECT_EQ(rom.image(kit::RomOrder::LittleEndian)[0], 0x40);
}

TEST(RomBuilder, NotAHeaderGivesNothing) {
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_TRUE(kit::to_big_endian(junk).empty());
}
