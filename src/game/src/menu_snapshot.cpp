// The snapshot of the menu on screen for the menu mouse cursor: the items it
// can point at and the one the game highlights. Two kinds of menu: the
// character grid, whose highlight lives in a state record, and the rest,
// whose highlight is an element flag.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "game_words.h"
#include "menu_patches.h"
#include "zvk/game/neighbours.h"

namespace zvk::game::menu {
namespace {
using menu_cursor::MenuItem;
using menu_cursor::MenuSnapshot;

// The type-4 element with this id marks the character grid; its word at 0x38 is the address of the
// state record.
constexpr std::uint32_t kGridEntry = 751;

// Width 284 has its own height, 222; other widths from 200 to 640 are taken as 4:3, so 320 gives
// 240. Any other width leaves the snapshot's defaults.
void screen_size(const std::uint8_t* rdram, MenuSnapshot& s) {
  const std::uint32_t width = runtime::load_u32(rdram, kScreenWidth);
  if (width == 284) {
    s.screen_width = 284.0f;
    s.screen_height = 222.0f;
  } else if (width >= 200 && width <= 640) {
    s.screen_width = static_cast<float>(width);
    s.screen_height = 0.75f * static_cast<float>(width);
  }
}

MenuItem item_of(const Element& e, bool selectable, bool second) {
  MenuItem it;
  it.element = e.address;
  it.type = e.type;
  it.selectable = selectable ? 1 : 0;
  it.second_flag = second ? 1 : 0;
  it.left = static_cast<float>(e.x);
  it.top = static_cast<float>(e.y);
  it.right = static_cast<float>(e.x + e.w);
  it.bottom = static_cast<float>(e.y + e.h);
  return it;
}

// Positions may differ by two pixels: 100 matches 102 but not 103.
bool near(std::int32_t a, std::int32_t b) { return std::abs(a - b) <= 2; }

// The character grid: its slots are R's own children; true when it
// published.
bool grid_snapshot(const std::uint8_t* rdram, const Element& root, MenuSnapshot s) {
  const std::uint32_t entry = find_entry(rdram, root.address, kGridEntry);
  if (entry == 0) return false;
  const std::uint32_t record = runtime::load_u32(rdram, entry + 0x38);
  // Both ends of the record are checked, since the word at 0x44 is read as well.
  if (!valid_pointer(record) || !valid_pointer(record + 0x44)) return false;
  const auto selection = static_cast<std::int32_t>(runtime::load_u32(rdram, record + 0x40));
  const auto step = static_cast<std::int32_t>(runtime::load_u32(rdram, record + 0x44));
  std::vector<Element> slots;
  std::vector<std::int32_t> columns;
  std::uint32_t at = root.child;
  for (int i = 0; i < 128 && usable_element(at); ++i) {
    const Element c = element_at(rdram, at);
    at = c.next;
    // Two slot sizes belong to the grid. The big ones also give the columns, which the record's
    // selection counts from the left once they are sorted.
    const bool big = c.w == 21 && c.h == 31, small = c.w == 16 && c.h == 12;
    if (c.type != 1 || !(big || small) || (c.flags & 8) == 0) continue;
    if (slots.size() < MenuSnapshot::kMaxItems) slots.push_back(c);
    if (big && columns.size() < 8) columns.push_back(c.x);
  }
  std::sort(columns.begin(), columns.end());
  const auto n_columns = static_cast<std::int32_t>(columns.size());
  // A selection without a column gives up here, which also covers a grid with no big slot;
  // publish_snapshot then tries the element flags.
  if (selection < 0 || selection >= n_columns || step < 0 || step > 32) return false;
  std::int32_t column = columns[static_cast<std::size_t>(selection)], top = 0, width = 21;
  // Step 0 means the big slot itself; other steps mean a small slot in a row 14 pixels apart. Step
  // 3 expects it 3 right of the column at y = 86. In the first column, steps above 10 lie 15 to
  // the left and run upwards: step 12 gives y = 170, step 16 gives 114.
  if (step != 0) {
    width = 16;
    if (selection == 0 && step > 10) {
      column = columns[0] - 15;
      top = 114 + 14 * (16 - step);
    } else {
      column += 3;
      top = 44 + 14 * step;
    }
  }
  s.hovered = -1;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Element& c = slots[i];
    if (c.w != width || !near(c.x, column)) continue;
    // From step 25 on, the first column's formula gives a negative top, and then the column alone
    // decides. If several slots match, the last one is taken.
    if (step != 0 && top >= 0 && !near(c.y, top)) continue;
    s.hovered = static_cast<std::int32_t>(i);
  }
  if (s.hovered < 0) return false;
  s.item_count = s.selectable_count = static_cast<std::int32_t>(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) s.items[i] = item_of(slots[i], true, false);
  game::menu_cursor().publish_menu(s);
  return true;
}

struct Candidate {
  std::vector<MenuItem> items;
  std::int32_t selectable = 0, hovered = -1;
};

// Collects the highlighted element's siblings, itself included, that lie wholly on the screen. Its
// parent must be usable, which the caller checks.
Candidate list_of(const std::uint8_t* rdram, const Element& hovered, float sw, float sh) {
  Candidate c;
  std::vector<Element> kept;
  std::uint32_t at = element_at(rdram, hovered.parent).child;
  for (int i = 0; i < 64 && usable_element(at); ++i) {
    const Element e = element_at(rdram, at);
    at = e.next;
    if (e.w <= 0 || e.h <= 0 || e.type < 9) continue;
    const float l = static_cast<float>(e.x), t = static_cast<float>(e.y);
    const float r = static_cast<float>(e.x + e.w), b = static_cast<float>(e.y + e.h);
    if (l < 0 || t < 0 || r > sw || b > sh) continue;
    // Dropped only when it spans the width and at least three quarters of the height: on 320 by
    // 240, 320 by 180 goes and 320 by 170 stays.
    if (!(static_cast<float>(e.w) < sw || static_cast<float>(e.h) < 0.75f * sh)) continue;  // full screen
    if (kept.size() == MenuSnapshot::kMaxItems) break;
    // The index counts kept items, so it stays -1 when the highlighted element itself is filtered
    // out.
    if (e.address == hovered.address) c.hovered = static_cast<std::int32_t>(kept.size());
    kept.push_back(e);
  }
  // A list of rows whose first children are labels: the cursor treats all
  // but the last row as a second kind of entry.
  bool rows = !kept.empty();
  for (const Element& e : kept)
    rows = rows && e.type == 9 && usable_element(e.child) && element_at(rdram, e.child).type == 8;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Element& e = kept[i];
    // Flag 8 must be set and 0x100 clear; 0x100 is what disable_netplay_entries sets.
    const bool selectable = (e.flags & 0x108) == 8;
    const bool second = e.type == 2915 || e.type == 2916 || (rows && i + 1 < kept.size());
    c.items.push_back(item_of(e, selectable, second));
    if (selectable) ++c.selectable;
  }
  return c;
}
}  // namespace

// Tries the grid first, then gathers one candidate list for each parent with a highlighted child
// and publishes the one with the most selectable items. When the choice is unclear or empty it
// publishes nothing.
void publish_snapshot(const std::uint8_t* rdram, std::uint32_t root) {
  MenuSnapshot s;
  screen_size(rdram, s);
  const Element r = element_at(rdram, root);
  if (grid_snapshot(rdram, r, s)) return;
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> lists;  // the parent of each candidate
  bool ambiguous = false;
  // At most 64 siblings per list, 16 levels and 2048 elements.
  walk(rdram, root, 2048, 16, 64, [&](const Element& e, int) {
    if ((e.flags & 0x40) == 0 || e.type <= 8 || !usable_element(e.parent)) return false;
    if (std::find(lists.begin(), lists.end(), e.parent) != lists.end()) {
      ambiguous = true;  // two highlights in one list
      return false;
    }
    lists.push_back(e.parent);
    Candidate c = list_of(rdram, e, s.screen_width, s.screen_height);
    // A further list may have at most two selectable items; with more, it is unclear which list
    // has the cursor. The first list may be of any length.
    if (!candidates.empty() && c.selectable > 2) ambiguous = true;
    candidates.push_back(std::move(c));
    return false;
  });
  if (ambiguous || candidates.empty()) return;
  const Candidate* best = &candidates[0];
  // Only a larger count replaces the best, so on a tie the list met first in the walk stays.
  for (const Candidate& c : candidates)
    if (c.selectable > best->selectable) best = &c;
  if (best->items.empty()) return;
  s.item_count = static_cast<std::int32_t>(best->items.size());
  s.selectable_count = best->selectable;
  s.hovered = best->hovered;
  // Fits because list_of stops at kMaxItems.
  std::copy(best->items.begin(), best->items.end(), s.items.begin());
  game::menu_cursor().publish_menu(s);
}
}  // namespace zvk::game::menu
