#pragma once
// A picture of the document library's reference rasteriser against a golden
// PNG. Up to one channel in 200 may differ by more than 24, which font
// hinting and rounding of gradients can move; a missing golden or a mismatch
// leaves the actual picture beside the build for a look.
#include <RmlUi/Core/CpuRenderInterface.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <string>

namespace uitest {

inline void expect_cpu_golden(Rml::CpuRenderInterface& cpu, int width, int height, const std::string& golden,
                              const std::string& actual) {
  int w = 0, h = 0, n = 0;
  unsigned char* expected = stbi_load(golden.c_str(), &w, &h, &n, 4);
  if (!expected) {
    cpu.SavePng(actual);
    FAIL() << "no golden picture " << golden << "; the actual one is at " << actual;
  }
  if (w != width || h != height) {
    stbi_image_free(expected);
    cpu.SavePng(actual);
    FAIL() << golden << " is " << w << "x" << h << ", the picture " << width << "x" << height;
  }
  int differing = 0;
  for (int i = 0; i < w * h * 4; ++i)
    if (std::abs(int(expected[i]) - int(cpu.Pixels()[std::size_t(i)])) > 24) ++differing;
  stbi_image_free(expected);
  if (differing > w * h / 200) {
    cpu.SavePng(actual);
    ADD_FAILURE() << differing << " channels differ from " << golden << "; the actual picture is at " << actual;
  }
}

}  // namespace uitest
