#pragma once
// A generational slot table: pages of 4096 slots that never move, ids that
// carry a 10-bit generation, and a FIFO of freed slots that is drawn on only
// once more than 64 wait (so a stale id stays stale for a while).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <utility>
#include <vector>

namespace ui {

// Ends the process through the UI's fatal path (ui_context.cpp).
[[noreturn]] void slot_table_full(std::uint32_t slots);

template <typename T>
class SlotMap {
 public:
  static constexpr std::uint32_t kSlotsPerPage = 4096;
  static constexpr std::uint32_t kMaxPages = 256;
  static constexpr std::uint32_t kIndexMask = 0x000FFFFFu;
  static constexpr std::uint32_t kGenerationShift = 20;
  static constexpr std::uint32_t kGenerationMask = 0x3FFu;
  static constexpr std::uint32_t kMaxGeneration = 1023;
  static constexpr std::size_t kFreeBeforeReuse = 64;

  struct Meta {
    std::uint16_t generation;
    std::uint8_t free;
  };

  SlotMap() = default;
  SlotMap(const SlotMap&) = delete;
  SlotMap& operator=(const SlotMap&) = delete;
  ~SlotMap() { clear(); }

  static std::uint32_t generation_of(std::uint32_t id) { return (id >> kGenerationShift) & kGenerationMask; }
  static std::uint32_t index_of(std::uint32_t id) { return id & kIndexMask; }

  // Takes a slot and builds its value from the arguments; returns the id.
  template <typename... Args>
  std::uint32_t take(Args&&... args) {
    std::uint32_t id;
    if (free_ids.size() > kFreeBeforeReuse) {
      id = free_ids.front();
      free_ids.pop_front();
      std::uint32_t index = index_of(id);
      Page& page = pages[index / kSlotsPerPage];
      T* slot = page.slots + index % kSlotsPerPage;
      slot->~T();
      new (slot) T(std::forward<Args>(args)...);
      page.meta[index % kSlotsPerPage].free = 0;
    } else {
      if (pages.empty() || pages.back().used == int(kSlotsPerPage)) {
        if (pages.size() == kMaxPages) slot_table_full(kMaxPages * kSlotsPerPage);
        pages.push_back(new_page());
      }
      Page& page = pages.back();
      std::uint32_t index = std::uint32_t(pages.size() - 1) * kSlotsPerPage + std::uint32_t(page.used);
      new (page.slots + page.used) T(std::forward<Args>(args)...);
      page.meta[page.used] = {1, 0};
      ++page.used;
      if (index > highest) highest = index;
      id = index | (1u << kGenerationShift);
    }
    ++live;
    return id;
  }

  // The slot of a live id, null for an id that does not look up.
  T* get(std::uint32_t id) const {
    std::uint32_t index = index_of(id);
    if (index > highest) return nullptr;
    std::uint32_t page_index = index / kSlotsPerPage;
    if (page_index >= pages.size()) return nullptr;
    const Page& page = pages[page_index];
    std::uint32_t slot = index % kSlotsPerPage;
    if (int(slot) >= page.used || page.meta[slot].generation != generation_of(id)) return nullptr;
    return page.slots + slot;
  }

  // The slot at an index whatever its generation (reserved slots being filled).
  T* at_index(std::uint32_t index) const {
    std::uint32_t page_index = index_of(index) / kSlotsPerPage;
    if (page_index >= pages.size()) return nullptr;
    const Page& page = pages[page_index];
    std::uint32_t slot = index_of(index) % kSlotsPerPage;
    return int(slot) < page.used ? page.slots + slot : nullptr;
  }

  // Frees a live slot: its generation moves on (1023 wraps to 1, never 0, so
  // a slot keeps serving however often it is reused) and the id with the new
  // generation waits in the FIFO. The value stays constructed until reuse.
  void free(std::uint32_t id) {
    std::uint32_t generation = generation_of(id);
    if (generation == 0) return;
    std::uint32_t index = index_of(id);
    if (index > highest || index / kSlotsPerPage >= pages.size()) return;
    Page& page = pages[index / kSlotsPerPage];
    Meta& meta = page.meta[index % kSlotsPerPage];
    if (meta.free || meta.generation != generation) return;
    meta.generation = std::uint16_t(meta.generation >= kMaxGeneration ? 1 : meta.generation + 1);
    meta.free = 1;
    --live;
    free_ids.push_back(index | (std::uint32_t(meta.generation) << kGenerationShift));
  }

  bool is_free_index(std::uint32_t index) const {
    const Page& page = pages[index / kSlotsPerPage];
    return page.meta[index % kSlotsPerPage].free != 0;
  }
  std::uint32_t id_at_index(std::uint32_t index) const {
    const Page& page = pages[index / kSlotsPerPage];
    return index | (std::uint32_t(page.meta[index % kSlotsPerPage].generation) << kGenerationShift);
  }
  // Slots handed out so far, in index order (free ones included).
  std::uint32_t handed_out() const {
    return pages.empty() ? 0 : std::uint32_t(pages.size() - 1) * kSlotsPerPage + std::uint32_t(pages.back().used);
  }
  int live_count() const { return live; }
  std::uint32_t highest_index() const { return highest; }
  std::size_t free_count() const { return free_ids.size(); }

  // Destroys every value in slot order and frees all pages.
  void clear() {
    for (Page& page : pages) {
      for (int i = 0; i < page.used; ++i) page.slots[i].~T();
      ::operator delete(page.memory, std::align_val_t(kAlign));
    }
    pages.clear();
    free_ids.clear();
    live = 0;
    highest = 0;
  }

 private:
  static constexpr std::size_t kAlign = alignof(T) > 16 ? alignof(T) : 16;
  static constexpr std::size_t kSlotBytes = (sizeof(T) * kSlotsPerPage + alignof(Meta) - 1) / alignof(Meta) * alignof(Meta);

  struct Page {
    void* memory;
    T* slots;
    Meta* meta;
    int used;
  };

  static Page new_page() {
    void* memory = ::operator new(kSlotBytes + sizeof(Meta) * kSlotsPerPage, std::align_val_t(kAlign));
    auto* bytes = static_cast<std::byte*>(memory);
    return {memory, reinterpret_cast<T*>(bytes), reinterpret_cast<Meta*>(bytes + kSlotBytes), 0};
  }

  std::vector<Page> pages;
  std::deque<std::uint32_t> free_ids;
  int live = 0;
  std::uint32_t highest = 0;
};

}  // namespace ui
