/*
 * Lays out small documents, paints them into a 100x100 picture in memory and compares single
 * pixels with expected colours. Build installs sheet and markup, updates, clears and renders, so a
 * test reads pixels or clicks only after it. Tests that change the input field afterwards clear
 * and render again themselves. The stacking and clipping tests also click at the pixel they read,
 * since drawing and hit testing must agree on which element is on top. Tests with a table rebuild
 * the fixture between cases so that nothing carries over.
 */
#include <RmlUi/Core/CpuRenderInterface.h>

#include "rml_fixture.h"

namespace {
using rmltest::RmlFixture;
using Rml::Colourb;

// The same black as the body background and the clear colour, so it means that no box painted the
// pixel.
const Colourb kBody(0, 0, 0, 255);
const Colourb kRed(255, 0, 0, 255), kGreen(0, 255, 0, 255), kBlue(0, 0, 255, 255), kYellow(255, 255, 0, 255);

struct ClickTarget : Rml::EventListener {
  std::string id;
  // Records the element that was hit, not the document the listener sits on. The id stays empty if
  // no click arrives, and also if the target has no id.
  void ProcessEvent(Rml::Event& ev) override { id = ev.GetTargetElement()->GetId(); }
};

class PaintTest : public RmlFixture {
 protected:
  // gtest constructs the fixture before it calls SetUp, so render and size are already in place by
  // then.
  PaintTest() : cpu(100, 100) {
    render = cpu.GetAdaptedInterface();
    size = {100, 100};
  }
  void Build(const std::string& sheet, const std::string& rml) {
    // The test's rules follow the base rules, so at equal specificity they win.
    Sheet("body { display: block; width: 100%; height: 100%; background-color: #000000; }"
          "div { display: block; }" + sheet);
    doc->SetInnerRML(rml);
    Show();
    context->Update();
    // Clearing just before the render keeps pixels of an earlier picture from passing for this
    // one.
    cpu.Clear(Colourb(0, 0, 0, 255));
    context->Render();
  }
  // Needs a laid-out document, so call Build first. The move picks the element under the pointer,
  // and press and release at one point make the click. The listener lives on this stack frame and
  // so must be removed before returning.
  std::string ClickAt(int x, int y) {
    ClickTarget t;
    doc->AddEventListener("click", &t);
    context->ProcessMouseMove(x, y, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    doc->RemoveEventListener("click", &t);
    return t.id;
  }
  Rml::CpuRenderInterface cpu;
};

// A 40x40 box at (10,10) with a blue background; corners of radius 10
// are centred at (20,20), (40,20), (40,40), (20,40).
TEST_F(PaintTest, RoundedBorderFollowsTheOutline) {
  struct Case {
    const char* what;
    const char* style;
    int x, y;
    Colourb want;
  };
  // Four colours show where two sides meet in a corner. Pixel (17,12) is 7.5 px from the left edge
  // but 2.5 px from the top one, so it is red; (12,17) is its mirror image and yellow.
  const char* sides = "border-top: 4px #ff0000; border-right: 4px #00ff00; border-bottom: 4px #0000ff; border-left: 4px #ffff00;";
  // Distances run from the corner centre (20,20) to pixel centres. With a 4 px border the ring
  // lies between radius 6 and 10: (11,11) is 12.0 away and outside, (14,14) is 7.8 away and on the
  // ring, (17,17) is 3.5 away and shows the background.
  const Case cases[] = {
      {"outer corner stays empty", "border: 4px #ff0000;", 11, 11, kBody},
      {"ring on the corner diagonal", "border: 4px #ff0000;", 14, 14, kRed},
      {"inside the inner radius", "border: 4px #ff0000;", 17, 17, Colourb(0, 0, 128, 255)},
      {"straight left side", "border: 4px #ff0000;", 11, 30, kRed},
      {"top-left corner, top half", sides, 17, 12, kRed},
      {"top-left corner, left half", sides, 12, 17, kYellow},
      {"bottom-right corner, right half", sides, 47, 42, kGreen},
      {"bottom-right corner, bottom half", sides, 42, 47, kBlue},
      // Left 10 px, top 2 px: the inner corner is an ellipse 2 wide, 10 high.
      {"thick side through the corner", "border-left: 10px #ffff00; border-top: 2px #ff0000;", 14, 16, kYellow},
      {"thick side, inner edge", "border-left: 10px #ffff00; border-top: 2px #ff0000;", 20, 30, Colourb(0, 0, 128, 255)},
      {"thin side beyond the corner", "border-left: 10px #ffff00; border-top: 2px #ff0000;", 30, 10, kRed},
      {"thin side, inner edge", "border-left: 10px #ffff00; border-top: 2px #ff0000;", 30, 12, Colourb(0, 0, 128, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // border-box keeps the outer size at 40x40 whatever the border widths, so the corner centres
    // hold for every case.
    Build(std::string("#box { position: absolute; left: 10px; top: 10px; width: 40px; height: 40px; box-sizing: border-box;"
                      " background-color: #000080; border-radius: 10px; ") + c.style + " }",
          "<div id='box'/>");
    EXPECT_EQ(cpu.At(c.x, c.y), c.want);
    // Starts the next case with a fresh document. The last SetUp leaves a live fixture for the
    // TearDown that gtest runs itself.
    TearDown();
    SetUp();
  }
}

// Two radii of 100 need 200 px on a side of 20 px, the tightest fit, so every radius is scaled by
// 20/200 to 10.
TEST_F(PaintTest, RadiiTooLargeForTheBoxShrinkTogether) {
  // 60x20 with radius 100 on every corner: a pill with ends of radius 10.
  Build("#pill { position: absolute; left: 10px; top: 10px; width: 60px; height: 20px; background-color: #ff0000;"
        " border-radius: 100px; border: 2px #00ff00; box-sizing: border-box; }",
        "<div id='pill'/>");
  // About 9.5 px from the end's centre (20,20): inside the outer radius of 10, beyond the inner
  // one of 8.
  EXPECT_EQ(cpu.At(10, 20), kGreen);   // the far left of the round end
  EXPECT_EQ(cpu.At(11, 11), kBody);    // outside the end's curve
  EXPECT_EQ(cpu.At(40, 10), kGreen);   // top edge in the middle
  EXPECT_EQ(cpu.At(40, 20), kRed);
}

TEST_F(PaintTest, StackingOrderForDrawingAndClicks) {
  struct Case {
    const char* what;
    const char* sheet;
    const char* rml;
    Colourb want;
    const char* clicked;
  };
  // An .abs box in the body covers 20 to 60 on both axes, and so does an in-flow box with the 20px
  // margins. The probe at (45,45) therefore lies in both. #p has no colour and at (0,0) ends at
  // 40, so only its child reaches the probe.
  const char* boxes = "div { width: 40px; height: 40px; } .abs { position: absolute; left: 20px; top: 20px; }"
                      " #r { background-color: #ff0000; } #g { background-color: #00ff00; } #b { background-color: #0000ff; }";
  // In the parent cases, #b with 100 still loses to #g with 2 because its parent's z-index of 1
  // speaks for it. Without that z-index, #b's 5 competes with #g's 3 directly. scale(1) changes no
  // pixel, yet it confines #b again.
  const Case cases[] = {
      {"higher z-index above later sibling", "#r { z-index: 2; }", "<div id='r' class='abs'/><div id='g' class='abs'/>", kRed, "r"},
      {"ties keep tree order", "#r { z-index: 1; } #g { z-index: 1; }", "<div id='r' class='abs'/><div id='g' class='abs'/>", kGreen, "g"},
      {"negative z-index below content in flow", "#r { z-index: -1; } #g { margin: 20px 0 0 20px; }",
       "<div id='r' class='abs'/><div id='g'/>", kGreen, "g"},
      {"negative z-index above the body", "#r { z-index: -1; }", "<div id='r' class='abs'/>", kRed, "r"},
      {"positioned above content in flow", "#g { margin: 20px 0 0 20px; }", "<div id='r' class='abs'/><div id='g'/>", kRed, "r"},
      {"a child's z-index stays inside its context", "#g { z-index: 2; } #p { z-index: 1; left: 0; top: 0; } #b { z-index: 100; }",
       "<div id='g' class='abs'/><div id='p' class='abs'><div id='b' class='abs'/></div>", kGreen, "g"},
      {"without z-index a parent makes no context", "#g { z-index: 3; } #p { left: 0; top: 0; } #b { z-index: 5; }",
       "<div id='p' class='abs'><div id='b' class='abs'/></div><div id='g' class='abs'/>", kBlue, "b"},
      {"a transform makes a context", "#p { transform: scale(1); z-index: auto; left: 0; top: 0; } #b { z-index: 5; } #g { z-index: 1; }",
       "<div id='p' class='abs'><div id='b' class='abs'/></div><div id='g' class='abs'/>", kGreen, "g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(std::string(boxes) + c.sheet, c.rml);
    EXPECT_EQ(cpu.At(45, 45), c.want);
    // The click must reach the same element whose colour is on top.
    EXPECT_EQ(ClickAt(45, 45), c.clicked);
    TearDown();
    SetUp();
  }
}

TEST_F(PaintTest, ClippedContentIsNotHit) {
  // The child hangs out of a clipping box: outside it neither draws nor takes clicks.
  Build("#clip { position: absolute; left: 10px; top: 10px; width: 30px; height: 30px; overflow: hidden; }"
        "#child { width: 60px; height: 60px; background-color: #ff0000; }",
        "<div id='clip'><div id='child'/></div>");
  EXPECT_EQ(cpu.At(20, 20), kRed);
  EXPECT_EQ(ClickAt(20, 20), "child");
  // The child spans 10 to 70 and the clip box 10 to 40, so this point is inside the child but
  // outside the clip.
  EXPECT_EQ(cpu.At(50, 50), kBody);
  EXPECT_EQ(ClickAt(50, 50), "");
}


TEST_F(PaintTest, InputSelectionIsDrawn) {
  // White text on black; the selection band is the text colour at a third.
  Build("body { font-size: 20px; color: #ffffff; } input { position: absolute; left: 0; top: 0; width: 100px; }",
        "<input id='in' value='mmmm'/>");
  auto* in = dynamic_cast<Rml::ElementFormControlInput*>(Id("in"));
  ASSERT_NE(in, nullptr);
  // Counts along one row near the top of the field. A third of white over black is about 85, in
  // the middle of the range, while plain black and full white both fall outside it.
  auto band_pixels = [&] {
    int n = 0;
    for (int x = 0; x < 100; ++x) n += cpu.At(x, 1).red > 40 && cpu.At(x, 1).red < 140;
    return n;
  };
  EXPECT_EQ(band_pixels(), 0);
  in->SetSelectionRange(1, 3);
  // The band is translucent, so drawing it over the old picture would add up. No Update follows
  // the change: the new range has to show on the next render alone.
  cpu.Clear(kBody);
  context->Render();
  int two = band_pixels();
  EXPECT_GT(two, 10);
  in->SetSelectionRange(0, 4);
  cpu.Clear(kBody);
  context->Render();
  EXPECT_GT(band_pixels(), two + 10);  // wider selection, wider band
}

// Only the characters in view are drawn: wherever the caret has scrolled a
// long text to, they fill the field from edge to edge.
TEST_F(PaintTest, ScrolledInputDrawsTheTextInView) {
  Build("body { font-size: 20px; color: #ffffff; } input { position: absolute; left: 0; top: 0; width: 100px; }",
        "<input id='in' value='" + std::string(60, 'm') + "'/>");
  auto* in = dynamic_cast<Rml::ElementFormControlInput*>(Id("in"));
  ASSERT_NE(in, nullptr);
  const int height = int(in->GetBox().GetSize().y);
  // True if a bright pixel lies in columns x0 up to but not including x1, at any height of the
  // field.
  auto lit = [&](int x0, int x1) {
    for (int x = x0; x < x1; ++x)
      for (int y = 0; y < height; ++y)
        if (cpu.At(x, y).red > 100) return true;
    return false;
  };
  // Equal start and end move the caret without selecting anything. The values visit the end, the
  // middle and the start of the 60 letters, so the field has to scroll back as well.
  for (int caret : {60, 30, 0}) {
    SCOPED_TRACE(caret);
    in->SetSelectionRange(caret, caret);
    cpu.Clear(kBody);
    context->Render();
    // A strip of 8 px is tested because the edge column itself may fall in a gap between strokes.
    EXPECT_TRUE(lit(0, 8)) << "the left edge";
    EXPECT_TRUE(lit(92, 100)) << "the right edge";
  }
}

}  // namespace
