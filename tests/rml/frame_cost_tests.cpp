// Styles and lays out a settings-like document of 500 elements through
// frames with no changes and with 100 changed properties: every change
// reaches the layout. What such a frame costs is measured in
// bench/ui_frame_bench.cpp.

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

  auto run_frames = [&](int frames, auto&& change) {
    for (int f = 0; f < frames; ++f) {
      change(f);
      context->SetDensityIndependentPixelRatio(1.0f);
      context->Update();
    }
  };
  run_frames(50, [](int) {});
  const float unchanged = rows[0]->GetBox().GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Left);
  run_frames(20, [&](int f) {
    for (int i = 0; i < 100; ++i)
      rows[size_t(i)]->SetProperty(Rml::PropertyId::PaddingLeft, Rml::Property(float((f + i) % 7), Rml::Unit::DP));
  });
  // The last frame set row i to (19 + i) % 7; the rows past 100 kept theirs.
  int laid_out = 0;
  for (int i = 0; i < 100; ++i)
    laid_out += rows[size_t(i)]->GetBox().GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Left) == float((19 + i) % 7);
  EXPECT_EQ(laid_out, 100);
  EXPECT_EQ(rows[100]->GetBox().GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Left), unchanged);
}

}  // namespace
