// The element inspector: it shows over the host context, names the element
// under the pointer and the latest log lines, and never takes the pointer.
#include <RmlUi/Core/Debugger.h>

#include "rml_fixture.h"

namespace {

class DebuggerTest : public rmltest::RmlFixture {
 protected:
  // Finds the inspector's document by elimination: the first one in the context that is not the
  // fixture's own, or null if there is no other.
  Rml::ElementDocument* overlay() {
    for (int i = 0; i < context->GetNumDocuments(); ++i)
      if (context->GetDocument(i) != doc) return context->GetDocument(i);
    return nullptr;
  }
};

TEST_F(DebuggerTest, ItNamesTheHoveredElementAndTheLogAndLetsThePointerThrough) {
  Sheet("div { display: block; height: 100px; }");
  doc->SetInnerRML(R"(<div id="target" style="width: 200px;">x</div>)");
  Show();
  ASSERT_TRUE(Rml::Debugger::Initialise(context));
  EXPECT_FALSE(Rml::Debugger::IsVisible());
  Rml::Debugger::SetVisible(true);
  ASSERT_TRUE(Rml::Debugger::IsVisible());
  // The angle brackets are deliberate: the text is matched in its escaped form, so a message put
  // in as raw markup would fail.
  Rml::Log::Message(Rml::Log::LT_WARNING, "a <warning> line");
  context->ProcessMouseMove(10, 10, 0);
  context->Update();
  ASSERT_NE(overlay(), nullptr);
  const std::string text = overlay()->GetInnerRML();
  EXPECT_NE(text.find("&lt;div&gt; #target"), std::string::npos) << text;
  // The width comes from the inline style and the height from the sheet; (10, 10) lies inside that
  // box.
  EXPECT_NE(text.find("box 0, 0  200 x 100"), std::string::npos) << text;
  EXPECT_NE(text.find("width: 200px"), std::string::npos) << text;
  EXPECT_NE(text.find("a &lt;warning&gt; line"), std::string::npos) << text;
  EXPECT_EQ(context->GetHoverElement(), Id("target")) << "the overlay on top takes no pointer";

  Rml::Debugger::SetVisible(false);
  // Hiding keeps the document in the context, so overlay() still finds it here.
  EXPECT_FALSE(overlay()->IsShown());
  Rml::Debugger::Shutdown();
  Rml::Debugger::SetVisible(true);
  EXPECT_FALSE(Rml::Debugger::IsVisible()) << "no host: nothing to show over";
}

}  // namespace
