/*
 * Checks the order in which listeners hear an event, what happens when a listener removes elements
 * in the middle of a dispatch, and how focus, clicks, navigation keys and hit testing pick their
 * element. Most tests build a small tree, attach Recorders and compare their logs with an exact
 * list. Elements keep plain pointers to the Recorders, which are locals of the test body and die
 * before the fixture is torn down, so a test that attaches one ends with Rml::Shutdown, while
 * OnDetach still reaches a live object.
 */
#include <functional>

#include "rml_fixture.h"

namespace {
using rmltest::RmlFixture;

struct Recorder : Rml::EventListener {
  std::vector<std::string> log;
  std::function<void(Rml::Event&)> hook;
  // Adds one "type:element:phase" entry per call, using the tag name for an element without an id,
  // which is why the document shows up as "body".
  void ProcessEvent(Rml::Event& ev) override {
    // Indexed by the numeric phase; bubble has the value 4, so slot 3 is a filler.
    static const char* phases[] = {"", "capture", "target", "", "bubble"};
    Rml::Element* cur = ev.GetCurrentElement();
    log.push_back(ev.GetType() + ":" + (cur->GetId().empty() ? cur->GetTagName() : cur->GetId()) + ":" + phases[int(ev.GetPhase())]);
    // Runs after the entry is written, so whatever the hook logs or dispatches lands behind it.
    if (hook) hook(ev);
  }
  // An element lets go of its listeners as it is destroyed.
  bool log_gone = false;
  void OnDetach(Rml::Element* e) override {
    if (log_gone) log.push_back("gone:" + e->GetId());
  }
};

class EventTest : public RmlFixture {};

TEST_F(EventTest, CaptureTargetBubbleAndStop) {
  doc->SetInnerRML("<div id='outer'><div id='inner'>x</div></div>");
  Show();
  Recorder r;
  // Each element listens twice, once for capture and once for bubble. At the target both run,
  // hence two "click:inner:target" entries, while the ancestors log one on the way down and one on
  // the way up.
  for (Rml::Element* e : {static_cast<Rml::Element*>(doc), Id("outer"), Id("inner")}) {
    e->AddEventListener("click", &r, true);
    e->AddEventListener("click", &r, false);
  }
  Id("inner")->DispatchEvent("click", {});
  std::vector<std::string> want = {"click:body:capture", "click:outer:capture", "click:inner:target", "click:inner:target",
                                   "click:outer:bubble", "click:body:bubble"};
  EXPECT_EQ(r.log, want);

  r.log.clear();
  r.hook = [](Rml::Event& ev) {
    if (ev.GetCurrentElement()->GetId() == "outer" && ev.GetPhase() == Rml::EventPhase::Capture) ev.StopPropagation();
  };
  // Stopped during capture at "outer", the click never reaches its own target, and DispatchEvent
  // reports that with false.
  EXPECT_FALSE(Id("inner")->DispatchEvent("click", {}));
  want = {"click:body:capture", "click:outer:capture"};
  EXPECT_EQ(r.log, want);
  Rml::Shutdown();  // listeners on the stack go next
}

TEST_F(EventTest, ListenerDeletingItsAncestorMidDispatch) {
  doc->SetInnerRML("<div id='outer'><div id='inner'>x</div></div>");
  Show();
  Recorder r;
  Id("inner")->AddEventListener("click", &r);
  Id("outer")->AddEventListener("click", &r);
  doc->AddEventListener("click", &r);
  r.hook = [&](Rml::Event& ev) {
    // The returned owner is discarded, so "outer" goes, and with it "inner", whose listener is
    // still running.
    if (ev.GetCurrentElement()->GetId() == "inner") doc->RemoveChild(Id("outer"));
  };
  Id("inner")->DispatchEvent("click", {});
  // The removed elements are skipped; the document still hears the bubble.
  std::vector<std::string> want = {"click:inner:target", "click:body:bubble"};
  EXPECT_EQ(r.log, want);
  EXPECT_EQ(Id("outer"), nullptr);
  Rml::Shutdown();  // listeners on the stack go next
}

TEST_F(EventTest, ElementsDroppedMidDispatchLastUntilItReturns) {
  doc->SetInnerRML("<div id='outer'><div id='inner'>x</div></div>");
  Show();
  Recorder r;
  r.log_gone = true;
  Id("inner")->AddEventListener("keydown", &r);
  Id("outer")->AddEventListener("keydown", &r);
  doc->AddEventListener("keydown", &r);
  // The entry "dropped" follows both the removal and the nested dispatch, so a "gone" entry ahead
  // of it would mean the elements died too early. At the body the hook reads the id of the removed
  // target, which must still be alive then.
  r.hook = [&](Rml::Event& ev) {
    if (ev.GetCurrentElement()->GetId() == "inner") {
      doc->RemoveChild(Id("outer"));  // dropped at once
      // A nested dispatch does not end the outer one's hold.
      doc->DispatchEvent("resize", {});
      r.log.push_back("dropped");
    } else {
      r.log.push_back("target " + ev.GetTargetElement()->GetId());
    }
  };
  ASSERT_TRUE(Id("inner")->Focus());
  // Keys go to the focused element, which makes "inner" the target.
  context->ProcessKeyDown(Rml::Input::KI_ESCAPE, 0);
  std::vector<std::string> want = {"keydown:inner:target", "dropped", "keydown:body:bubble", "target inner",
                                   "gone:inner", "gone:outer"};
  EXPECT_EQ(r.log, want);
  Rml::Shutdown();  // listeners on the stack go next
}

TEST_F(EventTest, FocusChainAndMouseClick) {
  Sheet("div { display: block; height: 50px; } #none { focus: none; }");
  doc->SetInnerRML("<div id='row'><div id='a'>a</div></div><div id='none'><div id='child'>c</div></div><div id='b'>b</div>");
  Show();
  Recorder r;
  for (const char* id : {"row", "a", "b"}) {
    Id(id)->AddEventListener("focus", &r);
    Id(id)->AddEventListener("blur", &r);
  }
  ASSERT_TRUE(Id("a")->Focus());
  EXPECT_EQ(context->GetFocusElement(), Id("a"));
  EXPECT_TRUE(Id("row")->IsPseudoClassSet("focus"));
  ASSERT_TRUE(Id("b")->Focus());
  // Each element of the chain gets the event as its own target rather than by bubbling, innermost
  // first, and the old chain is blurred before "b" gains focus.
  std::vector<std::string> want = {"focus:a:target", "focus:row:target", "blur:a:target", "blur:row:target", "focus:b:target"};
  EXPECT_EQ(r.log, want);
  EXPECT_FALSE(Id("child")->Focus());  // inherits focus: none

  // Press and release over "a": it is focused and clicked.
  Recorder clicks;
  Id("a")->AddEventListener("click", &clicks);
  Id("a")->AddEventListener("mousedown", &clicks);
  context->ProcessMouseMove(10, 10, 0);
  EXPECT_EQ(context->GetHoverElement(), Id("a"));
  context->ProcessMouseButtonDown(0, 0);
  EXPECT_TRUE(Id("a")->IsPseudoClassSet("active"));
  context->ProcessMouseButtonUp(0, 0);
  want = {"mousedown:a:target", "click:a:target"};
  EXPECT_EQ(clicks.log, want);
  EXPECT_EQ(context->GetFocusElement(), Id("a"));
  // Released somewhere else: no click.
  clicks.log.clear();
  context->ProcessMouseButtonDown(0, 0);
  // The boxes stack 50 px high, so y = 120 falls in "b" (100 to 150), not in "a" where the button
  // went down.
  context->ProcessMouseMove(10, 120, 0);
  context->ProcessMouseButtonUp(0, 0);
  want = {"mousedown:a:target"};
  EXPECT_EQ(clicks.log, want);
  Rml::Shutdown();  // listeners on the stack go next
}

TEST_F(EventTest, NavigationAcrossGrid) {
  Sheet(R"(
    body { display: flex; flex-wrap: wrap; width: 300px; }
    button { display: block; width: 100px; height: 40px; tab-index: auto;
             nav-up: auto; nav-down: auto; nav-left: auto; nav-right: auto; }
    #b2 { nav-right: #b0; }
    #b6 { nav-down: none; }
  )");
  std::string rml;
  // Three 100 px buttons fit a 300 px line, giving the rows b0 b1 b2, b3 b4 b5 and b6 b7 b8.
  for (int i = 0; i < 9; ++i) rml += "<button id='b" + std::to_string(i) + "'>" + std::to_string(i) + "</button>";
  doc->SetInnerRML(rml);
  Show();
  auto focus_id = [&]() { return context->GetFocusElement()->GetId(); };
  ASSERT_TRUE(Id("b4")->Focus());
  // The steps form one walk from b4: each key starts where the previous one left the focus, so a
  // single wrong move also upsets those after it.
  struct Step { Rml::Input::KeyIdentifier key; const char* expect; } steps[] = {
      {Rml::Input::KI_RIGHT, "b5"}, {Rml::Input::KI_UP, "b2"}, {Rml::Input::KI_RIGHT, "b0"},  // "#id" target
      {Rml::Input::KI_DOWN, "b3"}, {Rml::Input::KI_DOWN, "b6"}, {Rml::Input::KI_DOWN, "b6"},  // none stays
      {Rml::Input::KI_LEFT, "b6"},                                                             // nothing there
      {Rml::Input::KI_RIGHT, "b7"}, {Rml::Input::KI_TAB, "b8"}, {Rml::Input::KI_TAB, "b0"},     // Tab wraps
  };
  for (auto& s : steps) {
    context->ProcessKeyDown(s.key, 0);
    EXPECT_EQ(focus_id(), s.expect) << "key " << int(s.key);
  }
  context->ProcessKeyDown(Rml::Input::KI_TAB, Rml::Input::KM_SHIFT);
  EXPECT_EQ(focus_id(), "b8");
  // Return clicks the focused element; a listener that stops the key keeps the default away.
  Recorder r;
  Id("b8")->AddEventListener("click", &r);
  context->ProcessKeyDown(Rml::Input::KI_RETURN, 0);
  EXPECT_EQ(r.log.size(), 1u);
  Recorder stopper;
  stopper.hook = [](Rml::Event& ev) { ev.StopPropagation(); };
  doc->AddEventListener("keydown", &stopper);
  // Without the stopper, Left would move from b8 to b7; focus staying put shows that the default
  // action was skipped.
  context->ProcessKeyDown(Rml::Input::KI_LEFT, 0);
  EXPECT_EQ(focus_id(), "b8");
  Rml::Shutdown();  // listeners on the stack go next
}

// Attaches no listeners, so it needs no early shutdown.
TEST_F(EventTest, HitTestSkipsHiddenAndPointerEventsNone) {
  Sheet("div { display: block; width: 100px; height: 100px; } #over { position: absolute; left: 0; top: 0; pointer-events: none; }");
  doc->SetInnerRML("<div id='under'>u</div><div id='over'>o</div>");
  Show();
  Rml::ElementDocument* top = context->CreateDocument("body");
  // Sharing the sheet gives "cover" the same 100 x 100 box at the corner, so it lies over "under"
  // once its document is shown.
  top->SetStyleSheetContainer(sheet);
  top->SetInnerRML("<div id='cover'>c</div>");
  context->ProcessMouseMove(5, 5, 0);
  EXPECT_EQ(context->GetHoverElement(), Id("under"));  // the overlay lets the pointer through; top document hidden
  top->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
  context->Update();
  context->ProcessMouseMove(6, 6, 0);
  EXPECT_EQ(context->GetHoverElement(), top->GetElementById("cover"));
  top->Hide();
  context->ProcessMouseMove(5, 5, 0);
  EXPECT_EQ(context->GetHoverElement(), Id("under"));
}

}  // namespace
