// Mod code is decoded with plain names from the moment the mods folders are
// made, before any mod is opened.
#include <gtest/gtest.h>

#include "kit/temp_folder.h"
#include "runtime/game_registry.h"
#include "runtime/mods.h"
#include "xlate/mips_decoder.h"

namespace {
TEST(ModDecoder, CreatingTheModsFoldersTurnsOffPseudoInstructions) {
  const auto saved = xlate::mips::pseudo_switches();
  xlate::mips::set_pseudo_switches({});
  kit::TempFolder folder;
  runtime::mods::reset_mods_for_tests();
  runtime::set_data_folder(folder.path() / "data");
  runtime::mods::init_mod_folders();
  EXPECT_EQ(xlate::mips::Instruction(0x00A02025, 0).name(), "or");    // or $a0, $a1, $zero
  EXPECT_EQ(xlate::mips::Instruction(0x1100FFF8, 0).name(), "beq");   // beq $t0, $zero
  EXPECT_EQ(xlate::mips::Instruction(0x1000FFF7, 0).name(), "b");     // beq $zero, $zero
  EXPECT_EQ(xlate::mips::Instruction(0x00062023, 0).name(), "negu");  // subu $a0, $zero, $a2
  runtime::mods::reset_mods_for_tests();
  xlate::mips::set_pseudo_switches(saved);
}
}  // namespace
