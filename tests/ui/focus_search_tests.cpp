// The tab-order search over a document: what it skips, where it stops and
// how it wraps.
#include <gtest/gtest.h>

#include <string>

#include <RmlUi/Core.h>

#include "ui/rml_render_interface.h"

namespace {

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FocusSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rml::Initialise();
    ASSERT_TRUE(Rml::LoadFontFace(kFont));
    context = Rml::CreateContext("main", {200, 200});
    doc = context->CreateDocument("body");
    // a, then a hidden subtree and a focus-none subtree (each hiding a
    // tabbable element), then b, which is itself tabbable over a tabbable
    // child, then a plain group holding c and a hidden-by-visibility d.
    doc->SetInnerRML(
        "<div id='a' style='tab-index: auto;'/>"
        "<div id='gone' style='display: none;'><div id='gone_inner' style='tab-index: auto;'/></div>"
        "<div id='blocked' style='focus: none;'><div id='blocked_inner' style='tab-index: auto; focus: auto;'/></div>"
        "<div id='b' style='tab-index: auto;'><div id='b_inner' style='tab-index: auto;'/></div>"
        "<div id='group'><div id='c' style='tab-index: auto;'/>"
        "<div id='d' style='tab-index: auto; visibility: hidden;'/></div>");
    doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    context->Update();
  }
  void TearDown() override { Rml::Shutdown(); }
  std::string next(const char* from, bool forward) {
    Rml::Element* current = std::string(from) == "doc" ? doc : doc->GetElementById(from);
    Rml::Element* hit = ui::find_next_tab_element(current, forward);
    if (hit == nullptr) return "null";
    return hit == doc ? "doc" : hit->GetId();
  }

  Rml::Context* context = nullptr;
  Rml::ElementDocument* doc = nullptr;
};

TEST_F(FocusSearchTest, NextAndPreviousInDocumentOrder) {
  const struct {
    const char* from;
    bool forward;
    const char* expected;
  } cases[] = {
      {"a", true, "b"},        // skips the hidden and the focus-none subtrees
      {"b", true, "b_inner"},  // forward looks into the current element first
      {"b_inner", true, "c"},
      {"c", true, "a"},        // d is invisible: wraps to the first
      {"a", false, "c"},       // wraps from the first to the last
      {"c", false, "b"},       // b stops the backward search before its child
      {"b", false, "a"},
      {"group", true, "c"},
      {"doc", true, "a"},
      {"doc", false, "c"},
      {"gone_inner", true, "b"},  // a start inside a skipped subtree still moves on
  };
  for (const auto& c : cases) EXPECT_EQ(next(c.from, c.forward), c.expected) << c.from << (c.forward ? " >" : " <");
}

TEST_F(FocusSearchTest, SubtreeSearch) {
  EXPECT_EQ(ui::search_focus_subtree(doc->GetElementById("gone"), true), nullptr);
  EXPECT_EQ(ui::search_focus_subtree(doc->GetElementById("blocked"), true), nullptr);
  EXPECT_EQ(ui::search_focus_subtree(doc->GetElementById("b"), true), doc->GetElementById("b"));
  EXPECT_EQ(ui::search_focus_subtree(doc->GetElementById("group"), true), doc->GetElementById("c"));
  EXPECT_EQ(ui::search_focus_subtree(doc->GetElementById("group"), false), doc->GetElementById("c"));
  EXPECT_EQ(ui::search_focus_subtree(doc, false), doc->GetElementById("c"));
  EXPECT_EQ(ui::search_focus_subtree(nullptr, true), nullptr);
  EXPECT_EQ(ui::find_next_tab_element(nullptr, true), nullptr);
}

TEST_F(FocusSearchTest, NothingFocusableGivesNull) {
  doc->SetInnerRML("<div id='x'/><div id='y' style='tab-index: auto; display: none;'/>");
  context->Update();
  EXPECT_EQ(next("x", true), "null");
  EXPECT_EQ(next("x", false), "null");
}

TEST_F(FocusSearchTest, TabbableDocumentIsReachedBeforeWrapping) {
  doc->SetProperty(Rml::PropertyId::TabIndex, Rml::Property(1, Rml::Unit::KEYWORD));
  context->Update();
  EXPECT_EQ(next("c", true), "doc");
  EXPECT_EQ(next("a", false), "doc");
}

}  // namespace
