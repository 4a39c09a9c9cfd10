#include <RmlUi/Core/CpuRenderInterface.h>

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

// What typing and pasting leave in a field: a maximum length counts the
// characters a reader sees; a field without one takes a paste up to the
// paste bound. Each cut falls between characters.
TEST_F(ControlsTest, InputLengthBounds) {
  const std::string accent = "e\u0301";
  const size_t limit = Rml::ElementFormControlInput::kPasteLimit;
  struct Case {
    const char* what;
    const char* max_length;  // null: none
    std::string value;       // set by the program first, caret at its end
    bool select_all;
    std::string typed, pasted;
    std::string want;
  };
  const Case cases[] = {
      {"typing stops at the maximum", "5", "", false, "abcdefg", "", "abcde"},
      {"accented letters count once", "5", "abc", false, "", accent + accent + accent, "abc" + accent + accent},
      {"a selection typed over makes room", "3", "abc", true, "xyzw", "", "xyz"},
      {"a longer value from the program is kept", "3", "abcdef", false, "g", "x", "abcdef"},
      {"no maximum: a paste of the bound is taken whole", nullptr, "", false, "", std::string(limit, 'a'),
       std::string(limit, 'a')},
      {"a paste past the bound stops before the character it would split", nullptr, "", false, "",
       std::string(limit - 1, 'a') + accent + "b", std::string(limit - 1, 'a')},
      {"a maximum holds a paste of its own length", "4", "", false, "", "wxyz", "wxyz"},
  };
  Sheet("input { width: 200px; }");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc->SetInnerRML("<input id='in' type='text'/>");
    Show();
    auto* in = dynamic_cast<Rml::ElementFormControlInput*>(Id("in"));
    ASSERT_NE(in, nullptr);
    if (c.max_length) in->SetAttribute("maxlength", Rml::String(c.max_length));
    in->SetValue(c.value);
    ASSERT_TRUE(in->Focus());
    if (c.select_all) context->ProcessKeyDown(Rml::Input::KI_A, Rml::Input::KM_CTRL);
    for (char ch : c.typed) context->ProcessTextInput(std::string(1, ch));
    if (!c.pasted.empty()) {
      system.clip = c.pasted;
      context->ProcessKeyDown(Rml::Input::KI_V, Rml::Input::KM_CTRL);
    }
    EXPECT_EQ(in->GetValue(), c.want);
  }
  Rml::Shutdown();
}

// A long text costs each frame what is in view: the field lays its text out
// once per change, and a frame or a click after that measures no more than
// the characters it draws. The first frame after the paste lays it out in
// one walk, in line with the text's length.
class LongInputTest : public ControlsTest {
 protected:
  LongInputTest() : cpu(400, 100) {
    render = cpu.GetAdaptedInterface();
    size = {400, 100};
  }
  Rml::CpuRenderInterface cpu;
};

TEST_F(LongInputTest, FramesAndClicksCostTheTextInView) {
  struct Case {
    const char* what;
    std::string character;
    size_t code_points;
  };
  const Case cases[] = {{"letters", "a", 1}, {"letters with a combining accent", "e\u0301", 2}};
  constexpr size_t kCharacters = 10000;
  constexpr std::uint64_t kInView = 200;  // code points: 200 px shows some 25 characters
  Sheet("body { display: block; font-size: 16px; color: #ffffff; }"
        "input { position: absolute; left: 10px; top: 10px; width: 200px; }"
        "p { position: absolute; left: 0; top: 60px; display: inline-block; white-space: nowrap; }");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += c.character;
    doc->SetInnerRML("<input id='in' type='text'/><p id='m'>" + ten + "</p>");
    Show();
    auto* in = dynamic_cast<Rml::ElementFormControlInput*>(Id("in"));
    ASSERT_NE(in, nullptr);
    const float advance = Id("m")->GetBox().GetSize().x / 10;
    ASSERT_GT(advance, 4);
    ASSERT_TRUE(in->Focus());
    system.clip.clear();
    for (size_t i = 0; i < kCharacters; ++i) system.clip += c.character;
    context->ProcessKeyDown(Rml::Input::KI_V, Rml::Input::KM_CTRL);
    ASSERT_EQ(in->GetCaret(), system.clip.size());
    auto frame = [&] {
      const std::uint64_t before = Rml::GetMeasuredCharacters();
      context->Update();
      context->Render();
      return Rml::GetMeasuredCharacters() - before;
    };
    EXPECT_LE(frame(), 2 * kCharacters * c.code_points + kInView) << "the frame after the paste";
    EXPECT_LE(frame(), kInView) << "a frame with the caret at the end";
    // A click in the middle of the field puts the caret between the
    // characters there: the text's end stands at the field's right edge.
    const Rml::Vector2f content = in->GetAbsoluteOffset(Rml::BoxArea::Content);
    const float width = in->GetBox().GetSize(Rml::BoxArea::Content).x;
    const std::uint64_t before = Rml::GetMeasuredCharacters();
    context->ProcessMouseMove(int(content.x + width / 2), int(content.y) + 5, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_LE(Rml::GetMeasuredCharacters() - before, kInView) << "the click";
    const size_t after = in->GetValue().size() - in->GetCaret();
    EXPECT_EQ(after % c.character.size(), 0u) << "the caret stands between characters";
    EXPECT_NEAR(float(after / c.character.size()), (width - 1 - float(int(width / 2))) / advance, 1.5f);
    context->ProcessKeyDown(Rml::Input::KI_HOME, 0);
    EXPECT_LE(frame(), kInView) << "a frame with the caret at the start";
  }
  Rml::Shutdown();
}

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

// The keys move, select and delete whole characters as a reader sees them:
// a letter with its accent, an emoji with its skin tone, joined parts or
// variation selector, a flag's pair of letters. Each case starts with the
// caret at the text's end.
TEST_F(ControlsTest, InputEditsWholeCharacters) {
  const std::string accent = "e\u0301", thumb = "\U0001F44D\U0001F3FD", family = "\U0001F469\u200D\U0001F469\u200D\U0001F467",
                    japan = "\U0001F1EF\U0001F1F5", france = "\U0001F1EB\U0001F1F7", heart = "\u2764\uFE0F";
  struct Step {
    Rml::Input::KeyIdentifier key;  // KI_UNKNOWN: the text is typed
    int modifiers;
    std::string text;
  };
  const Step right{Rml::Input::KI_RIGHT, 0, {}}, left{Rml::Input::KI_LEFT, 0, {}}, home{Rml::Input::KI_HOME, 0, {}},
      back{Rml::Input::KI_BACK, 0, {}}, del{Rml::Input::KI_DELETE, 0, {}},
      select_right{Rml::Input::KI_RIGHT, Rml::Input::KM_SHIFT, {}}, select_left{Rml::Input::KI_LEFT, Rml::Input::KM_SHIFT, {}};
  auto type = [](std::string t) { return Step{Rml::Input::KI_UNKNOWN, 0, std::move(t)}; };
  struct Case {
    const char* what;
    std::string text;
    std::vector<Step> steps;
    std::string value, selected;
  };
  const Case cases[] = {
      {"Right steps over a letter and its accent", accent, {home, right, type("X")}, accent + "X", ""},
      {"Backspace takes the accent with its letter", "a" + accent, {back}, "a", ""},
      {"Left steps over a skin tone", "a" + thumb, {left, back}, thumb, ""},
      {"Delete takes a joined family whole", family + "x", {home, del}, "x", ""},
      {"Right steps over the whole family", family + "x", {home, right, type("Y")}, family + "Yx", ""},
      {"two flags stand apart", japan + france, {left, back}, france, ""},
      {"a selection holds a heart with its selector", "x" + heart + "y", {home, right, select_right}, "x" + heart + "y",
       heart},
      {"a selection taken leftwards is deleted whole", "x" + heart + thumb, {select_left, select_left, del}, "x", ""},
  };
  Sheet("input { width: 400px; }");
  doc->SetInnerRML("<input id='in' type='text'/>");
  Show();
  auto* in = dynamic_cast<Rml::ElementFormControlInput*>(Id("in"));
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(in->Focus());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in->SetValue(c.text);
    for (const Step& step : c.steps) {
      if (step.key == Rml::Input::KI_UNKNOWN) context->ProcessTextInput(step.text);
      else context->ProcessKeyDown(step.key, step.modifiers);
    }
    EXPECT_EQ(in->GetValue(), c.value);
    std::string selected;
    in->GetSelection(nullptr, nullptr, &selected);
    EXPECT_EQ(selected, c.selected);
  }
  // A range set by its offsets snaps to the characters' starts.
  in->SetValue("a" + accent + "b");
  in->SetSelectionRange(0, 2);
  std::string selected;
  in->GetSelection(nullptr, nullptr, &selected);
  EXPECT_EQ(selected, "a");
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


// Clipboard, a clock the test moves, and the on-screen keyboard calls.
class MouseSystem : public ClipboardSystem {
 public:
  double now = 10;
  int activated = 0, deactivated = 0;
  float keyboard_line = 0;
  double GetElapsedTime() override { return now; }
  void ActivateKeyboard(Rml::Vector2f, float line_height) override { ++activated; keyboard_line = line_height; }
  void DeactivateKeyboard() override { ++deactivated; }
};

class InputMouseTest : public RmlFixture {
 protected:
  void SetUp() override {
    Rml::SetSystemInterface(&system);
    RmlFixture::SetUp();
    Sheet("body { display: block; font-size: 20px; }"
          "input { position: absolute; left: 10px; top: 10px; width: 300px; }"
          "#m { position: absolute; left: 0; top: 100px; display: inline-block; }"
          "#card { display: block; position: absolute; left: 0; top: 0; width: 400px; height: 60px; drag: drag; }");
    doc->SetInnerRML("<div id='card'><input id='in' type='text' value='hello world'/></div><p id='m'>hello</p>");
    Show();
    in = dynamic_cast<Rml::ElementFormControlInput*>(Id("in"));
    ASSERT_NE(in, nullptr);
    x0 = in->GetAbsoluteOffset(Rml::BoxArea::Content).x;
    y = int(in->GetAbsoluteOffset(Rml::BoxArea::Content).y) + 5;
    hello = Id("m")->GetBox().GetSize().x;  // the width of "hello" in the input's font
    ASSERT_GT(hello, 20);
  }
  void TearDown() override {
    RmlFixture::TearDown();
    Rml::SetSystemInterface(nullptr);
  }
  void Press(float x, int mods = 0) {
    context->ProcessMouseMove(int(x), y, mods);
    context->ProcessMouseButtonDown(0, mods);
  }
  void Click(float x, int mods = 0) {
    Press(x, mods);
    context->ProcessMouseButtonUp(0, mods);
  }
  std::pair<size_t, size_t> Selection() {
    int a = -1, b = -1;
    in->GetSelection(&a, &b, nullptr);
    return {size_t(a), size_t(b)};
  }
  std::string Copy() {
    system.clip = "<none>";
    context->ProcessKeyDown(Rml::Input::KI_C, Rml::Input::KM_CTRL);
    return system.clip;
  }

  MouseSystem system;
  Log log;  // outlives the elements it listens to
  Rml::ElementFormControlInput* in = nullptr;
  float x0 = 0, hello = 0;
  int y = 0;
};

TEST_F(InputMouseTest, PressDragShiftClickAndCopy) {
  for (const char* t : {"dragstart", "drag", "dragend"}) Id("card")->AddEventListener(t, &log);
  // Press between "hello" and " world", drag past the end.
  Press(x0 + hello + 0.5f);
  EXPECT_EQ(in->GetCaret(), 5u);
  EXPECT_EQ(Selection(), (std::pair<size_t, size_t>{5, 5}));
  context->ProcessMouseMove(int(x0) + 290, y + 30, 0);  // beyond the box: still selecting
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_EQ(Selection(), (std::pair<size_t, size_t>{5, 11}));
  EXPECT_EQ(Copy(), " world");
  EXPECT_TRUE(log.events.empty());  // the draggable card stays put
  // Shift+click keeps the anchor and moves the caret to the start.
  system.now += 1;
  Click(x0 + 1, Rml::Input::KM_SHIFT);
  EXPECT_EQ(Selection(), (std::pair<size_t, size_t>{0, 5}));
  EXPECT_EQ(Copy(), "hello");
  // A plain click drops the selection.
  system.now += 1;
  Click(x0 + 1);
  EXPECT_EQ(Selection(), (std::pair<size_t, size_t>{0, 0}));
  // A disabled field selects nothing and leaves the drag to the card.
  in->SetAttribute("disabled", true);
  Press(x0 + 1);
  context->ProcessMouseMove(int(x0) + 290, y, 0);
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_EQ(Selection(), (std::pair<size_t, size_t>{0, 0}));
  EXPECT_EQ(log.events, (std::vector<std::string>{"dragstart", "drag", "dragend"}));
}

TEST_F(InputMouseTest, DoubleClickSelectsTheWord) {
  in->AddEventListener("change", &log);
  struct Case {
    const char* what;
    float at;   // fraction of the width of "hello"
    double gap;  // seconds between the presses
    std::pair<size_t, size_t> want;
  };
  const Case cases[] = {
      {"quick second press", 0.5f, 0.2, {0, 5}},
      {"too slow: just a caret", 0.5f, 0.8, {3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    system.now += 5;
    Click(x0 + hello * c.at);
    system.now += c.gap;
    Click(x0 + hello * c.at);
    auto got = Selection();
    if (c.want.first == c.want.second) EXPECT_EQ(got.first, got.second);
    else EXPECT_EQ(got, c.want);
  }
  // Cut works on the word.
  system.now += 5;
  Click(x0 + 2);
  system.now += 0.1;
  Click(x0 + 2);
  context->ProcessKeyDown(Rml::Input::KI_X, Rml::Input::KM_CTRL);
  EXPECT_EQ(system.clip, "hello");
  EXPECT_EQ(in->GetValue(), " world");
  EXPECT_EQ(log.values, (std::vector<std::string>{" world"}));

  // Passwords select everything and never reach the clipboard.
  in->SetAttribute("type", Rml::String("password"));
  in->SetValue("secret pass");
  context->Update();
  system.now += 5;
  Click(x0 + 2);
  system.now += 0.1;
  Click(x0 + 2);
  EXPECT_EQ(Selection(), (std::pair<size_t, size_t>{0, 11}));
  EXPECT_EQ(Copy(), "<none>");
  context->ProcessKeyDown(Rml::Input::KI_X, Rml::Input::KM_CTRL);
  EXPECT_EQ(in->GetValue(), "secret pass");
}

TEST_F(InputMouseTest, FocusActivatesTheKeyboard) {
  EXPECT_EQ(system.activated, 0);
  ASSERT_TRUE(in->Focus());
  EXPECT_EQ(system.activated, 1);
  EXPECT_GT(system.keyboard_line, 0);
  Id("card")->Focus();
  EXPECT_EQ(system.deactivated, 1);
  in->SetAttribute("disabled", true);
  EXPECT_FALSE(in->Focus());
  EXPECT_EQ(system.activated, 1);
}

}  // namespace
