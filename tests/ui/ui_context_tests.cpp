/*
 * Checks the life of UI contexts and the resources in them: ids, slot reuse, queued updates,
 * threads and shutdown. A context is created closed, opened by one thread at a time, used, and
 * closed again; breaking that order ends the process, which the death tests check row by row.
 * SlotMap supplies the ids, and its rules on reuse and stale ids are tested directly as well as
 * through contexts. The thread tests use atomic flags to fix the order of events, with short
 * sleeps to give a wait time to happen.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ui/slot_map.h"
#include "ui_fixture.h"

namespace {
using uitest::Probe;
using uitest::UiFixture;
using namespace ui;

// The events an element asks for at creation; with this mask that is Update alone.
constexpr std::uint32_t kUpdateMask = events_mask(EventType::Update);

class ContextTest : public UiFixture {};

// An id holds the slot in its low 20 bits and the generation above them, starting at 1, so
// 0x00100000 is slot 0 of generation 1. An element also has bit 30 set: 1073741824 + 1048576 + 1 =
// 1074790401, the number in its element name. The root keeps slot 0, so the first div gets slot 1.
TEST_F(ContextTest, FirstIdsAndTheRegisteredElementId) {
  ContextId id = create_context();
  EXPECT_EQ(id.id, 0x00100000u);
  EXPECT_EQ(id.get_root_element()->get_resource_id().value, 0x00100000u);
  EXPECT_EQ(get_context_from_document(id.get_document()), id);
  EXPECT_FALSE(id.get_document()->IsShown()) << "a new context's document starts hidden";
  id.open();
  Element* element = id.make_div(id.get_root_element());
  EXPECT_EQ(element->get_resource_id().value, (1u << 30) | (1u << 20) | 1u);
  EXPECT_EQ(element->get_id(), "Element-1074790401");
  EXPECT_EQ(element->get_base()->GetId(), "Element-1074790401");
  id.close();
  EXPECT_EQ(create_context().id, 0x00100001u);
}

TEST_F(ContextTest, OpenUnlessCurrentAndCloseCurrent) {
  EXPECT_EQ(close_current_context(), no_context) << "nothing open: nothing changes";
  ContextId a = create_context();
  // The result tells the caller whether this call did the opening. The second call gives false and
  // opens nothing, so a single close is enough below.
  EXPECT_TRUE(a.open_unless_current());
  EXPECT_FALSE(a.open_unless_current());
  EXPECT_EQ(get_current_context(), a);
  EXPECT_EQ(close_current_context(), a);
  EXPECT_EQ(close_current_context(), no_context);
}

// The flags are read and written without opening the context. A new context captures both input
// and mouse, and clearing one leaves the other.
TEST_F(ContextTest, CaptureFlagsOfAnInvalidIdAreFalseAndIgnored) {
  EXPECT_FALSE(no_context.captures_input());
  no_context.set_captures_mouse(true);
  EXPECT_FALSE(no_context.captures_mouse());
  ContextId id = create_context();
  EXPECT_TRUE(id.captures_input());
  id.set_captures_input(false);
  EXPECT_FALSE(id.captures_input());
  EXPECT_TRUE(id.captures_mouse());
}

// The root has slot 0, so the 65 divs take slots 1 to 65. With 64 freed slots waiting, the next
// div still gets a new one, 66. Two more are then freed, which makes 66 waiting, and the oldest,
// slot 1, comes back with generation 2. The new generation is what keeps the old id from matching.
TEST_F(ContextTest, FreedSlotsWaitUntilMoreThanSixtyFourAreFree) {
  ContextId id = create_context();
  id.open();
  std::vector<ResourceId> ids;
  for (int i = 0; i < 65; ++i) ids.push_back(id.make_div(nullptr)->get_resource_id());
  for (int i = 0; i < 64; ++i) id.destroy_resource(ids[i]);
  ResourceId fresh = id.make_div(nullptr)->get_resource_id();
  EXPECT_EQ(fresh.value & 0xFFFFFu, 66u) << "64 waiting: a new slot";
  id.destroy_resource(ids[64]);
  id.destroy_resource(fresh);
  ResourceId reused = id.make_div(nullptr)->get_resource_id();
  EXPECT_EQ(reused.value & 0xFFFFFu, ids[0].value & 0xFFFFFu) << "the oldest freed slot";
  EXPECT_EQ(SlotMap<int>::generation_of(reused.value), 2u);
  EXPECT_FALSE(reused == ids[0]);
  id.close();
}

TEST(SlotMapTest, GenerationsWrapToOneAndOldIdsStayStale) {
  SlotMap<int> map;
  std::uint32_t first = map.take(7);
  std::uint32_t id = first;
  std::uint32_t previous = id;
  // Only one slot cycles once the FIFO is primed with 64 others.
  std::vector<std::uint32_t> filler;
  // Taken together before any is freed, so they are 64 different slots. Once freed they bring the
  // queue to the limit, and freeing one more allows reuse.
  for (int i = 0; i < 64; ++i) filler.push_back(map.take(0));
  for (std::uint32_t f : filler) map.free(f);
  // The generation has ten bits, between the slot and bit 30, so its highest value is 1023 and
  // 1100 rounds are enough to pass the wrap. Generation 0 must be skipped there.
  for (int round = 0; round < 1100; ++round) {
    map.free(id);
    previous = id;
    for (;;) {
      std::uint32_t next = map.take(round);
      if (SlotMap<int>::index_of(next) == SlotMap<int>::index_of(first)) {
        id = next;
        break;
      }
      // Slots come back oldest first, so the 64 fillers are taken and freed again until the
      // watched slot reaches the front. Freeing at once keeps 65 waiting, which is what makes the
      // next take reuse a slot.
      map.free(next);
    }
    ASSERT_NE(SlotMap<int>::generation_of(id), 0u) << "round " << round;
    ASSERT_EQ(map.get(previous), nullptr) << "round " << round;
    ASSERT_NE(map.get(id), nullptr) << "round " << round;
  }
  // The last round stored its own number, so the slot holds the new value and not an earlier one.
  EXPECT_EQ(*map.get(id), 1099);
}

// 256 pages of 4096 slots make 1,048,576, which is all that 20 bits can number; one more take ends
// the process. The threadsafe style runs the child from a fresh start of the test program instead
// of continuing from a fork.
TEST(SlotMapDeathTest, PastTheLastPageEndsTheProgramSayingTheTableIsFull) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto map = std::make_unique<SlotMap<std::uint8_t>>();
        for (std::uint32_t i = 0; i < 256u * 4096u; ++i) map->take(std::uint8_t(0));
        map->take(std::uint8_t(0));
      },
      testing::ExitedWithCode(1), "UI slot table is full(.|\n)*Fatal error in mod - Internal error in UI context\\.(.|\n)*Exiting with exit status '1'");
}

TEST_F(ContextTest, TwoQueuedUpdatesGiveOneEvent) {
  ContextId id = create_context();
  id.open();
  std::vector<std::string> log;
  auto* probe = id.make<Probe>(id.get_root_element(), kUpdateMask, &log);
  id.process_updates();
  EXPECT_EQ(log, std::vector<std::string>{"update"}) << "every new element gets one Update";
  // Cleared because the update that came with creation is already in the log and would be counted
  // with the queued ones.
  log.clear();
  probe->queue_update();
  probe->queue_update();
  id.process_updates();
  EXPECT_EQ(log, std::vector<std::string>{"update"});
  id.close();
}

TEST_F(ContextTest, TextQueuedDuringUpdateAppliesInThatPassAnUpdateInTheNext) {
  ContextId id = create_context();
  id.open();
  std::vector<std::string> log;
  auto* probe = id.make<Probe>(id.get_root_element(), kUpdateMask, &log);
  Element* label = id.make_element(id.get_root_element(), "p", 0, true);
  int updates = 0;
  probe->on_update = [&] {
    // Acts on the first update only; queueing in each one would keep the element updating in every
    // pass.
    if (++updates == 1) {
      label->set_text("first");
      label->set_text("second");
      probe->queue_update();
    }
  };
  id.process_updates();
  EXPECT_EQ(label->get_base()->GetInnerRML(), "second") << "queued in the pass, applied in it; the last wins";
  EXPECT_EQ(updates, 1);
  id.process_updates();
  EXPECT_EQ(updates, 2);
  id.close();
}

// Work queued before the destruction is skipped without a word. Queueing it afterwards with the
// old id is a fatal error, as update_destroyed shows.
TEST_F(ContextTest, DeferredWorkOfADestroyedElementIsDropped) {
  ContextId id = create_context();
  id.open();
  Element* label = id.make_element(nullptr, "p", kUpdateMask, true);
  label->set_text("gone");
  label->queue_update();
  id.destroy_resource(label);
  id.process_updates();  // no error, nothing to apply
  id.close();
}

TEST_F(ContextTest, AFocusedDocumentGivesSlotZero) {
  ContextId id = open_shown_context();
  Element* button = id.make_element(id.get_root_element(), "button", 0, false);
  button->enable_focus();
  EXPECT_EQ(id.get_focused_element()->get_resource_id().value, 0x00100000u) << "nothing focused: the document itself";
  button->focus();
  EXPECT_EQ(id.get_focused_element(), button);
  id.close();
}

TEST_F(ContextTest, OpeningAContextHeldByAnotherThreadWaits) {
  ContextId id = create_context();
  std::atomic<bool> holding{false}, released{false}, opened_after_release{false};
  // The holder sets holding after its open and released before its close. The main thread thus
  // tries to open only when the context is taken, and if it really waits it must find released
  // set. The sleep gives it time to get there.
  std::thread holder([&] {
    id.open();
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
    id.close();
  });
  while (!holding) std::this_thread::yield();
  id.open();
  opened_after_release = released.load();
  id.close();
  holder.join();
  EXPECT_TRUE(opened_after_release);
}

// Threads build in their own contexts and take turns in a shared one while
// others ask the registry; then the shutdown runs while one thread still has
// a context open and asks for capture flags before it closes.
TEST_F(ContextTest, ThreadsShareTheRegistryAndShutdownWaitsForAnOpenContext) {
  ContextId shared = create_context();
  std::vector<ContextId> own;
  for (int i = 0; i < 4; ++i) own.push_back(create_context());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        own[t].open();
        Element* e = own[t].make_div(own[t].get_root_element());
        e->set_width(float(round));
        own[t].process_updates();
        EXPECT_TRUE(shared.captures_input());
        own[t].destroy_resource(e);
        own[t].close();
        // Its own context is closed before this one is opened, because a thread that opens a
        // second context while holding one ends the process.
        shared.open();
        shared.make_div(shared.get_root_element());
        shared.close();
      }
    });
  for (std::thread& t : threads) t.join();
  shared.open();
  // Four threads with 50 rounds each add one child per round; a lost or doubled insertion would
  // change the 200.
  EXPECT_EQ(shared.get_root_element()->get_children().size(), 200u);
  shared.close();

  std::atomic<bool> open{false}, done{false};
  std::thread late([&] {
    own[0].open();
    open = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Read while the main thread is inside the shutdown. If the shutdown kept a lock that these
    // reads need while it waited for the context, neither thread could go on.
    for (int i = 0; i < 100; ++i) (void)own[0].captures_mouse();
    // Set before the close: once the context is closed the shutdown may
    // return at once, before this thread runs another line.
    done = true;
    own[0].close();
  });
  while (!open) std::this_thread::yield();
  // Starts only once the other thread has its context open, and must not return before that
  // context is closed; done shows that it waited.
  destroy_all_contexts();
  EXPECT_TRUE(done);
  late.join();
}

// Each row ends the process through the context error path.
struct ErrorCase {
  const char* name;
  // A plain function pointer, so a trigger cannot capture anything and has to create the contexts
  // it needs itself.
  void (*trigger)();
  const char* message;
};

void second_open() {
  ContextId a = create_context(), b = create_context();
  a.open();
  b.open();
}
// Built like a real id, with generation 1 and slot 9, but no context has been created in that
// slot.
void open_invalid() { ContextId{0x00100009}.open(); }
void close_none() { create_context().close(); }
void close_other() {
  ContextId a = create_context(), b = create_context();
  a.open();
  b.close();
}
void current_none() { get_current_context(); }
// The id is kept before the destruction, because the element pointer may not be used afterwards. A
// stale id gets the same message as one from another context.
void update_destroyed() {
  ContextId a = create_context();
  a.open();
  Element* e = a.make_div(nullptr);
  ResourceId old = e->get_resource_id();
  a.destroy_resource(e);
  a.queue_element_update(old);
}
// The first call frees the slot, so the old id no longer finds anything and the second call is the
// error.
void destroy_destroyed() {
  ContextId a = create_context();
  a.open();
  ResourceId old = a.make_div(nullptr)->get_resource_id();
  a.destroy_resource(old);
  a.destroy_resource(old);
}
void root_of_none() { no_context.get_root_element(); }
// A code without a message of its own, which leads to the general text.
void unknown_error() { context_error(42); }

const ErrorCase kErrors[] = {
    {"SecondOpen", second_open, "Attempted to open a UI context without closing another UI context"},
    {"OpenInvalid", open_invalid, "Attempted to open an invalid UI context"},
    {"CloseNone", close_none, "Attempted to close a UI context without one being open"},
    {"CloseOther", close_other, "Attempted to close a different UI context than the one that's open"},
    {"CurrentNone", current_none, "Attempted to get the current UI context with no UI context open"},
    {"UpdateDestroyed", update_destroyed,
     "Attempted to update a UI element in a different UI context than the one that's open"},
    {"DestroyDestroyed", destroy_destroyed,
     "Attempted to destroy a UI resource that doesn't exist in the current context"},
    {"RootOfNone", root_of_none, "Attempted to get the document of an invalid UI context"},
    {"Unknown", unknown_error, "Unknown UI context error"},
};

class ContextErrorDeathTest : public UiFixture, public testing::WithParamInterface<ErrorCase> {};

// The message goes into the regular expression as it stands, so a message in the table must not
// contain characters with a special meaning there. The text between message and exit line is left
// open.
TEST_P(ContextErrorDeathTest, PrintsTheMessageAndExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ErrorCase& c = GetParam();
  std::string pattern = std::string("\\[ERROR\\] Fatal error in mod - ") + c.message +
                        "\\.(.|\n)*Exiting with exit status '1'\\. Function context_error";
  EXPECT_EXIT(
      {
        dup2(2, 1);  // standard output's "[ERROR]" line joins the checked stream
        c.trigger();
      },
      testing::ExitedWithCode(1), pattern);
}
// The row's name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Errors, ContextErrorDeathTest, testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

class ContextExitDeathTest : public UiFixture {};

// Leaves a row with a child and a div without a parent behind. std::exit runs the destructors of
// static objects, so whatever is torn down there has to cope with both kinds and still end with
// status 0.
TEST_F(ContextExitDeathTest, ContextsAliveAtExitAreTornDownWithoutAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ContextId id = create_context();
        id.open();
        Element* row = id.make_div(id.get_root_element());
        id.make_div(row);
        id.make_div(nullptr);
        id.close();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
