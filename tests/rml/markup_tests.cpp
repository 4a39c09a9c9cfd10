/*
 * Checks that markup turns into elements and back into the same markup, and that elements keep
 * working while outside a document. The fixture tests build on its ready document and read the
 * result through inner RML, child counts, clicks or box sizes. Where a test lends the library an
 * object from its own stack, it calls Rml::Shutdown before returning, so the object outlives its
 * use. The last test covers plain string helpers and needs no fixture.
 */
#include "rml_fixture.h"

namespace {
using rmltest::RmlFixture;

class MarkupTest : public RmlFixture {};

// Seen through an instancer: attributes given in markup reach OnAttributeChange.
class ColourTag : public Rml::Element {
 public:
  explicit ColourTag(const Rml::String& tag) : Rml::Element(tag) {
    SetProperty(Rml::PropertyId::Display, Rml::Property(2, Rml::Unit::KEYWORD));
  }
  std::vector<std::string> seen;

 protected:
  // Names are appended over all calls, so a repeated or extra notification would show as a longer
  // list.
  void OnAttributeChange(const Rml::ElementAttributes& changed) override {
    Rml::Element::OnAttributeChange(changed);
    for (auto& [k, v] : changed) seen.push_back(k);
  }
};

TEST_F(MarkupTest, RoundTripsAndEntities) {
  // Output is normalised, not copied: numeric references come back as UTF-8 (&#233; as C3 A9),
  // stray & and < are escaped, and open tags are closed innermost first.
  struct Case { const char* in; const char* out; } cases[] = {
      {"plain", "plain"},
      {"a &amp; b &lt;c&gt; &quot;d&quot;", "a &amp; b &lt;c&gt; &quot;d&quot;"},
      {"one<br/>two<br />three", "one<br/>two<br/>three"},
      {"<span>in <b>bold</b></span> out", "<span>in <b>bold</b></span> out"},
      {"<div style=\"display: inline-block; width: 10dp;\"><img src=\"?/pic\" style=\"width: 4dp;\"/></div>",
       "<div style=\"display: inline-block; width: 10dp;\"><img src=\"?/pic\" style=\"width: 4dp;\"/></div>"},
      {"caf&#233; &#x263A;", "caf\xC3\xA9 \xE2\x98\xBA"},
      {"dangling & amp; <", "dangling &amp; amp; &lt;"},
      {"<unclosed><deeper>text", "<unclosed><deeper>text</deeper></unclosed>"},
  };
  for (auto& c : cases) {
    Rml::Element* e = doc->AppendChild(doc->CreateElement("p"));
    e->SetInnerRML(c.in);
    EXPECT_EQ(e->GetInnerRML(), c.out) << c.in;
    // A second pass gives the same markup.
    Rml::String again = e->GetInnerRML();
    // Escaping must not pile up: &amp; has to come back as &amp;, not as &amp;amp;.
    e->SetInnerRML(again);
    EXPECT_EQ(e->GetInnerRML(), again);
  }
}

TEST_F(MarkupTest, InstancedTagsAndNonDomChildrenStay) {
  Rml::ElementInstancerGeneric<ColourTag> instancer;
  // Must come before the SetInnerRML below, which creates the tag.
  Rml::Factory::RegisterElementInstancer("ui-color", &instancer);
  Rml::Element* p = doc->AppendChild(doc->CreateElement("p"));
  // The false makes this a non-DOM child: left out of the plain child count and kept when the
  // inner RML is replaced.
  Rml::Element* part = p->AppendChild(doc->CreateElement("selectarrow"), false);
  p->SetInnerRML("x <ui-color primary>y</ui-color>");
  ASSERT_EQ(p->GetNumChildren(), 2);
  auto* tag = dynamic_cast<ColourTag*>(p->GetChild(1));
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->seen, std::vector<std::string>{"primary"});
  EXPECT_TRUE(tag->HasAttribute("primary"));
  EXPECT_EQ(p->GetNumChildren(true), 3);
  // Although appended first, part sits behind the text and the tag; with the single text "z" it
  // moves to index 1.
  EXPECT_EQ(p->GetChild(2), part);
  p->SetInnerRML("z");
  EXPECT_EQ(p->GetNumChildren(true), 2);
  EXPECT_EQ(p->GetChild(1), part);
  Rml::Shutdown();  // the instancer on the stack goes next
}

TEST_F(MarkupTest, DetachedElementsKeepStateWhenMoved) {
  struct Count : Rml::EventListener {
    int n = 0;
    void ProcessEvent(Rml::Event&) override { ++n; }
  } count;
  Rml::ElementPtr e = doc->CreateElement("div");
  e->SetAttribute("id", Rml::String("moved"));
  e->AddEventListener("click", &count);
  e->SetProperty(Rml::PropertyId::Width, Rml::Property(7.f, Rml::Unit::PX));
  e->SetProperty(Rml::PropertyId::Display, Rml::Property(1, Rml::Unit::KEYWORD));
  e->SetInnerRML("<span>t</span>");
  Rml::Element* wrap = doc->AppendChild(doc->CreateElement("div"));
  Rml::Element* placed = wrap->AppendChild(std::move(e));
  // Ownership returns to the caller here, so the element survives without a parent until it is
  // appended again.
  Rml::ElementPtr back = wrap->RemoveChild(placed);
  Rml::Element* again = doc->AppendChild(std::move(back));
  Show();
  EXPECT_EQ(Id("moved"), again);
  again->Click();
  // Exactly one call: the listener added before the first insertion survives both moves and is not
  // registered twice.
  EXPECT_EQ(count.n, 1);
  EXPECT_FLOAT_EQ(again->GetBox().GetSize(Rml::BoxArea::Content).x, 7.f);
  EXPECT_EQ(again->GetInnerRML(), "<span>t</span>");
  Rml::Shutdown();  // the listener on the stack goes next
}

TEST_F(MarkupTest, DetachedElementOutlivesItsDocument) {
  Rml::ElementPtr kept = doc->CreateElement("div");
  kept->SetInnerRML("<span>t</span>");
  Rml::Shutdown();  // the document goes; the element is released later, as at process exit
  EXPECT_EQ(kept->GetOwnerDocument(), nullptr);
  EXPECT_EQ(kept->GetAbsoluteLeft(), 0);
  // Changing a style and then releasing the element must both work with the library already shut
  // down.
  kept->SetProperty(Rml::PropertyId::Width, Rml::Property(3.f, Rml::Unit::PX));
  kept.reset();
}

TEST(StringUtilities, ExpandTrimsPieces) {
  Rml::StringList out;
  Rml::StringUtilities::ExpandString(out, " a , b,,c ");
  // The nothing between the two commas yields no entry, so four pieces give three strings.
  EXPECT_EQ(out, (Rml::StringList{"a", "b", "c"}));
  EXPECT_EQ(Rml::StringUtilities::ToLower("AbC"), "abc");
}

}  // namespace
