#include "screens_fixture.h"

#include <stb/stb_image.h>

#include <cstdlib>

namespace screens {

void ScreensTest::expect_golden(const std::string& name) {
  // The documents as the program's style sheet would dress them.
  for (const ui::ShownContext& shown : state->shown_contexts) {
    Rml::ElementDocument* document = shown.id.get_document();
    document->SetProperty("font-family", "DejaVu Sans");
    document->SetProperty("color", "Text");
    document->SetProperty("width", "100%");
    document->SetProperty("height", "100%");
  }
  library->Update();
  cpu->Clear(Rml::Colourb(0, 0, 0, 255));
  library->Render();
  const std::string golden = std::string(MENUS_TEST_SOURCE_DIR) + "/golden/" + name + ".png";
  const std::string actual = std::string(MENUS_TEST_BINARY_DIR) + "/" + name + ".actual.png";
  int w = 0, h = 0, n = 0;
  unsigned char* expected = stbi_load(golden.c_str(), &w, &h, &n, 4);
  if (!expected) {
    cpu->SavePng(actual);
    FAIL() << "no golden picture " << golden << "; the actual one is at " << actual;
  }
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  int differing = 0;
  for (int i = 0; i < w * h * 4; ++i)
    if (std::abs(int(expected[i]) - int(cpu->Pixels()[std::size_t(i)])) > 24) ++differing;
  stbi_image_free(expected);
  if (differing > w * h / 200) {
    cpu->SavePng(actual);
    ADD_FAILURE() << differing << " channels differ from " << golden << "; the actual picture is at " << actual;
  }
}

}  // namespace screens
