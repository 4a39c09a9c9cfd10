// The code-mod packer's reader of MIPS objects refuses a relocation it
// cannot carry into a mod with one line that names the relocation's type,
// the section and offset of the word it changes, and its symbol.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "kit/build_path.h"
#include "kit/mips_object.h"

namespace {

TEST(MipsObjectRefusals, NameTheRelocationItsSectionOffsetAndSymbol) {
  struct Case {
    const char* object;
    const char* line;
  };
  const Case cases[] = {
      {"cross_section_branch.o",
       "mips object: unsupported relocation R_MIPS_PC16 (type 10) at .text+0x4 against cold_part\n"},
      {"undefined_address.o",
       "mips object: only calls may name undefined symbols: R_MIPS_HI16 (type 5) at .text+0x0 against "
       "somewhere_else\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    std::ifstream in(kit::build_path(ZVK_MIPS_DUMPS) / c.object, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(bytes.empty());
    testing::internal::CaptureStderr();
    const auto mod = kit::mod_from_mips_object(bytes, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_FALSE(mod);
  }
}

}  // namespace
