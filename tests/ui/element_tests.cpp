/*
 * Runs UI elements against a live library document and checks the element tree together with the
 * library tree beneath it. A test makes elements under root or under one another, changes them
 * through their own calls or by dispatching library events, and reads the result back. Text
 * changes are queued, so process_updates has to run before the markup is inspected. Probes and
 * their subclass Closer write what they hear into a log owned by the test, and comparing the whole
 * log also catches events that should not have come or came in the wrong order.
 */
#include <functional>

#include "ui_fixture.h"

namespace {
using uitest::Probe;
using namespace ui;
using Log = std::vector<std::string>;

class ElementTest : public uitest::ShownContextFixture {};

TEST_F(ElementTest, SetTextEscapesEntitiesAndLineFeedsOnly) {
  // The last argument makes the element text-settable; the div further down lacks this and drops
  // its text.
  Element* label = id.make_element(root, "p", 0, true);
  label->set_text("a&b<c>\"d\"\ne'f\rg");
  id.process_updates();
  Rml::String inner = label->get_base()->GetInnerRML();
  // The line feed turns into a break tag, while the apostrophe and the carriage return pass
  // through unchanged.
  EXPECT_EQ(escape_text("a&b<c>\"d\"\ne'f\rg"), "a&amp;b&lt;c&gt;&quot;d&quot;<br/>e'f\rg");
  // The exact escaping is pinned by the check above, so here it is enough that the escaped start
  // arrived in the library element.
  EXPECT_NE(inner.find("a&amp;b&lt;c&gt;"), std::string::npos) << inner;
  // Unescaped text goes in as markup, so the paragraph ends up with one span child that replaces
  // the earlier text.
  label->set_text_unescaped("<span>x</span>");
  id.process_updates();
  EXPECT_EQ(label->get_base()->GetNumChildren(), 1);
  EXPECT_EQ(label->get_base()->GetChild(0)->GetTagName(), "span");

  Element* box = id.make_div(root);
  box->set_text("ignored");
  id.process_updates();
  EXPECT_EQ(box->get_base()->GetNumChildren(), 0) << "not text-settable: nothing queued";
}

TEST_F(ElementTest, MouseDownNeedsAButtonOfZeroToTwo) {
  Log log;
  auto* probe = id.make<Probe>(root, events_mask(EventType::MouseButton), &log);
  // No button parameter and button 3 must both leave the log empty. Button 1 is accepted, and as
  // it carries no position it is logged at 0,0; the mouseup gives only mouse_x, so its y is 0.
  probe->get_base()->DispatchEvent("mousedown", {});
  probe->get_base()->DispatchEvent("mousedown", {{"button", Rml::Variant(3)}});
  probe->get_base()->DispatchEvent("mousedown", {{"button", Rml::Variant(1)}});
  probe->get_base()->DispatchEvent("mouseup", {{"button", Rml::Variant(0)}, {"mouse_x", Rml::Variant(5.f)}});
  EXPECT_EQ(log, (Log{"mouse1down@0,0", "mouse0up@5,0"}));
}

struct KeyCase {
  int key;
  bool consume;
  Log expected;
};

TEST_F(ElementTest, KeyDownGivesNavigateAndMenuActionUnlessConsumed) {
  // Right gives a navigate event, Return and F16 give menu actions, and A maps to nothing. The
  // last two rows repeat mapped keys with consume set, and then neither event may follow.
  const KeyCase cases[] = {
      {Rml::Input::KI_RIGHT, false, {"navigate1"}},
      {Rml::Input::KI_RETURN, false, {"menu1"}},
      {Rml::Input::KI_F16, false, {"menu5"}},
      {Rml::Input::KI_A, false, {}},
      {Rml::Input::KI_RIGHT, true, {}},
      {Rml::Input::KI_RETURN, true, {}},
  };
  for (const KeyCase& c : cases) {
    Log log;
    auto* probe = id.make<Probe>(root, events_mask(EventType::Navigate, EventType::MenuAction), &log, c.consume);
    probe->get_base()->DispatchEvent("keydown", {{"key_identifier", Rml::Variant(c.key)}});
    EXPECT_EQ(log, c.expected) << "key " << c.key << " consume " << c.consume;
    // The probe holds a pointer to this round's log, so it has to go before the log leaves scope.
    id.destroy_resource(probe);
  }
}

TEST_F(ElementTest, BubbledEventsReachAncestorsOnlyForThePhaseFreeKinds) {
  Log outer_log, inner_log;
  constexpr std::uint32_t mask =
      events_mask(EventType::Click, EventType::Hover, EventType::Focus, EventType::Text, EventType::MenuAction);
  auto* outer = id.make<Probe>(root, mask, &outer_log);
  auto* inner = id.make<Probe>(outer, mask, &inner_log);
  // The change event is sent without parameters; the text in "text:v" comes from this attribute.
  inner->get_base()->SetAttribute("value", Rml::String("v"));
  // All three are dispatched on the inner element. Only the click shows up in the outer log as
  // well; hover and text stay with their target.
  for (const char* type : {"click", "mouseover", "change"}) inner->get_base()->DispatchEvent(type, {});
  // Escape becomes menu action 4 and, like the click, is heard by inner and then by outer.
  inner->get_base()->DispatchEvent("keydown", {{"key_identifier", Rml::Variant(int(Rml::Input::KI_ESCAPE))}});
  EXPECT_EQ(inner_log, (Log{"click", "hover", "text:v", "menu4"}));
  EXPECT_EQ(outer_log, (Log{"click", "menu4"}));
}

TEST_F(ElementTest, DisabledParentKeepsAChildWithItsOwnFlagOff) {
  Log parent_log, a_log, b_log;
  constexpr std::uint32_t mask = events_mask(EventType::Enable);
  auto* parent = id.make<Probe>(root, mask, &parent_log);
  auto* a = id.make<Probe>(parent, mask, &a_log);
  auto* b = id.make<Probe>(parent, mask, &b_log);
  b->set_enabled(false);
  // Turning off b's own flag has already logged a disable. Clearing the log leaves room only for
  // what the parent's changes cause, which must be nothing.
  b_log.clear();
  parent->set_enabled(false);
  parent->set_enabled(false);
  EXPECT_EQ(parent_log, Log{"disable"}) << "two set_enabled(false), one Enable event";
  EXPECT_EQ(a_log, Log{"disable"});
  EXPECT_TRUE(a->get_base()->HasAttribute("disabled"));
  EXPECT_TRUE(b_log.empty());
  parent->set_enabled(true);
  EXPECT_EQ(a_log, (Log{"disable", "enable"}));
  EXPECT_TRUE(b_log.empty()) << "its own flag keeps it disabled";
  EXPECT_FALSE(b->is_enabled());
  EXPECT_TRUE(b->get_base()->HasAttribute("disabled"));
  // The parent is enabled by now, so b's own flag was the last thing holding it back and its
  // Enable event fires here.
  b->set_enabled(true);
  EXPECT_EQ(b_log, Log{"enable"});
}

// Made (or moved) under a disabled parent, a child starts disabled, and its
// own Enable handling hears it; enabling the parent enables it.
TEST_F(ElementTest, AChildMadeOrMovedUnderADisabledParentIsDisabled) {
  Log made_log, moved_log;
  constexpr std::uint32_t mask = events_mask(EventType::Enable);
  Element* parent = id.make_div(root);
  parent->set_enabled(false);
  auto* made = id.make<Probe>(parent, mask, &made_log);
  auto* moved = id.make<Probe>(root, mask, &moved_log);
  // The probe was made under the enabled root, so the single "disable" in its log can only come
  // from this move.
  moved->set_parent(parent);
  for (Probe* child : {made, moved}) {
    EXPECT_FALSE(child->is_enabled());
    EXPECT_TRUE(child->get_base()->HasAttribute("disabled"));
  }
  EXPECT_EQ(made_log, Log{"disable"});
  EXPECT_EQ(moved_log, Log{"disable"});
  // Neither child had its own flag turned off, so enabling the parent is enough for both.
  parent->set_enabled(true);
  EXPECT_TRUE(made->is_enabled());
  EXPECT_TRUE(moved->is_enabled());
}

// A text-settable parent lists its children like any other: it disables them
// and takes them along when it goes, and its next text replaces them.
TEST_F(ElementTest, ATextSettableParentOwnsTheChildrenMadeUnderIt) {
  Element* label = id.make_element(root, "p", 0, true);
  Element* child = id.make_div(label);
  EXPECT_EQ(label->get_children(), std::vector<Element*>{child});
  EXPECT_EQ(child->get_parent(), label);
  label->set_enabled(false);
  EXPECT_FALSE(child->is_enabled());
  label->set_text("words");
  id.process_updates();
  EXPECT_TRUE(label->get_children().empty()) << "the markup took the child's place";

  // A fresh child gives the label something to take along when it is destroyed below.
  Element* again = id.make_div(label);
  (void)again;
  id.destroy_resource(label);
  EXPECT_TRUE(root->get_children().empty());
}

TEST_F(ElementTest, AStateStyleForHoverAndDisabledNeedsBoth) {
  Element* e = id.make_div(root);
  e->set_opacity(1.f);
  Style both(no_resource), hover(no_resource);
  both.set_opacity(0.5f);
  hover.set_flex_grow(2.f);
  e->add_style(&hover, "hover");
  e->add_style(&both, {"hover", "disabled"});
  // Reads the value set on the library element itself, so the checks see what was really applied
  // and not what the wrapper remembers.
  auto opacity = [&] { return e->get_base()->GetLocalProperty(Rml::PropertyId::Opacity)->Get<float>(); };
  e->set_style_enabled("hover", true);
  // With hover alone, the pair {hover, disabled} is not complete and the own opacity of 1 stands.
  // Adding disabled completes it and gives 0.5; dropping hover breaks it again although disabled
  // is still on.
  EXPECT_EQ(opacity(), 1.f);
  e->set_style_enabled("disabled", true);
  EXPECT_EQ(opacity(), 0.5f);
  e->set_style_enabled("hover", false);
  EXPECT_EQ(opacity(), 1.f) << "the own style comes back";
  EXPECT_NE(e->get_base()->GetLocalProperty(Rml::PropertyId::FlexGrow), nullptr)
      << "a property only a state style sets stays";
  EXPECT_FALSE(e->is_style_enabled("hover"));
}

TEST_F(ElementTest, AnElementDestroyedOnItsOwnLeavesItsParent) {
  Element* parent = id.make_div(root);
  Element* a = id.make_div(parent);
  Element* b = id.make_div(parent);
  // The id is read while a still exists, because the pointer may not be used after the destroy.
  ResourceId a_id = a->get_resource_id();
  id.destroy_resource(a);
  EXPECT_EQ(parent->get_children(), std::vector<Element*>{b});
  EXPECT_EQ(parent->get_base()->GetNumChildren(), 1);
  // An id that is no longer in the child list answers false, even with the destroy argument set.
  EXPECT_FALSE(parent->remove_child(a_id, true));
  id.destroy_resource(parent);  // destroys b once, never a again
  EXPECT_TRUE(root->get_children().empty());
}

// Runs its action when it hears a menu action, then reads its own members
// again, as handlers do after their callbacks.
class Closer : public Probe {
 public:
  Closer(ResourceId rid, Element* parent, std::string name, Log* log)
      : Probe(rid, parent, ui::events_mask(EventType::MenuAction, EventType::Navigate), log), name(std::move(name)) {}
  // The body runs before the Probe part is torn down, so the log pointer is still there. The log
  // has to outlive every Closer that writes to it.
  ~Closer() override { log->push_back(name + " destroyed"); }
  void process_event(const Event&) override {
    log->push_back(name + " heard");
    if (action) action();
    // The action may have destroyed this very element. Reading the name and the child list here
    // works only because destruction waits until the handler has returned.
    log->push_back(name + " after, " + std::to_string(get_children().size()) + " children");
  }
  std::string name;
  std::function<void()> action;
};

// A handler that closes the page holding it, or that rebuilds its parent:
// what it destroys leaves both trees at once, lasts until the handler has
// returned, and is not reached by the rest of the dispatch.
TEST_F(ElementTest, ElementsDestroyedByAHandlerGoAfterItReturns) {
  struct Case {
    const char* what;
    bool rebuild;  // the parent's children are destroyed, the parent stays
    Log expected;
  };
  // Closing the page destroys page, then inner, once inner's handler is done, and the event goes
  // on straight to outer. Rebuilding destroys only inner, so page still hears the event and counts
  // one child, the new probe.
  const Case cases[] = {
      {"close the page", false,
       {"inner heard", "inner after, 0 children", "page destroyed", "inner destroyed", "outer heard",
        "outer after, 0 children"}},
      {"rebuild the page", true,
       {"inner heard", "inner after, 0 children", "inner destroyed", "page heard", "page after, 1 children",
        "outer heard", "outer after, 1 children"}},
  };
  for (const Case& c : cases) {
    Log log;
    auto* outer = id.make<Closer>(root, "outer", &log);
    auto* page = id.make<Closer>(outer, "page", &log);
    auto* inner = id.make<Closer>(page, "inner", &log);
    // Without a tabindex the element could not take focus, and the key press below is sent to
    // whatever has focus.
    inner->get_base()->SetAttribute("tabindex", Rml::String("0"));
    inner->action = [&, page, outer] {
      if (c.rebuild) {
        page->clear_children();
        // The mask of 0 subscribes the replacement to nothing, so it adds no lines to the log.
        id.make<Probe>(page, 0u, &log);
      } else {
        id.destroy_resource(page);
        EXPECT_TRUE(outer->get_children().empty()) << c.what;
        EXPECT_EQ(outer->get_base()->GetNumChildren(), 0) << c.what;
      }
    };
    ASSERT_TRUE(inner->get_base()->Focus()) << c.what;
    id.close();
    library->ProcessKeyDown(Rml::Input::KI_ESCAPE, 0);
    id.open();
    EXPECT_EQ(log, c.expected) << c.what;
    id.destroy_resource(outer);
  }
}

TEST_F(ElementTest, RemoveChildWithoutDestroyLeavesItAlive) {
  Element* parent = id.make_div(root);
  Element* child = id.make_div(parent);
  EXPECT_TRUE(parent->remove_child(child->get_resource_id(), false));
  EXPECT_TRUE(parent->get_children().empty());
  // Only the element's child list lets go: the library node stays attached to its old parent.
  EXPECT_EQ(child->get_base()->GetParentNode(), parent->get_base());
  // The parent no longer lists the child and would not take it along, so the test destroys it by
  // hand.
  id.destroy_resource(child);
}

TEST_F(ElementTest, AMovedElementDropsItsLooseRegistration) {
  // Slot 0 holds the plain wrapper over the document: children made under it are loose.
  Element* wrapper = id.get_focused_element();
  ASSERT_TRUE(wrapper && wrapper->is_wrapper());
  Element* loose = id.make_div(wrapper);
  Element* target = id.make_div(root);
  // The move has to drop the loose entry. Were it kept, the element would be registered twice and
  // the shutdown would reach it by two ways.
  loose->set_parent(target);
  EXPECT_EQ(target->get_children(), std::vector<Element*>{loose});
  EXPECT_EQ(loose->get_base()->GetParentNode(), target->get_base());
  id.close();
  // The shutdown destroys it once, through its new parent.
  destroy_all_contexts();
}

TEST_F(ElementTest, DestroyingADetachedElementDeletesItsLibraryElement) {
  // A null parent leaves the element outside the document, so no library parent owns its node and
  // destroying the element must free it.
  Element* detached = id.make_div(nullptr);
  Element* inner = id.make_div(detached);
  EXPECT_EQ(inner->get_base()->GetParentNode(), detached->get_base());
  id.destroy_resource(detached);
  EXPECT_EQ(root->get_base()->GetNumChildren(), 0);
}

TEST_F(ElementTest, SelectChildIsAnUnregisteredWrapperOrAnError) {
  Element* select = id.make_element(root, "select", 0, false);
  // A part name the select does not have throws, and so does asking an element that is not a
  // select.
  EXPECT_THROW(select->get_select_child("nothing"), std::runtime_error);
  Element* plain = id.make_div(root);
  EXPECT_THROW(plain->get_select_child("selectvalue"), std::runtime_error);
}

}  // namespace
