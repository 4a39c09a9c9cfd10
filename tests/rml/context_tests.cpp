#include <atomic>
#include <thread>

#include <RmlUi/Core/CpuRenderInterface.h>

#include "rml_fixture.h"

namespace {
using rmltest::RmlFixture;

class ContextTest : public RmlFixture {};

// Keys or a pad moved the focus and the UI took the pointer away
// (ProcessMouseLeave): the wheel scrolls the list holding the focus. A
// pointer in the context keeps scrolling what it is over, whatever has the
// focus.
TEST_F(ContextTest, WheelScrollsUnderThePointerOrAroundTheFocusWithoutOne) {
  Sheet(R"(
    .list { display: block; position: absolute; top: 0; width: 200px; height: 100px; overflow-y: auto; }
    #a { left: 0; }
    #b { left: 220px; }
    .item { display: block; height: 30px; tab-index: auto; }
  )");
  std::string rml;
  for (const char* list : {"a", "b"}) {
    rml += std::string("<div class='list' id='") + list + "'>";
    for (int i = 0; i < 10; ++i) rml += std::string("<div class='item' id='") + list + std::to_string(i) + "'/>";
    rml += "</div>";
  }
  doc->SetInnerRML(rml);
  Show();
  struct Case {
    const char* name;
    const char* focused;  // null: nothing inside the document
    bool pointer_over_b;
    bool a_moves, b_moves;
  };
  const Case cases[] = {
      {"pointer gone, focus in a", "a1", false, true, false},
      {"pointer gone, focus in b", "b2", false, false, true},
      {"pointer over b, focus in a", "a1", true, false, true},
      {"pointer gone, nothing focused", nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Id("a")->SetScrollTop(0);
    Id("b")->SetScrollTop(0);
    if (c.focused != nullptr) {
      ASSERT_TRUE(Id(c.focused)->Focus());
    } else if (Rml::Element* focused = context->GetFocusElement(); focused != doc) {
      focused->Blur();
    }
    if (c.pointer_over_b)
      context->ProcessMouseMove(300, 50, 0);
    else
      context->ProcessMouseLeave();
    context->Update();
    context->ProcessMouseWheel(1.f, 0);
    context->Update();
    EXPECT_EQ(Id("a")->GetScrollTop() > 0, c.a_moves);
    EXPECT_EQ(Id("b")->GetScrollTop() > 0, c.b_moves);
  }
}

struct Plug : Rml::Plugin {
  std::vector<std::string> calls;
  int GetEventClasses() override { return EVT_DOCUMENT | EVT_BASIC; }
  void OnInitialise() override { calls.push_back("init"); }
  void OnShutdown() override { calls.push_back("shutdown"); }
  void OnDocumentLoad(Rml::ElementDocument* d) override {
    calls.push_back("load");
    d->SetStyleSheetContainer(std::make_shared<Rml::StyleSheetContainer>());
  }
  void OnDocumentUnload(Rml::ElementDocument*) override { calls.push_back("unload"); }
};

TEST_F(ContextTest, PluginsShowHideAndFocusHandOver) {
  Plug plug;
  Rml::RegisterPlugin(&plug);
  Rml::ElementDocument* second = context->CreateDocument("body");
  EXPECT_NE(second->GetStyleSheetContainer(), nullptr);
  doc->SetInnerRML("<p id='a' autofocus>a</p>");
  second->SetInnerRML("<p id='b'>b</p>");
  doc->Show();  // focus goes to the autofocus element
  EXPECT_EQ(context->GetFocusElement(), Id("a"));
  second->Show();
  EXPECT_EQ(context->GetFocusElement(), second);
  EXPECT_EQ(context->GetDocument(context->GetNumDocuments() - 1), second);  // shown last is on top
  second->Hide();
  EXPECT_EQ(context->GetFocusElement(), doc);
  // Documents die with Shutdown; plugins hear of it but stay alive.
  Rml::Shutdown();
  EXPECT_EQ(plug.calls, (std::vector<std::string>{"init", "load", "unload", "unload", "shutdown"}));
}

TEST_F(ContextTest, PlaceholderDocumentAndTransformsInHitTesting) {
  Rml::ElementDocument placeholder("");
  EXPECT_EQ(placeholder.GetContext(), nullptr);
  Sheet("#box { display: block; position: absolute; left: 100px; top: 100px; width: 100px; height: 20px; }");
  doc->SetInnerRML("<div id='box'/>");
  Rml::Element* box = Id("box");
  auto t = std::make_shared<Rml::Transform>();
  t->AddPrimitive(Rml::Transforms::Translate2D(-50.f, 0.f, Rml::Unit::PERCENT));
  t->AddPrimitive(Rml::Transforms::Rotate2D(90.f, Rml::Unit::DEG));
  box->SetProperty(Rml::PropertyId::Transform, Rml::Property(Rml::TransformPtr(t), Rml::Unit::TRANSFORM));
  Show();
  // Moved left by half its width, then turned upright about its centre (100, 110).
  context->ProcessMouseMove(100, 75, 0);
  EXPECT_EQ(context->GetHoverElement(), box);
  context->ProcessMouseMove(140, 110, 0);  // inside the untransformed box only
  EXPECT_NE(context->GetHoverElement(), box);
}

TEST_F(ContextTest, OtherThreadChangesAnOverlayWhileFramesRun) {
  Rml::CpuRenderInterface cpu(64, 64);
  Rml::SetRenderInterface(cpu.GetAdaptedInterface());
  Sheet("div { display: block; height: 4px; background-color: #ff0000; }");
  Rml::ElementDocument* overlay = context->CreateDocument("body");
  overlay->SetStyleSheetContainer(sheet);
  std::string rml;
  for (int i = 0; i < 20; ++i) rml += "<div>x</div>";
  doc->SetInnerRML(rml);
  overlay->SetInnerRML(rml);
  doc->Show();
  overlay->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
  std::atomic<bool> stop{false};
  std::thread game([&] {
    for (int n = 0; !stop; ++n) {
      std::lock_guard lock(overlay->GetDocumentMutex());  // what the program's context lock amounts to here
      Rml::Element* e = overlay->GetChild(n % 20);
      e->SetProperty(Rml::PropertyId::Height, Rml::Property(float(n % 9), Rml::Unit::PX));
      if (n % 50 == 0) e->SetInnerRML("y<br/>z");
    }
  });
  for (int f = 0; f < 200; ++f) {
    context->Update();
    context->Render();
  }
  stop = true;
  game.join();
  Rml::Shutdown();
}

// Two threads build in two documents of one context at once, each under its
// own document's lock: nothing they write is shared, and both trees come out
// styled at the next update.
TEST_F(ContextTest, TwoThreadsBuildInTwoDocumentsAtOnce) {
  Sheet("div { display: block; height: 3px; } .tall { height: 9px; }");
  Rml::ElementDocument* other = context->CreateDocument("body");
  other->SetStyleSheetContainer(sheet);
  auto build = [](Rml::ElementDocument* d) {
    for (int i = 0; i < 200; ++i) {
      std::lock_guard lock(d->GetDocumentMutex());
      Rml::Element* e = d->AppendChild(d->CreateElement("div"));
      e->SetId("e" + std::to_string(i));
      e->SetClass("tall", i % 2 == 1);
    }
  };
  std::thread a(build, doc), b(build, other);
  a.join();
  b.join();
  doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
  other->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
  context->Update();
  for (Rml::ElementDocument* d : {doc, other}) {
    EXPECT_EQ(d->GetElementById("e198")->GetOffsetHeight(), 3.f);
    EXPECT_EQ(d->GetElementById("e199")->GetOffsetHeight(), 9.f);
  }
}




// Each case: whether the two documents share one style sheet (its sorted
// rules built on first use by whichever thread styles first) or each
// thread reads a sheet of its own.
struct SheetCase {
  const char* name;
  bool shared;
};

class ContextThreadsTest : public RmlFixture, public ::testing::WithParamInterface<SheetCase> {
 protected:
  void TearDown() override {
    Rml::SetFontFallbackSource({});
    RmlFixture::TearDown();
  }
};

constexpr const char* kMeasureSheet = "div { display: inline-block; }";
constexpr const char* kMeasureText = "Wg N \xe6\xbc\xa2\xe5\xad\x97 \xe2\x82\xac";  // "Wg N 漢字 €"
constexpr int kRounds = 150;
float SizeOfRound(int round) { return float(8 + round % 40); }

std::shared_ptr<Rml::StyleSheetContainer> MeasureSheet() {
  auto s = std::make_shared<Rml::StyleSheetContainer>();
  s->LoadStyleSheetFromText(kMeasureSheet);
  return s;
}

float Measure(Rml::ElementDocument* d, float size) {
  std::lock_guard lock(d->GetDocumentMutex());
  Rml::Element* e = d->AppendChild(d->CreateElement("div"));
  e->SetProperty(Rml::PropertyId::FontSize, Rml::Property(size, Rml::Unit::PX));
  e->SetInnerRML(kMeasureText);
  return e->GetOffsetWidth();
}

// Two threads each lay text out in a document of their own, under that
// document's lock, at a new font size almost every round: the faces, their
// glyphs, the fallback face the CJK characters load from the system's fonts
// on first need and (in one case) the sheet's rule order are the library's
// own shared state. Both threads must measure what one thread alone does.
TEST_P(ContextThreadsTest, TwoThreadsMeasureTextEachInTheirOwnDocument) {
  Rml::SetFontFallbackSource([](char32_t) {
    return Rml::Vector<std::pair<Rml::String, int>>{{"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0}};
  });
  auto shared_sheet = MeasureSheet();
  Rml::ElementDocument* docs[2] = {context->CreateDocument("body"), context->CreateDocument("body")};
  std::vector<float> widths[2];
  auto measure = [&](int t) {
    docs[t]->SetStyleSheetContainer(GetParam().shared ? shared_sheet : MeasureSheet());
    for (int r = 0; r < kRounds; ++r) widths[t].push_back(Measure(docs[t], SizeOfRound(r)));
  };
  std::thread a(measure, 0), b(measure, 1);
  a.join();
  b.join();
  EXPECT_TRUE(Rml::GetMissingGlyphs().empty());
  Rml::ElementDocument* alone = context->CreateDocument("body");
  alone->SetStyleSheetContainer(MeasureSheet());
  for (int r = 0; r < kRounds; ++r) {
    const float expected = Measure(alone, SizeOfRound(r));
    ASSERT_GT(expected, SizeOfRound(r) * 4) << "round " << r;
    EXPECT_EQ(widths[0][size_t(r)], expected) << "round " << r;
    EXPECT_EQ(widths[1][size_t(r)], expected) << "round " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, ContextThreadsTest,
                         ::testing::Values(SheetCase{"OwnSheets", false}, SheetCase{"OneSharedSheet", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two threads each listen for and send events of types they name
// themselves, in their own documents: the names share one table, which
// must give each thread's listener its own events and each id its name.
TEST_F(ContextTest, TwoThreadsNameEventTypesOfTheirOwnAtOnce) {
  struct Counter : Rml::EventListener {
    std::vector<std::string> seen;
    void ProcessEvent(Rml::Event& e) override { seen.push_back(e.GetType()); }
  };
  constexpr int kTypes = 150;
  Rml::ElementDocument* docs[2] = {doc, context->CreateDocument("body")};
  Counter counters[2];
  auto name = [](int t, int i) { return "measured-" + std::to_string(t) + "-" + std::to_string(i); };
  auto run = [&](int t) {
    std::lock_guard lock(docs[t]->GetDocumentMutex());
    Rml::Element* e = docs[t]->AppendChild(docs[t]->CreateElement("div"));
    for (int i = 0; i < kTypes; ++i) {
      e->AddEventListener(name(t, i), &counters[t]);
      e->DispatchEvent(name(t, i), {});
    }
    docs[t]->RemoveChild(e);  // before the listener goes
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(counters[t].seen.size(), size_t(kTypes)) << t;
    for (int i = 0; i < kTypes; ++i) {
      EXPECT_EQ(counters[t].seen[size_t(i)], name(t, i));
      EXPECT_EQ(Rml::GetEventType(Rml::GetEventId(name(t, i))), name(t, i));
    }
  }
}

// One thread makes documents (and brings each to the front, as showing
// does) while another updates the context frame after frame: the update
// walks the document list the maker grows.
TEST_F(ContextTest, DocumentsMadeWhileTheContextUpdates) {
  Sheet("div { display: block; height: 3px; }");
  doc->SetInnerRML("<div/>");
  Show();
  constexpr int kMade = 200;
  std::atomic<bool> done{false};
  std::thread maker([&] {
    for (int i = 0; i < kMade; ++i) {
      Rml::ElementDocument* d = context->CreateDocument("body");
      std::lock_guard lock(d->GetDocumentMutex());
      d->SetId("made" + std::to_string(i));
      d->SetStyleSheetContainer(sheet);
      d->SetInnerRML("<div/>");
      if (i % 2) d->PullToFront();
      else d->PushToBack();
    }
    done = true;
  });
  int frames = 0;
  while (!done || frames == 0) {
    context->Update();
    ++frames;
  }
  maker.join();
  context->Update();
  ASSERT_EQ(context->GetNumDocuments(), kMade + 1);
  for (int i = 0; i < kMade; ++i) EXPECT_NE(context->GetDocument("made" + std::to_string(i)), nullptr) << i;
}

}  // namespace
