/*
 * Dresses each shown document, lays it out, draws it with the CPU renderer over an opaque black
 * surface and compares the pixels with a stored PNG. The actual picture's path lies in the build
 * folder, beside none of the goldens.
 */
#include "screens_fixture.h"

#include <cstdlib>

#include "cpu_golden.h"
#include "kit/build_path.h"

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
  // Applies the properties set above; the picture would otherwise show the earlier layout.
  library->Update();
  cpu->Clear(Rml::Colourb(0, 0, 0, 255));
  library->Render();
  const std::string golden = (kit::build_path(MENUS_TEST_SOURCE_DIR) / "golden" / (name + ".png")).string();
  const std::string actual = (kit::build_path(MENUS_TEST_BINARY_DIR) / (name + ".actual.png")).string();
  uitest::expect_cpu_golden(*cpu, kWidth, kHeight, golden, actual);
}

}  // namespace screens
