// The menus' element drawer: the menu pass for wide screens, the entries a
// netplay session disables, the snapshot for the menu mouse cursor, and the
// scanline overlay that the user may remove. Game thread; the menu trees are
// the game's data, so every walk is bounded and every address checked.
#include <algorithm>
#include <atomic>
#include <vector>

#include "display_list.h"
#include "game_words.h"
#include "menu_patches.h"
#include "zvk/config/getters.h"
#include "zvk/game/hooks.h"
#include "zvk/game/neighbours.h"

namespace zvk::game::menu {
// Checked before an address is handed to element_at. Zero fails the range, so a null link ends
// every walk, and the upper bound leaves room for the fields behind the address: 0x807FFEFC + 0x34
// is still below 0x80800000.
bool usable_element(std::uint32_t e) { return e % 4 == 0 && e >= 0x80000400u && e <= 0x807FFEFFu; }

Element element_at(const std::uint8_t* rdram, std::uint32_t e) {
  // Nothing is checked here: the caller must have passed the address through usable_element.
  Element out;
  out.address = e;
  out.parent = runtime::load_u32(rdram, e + 0x0);
  out.next = runtime::load_u32(rdram, e + 0x4);
  out.child = runtime::load_u32(rdram, e + 0x8);
  out.type = runtime::load_u16(rdram, e + 0xE);
  out.flags = runtime::load_u32(rdram, e + 0x10);
  out.x = load_s16(rdram, e + 0x14);
  out.y = load_s16(rdram, e + 0x16);
  out.w = load_s16(rdram, e + 0x18);
  out.h = load_s16(rdram, e + 0x1A);
  out.id = runtime::load_u32(rdram, e + 0x34);
  return out;
}

std::int32_t current_menu_page(const std::uint8_t* rdram) {
  const auto page = static_cast<std::int32_t>(runtime::load_u32(rdram, kMenuPage));
  // Zero is a page too; only a negative word sends the search to the stack.
  if (page >= 0) return page;
  const std::uint32_t stack = runtime::load_u32(rdram, kMenuStack);
  if (!valid_pointer(stack)) return -1;
  const std::uint32_t n = runtime::load_u32(rdram, stack + 4);
  const std::uint32_t entries = runtime::load_u32(rdram, stack + 0xC);
  // The bound on n also keeps 28 * n small enough not to wrap. Entries are 28 bytes with the page
  // at offset 4, so n = 2 reads the word at entries + 60.
  if (n > 64 || !valid_pointer(entries) || !valid_pointer(entries + 28 * n + 4)) return -1;
  return static_cast<std::int32_t>(runtime::load_u32(rdram, entries + 28 * n + 4));
}

// The first type-4 element with this id in R's tree; 0 when none.
std::uint32_t find_entry(const std::uint8_t* rdram, std::uint32_t root, std::uint32_t id) {
  std::uint32_t found = 0;
  // Siblings are in effect bounded only by the 1024 elements in total. Answering true ends the
  // walk, so the first match in pre-order wins.
  walk(rdram, root, 1024, 16, 1 << 30, [&](const Element& e, int) {
    if (e.type == 4 && e.id == id) found = e.address;
    return found != 0;
  });
  return found;
}
}  // namespace zvk::game::menu

namespace zvk::hooks {
using namespace zvk::game;
using namespace zvk::game::menu;

namespace {
constexpr int kNoMenuScanlines = 0;  // row of the switch table
constexpr std::uint32_t kElementArt = 0x2C;
constexpr std::uint32_t kScanlineArt = 187;

std::atomic<std::uint8_t> g_single_panel{0};
// 0 when the highlight is on the group that holds entry 781, -1 when it is above, 1 when it is
// level or below, 2 when there is no answer.
std::atomic<std::int32_t> g_focus_side{2};

// Finds each label by id and sets flag 0x100 on the type-9 element around it and on that one's
// parent. list_of counts an element with this flag as not selectable, so this has to run before
// the snapshot is published. Repeating it on the same tree changes nothing more.
void disable_netplay_entries(std::uint8_t* rdram, std::uint32_t root) {
  NetplayPort& np = netplay();
  if (!np.is_active()) return;
  for (std::uint32_t id : {26u, 60u, 24u, 31u, 40u, 48u, 59u}) {
    // Entry 24 stays available while the session has at most two players.
    if (id == 24 && np.player_count() <= 2) continue;
    const std::uint32_t entry = find_entry(rdram, root, id);
    if (entry == 0) continue;
    const std::uint32_t parent = runtime::load_u32(rdram, entry);
    if (!usable_element(parent) || element_at(rdram, parent).type != 9) continue;
    runtime::store_u32(rdram, parent + 0x10, runtime::load_u32(rdram, parent + 0x10) | 0x100);
    const std::uint32_t grand = runtime::load_u32(rdram, parent);
    if (usable_element(grand)) runtime::store_u32(rdram, grand + 0x10, runtime::load_u32(rdram, grand + 0x10) | 0x100);
    // Only this exact value is replaced, so a label with another value here keeps it.
    if (runtime::load_u32(rdram, entry + 0x30) == 0xFF000000u) runtime::store_u32(rdram, entry + 0x30, 0x00030000u);
  }
}

// True when the root has exactly two children: a type-3 panel at least 284 wide, then a type-4
// element that ends the list.
bool single_panel(const std::uint8_t* rdram, const Element& root) {
  if (!usable_element(root.child)) return false;
  const Element first = element_at(rdram, root.child);
  if (first.type != 3 || first.w < 284 || !usable_element(first.next)) return false;
  const Element second = element_at(rdram, first.next);
  return second.type == 4 && second.next == 0;
}

// Climbs from entry 781 to its grandparent G, then looks among G's siblings for the highlighted
// one (flag 0x40). Any broken link on the way gives 2.
std::int32_t focus_side(const std::uint8_t* rdram, std::uint32_t root) {
  if (runtime::load_u32(rdram, kMenuOpen) == 0) return 2;
  const std::uint32_t entry = find_entry(rdram, root, 781);
  if (entry == 0) return 2;
  const std::uint32_t parent = runtime::load_u32(rdram, entry);
  if (!usable_element(parent)) return 2;
  const std::uint32_t g = runtime::load_u32(rdram, parent);
  if (!usable_element(g)) return 2;
  const Element G = element_at(rdram, g);
  if (!usable_element(G.parent)) return 2;
  const Element list = element_at(rdram, G.parent);
  if ((list.flags & 8) == 0) return 2;
  std::uint32_t at = list.child;
  for (int i = 0; i < 32 && usable_element(at); ++i) {
    const Element c = element_at(rdram, at);
    // The first highlighted sibling decides. With G at y = 100, one at 120 gives 1 and one at 80
    // gives -1; a different element at the same height counts as below.
    if ((c.flags & 0x40) != 0) return c.address == g ? 0 : (c.y >= G.y ? 1 : -1);
    at = c.next;
  }
  return 2;
}

// The in-match menu's rows: the game dims the entries of rows other than
// the highlighted one through their first byte.
void brighten_highlighted_rows(std::uint8_t* rdram, const Element& root) {
  if (runtime::load_u32(rdram, kMenuOpen) == 0) return;
  std::uint32_t at = root.child;
  for (int i = 0; i < 16 && usable_element(at); ++i) {
    const Element c = element_at(rdram, at);
    // Moved on before the checks, so that a continue cannot stay on the same element.
    at = c.next;
    if (c.type != 1 || !usable_element(c.child)) continue;
    const Element t = element_at(rdram, c.child);
    if (t.type != 6) continue;
    // The rows are the siblings that follow the type-6 element, not its children.
    std::uint32_t s = t.next;
    for (int j = 0; j < 16 && usable_element(s); ++j) {
      const Element row = element_at(rdram, s);
      s = row.next;
      if (row.type != 9) continue;
      // Written to the type-4 cells of the row: full for the highlighted row, 96 for the others.
      const std::uint8_t value = (row.flags & 0x40) != 0 ? 255 : 96;
      std::uint32_t cell = row.child;
      for (int k = 0; k < 4 && usable_element(cell); ++k) {
        const Element e = element_at(rdram, cell);
        if (e.type == 4) runtime::store_u8(rdram, cell + 0x10, value);
        cell = e.next;
      }
    }
  }
}
}  // namespace

// Acts on a root only; an element with a parent is left alone. The netplay flags, the snapshot and
// the two published answers are brought up to date at any screen width, while the pass opens only
// on a wide screen in a menu mode or at the front end's width.
void menu_hook(std::uint8_t* rdram, std::uint32_t root, std::uint32_t token) {
  if (!usable_element(root)) return;
  const Element r = element_at(rdram, root);
  if (r.parent != 0) return;
  disable_netplay_entries(rdram, root);
  publish_snapshot(rdram, root);
  g_single_panel = single_panel(rdram, r) ? 1 : 0;
  g_focus_side = focus_side(rdram, root);
  brighten_highlighted_rows(rdram, r);
  const std::uint32_t width = runtime::load_u32(rdram, kScreenWidth);
  if (!dl::wide() || !(is_menu_mode(game_mode(rdram)) || width == dl::kFrontEndWidth)) return;
  dl::Writer out(rdram);
  if (!out.usable()) return;
  out.marker().cmd(dl::kDrawTag, 2).marker().cmd(dl::kMenuPass, 1);
  // Opened only once its commands are written. Without an open pass menu_panel_begin does nothing,
  // and opening clears panel_done, so each pass redraws one panel at most.
  menu::open_pass(token);
}

void menu_draw_end(std::uint8_t* rdram, std::uint32_t token) {
  // An exit whose token is not the open pass's changes nothing. The pass is closed before the
  // writer is tried, so it ends even when no command can be written.
  if (!menu::close_pass(token)) return;
  dl::Writer out(rdram);
  if (out.usable()) out.cmd(dl::kDrawTag, 0);
}

std::uint8_t menu_single_panel() { return g_single_panel.load(); }
void set_menu_single_panel_for_tests(bool on) { g_single_panel = on ? 1 : 0; }

std::int32_t menu_focus_side() { return g_focus_side.load(); }
void set_menu_focus_side_for_tests(std::int32_t side) { g_focus_side = side; }

std::int32_t skip_menu_scanlines(std::uint8_t* rdram, std::uint32_t element) {
  // The option is asked first; when it is off, or the address is unusable, the answer is 0 and the
  // element is drawn.
  if (!zvk::config::option_enabled(kNoMenuScanlines) || !usable_element(element)) return 0;
  return runtime::load_u32(rdram, element + kElementArt) == kScanlineArt ? 1 : 0;
}
}  // namespace zvk::hooks

namespace zvk::game {
void reset_menus() {
  menu::reset_for_tests();
  hooks::g_single_panel = 0;
  // 2 is the answer for no known side, as at the start.
  hooks::g_focus_side = 2;
}
}  // namespace zvk::game
