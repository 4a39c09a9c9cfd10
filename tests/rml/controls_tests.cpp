#include "rml_fixture.h"

namespace {
using rmltest::RmlFixture;

struct Log : Rml::EventListener {
  std::vector<std::string> events;
  std::vector<std::string> values;
  void ProcessEvent(Rml::Event& ev) override {
    events.push_back(ev.GetType());
    if (ev.GetType() == "change") values.push_back(ev.GetTargetElement()->GetAttribute<Rml::String>("value", ""));
  }
};

class ClipboardSystem : public Rml::SystemInterface {
 public:
  std::string clip;
  void SetClipboardText(const Rml::String& t) override { clip = t; }
  void GetClipboardText(Rml::String& t) override { t = clip; }
};

class ControlsTest : public RmlFixture {
 protected:
  void SetUp() override {
    Rml::SetSystemInterface(&system);
    RmlFixture::SetUp();
  }
  void TearDown() override {
    RmlFixture::TearDown();
    Rml::SetSystemInterface(nullptr);
  }
  ClipboardSystem system;
};

TEST_F(ControlsTest, InputEditing) {
  Sheet("input { width: 200px; }");
  doc->SetInnerRML("<input id='in' type='text'/>");
  Show();
  auto* in = dynamic_cast<Rml::ElementFormControl*>(Id("in"));
  ASSERT_NE(in, nullptr);
  EXPECT_TRUE(in->IsClassSet("text"));
  EXPECT_GT(in->GetBox().GetSize().y, 0);  // height from the font
  Log log, doc_keys;
  in->AddEventListener("change", &log);
  doc->AddEventListener("keydown", &doc_keys);
  ASSERT_TRUE(in->Focus());
  context->ProcessTextInput("a");
  context->ProcessTextInput("b");
  context->ProcessTextInput("\n");  // ignored
  context->ProcessKeyDown(Rml::Input::KI_BACK, 0);
  context->ProcessTextInput("c");
  EXPECT_EQ(in->GetValue(), "ac");
  EXPECT_EQ(in->GetAttribute<Rml::String>("value", ""), "ac");
  EXPECT_EQ(log.values, (std::vector<std::string>{"a", "ab", "a", "ac"}));
  EXPECT_TRUE(doc_keys.events.empty());  // Backspace stopped at the input
  context->ProcessKeyDown(Rml::Input::KI_UP, 0);
  EXPECT_EQ(doc_keys.events.size(), 1u);  // navigation keys go on

  // Programmatic values dispatch nothing.
  in->SetValue("hello");
  EXPECT_EQ(log.values.size(), 4u);
  EXPECT_EQ(in->GetValue(), "hello");
  // Select all, cut, paste twice.
  context->ProcessKeyDown(Rml::Input::KI_A, Rml::Input::KM_CTRL);
  context->ProcessKeyDown(Rml::Input::KI_X, Rml::Input::KM_CTRL);
  EXPECT_EQ(system.clip, "hello");
  EXPECT_EQ(in->GetValue(), "");
  context->ProcessKeyDown(Rml::Input::KI_V, Rml::Input::KM_CTRL);
  context->ProcessKeyDown(Rml::Input::KI_HOME, 0);
  context->ProcessKeyDown(Rml::Input::KI_V, Rml::Input::KM_CTRL);
  EXPECT_EQ(in->GetValue(), "hellohello");
  context->ProcessKeyDown(Rml::Input::KI_DELETE, 0);
  EXPECT_EQ(in->GetValue(), "helloello");  // the caret sat after the paste
  context->ProcessKeyDown(Rml::Input::KI_END, 0);
  context->ProcessKeyDown(Rml::Input::KI_LEFT, Rml::Input::KM_SHIFT);
  context->ProcessKeyDown(Rml::Input::KI_DELETE, 0);
  EXPECT_EQ(in->GetValue(), "helloell");

  // Password: the type becomes the class; disabled inputs refuse focus and text.
  in->SetAttribute("type", Rml::String("password"));
  EXPECT_TRUE(in->IsClassSet("password"));
  EXPECT_FALSE(in->IsClassSet("text"));
  in->Blur();
  in->SetAttribute("disabled", true);
  EXPECT_FALSE(in->Focus());
  Rml::Shutdown();
}

TEST_F(ControlsTest, SelectKeyboardAndMouse) {
  Sheet(R"(
    select { display: block; width: 200px; height: 30px; tab-index: auto; }
    selectbox { background-color: #000000; }
    option { display: block; height: 20px; }
  )");
  doc->SetInnerRML(
      "<select id='s'><option value='first'>One</option><option value='second'>Two</option>"
      "<option value='third'>Three</option></select><div id='far' style='display: block; height: 200px;'/>");
  Show();
  auto* sel = dynamic_cast<Rml::ElementFormControl*>(Id("s"));
  ASSERT_NE(sel, nullptr);
  Rml::Element* value_part = nullptr;
  for (int i = 0; i < sel->GetNumChildren(true); ++i)
    if (sel->GetChild(i)->GetTagName() == "selectvalue") value_part = sel->GetChild(i);
  ASSERT_NE(value_part, nullptr);
  EXPECT_EQ(value_part->GetInnerRML(), "One");
  Log log;
  sel->AddEventListener("change", &log);
  ASSERT_TRUE(sel->Focus());
  context->ProcessKeyDown(Rml::Input::KI_RETURN, 0);
  EXPECT_TRUE(value_part->IsPseudoClassSet("checked"));
  context->ProcessKeyDown(Rml::Input::KI_DOWN, 0);
  context->ProcessKeyDown(Rml::Input::KI_RETURN, 0);
  EXPECT_EQ(log.values, (std::vector<std::string>{"second"}));
  EXPECT_FALSE(value_part->IsPseudoClassSet("checked"));
  EXPECT_EQ(value_part->GetInnerRML(), "Two");

  // Programmatic choice: no event.
  sel->SetValue("third");
  EXPECT_EQ(sel->GetAttribute<Rml::String>("value", ""), "third");
  EXPECT_EQ(value_part->GetInnerRML(), "Three");
  EXPECT_EQ(log.values.size(), 1u);

  // Mouse: open, pick the first row of the box below the select.
  context->ProcessMouseMove(50, 10, 0);
  context->ProcessMouseButtonDown(0, 0);
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_TRUE(value_part->IsPseudoClassSet("checked"));
  context->Update();
  context->ProcessMouseMove(50, 30 + 5, 0);
  context->ProcessMouseButtonDown(0, 0);
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_EQ(log.values, (std::vector<std::string>{"second", "first"}));
  // Open, then a click elsewhere closes without a change.
  context->ProcessMouseMove(50, 10, 0);
  context->ProcessMouseButtonDown(0, 0);
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_TRUE(value_part->IsPseudoClassSet("checked"));
  context->ProcessMouseMove(300, 150, 0);
  context->ProcessMouseButtonDown(0, 0);
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_FALSE(value_part->IsPseudoClassSet("checked"));
  EXPECT_EQ(log.values.size(), 2u);
  Rml::Shutdown();
}

TEST_F(ControlsTest, DragEventsFromDragProperty) {
  Sheet("#handle { display: block; width: 50px; height: 50px; drag: drag; } #plain { display: block; height: 50px; }");
  doc->SetInnerRML("<div id='handle'><p id='grip'>g</p></div><div id='plain'/>");
  Show();
  Log log;
  for (const char* t : {"dragstart", "drag", "dragend"}) Id("handle")->AddEventListener(t, &log);
  context->ProcessMouseMove(10, 10, 0);
  context->ProcessMouseButtonDown(0, 0);
  context->ProcessMouseMove(20, 12, 0);
  context->ProcessMouseMove(30, 80, 0);
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_EQ(log.events, (std::vector<std::string>{"dragstart", "drag", "drag", "dragend"}));
  // No drag without the property.
  log.events.clear();
  context->ProcessMouseMove(10, 60, 0);
  context->ProcessMouseButtonDown(0, 0);
  context->ProcessMouseMove(20, 70, 0);
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_TRUE(log.events.empty());
  Rml::Shutdown();
}

}  // namespace
