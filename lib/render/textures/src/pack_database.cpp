#include "render/pack_database.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>

#include "byte_runs.h"
#include "render/bounded_json.h"
#include "render/pack_file_system.h"

namespace render {

std::uint32_t TextArena::add(std::string_view a, std::string_view b, std::string_view c) {
  const std::size_t size = a.size() + b.size() + c.size();
  if (size == 0) return 0;
  if (used_ + size > kBlockBytes) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  for (const std::string_view part : {a, b, c}) {
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  const std::size_t offset = (blocks_.size() - 1) * kBlockBytes + used_;
  used_ += size;
  return static_cast<std::uint32_t>(offset);
}

// ---------------------------------------------------------------- filters

bool FilterIndex::add(std::string_view wildcard, std::uint8_t value) {
  if (filters_.size() >= packFilterLimit) {
    pastLimit_ += 1;
    if (keepAll_) pastLimitTexts_.emplace_back(wildcard, value);
    return false;
  }
  filters_.push_back({texts_.add(wildcard), static_cast<std::uint32_t>(wildcard.size()), value});
  textBytes_ += wildcard.size();
  return true;
}

std::string_view FilterIndex::givenWildcard(std::size_t i) const {
  return i < filters_.size() ? text(static_cast<std::uint32_t>(i)) : std::string_view(pastLimitTexts_[i - filters_.size()].first);
}

std::uint8_t FilterIndex::givenValue(std::size_t i) const {
  return i < filters_.size() ? filters_[i].value : pastLimitTexts_[i - filters_.size()].second;
}

bool FilterIndex::leftOut(std::size_t i) const {
  return i >= filters_.size() || !std::binary_search(kept_.begin(), kept_.end(), static_cast<std::uint32_t>(i));
}

void FilterIndex::Keys::build(std::vector<std::pair<std::string_view, std::uint32_t>>& byKey, std::size_t& crowded) {
  std::sort(byKey.begin(), byKey.end());
  for (std::size_t start = 0; start < byKey.size();) {
    std::size_t stop = start;
    while (stop < byKey.size() && byKey[stop].first == byKey[start].first) stop++;
    // The last ones of a crowded group are those that can decide.
    const std::size_t from = stop - start > filterGroupLimit ? stop - filterGroupLimit : start;
    crowded += from - start;
    // The longest earlier key this one begins with: in ascending order the
    // keys a key begins with come before it, and every key between them
    // begins with them too.
    const std::string_view key = byKey[start].first;
    std::int32_t up = keys.empty() ? -1 : static_cast<std::int32_t>(keys.size() - 1);
    while (up >= 0 && !key.starts_with(keys[static_cast<std::size_t>(up)])) up = parent[static_cast<std::size_t>(up)];
    keys.push_back(key);
    parent.push_back(up);
    first.push_back(static_cast<std::uint32_t>(members.size()));
    for (std::size_t i = from; i < stop; i++) members.push_back(byKey[i].second);
    start = stop;
  }
  first.push_back(static_cast<std::uint32_t>(members.size()));
}

void FilterIndex::Keys::collect(std::string_view path, std::vector<Span>& into) const {
  // Every key the path begins with is a key the last key at or below the
  // path begins with, within their common beginning.
  const auto above = std::upper_bound(keys.begin(), keys.end(), path);
  if (above == keys.begin()) return;
  auto g = static_cast<std::int32_t>(above - keys.begin() - 1);
  const std::string_view nearest = keys[static_cast<std::size_t>(g)];
  std::size_t common = 0;
  while (common < nearest.size() && common < path.size() && nearest[common] == path[common]) common++;
  while (g >= 0 && keys[static_cast<std::size_t>(g)].size() > common) g = parent[static_cast<std::size_t>(g)];
  for (; g >= 0; g = parent[static_cast<std::size_t>(g)]) {
    const auto k = static_cast<std::size_t>(g);
    if (first[k] != first[k + 1]) into.push_back({members.data() + first[k], members.data() + first[k + 1]});
  }
}

namespace {
// Polynomial hashes modulo 2^61 - 1: no string a pack holds collides with
// another for a base it cannot know, unlike a modulus of 2^64.
constexpr std::uint64_t kRunModulus = (std::uint64_t{1} << 61) - 1;
__extension__ typedef unsigned __int128 Wide;

std::uint64_t reduceRun(Wide x) {
  std::uint64_t r = static_cast<std::uint64_t>(x & kRunModulus) + static_cast<std::uint64_t>(x >> 61);
  r = (r & kRunModulus) + (r >> 61);
  return r >= kRunModulus ? r - kRunModulus : r;
}

std::uint64_t mulRun(std::uint64_t a, std::uint64_t b) { return reduceRun(static_cast<Wide>(a) * b); }

// One word for a run's hash and length: the table holds every length.
std::uint64_t runWord(std::uint64_t hash, std::size_t length) { return hash ^ (std::uint64_t{length} << 61 | length); }

constexpr std::size_t kSeenHashBits = std::size_t{1} << 16;
std::size_t seenBit(std::uint64_t word) { return static_cast<std::size_t>((word * 0x9E3779B97F4A7C15ull) >> 48); }
std::size_t slotOfRun(std::uint64_t word, std::size_t slots) {
  return static_cast<std::size_t>((word * 0xD6E8FEB86659FD93ull) >> 32) & (slots - 1);
}

// The library's find_first_of calls memchr on the set once a byte; a
// stranger's filters are long, and each is searched a few times.
bool isWild(std::uint8_t c) { return c == '*' || c == '?'; }
std::uint64_t wildBytes(std::uint64_t v) { return byte_runs::bytesOf(v, '*') | byte_runs::bytesOf(v, '?'); }
const std::uint8_t* bytesOf(std::string_view w) { return reinterpret_cast<const std::uint8_t*>(w.data()); }
std::size_t firstWild(std::string_view w, std::size_t from = 0) {
  const std::size_t at = byte_runs::firstMarked(bytesOf(w), std::min(from, w.size()), w.size(), wildBytes, isWild);
  return at == w.size() ? std::string_view::npos : at;
}
std::size_t lastWild(std::string_view w) {
  return byte_runs::lastMarked(bytesOf(w), w.size(), wildBytes, isWild, std::string_view::npos);
}

// The longest literal run between a wildcard's first and last wildcard
// byte: a path the wildcard matches holds it.
std::string_view innerRun(std::string_view w) {
  const std::size_t first = firstWild(w), last = lastWild(w);
  std::string_view best;
  if (first == std::string_view::npos) return best;
  for (std::size_t at = first + 1; at < last;) {
    const std::size_t stop = std::min(firstWild(w, at), last);
    if (stop - at > best.size()) best = w.substr(at, stop - at);
    at = stop + 1;
  }
  return best;
}

// Open addressing over the texts of one index: a node and a rehash a text
// cost a pack of 65,536 filters more than the rest of its index. Each slot
// is placed by the hash mixed with a key of the table's own, so that a
// stranger's texts cannot be chosen to crowd one run of slots. A slot holds
// an id + 1, 0 when free.
class SlotTable {
 public:
  explicit SlotTable(std::size_t count) : slots_(std::bit_ceil(std::max<std::size_t>(2 * count, 16)), 0) {
    key_ = mixTextureHash(reinterpret_cast<std::uintptr_t>(slots_.data()));
  }
  // The slot of the first id along the hash's probe that `same` takes, or
  // the free slot where it ends.
  template <typename Same>
  std::uint32_t& find(std::uint64_t hash, const Same& same) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = static_cast<std::size_t>(mixTextureHash(hash ^ key_)) & mask;
    while (slots_[s] != 0 && !same(slots_[s] - 1)) s = (s + 1) & mask;
    return slots_[s];
  }

 private:
  std::vector<std::uint32_t> slots_;
  std::uint64_t key_ = 0;
};

std::uint64_t hashOfText(std::string_view t) { return mixTextureHash(std::hash<std::string_view>{}(t) ^ t.size()); }
}  // namespace

std::uint32_t FilterIndex::Runs::add(const TextArena& texts, std::uint32_t at, std::size_t size) {
  const std::string_view run = texts.at(at, size);
  if (base == 0) base = 256 + (mixTextureHash(reinterpret_cast<std::uintptr_t>(this)) % (kRunModulus - 512));
  std::uint64_t h = 0;
  for (const char c : run) h = reduceRun(static_cast<Wide>(h) * base + static_cast<std::uint8_t>(c));
  const std::uint64_t word = runWord(h, run.size());
  if ((words.size() + 1) * 2 > table.size()) {
    std::vector<std::uint32_t> grown(std::max<std::size_t>(table.size() * 2, 64), 0);
    for (std::size_t k = 0; k < words.size(); k++) {
      std::size_t s = slotOfRun(words[k], grown.size());
      while (grown[s] != 0) s = (s + 1) & (grown.size() - 1);
      grown[s] = static_cast<std::uint32_t>(k + 1);
    }
    table = std::move(grown);
  }
  std::size_t s = slotOfRun(word, table.size());
  for (; table[s] != 0; s = (s + 1) & (table.size() - 1))
    if (words[table[s] - 1] == word && texts.at(keyAt[table[s] - 1], keySize[table[s] - 1]) == run) return table[s] - 1;
  table[s] = static_cast<std::uint32_t>(words.size() + 1);
  keyAt.push_back(at);
  keySize.push_back(static_cast<std::uint32_t>(size));
  words.push_back(word);
  return static_cast<std::uint32_t>(words.size() - 1);
}

void FilterIndex::Runs::prepare() {
  foundIn.assign(words.size(), 0);
  seenHashes.assign(kSeenHashBits / 64, 0);
  for (const std::uint64_t word : words) seenHashes[seenBit(word) / 64] |= std::uint64_t{1} << (seenBit(word) % 64);
  std::vector<std::size_t> used;
  used.assign(keySize.begin(), keySize.end());
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  lengths = std::move(used);
  // Filters in ascending order under each key: they were given in that
  // order, so placing them by key in turn keeps it, without a sort.
  first.assign(words.size() + 1, 0);
  for (const auto& [key, filter] : pending) first[key + 1] += 1;
  for (std::size_t k = 0; k < words.size(); k++) first[k + 1] += first[k];
  members.resize(pending.size());
  std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
  for (const auto& [key, filter] : pending) members[next[key]++] = filter;
  pending = {};
}

std::size_t FilterIndex::Runs::find(const TextArena& texts, std::string_view path, std::vector<Span>& into) const {
  if (words.empty()) return 0;
  std::size_t steps = 0;
  if (++generation == 0) {
    std::fill(foundIn.begin(), foundIn.end(), 0);
    generation = 1;
  }
  for (const std::size_t length : lengths) {
    if (length > path.size()) break;
    steps += path.size();
    std::uint64_t h = 0, top = 1;
    for (std::size_t i = 0; i < length; i++) {
      h = reduceRun(static_cast<Wide>(h) * base + static_cast<std::uint8_t>(path[i]));
      top = mulRun(top, base);
    }
    for (std::size_t at = 0;; at++) {
      const std::uint64_t word = runWord(h, length);
      const std::size_t bit = seenBit(word);
      if ((seenHashes[bit / 64] >> (bit % 64) & 1) != 0)
        for (std::size_t s = slotOfRun(word, table.size()); table[s] != 0; s = (s + 1) & (table.size() - 1)) {
          const std::size_t key = table[s] - 1;
          // Each run once a path, however often the path holds it.
          if (words[key] != word || foundIn[key] == generation ||
              texts.at(keyAt[key], keySize[key]) != path.substr(at, length))
            continue;
          foundIn[key] = generation;
          steps += length;
          if (first[key] != first[key + 1]) into.push_back({members.data() + first[key], members.data() + first[key + 1]});
        }
      if (at + length >= path.size()) break;
      const std::uint64_t out = mulRun(static_cast<std::uint8_t>(path[at]), top);
      h = reduceRun(static_cast<Wide>(h) * base + static_cast<std::uint8_t>(path[at + length]) + (kRunModulus - out));
    }
  }
  return steps;
}

std::size_t FilterIndex::finish(std::size_t& crowded) {
  // After the last filter of '*' alone only later ones can decide, and of
  // filters with the same wildcard only the last.
  std::size_t start = 0;
  for (std::size_t i = filters_.size(); i-- > 0;) {
    const std::string_view w = text(static_cast<std::uint32_t>(i));
    if (!w.empty() && w.find_first_not_of('*') == std::string_view::npos) {
      decidedByAll_ = true;
      allValue_ = filters_[i].value;
      start = i;
      break;
    }
  }
  std::vector<bool> keep(filters_.size(), false);
  {
    SlotTable seen(filters_.size() - start);
    std::vector<std::uint64_t> hashes(filters_.size());
    for (std::size_t i = filters_.size(); i-- > start;) {
      const auto index = static_cast<std::uint32_t>(i);
      const std::string_view w = text(index);
      const std::uint64_t h = hashes[i] = hashOfText(w);
      std::uint32_t& slot = seen.find(h, [&](std::uint32_t other) { return hashes[other] == h && text(other) == w; });
      if (slot == 0) {
        slot = index + 1;
        keep[i] = true;
      }
    }
  }
  const std::size_t crowdedBefore = crowded;
  std::vector<std::pair<std::string_view, std::uint32_t>> byHead, byTail;
  std::vector<std::uint32_t> wild;
  for (std::size_t i = start + (decidedByAll_ ? 1 : 0); i < filters_.size(); i++) {
    if (!keep[i]) continue;
    const auto index = static_cast<std::uint32_t>(i);
    const std::string_view w = text(index);
    if (firstWild(w) == std::string_view::npos)
      exact_[w] = index;
    else
      wild.push_back(index);
  }
  // Each filter goes under the text it holds that the fewest others share:
  // a path tries the filters under every text it holds, so an exception
  // to a catch-all goes by what only it holds, not by the start it shares
  // with the catch-all and the other exceptions. Of texts shared alike, a
  // run says the most, then the longer end.
  const std::vector<std::string_view> runOf = indexableRuns(wild);
  const auto headOf = [this](std::uint32_t index) {
    const std::string_view w = text(index);
    return w.substr(0, firstWild(w));
  };
  const auto tailOf = [this](std::uint32_t index) {
    const std::string_view w = text(index);
    return w.substr(lastWild(w) + 1);
  };
  // How many share each text, counted by a hash of it rather than in a map
  // of the texts: a stranger's 65,536 filters cost a few words each. Two
  // texts of one hash only count as shared.
  const auto sharers = [&wild](const auto& textOf) {
    std::vector<std::uint32_t> count(wild.size(), ~std::uint32_t{0});
    std::vector<std::uint64_t> hashes(wild.size());
    std::vector<std::uint32_t> firstOf(wild.size()), tally(wild.size(), 0);
    SlotTable table(wild.size());
    for (std::size_t i = 0; i < wild.size(); i++) {
      const std::string_view t = textOf(i);
      if (t.empty()) continue;
      const std::uint64_t h = hashes[i] = hashOfText(t);
      std::uint32_t& slot = table.find(h, [&](std::uint32_t other) { return hashes[other] == h; });
      if (slot == 0) slot = static_cast<std::uint32_t>(i) + 1;
      firstOf[i] = slot - 1;
      tally[slot - 1] += 1;
    }
    for (std::size_t i = 0; i < wild.size(); i++)
      if (!textOf(i).empty()) count[i] = tally[firstOf[i]];
    return count;
  };
  const std::vector<std::uint32_t> headUse = sharers([&](std::size_t i) { return headOf(wild[i]); });
  const std::vector<std::uint32_t> tailUse = sharers([&](std::size_t i) { return tailOf(wild[i]); });
  const std::vector<std::uint32_t> runUse = sharers([&](std::size_t i) { return runOf[i]; });
  constexpr std::uint32_t none = ~std::uint32_t{0};
  for (std::size_t i = 0; i < wild.size(); i++) {
    const std::uint32_t index = wild[i];
    const std::string_view head = headOf(index), tail = tailOf(index), run = runOf[i];
    const bool headOverTail = headUse[i] < tailUse[i] || (headUse[i] == tailUse[i] && head.size() >= tail.size());
    const std::uint32_t byAnEnd = headOverTail ? headUse[i] : tailUse[i];
    if (runUse[i] != none && runUse[i] <= byAnEnd) {
      const std::uint32_t key =
          runs_.add(texts_, filters_[index].text + static_cast<std::uint32_t>(run.data() - text(index).data()), run.size());
      runs_.pending.emplace_back(key, index);
    } else if (byAnEnd == none) {
      loose_.push_back(index);
    } else if (headOverTail) {
      byHead.emplace_back(head, index);
    } else {
      const std::string reversed(tail.rbegin(), tail.rend());
      byTail.emplace_back(reversedTails_.at(reversedTails_.add(reversed), reversed.size()), index);
    }
  }
  indexRuns(crowded);
  heads_.build(byHead, crowded);
  tails_.build(byTail, crowded);
  if (loose_.size() > filterGroupLimit) {
    crowded += loose_.size() - filterGroupLimit;
    loose_.erase(loose_.begin(), loose_.end() - static_cast<std::ptrdiff_t>(filterGroupLimit));
  }
  if (crowded != crowdedBefore) {
    // What the groups keep is all that stays.
    std::vector<bool> indexed(filters_.size(), false);
    if (decidedByAll_) indexed[start] = true;
    for (const auto& [w, index] : exact_) indexed[index] = true;
    for (const std::uint32_t index : heads_.members) indexed[index] = true;
    for (const std::uint32_t index : tails_.members) indexed[index] = true;
    for (const std::uint32_t index : loose_) indexed[index] = true;
    for (const std::uint32_t index : runs_.members) indexed[index] = true;
    for (std::size_t i = 0; i < keep.size(); i++) keep[i] = keep[i] && indexed[i];
  }
  for (std::size_t i = 0; i < filters_.size(); i++)
    if (keep[i]) {
      kept_.push_back(static_cast<std::uint32_t>(i));
      longestKept_ = std::max<std::size_t>(longestKept_, filters_[i].size);
    }
  return filters_.size() - kept_.size() - (crowded - crowdedBefore);
}

std::vector<std::string_view> FilterIndex::indexableRuns(const std::vector<std::uint32_t>& wild) const {
  // A filter with a literal run between its wildcards matches only paths
  // that hold the run, and a path's runs are found in one pass a length:
  // such filters can be tried only for the paths that hold their run. The
  // lengths most filters use, up to the limit; filters of other lengths go
  // by their ends.
  std::vector<std::string_view> runOf;
  runOf.reserve(wild.size());
  std::unordered_map<std::size_t, std::size_t> lengthUse;
  for (const std::uint32_t index : wild)
    if (runOf.push_back(innerRun(text(index))); !runOf.back().empty()) lengthUse[runOf.back().size()] += 1;
  std::vector<std::pair<std::size_t, std::size_t>> lengths(lengthUse.begin(), lengthUse.end());
  std::sort(lengths.begin(), lengths.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first > b.first;
  });
  if (lengths.size() > filterMiddleLengthLimit) lengths.resize(filterMiddleLengthLimit);
  std::vector<std::size_t> chosen;
  for (const auto& [length, uses] : lengths) chosen.push_back(length);
  std::sort(chosen.begin(), chosen.end());
  for (std::string_view& run : runOf)
    if (!run.empty() && !std::binary_search(chosen.begin(), chosen.end(), run.size())) run = {};
  return runOf;
}

void FilterIndex::indexRuns(std::size_t& crowded) {
  runs_.prepare();
  // Crowded runs keep their last filters.
  std::vector<std::uint32_t> trimmed;
  std::uint32_t from = 0;
  for (std::size_t k = 0; k + 1 < runs_.first.size(); k++) {
    const std::uint32_t begin = from, end = runs_.first[k + 1];
    const std::uint32_t keepFrom = end - begin > filterGroupLimit ? end - static_cast<std::uint32_t>(filterGroupLimit) : begin;
    crowded += keepFrom - begin;
    runs_.first[k] = static_cast<std::uint32_t>(trimmed.size());
    trimmed.insert(trimmed.end(), runs_.members.begin() + keepFrom, runs_.members.begin() + end);
    from = end;
  }
  if (!runs_.first.empty()) runs_.first.back() = static_cast<std::uint32_t>(trimmed.size());
  runs_.members = std::move(trimmed);
}

std::size_t FilterIndex::tryCost(std::size_t pathSize, std::uint32_t filter) const {
  // Its two ends are compared where they stand; only the texts between
  // stars are searched for along the path, '?' in them a word at a time.
  const std::size_t size = filters_[filter].size;
  const std::string_view w = text(filter);
  const std::size_t star = w.find('*');
  const bool searches = star != std::string_view::npos && w.rfind('*') != star;
  return 8 + size + (searches ? pathSize * (1 + size / 64) : 0);
}

std::size_t FilterIndex::groupWorstCase(std::size_t pathSize) const {
  return filterGroupLimit * (8 + longestKept_ + pathSize * (1 + longestKept_ / 64));
}

std::uint8_t FilterIndex::resolve(std::string_view path, std::uint8_t fallback) const {
  const std::uint8_t before = decidedByAll_ ? allValue_ : fallback;
  if (exact_.empty() && heads_.keys.empty() && tails_.keys.empty() && loose_.empty() && runs_.words.empty())
    return before;
  // Looking the path up hashes it.
  std::size_t spent = path.size();
  if (!memo_.empty())
    if (const auto it = memo_.find(path); it != memo_.end()) {
      work_ += spent;
      return it->second.matched ? it->second.value : before;
    }
  spans_.clear();
  if (!loose_.empty()) spans_.push_back({loose_.data(), loose_.data() + loose_.size()});
  if (const auto it = exact_.find(path); it != exact_.end()) spans_.push_back({&it->second, &it->second + 1});
  heads_.collect(path, spans_);
  if (!tails_.keys.empty()) {
    const std::string reversed(path.rbegin(), path.rend());
    tails_.collect(reversed, spans_);
    spent += path.size();
  }
  spent += runs_.find(texts_, path, spans_);
  // The spans merged from the last filter down: the first that matches is
  // the last match, and a filter lies in one span only. Each try is
  // charged what it may compare, against what is left of the load's
  // budget, or once that is spent what a row may cost.
  const auto later = [](const Span& a, const Span& b) { return a.end[-1] < b.end[-1]; };
  std::make_heap(spans_.begin(), spans_.end(), later);
  const std::size_t allowance = std::max(budgetLeft_ > spent ? budgetLeft_ - spent : 0, filterWorkPerRow(path.size()));
  std::size_t tries = 0;
  std::uint8_t result = before;
  bool matched = false, pastWork = false;
  while (!spans_.empty()) {
    std::pop_heap(spans_.begin(), spans_.end(), later);
    Span& span = spans_.back();
    const std::uint32_t c = *--span.end;
    if (span.begin == span.end)
      spans_.pop_back();
    else
      std::push_heap(spans_.begin(), spans_.end(), later);
    tries += tryCost(path.size(), c);
    if (tries > allowance) {
      pastWork = true;
      break;
    }
    if (wildcardMatch(path, text(c))) {
      result = filters_[c].value;
      matched = true;
      break;
    }
  }
  spent += tries;
  work_ += spent;
  budgetLeft_ -= std::min(budgetLeft_, spent);
  // What costs more than looking it up again is remembered, so that the
  // rows sharing a path pay once; what is remembered is a small share of
  // what it cost.
  if (pastWork) pathsPastWork_ += 1;
  if ((pastWork || spent > 8 * path.size() + 1024) && path.size() + 64 <= memoRoom_) {
    memoRoom_ -= path.size() + 64;
    memo_.emplace(std::string(path), Memo{result, matched});
  }
  return result;
}

// ---------------------------------------------------------------- rows

static_assert(packPathLengthLimit <= 0xffff, "a row keeps the size of each of its texts in 16 bits");

namespace {
bool isOwnHashText(const std::string& text) {
  if (text.size() != 16) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::size_t slotOf(std::uint64_t hash, std::size_t slots) {
  return static_cast<std::size_t>(mixTextureHash(hash) >> 32) & (slots - 1);
}
}  // namespace

std::string PackDatabase::native(const Row& r) const {
  return r.ownNative ? formatTextureHash(r.hash) : std::string(texts_.at(r.text, r.nativeSize));
}

bool PackDatabase::sameRow(const Row& r, const TextureDatabaseEntry& entry, std::uint64_t hash) const {
  if (r.hash != hash || r.operation != static_cast<std::uint8_t>(entry.operation) ||
      r.shift != static_cast<std::uint8_t>(entry.shift) || path(r) != entry.path || rice(r) != entry.hashes.rice)
    return false;
  // The same hash: its own text is the other's exactly when both are it.
  if (r.ownNative || isOwnHashText(entry.hashes.native)) return r.ownNative && isOwnHashText(entry.hashes.native);
  return texts_.at(r.text, r.nativeSize) == entry.hashes.native;
}

void PackDatabase::growLastOfHash() {
  std::vector<std::uint32_t> grown(std::max<std::size_t>(lastOfHash_.size() * 2, 1024), 0);
  for (const std::uint32_t held : lastOfHash_) {
    if (held == 0) continue;
    std::size_t s = slotOf(row(held - 1).hash, grown.size());
    while (grown[s] != 0) s = (s + 1) & (grown.size() - 1);
    grown[s] = held;
  }
  lastOfHash_ = std::move(grown);
}

void PackDatabase::addRow(const TextureDatabaseEntry& entry, std::size_t fileRow) {
  if (entry.path.size() > packPathLengthLimit) {
    std::fprintf(stderr, "Texture pack %s: texture %s (row %zu) left out: its path of %zu bytes is longer than %zu.\n",
                 packName_.c_str(), entry.hashes.native.substr(0, 32).c_str(), fileRow, entry.path.size(),
                 packPathLengthLimit);
    return;
  }
  if (entry.hashes.native.size() > packPathLengthLimit || entry.hashes.rice.size() > packPathLengthLimit) {
    std::fprintf(stderr, "Texture pack %s: texture row %zu left out: its hash text of %zu bytes is longer than %zu.\n",
                 packName_.c_str(), fileRow, std::max(entry.hashes.native.size(), entry.hashes.rice.size()),
                 packPathLengthLimit);
    return;
  }
  if (rowCount_ >= packRowLimit) {
    rowsPastLimit_ += 1;
    return;
  }
  const std::uint64_t hash = parseTextureHash(entry.hashes.native);
  if ((rowCount_ + 1) * 2 > lastOfHash_.size()) growLastOfHash();
  // A row like the last one of its hash resolves as the earlier like it,
  // and what the hash's last row says stays the same.
  std::size_t s = slotOf(hash, lastOfHash_.size());
  while (lastOfHash_[s] != 0 && row(lastOfHash_[s] - 1).hash != hash) s = (s + 1) & (lastOfHash_.size() - 1);
  if (lastOfHash_[s] != 0 && sameRow(row(lastOfHash_[s] - 1), entry, hash)) {
    droppedRows_ += 1;
    return;
  }
  // Many hashes of one picture name one image, one row after another: its
  // name is kept once for them all.
  const Row* before = rowCount_ != 0 ? &row(rowCount_ - 1) : nullptr;
  const std::uint32_t pathAt = before != nullptr && path(*before) == entry.path ? before->pathAt : texts_.add(entry.path);
  if (rowCount_ % kRowsPerBlock == 0) rows_.push_back(std::make_unique_for_overwrite<Row[]>(kRowsPerBlock));
  const bool own = isOwnHashText(entry.hashes.native);
  Row& r = rows_.back()[rowCount_ % kRowsPerBlock];
  r.hash = hash;
  r.text = texts_.add(own ? std::string_view() : std::string_view(entry.hashes.native), entry.hashes.rice);
  r.pathAt = pathAt;
  r.pathSize = static_cast<std::uint16_t>(entry.path.size());
  r.nativeSize = static_cast<std::uint16_t>(entry.hashes.native.size());
  r.riceSize = static_cast<std::uint16_t>(entry.hashes.rice.size());
  r.fileRow = static_cast<std::uint32_t>(fileRow);
  r.operation = static_cast<std::uint8_t>(entry.operation);
  r.shift = static_cast<std::uint8_t>(entry.shift);
  r.ownNative = own;
  rowTextBytes_ += entry.path.size() + entry.hashes.native.size() + entry.hashes.rice.size();
  rowCount_ += 1;
  lastOfHash_[s] = static_cast<std::uint32_t>(rowCount_);
}

void PackDatabase::clearRows() {
  texts_ = {};
  rows_.clear();
  rowCount_ = 0;
  rowTextBytes_ = 0;
  lastOfHash_.clear();
}

void PackDatabase::addExtraFile(const std::string& name) {
  if (name.size() > packPathLengthLimit) {
    std::fprintf(stderr, "Texture pack %s: extra file of %zu bytes starting %.32s left out: longer than %zu bytes.\n",
                 packName_.c_str(), name.size(), name.c_str(), packPathLengthLimit);
    return;
  }
  extraFiles_.push_back(name);
}

void PackDatabase::clearExtraFiles() {
  extraFiles_.clear();
}

void PackDatabase::finish() {
  lastOfHash_ = {};
  std::size_t crowded = 0;
  const std::size_t droppedFilters = operationFilters.finish(crowded) + shiftFilters.finish(crowded);
  if (droppedRows_ != 0 || droppedFilters != 0)
    std::fprintf(stderr, "Texture pack %s: %zu rows and %zu filters that change nothing left out.\n", packName_.c_str(),
                 droppedRows_, droppedFilters);
  if (rowsPastLimit_ != 0)
    std::fprintf(stderr, "Texture pack %s: %zu rows past the first %zu left out.\n", packName_.c_str(), rowsPastLimit_,
                 packRowLimit);
  const std::size_t pastLimit = operationFilters.pastLimit() + shiftFilters.pastLimit();
  if (pastLimit != 0)
    std::fprintf(stderr, "Texture pack %s: %zu filters past the first %zu of their list left out.\n",
                 packName_.c_str(), pastLimit, packFilterLimit);
  if (crowded != 0)
    std::fprintf(stderr,
                 "Texture pack %s: %zu filters left out: more than %zu begin with, end with or hold the same text, and the last "
                 "ones decide.\n",
                 packName_.c_str(), crowded, filterGroupLimit);
}

std::vector<TextureDatabaseEntry> PackDatabase::editableRows() const {
  std::vector<TextureDatabaseEntry> rows;
  rows.reserve(rowCount_);
  for (std::size_t i = 0; i < rowCount_; i++) {
    const Row& r = row(i);
    rows.push_back({std::string(path(r)), {native(r), std::string(rice(r))}, static_cast<TextureOperation>(r.operation),
                    static_cast<TextureShift>(r.shift)});
  }
  return rows;
}

namespace {
// Every filter the file holds: a save writes back what it was given, and
// only loading leaves some out.
template <typename Value, typename Filter>
void copyGivenFilters(const FilterIndex& index, std::vector<Filter>& filters, std::vector<std::uint32_t>& leftOut) {
  for (std::size_t i = 0; i < index.givenSize(); i++) {
    filters.push_back({std::string(index.givenWildcard(i)), static_cast<Value>(index.givenValue(i))});
    if (index.leftOut(i)) leftOut.push_back(static_cast<std::uint32_t>(i));
  }
}
}  // namespace

TextureDatabase PackDatabase::editableWithoutRows() const {
  TextureDatabase d;
  d.configuration = configuration;
  copyGivenFilters<TextureOperation>(operationFilters, d.operationFilters, d.operationFiltersLeftOut);
  copyGivenFilters<TextureShift>(shiftFilters, d.shiftFilters, d.shiftFiltersLeftOut);
  d.extraFiles = extraFiles_;
  d.buildHashIndex();
  return d;
}

// ---------------------------------------------------------------- resolution

namespace {
// The extension of the last path component, lowered; none for names whose
// only dot leads them, nor for "." and "..".
std::string imageExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return {};
  return lowered(name.substr(dot));
}

bool automaticKey(TextureAutoPath scheme, const std::string& name, std::string& key) {
  if (scheme == TextureAutoPath::Native) {
    key = lowered(name.substr(0, name.find('.')));
    return true;
  }
  if (scheme == TextureAutoPath::Rice) {
    const std::size_t hash = name.find('#'), underscore = name.rfind('_');
    if (hash == std::string::npos || underscore == std::string::npos || underscore <= hash) return false;
    key = lowered(name.substr(hash + 1, underscore - hash - 1));
    return true;
  }
  return false;
}
}  // namespace

void PackDatabase::resolvePaths(FileSystem& fileSystem, std::uint32_t packIndex, ResolvedMap& resolved,
                                std::unordered_set<std::string>* requestedPaths, const std::stop_token& stop) const {
  std::unordered_map<std::string, ImagePath> automatic;
  std::size_t listedBytes = 0;
  try {
    auto end = fileSystem.end();
    std::size_t listed = 0;
    for (auto it = fileSystem.begin(); !it->equals(*end); it->advance()) {
      if (++listed % kRowsPerBlock == 0 && stop.stop_requested()) return;
      const std::string& path = it->path();
      listedBytes += path.size();
      const std::size_t slash = path.find_last_of("/\\");
      const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      const std::string extension = imageExtension(name);
      if (extension != textureImageExtensions[0] && extension != textureImageExtensions[1]) continue;
      std::string key;
      if (automaticKey(configuration.autoPath, name, key)) automatic[key] = slashed(path);
    }
  } catch (const std::exception& e) {
    // The files listed so far still serve.
    std::fprintf(stderr, "Texture pack %s: listing ended early: %s\n", packName_.c_str(), e.what());
  }

  // The answer for the last path asked, which the rows on one image share.
  struct LastAnswer {
    ImagePath path;
    std::uint8_t value = 0;
    bool known = false;
  } lastOperation, lastShift;
  const auto answer = [](const FilterIndex& filters, LastAnswer& last, const ImagePath& path, std::uint8_t fallback) {
    if (!last.known || !(last.path.sharedWith(path) || last.path == path))
      last = {path, filters.resolve(path.str(), fallback), true};
    return last.value;
  };
  auto add = [&](std::uint64_t hash, const ImagePath& path, const Row& r) {
    if (resolved.contains(hash)) return;
    const auto operation = static_cast<TextureOperation>(r.operation);
    const auto shift = static_cast<TextureShift>(r.shift);
    const TextureOperation resolvedOperation =
        operation != TextureOperation::Auto
            ? operation
            : static_cast<TextureOperation>(answer(operationFilters, lastOperation, path,
                                                   static_cast<std::uint8_t>(configuration.defaultOperation)));
    const TextureShift resolvedShift =
        shift != TextureShift::Auto
            ? shift
            : static_cast<TextureShift>(
                  answer(shiftFilters, lastShift, path, static_cast<std::uint8_t>(configuration.defaultShift)));
    if (resolvedOperation == TextureOperation::Preload && requestedPaths != nullptr) requestedPaths->insert(path.str());
    resolved.emplace(hash, ResolvedReplacement{packIndex, hash, path, resolvedOperation, operation, resolvedShift, shift});
  };

  // What the filters may cost follows what the pack holds; a pack however
  // small may still try one full group against its longest name.
  const std::size_t packBytes =
      rowTextBytes_ + listedBytes + rowCount_ * 16 + operationFilters.textBytes() + shiftFilters.textBytes();
  for (const FilterIndex* filters : {&operationFilters, &shiftFilters})
    filters->setBudget(std::max(filterWorkPerPackByte * packBytes, filters->groupWorstCase(packPathLengthLimit)));
  // Every record naming an image shares one copy of its name, however its
  // rows lie in the file; the views look into those copies.
  std::unordered_map<std::string_view, ImagePath> found;
  const auto foundOnce = [&found](std::string name) {
    if (auto it = found.find(name); it != found.end()) return it->second;
    ImagePath path(std::move(name));
    found.emplace(path.str(), path);
    return path;
  };
  std::string key;
  ImagePath previousFound;
  std::string_view previousPath;
  bool previousKnown = false;
  for (std::size_t i = 0; i < rowCount_; ++i) {
    if (i % kRowsPerBlock == 0 && stop.stop_requested()) return;
    const Row& r = row(i);
    if (r.pathSize != 0) {
      // Rows on one image, as many hashes of one picture are, ask the pack
      // once for it.
      if (previousKnown && path(r) == previousPath) {
        if (!previousFound.empty()) add(r.hash, previousFound, r);
        continue;
      }
      previousKnown = false;
      // Each row on its own: one that cannot be resolved costs only itself.
      try {
        const std::string base = stripImageExtension(slashed(std::string(path(r))));
        previousFound = {};
        for (std::string_view extension : textureImageExtensions) {
          const std::string canonical = fileSystem.makeCanonical(base + std::string(extension));
          // A folder named like an image is none: the next extension is tried.
          if (!canonical.empty() && fileSystem.isFile(canonical)) {
            previousFound = foundOnce(slashed(canonical));
            add(r.hash, previousFound, r);
            break;
          }
        }
        previousPath = path(r);
        previousKnown = true;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Texture pack %s: texture %s (row %u, %s) left out: %s\n", packName_.c_str(),
                     native(r).substr(0, 32).c_str(), r.fileRow, std::string(path(r)).c_str(), e.what());
      }
      continue;
    }
    if (configuration.autoPath == TextureAutoPath::Native)
      key = native(r);
    else if (configuration.autoPath == TextureAutoPath::Rice)
      key = rice(r);
    else
      continue;
    if (auto found = automatic.find(key); found != automatic.end()) add(r.hash, found->second, r);
  }
  operationFilters.forgetPaths();
  shiftFilters.forgetPaths();
  const std::size_t pastWork = operationFilters.pathsPastWork() + shiftFilters.pathsPastWork();
  if (pastWork != 0)
    std::fprintf(stderr,
                 "Texture pack %s: its filters cost more than a pack of its size may; %zu paths that would be tried "
                 "against more of them than a row may cost take the pack's defaults.\n",
                 packName_.c_str(), pastWork);
}

// ---------------------------------------------------------------- reading

namespace {
const JsonShape scalar;
const JsonShape hashesShape{{{"native", nullptr}, {"nativev1", nullptr}, {"rice", nullptr}}};
const JsonShape rowShape{{{"path", nullptr}, {"hashes", &hashesShape}, {"operation", nullptr}, {"shift", nullptr}}};
const JsonShape operationFilterShape{{{"wildcard", nullptr}, {"operation", nullptr}}};
const JsonShape shiftFilterShape{{{"wildcard", nullptr}, {"shift", nullptr}}};
const JsonShape configurationShape{{{"configurationVersion", nullptr},
                                    {"autoPath", nullptr},
                                    {"defaultOperation", nullptr},
                                    {"defaultShift", nullptr},
                                    {"hashVersion", nullptr}}};
const JsonShape rowsShape{{}, &rowShape};
const JsonShape operationFiltersShape{{}, &operationFilterShape};
const JsonShape shiftFiltersShape{{}, &shiftFilterShape};
const JsonShape extraFilesShape{{}, &scalar};
const JsonShape databaseShape{{{"configuration", &configurationShape},
                               {"textures", &rowsShape},
                               {"operationFilters", &operationFiltersShape},
                               {"shiftFilters", &shiftFiltersShape},
                               {"extraFiles", &extraFilesShape}}};
}  // namespace

PackDatabase readPackDatabase(std::istream& text, const std::string& packName, bool editable) {
  PackDatabase database(packName);
  // An element that does not convert fails the database once the whole
  // text is read, so that what else is wrong with it is said too.
  std::exception_ptr error;
  std::size_t fileRow = 0;
  const auto converting = [&error](const auto& convert) {
    return [&error, convert](nlohmann::json& element) {
      if (error) return;
      try {
        convert(element);
      } catch (const std::exception&) {
        error = std::current_exception();
      }
    };
  };
  const std::vector<StreamedArray> streamed = {
      {"textures",
       [&] {
         database.clearRows();
         fileRow = 0;
       },
       converting([&](nlohmann::json& e) { database.addRow(textureEntryFromJson(std::move(e)), fileRow++); })},
      {"operationFilters",
       [&] {
         database.operationFilters = {};
         if (editable) database.operationFilters.keepAllFilters();
       },
       converting([&](nlohmann::json& e) {
         TextureOperationFilter filter;
         if (operationFilterFromJson(std::move(e), filter, packName))
           database.operationFilters.add(filter.wildcard, static_cast<std::uint8_t>(filter.operation));
       })},
      {"shiftFilters",
       [&] {
         database.shiftFilters = {};
         if (editable) database.shiftFilters.keepAllFilters();
       },
       converting([&](nlohmann::json& e) {
         TextureShiftFilter filter;
         if (shiftFilterFromJson(std::move(e), filter, packName))
           database.shiftFilters.add(filter.wildcard, static_cast<std::uint8_t>(filter.shift));
       })},
      {"extraFiles", [&] { database.clearExtraFiles(); },
       converting([&](const nlohmann::json& e) {
         const auto& name = e.get_ref<const std::string&>();  // the library's type error for anything else
         if (editable) database.addExtraFile(name);
       })},
  };
  const BoundedJson parsed = parseBoundedJson(text, packNestingLimit, streamed, &databaseShape);
  if (parsed.cut)
    std::fprintf(stderr, "Texture pack %s: values of render.json nested deeper than %d levels left out.\n",
                 packName.c_str(), packNestingLimit);
  if (error) std::rethrow_exception(error);
  // What was not streamed is small: the configuration, and the kinds of
  // values in the wrong place, which fail here as they would in a whole read.
  TextureDatabase rest;
  from_json(parsed.value, rest);
  database.configuration = rest.configuration;
  database.finish();
  return database;
}

PackDatabase packDatabaseOf(const TextureDatabase& database) {
  PackDatabase compact("in memory");
  compact.configuration = database.configuration;
  for (std::size_t i = 0; i < database.textures.size(); i++) compact.addRow(database.textures[i], i);
  for (const TextureOperationFilter& f : database.operationFilters)
    compact.operationFilters.add(f.wildcard, static_cast<std::uint8_t>(f.operation));
  for (const TextureShiftFilter& f : database.shiftFilters)
    compact.shiftFilters.add(f.wildcard, static_cast<std::uint8_t>(f.shift));
  for (const std::string& name : database.extraFiles) compact.addExtraFile(name);
  compact.finish();
  return compact;
}

}  // namespace render
