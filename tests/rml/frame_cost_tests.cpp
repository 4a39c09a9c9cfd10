// Styles and lays out a settings-like document of 500 elements and reports
// the cost of a frame with no changes and with 100 changed properties.
#include <chrono>
#include <cstdio>

#include "rml_fixture.h"

namespace {
using rmltest::RmlFixture;

class FrameCost : public RmlFixture {};

TEST_F(FrameCost, FiveHundredElements) {
  Sheet(R"(
    body { display: flex; flex-direction: column; font-size: 18dp; color: #ffffff; }
    .row { display: flex; flex-direction: row; height: 40dp; padding: 4dp; column-gap: 8dp; }
    .row:hover { background-color: #202020; }
    .label { flex-grow: 1; }
    .value { width: 100dp; text-align: right; }
    .row .value:not(:active) { color: #c0c0c0; }
  )");
  std::string rml;
  for (int i = 0; i < 125; ++i)
    rml += "<div class='row'><p class='label'>Option number " + std::to_string(i) + "</p><p class='value'>" + std::to_string(i * 3) + "</p></div>";
  doc->SetInnerRML(rml);  // 125 rows x (row, 2 paragraphs, 2 texts) = 625 elements
  Show();
  std::vector<Rml::Element*> rows;
  for (int i = 0; i < doc->GetNumChildren(); ++i) rows.push_back(doc->GetChild(i));

  auto time_frames = [&](int frames, auto&& change) {
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
      change(f);
      context->SetDensityIndependentPixelRatio(1.0f);
      context->Update();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
  };
  double idle = time_frames(50, [](int) {});
  double busy = time_frames(20, [&](int f) {
    for (int i = 0; i < 100; ++i)
      rows[size_t(i)]->SetProperty(Rml::PropertyId::PaddingLeft, Rml::Property(float((f + i) % 7), Rml::Unit::DP));
  });
  std::printf("[RML] frame with no changes: %.3f ms; with 100 changed properties: %.3f ms\n", idle, busy);
  // Loose bounds: sanitizer builds are several times slower than the goal figures.
  EXPECT_LT(idle, 5.0);
  EXPECT_LT(busy, 100.0);
}

}  // namespace
