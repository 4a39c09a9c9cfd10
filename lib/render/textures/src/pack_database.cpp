#include "render/pack_database.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <tuple>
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

template <typename Each>
void FilterIndex::Keys::eachKeyOf(std::string_view path, const Each& each) const {
  // Every key the path begins with is a key the last key at or below the
  // path begins with, within their common beginning.
  const auto above = std::upper_bound(keys.begin(), keys.end(), path);
  if (above == keys.begin()) return;
  auto g = static_cast<std::int32_t>(above - keys.begin() - 1);
  const std::string_view nearest = keys[static_cast<std::size_t>(g)];
  std::size_t common = 0;
  while (common < nearest.size() && common < path.size() && nearest[common] == path[common]) common++;
  while (g >= 0 && keys[static_cast<std::size_t>(g)].size() > common) g = parent[static_cast<std::size_t>(g)];
  for (; g >= 0; g = parent[static_cast<std::size_t>(g)]) each(static_cast<std::size_t>(g));
}

void FilterIndex::Keys::collect(std::string_view path, std::vector<Span>& into) const {
  eachKeyOf(path, [&](std::size_t k) {
    if (first[k] != first[k + 1]) into.push_back({members.data() + first[k], members.data() + first[k + 1]});
  });
}

std::size_t FilterIndex::Keys::longestChain() const {
  std::vector<std::size_t> depth(keys.size(), 0);
  std::size_t most = 0;
  for (std::size_t k = 0; k < keys.size(); k++) {
    depth[k] = 1 + (parent[k] >= 0 ? depth[static_cast<std::size_t>(parent[k])] : 0);
    most = std::max(most, depth[k]);
  }
  return most;
}

template <typename Cost>
std::size_t FilterIndex::Keys::heaviestChain(const Cost& cost) const {
  // A key's parent comes before it, so one pass sums every chain.
  std::vector<std::size_t> chain(keys.size(), 0);
  std::size_t most = 0;
  for (std::size_t k = 0; k < keys.size(); k++) {
    std::size_t own = 0;
    for (std::uint32_t m = first[k]; m < first[k + 1]; m++) own += cost(members[m]);
    chain[k] = own + (parent[k] >= 0 ? chain[static_cast<std::size_t>(parent[k])] : 0);
    most = std::max(most, chain[k]);
  }
  return most;
}

namespace {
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
std::string_view innerRun(std::string_view w, std::size_t first, std::size_t last) {
  std::string_view best;
  if (first == std::string_view::npos) return best;
  for (std::size_t at = first + 1; at < last;) {
    const std::size_t stop = std::min(firstWild(w, at), last);
    if (stop - at > best.size()) best = w.substr(at, stop - at);
    at = stop + 1;
  }
  return best;
}

// Stars, the run, stars: a path that holds the run matches.
bool onlyStarsAround(std::string_view w, std::string_view run) {
  const std::size_t at = static_cast<std::size_t>(run.data() - w.data());
  const auto stars = [](std::string_view part) { return part.find_first_not_of('*') == std::string_view::npos; };
  return stars(w.substr(0, at)) && stars(w.substr(at + run.size()));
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

// What comparing `size` bytes so costs.
std::size_t compareCost(std::size_t size) { return 1 + size / 8; }

std::uint64_t hashOfText(std::string_view t) { return mixTextureHash(std::hash<std::string_view>{}(t) ^ t.size()); }

static_assert(filterRunBytesLimit + 1 < (std::size_t{1} << 23), "a move keeps its node and byte in 32 bits");
std::uint32_t moveKey(std::uint32_t node, std::uint8_t byte) { return (node << 8 | byte) + 1; }
// One multiply a byte of every path: the seed is the table's own, so a
// stranger's runs cannot be chosen to crowd a stretch of slots.
std::size_t moveSlot(std::uint32_t key, std::uint64_t seed, std::size_t mask) {
  return static_cast<std::size_t>(((key ^ seed) * 0x9E3779B97F4A7C15ull) >> 29) & mask;
}
}  // namespace

void FilterIndex::Keys::build(std::vector<std::pair<std::string_view, std::uint32_t>>& byKey) {
  // Many filters may share one key (a start all of them begin with), and
  // a sort of them all compares it again and again: the distinct keys are
  // sorted once, their filters kept in the ascending order given.
  std::vector<std::uint32_t> keyOf(byKey.size());
  {
    SlotTable table(byKey.size());
    std::vector<std::uint64_t> hashes(byKey.size());
    std::vector<std::uint32_t> distinct;
    for (std::size_t i = 0; i < byKey.size(); i++) {
      const std::string_view key = byKey[i].first;
      const std::uint64_t h = hashes[i] = hashOfText(key);
      std::uint32_t& slot = table.find(h, [&](std::uint32_t d) {
        return hashes[distinct[d]] == h && byKey[distinct[d]].first == key;
      });
      if (slot == 0) {
        distinct.push_back(static_cast<std::uint32_t>(i));
        slot = static_cast<std::uint32_t>(distinct.size());
      }
      keyOf[i] = slot - 1;
    }
    std::vector<std::uint32_t> order(distinct.size());
    for (std::uint32_t d = 0; d < order.size(); d++) order[d] = d;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return byKey[distinct[a]].first < byKey[distinct[b]].first; });
    std::vector<std::uint32_t> rank(distinct.size());
    for (std::uint32_t r = 0; r < order.size(); r++) rank[order[r]] = r;
    std::vector<std::uint32_t> start(distinct.size() + 1, 0);
    for (std::size_t i = 0; i < byKey.size(); i++) start[rank[keyOf[i]] + 1] += 1;
    for (std::size_t r = 0; r < distinct.size(); r++) start[r + 1] += start[r];
    std::vector<std::pair<std::string_view, std::uint32_t>> sorted(byKey.size());
    std::vector<std::uint32_t> sortedRank(byKey.size());
    for (std::size_t i = 0; i < byKey.size(); i++) {
      const std::uint32_t at = start[rank[keyOf[i]]]++;
      sorted[at] = byKey[i];
      sortedRank[at] = rank[keyOf[i]];
    }
    byKey = std::move(sorted);
    keyOf = std::move(sortedRank);
  }
  for (std::size_t start = 0; start < byKey.size();) {
    std::size_t stop = start;
    while (stop < byKey.size() && keyOf[stop] == keyOf[start]) stop++;
    // The longest earlier key this one begins with: in ascending order the
    // keys a key begins with come before it, and every key between them
    // begins with them too.
    const std::string_view key = byKey[start].first;
    std::int32_t up = keys.empty() ? -1 : static_cast<std::int32_t>(keys.size() - 1);
    while (up >= 0 && !key.starts_with(keys[static_cast<std::size_t>(up)])) up = parent[static_cast<std::size_t>(up)];
    keys.push_back(key);
    parent.push_back(up);
    first.push_back(static_cast<std::uint32_t>(members.size()));
    for (std::size_t i = start; i < stop; i++) members.push_back(byKey[i].second);
    start = stop;
  }
  first.push_back(static_cast<std::uint32_t>(members.size()));
}


void FilterIndex::Runs::put(std::uint32_t key, std::uint32_t to) {
  const std::size_t mask = moves.size() - 1;
  std::size_t s = moveSlot(key, moveSeed, mask);
  while (static_cast<std::uint32_t>(moves[s]) != 0 && static_cast<std::uint32_t>(moves[s]) != key) s = (s + 1) & mask;
  moves[s] = std::uint64_t{to} << 32 | key;
}

std::uint32_t FilterIndex::Runs::move(std::uint32_t node, std::uint8_t byte) const {
  const std::uint32_t key = moveKey(node, byte);
  const std::size_t mask = moves.size() - 1;
  for (std::size_t s = moveSlot(key, moveSeed, mask);; s = (s + 1) & mask) {
    const std::uint64_t slot = moves[s];
    if (static_cast<std::uint32_t>(slot) == key) return static_cast<std::uint32_t>(slot >> 32);
    if (static_cast<std::uint32_t>(slot) == 0) return 0;
  }
}

std::optional<std::uint32_t> FilterIndex::Runs::add(std::string_view text) {
  if (runSlots.empty()) {
    runSlots.assign(64, 0);
    runSeed = mixTextureHash(reinterpret_cast<std::uintptr_t>(this) ^ reinterpret_cast<std::uintptr_t>(runSlots.data()));
  }
  // A filter's piece is most often the run it was indexed by, asked for
  // again at the same bytes.
  if (lastRun < runAt.size() && runAt[lastRun] == text.data() && runSize[lastRun] == text.size()) return lastRun;
  const auto slotOf = [this](std::string_view t) {
    return static_cast<std::size_t>(mixTextureHash(std::hash<std::string_view>{}(t) ^ runSeed)) & (runSlots.size() - 1);
  };
  std::size_t s = slotOf(text);
  for (; runSlots[s] != 0; s = (s + 1) & (runSlots.size() - 1))
    if (textOf(runSlots[s] - 1) == text) return lastRun = runSlots[s] - 1;
  if (runBytes + text.size() > filterRunBytesLimit) return std::nullopt;
  const auto run = static_cast<std::uint32_t>(runAt.size());
  runAt.push_back(text.data());
  runSize.push_back(static_cast<std::uint32_t>(text.size()));
  runBytes += text.size();
  runSlots[s] = run + 1;
  lastRun = run;
  // Three quarters full at most, and the old slots gone before the new
  // are made: a list of tiny runs holds little else.
  if (runAt.size() * 4 > runSlots.size() * 3) {
    const std::size_t grown = runSlots.size() * 2;
    runSlots = {};
    runSlots.assign(grown, 0);
    for (std::uint32_t r = 0; r < runAt.size(); r++) {
      std::size_t t = slotOf(textOf(r));
      while (runSlots[t] != 0) t = (t + 1) & (runSlots.size() - 1);
      runSlots[t] = r + 1;
    }
  }
  return run;
}

namespace {
// A key is at least this long, and longer only where more than
// kRunsPerKey runs begin with it: the runs under one key, each compared
// where it is seen, stay few.
constexpr std::size_t kLeastKey = 8;
constexpr std::size_t kRunsPerKey = 4;
std::size_t commonStart(std::string_view a, std::string_view b) {
  const std::size_t most = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < most && a[i] == b[i]) i++;
  return i;
}
}  // namespace

void FilterIndex::Runs::buildKeys() {
  const std::size_t count = runAt.size();
  // In order, the runs that begin alike stand side by side: a run's key
  // must reach past what it shares with every kRunsPerKey others beside it.
  std::vector<std::uint32_t> order(count);
  for (std::uint32_t r = 0; r < count; r++) order[r] = r;
  std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return textOf(a) < textOf(b); });
  std::vector<std::uint32_t> shared(count, 0);  // with the run before in order
  for (std::size_t j = 1; j < count; j++)
    shared[j] = static_cast<std::uint32_t>(commonStart(textOf(order[j - 1]), textOf(order[j])));
  // Each run's key length, then the runs in the order of their keys.
  std::vector<std::uint32_t> keyLength(count);
  for (std::size_t j = 0; j < count; j++) {
    std::size_t crowd = 0;
    for (std::size_t s = j >= kRunsPerKey ? j - kRunsPerKey : 0; s <= j && s + kRunsPerKey < count; s++) {
      std::size_t least = ~std::size_t{0};
      for (std::size_t k = s + 1; k <= s + kRunsPerKey; k++) least = std::min<std::size_t>(least, shared[k]);
      crowd = std::max(crowd, least);
    }
    keyLength[order[j]] = static_cast<std::uint32_t>(std::min<std::size_t>(runSize[order[j]], std::max(kLeastKey, crowd + 1)));
  }
  shared = {};
  const auto keyOfRun = [&](std::uint32_t run) { return textOf(run).substr(0, keyLength[run]); };
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::string_view x = keyOfRun(a), y = keyOfRun(b);
    return x < y || (x == y && a < b);
  });
  // The keys' nodes numbered depth by depth, so that each node's fail is
  // found after every shallower one's, in one pass in number order.
  std::size_t deepest = 0;
  for (std::size_t j = 0; j < count; j++)
    if (j == 0 || keyOfRun(order[j]) != keyOfRun(order[j - 1])) {
      keyFirst.push_back(static_cast<std::uint32_t>(j));
      deepest = std::max<std::size_t>(deepest, keyLength[order[j]]);
    }
  const std::size_t keys = keyFirst.size();
  keyFirst.push_back(static_cast<std::uint32_t>(count));
  keyFirst.shrink_to_fit();
  keySize.resize(keys);
  const auto key = [&](std::size_t k) { return keyOfRun(order[keyFirst[k]]); };
  // The bytes each key shares with the one before, which its nodes follow.
  const auto keyShared = [&](std::size_t k) { return k == 0 ? 0 : commonStart(key(k - 1), key(k)); };
  std::vector<std::uint32_t> atDepth(deepest + 2, 0);
  for (std::size_t k = 0; k < keys; k++) {
    keySize[k] = static_cast<std::uint32_t>(key(k).size());
    for (std::size_t d = keyShared(k) + 1; d <= keySize[k]; d++) atDepth[d] += 1;
  }
  std::size_t nodes = 1;
  for (std::size_t d = 1; d <= deepest; d++) {
    const std::uint32_t here = atDepth[d];
    atDepth[d] = static_cast<std::uint32_t>(nodes);
    nodes += here;
  }
  fail.assign(nodes, 0);
  out.assign(nodes, 0);
  keyOf.assign(nodes, -1);
  fromRoot.assign(256, 0);
  moves.assign(std::bit_ceil(std::max<std::size_t>(64, 2 * (nodes + 1))), 0);
  moveSeed = mixTextureHash(reinterpret_cast<std::uintptr_t>(this) ^ reinterpret_cast<std::uintptr_t>(moves.data()));
  std::vector<std::uint32_t> parent(nodes, 0);
  std::vector<std::uint8_t> byteOf(nodes, 0);
  {
    std::vector<std::uint32_t> path(deepest + 1, 0);
    for (std::size_t k = 0; k < keys; k++) {
      const std::string_view bytes = key(k);
      for (std::size_t d = keyShared(k) + 1; d <= bytes.size(); d++) {
        const std::uint32_t node = atDepth[d]++;
        const std::uint32_t from = path[d - 1];
        const auto byte = static_cast<std::uint8_t>(bytes[d - 1]);
        parent[node] = from;
        byteOf[node] = byte;
        if (from == 0)
          fromRoot[byte] = node;
        else
          put(moveKey(from, byte), node);
        path[d] = node;
      }
      keyOf[path[bytes.size()]] = static_cast<std::int32_t>(k);
    }
  }
  keyRuns = std::move(order);
  keyLength = {};
  // What the runs whose keys a node's text ends with cost at each byte
  // where it is reached, summed down the chain of key ends; a chain is at
  // most a key long, its sum far inside 32 bits.
  std::vector<std::uint32_t> chainCount(keys, 0), chainConfirm(keys, 0), chainAnchors(keys, 0);
  for (std::uint32_t node = 1; node < nodes; node++) {
    const std::uint32_t from = parent[node];
    const std::uint8_t byte = byteOf[node];
    if (from != 0) {
      std::uint32_t f = fail[from];
      std::uint32_t next = 0;
      for (;;) {
        next = f == 0 ? fromRoot[byte] : move(f, byte);
        if (next != 0 || f == 0) break;
        f = fail[f];
      }
      fail[node] = next;
      out[node] = keyOf[next] >= 0 ? next : out[next];
    }
    const std::int32_t key = keyOf[node];
    if (key < 0) continue;
    const auto k = static_cast<std::size_t>(key);
    if (out[node] != 0) {
      const auto below = static_cast<std::size_t>(keyOf[out[node]]);
      chainCount[k] = chainCount[below];
      chainConfirm[k] = chainConfirm[below];
      chainAnchors[k] = chainAnchors[below];
    }
    for (std::uint32_t m = keyFirst[k]; m < keyFirst[k + 1]; m++) {
      const std::uint32_t run = keyRuns[m];
      chainCount[k] += 1;
      // A run that is its whole key is found with it.
      if (runSize[run] > keySize[k]) chainConfirm[k] += static_cast<std::uint32_t>(1 + compareCost(runSize[run] - keySize[k]));
      chainAnchors[k] += anchorCost[run];
    }
    heaviestEnd = std::max<std::size_t>(heaviestEnd, chainCount[k]);
    heaviestConfirm = std::max<std::size_t>(heaviestConfirm, chainConfirm[k]);
    heaviestAnchors = std::max<std::size_t>(heaviestAnchors, chainAnchors[k]);
  }
}

void FilterIndex::Runs::prepare() {
  runSlots = {};
  anchorCost.resize(runSize.size(), 0);
  needsEnds.resize(runSize.size(), false);
  keepEnds = std::find(needsEnds.begin(), needsEnds.end(), true) != needsEnds.end();
  heaviestEnd = heaviestConfirm = heaviestAnchors = 0;
  if (!runAt.empty()) buildKeys();
  foundIn.assign(runSize.size(), 0);
  countOf.assign(runSize.size(), 0);
  startOf.assign(runSize.size(), 0);
  // Filters in ascending order under each run: they were given in that
  // order, so placing them by run in turn keeps it, without a sort.
  first.assign(runSize.size() + 1, 0);
  for (const auto& [run, filter] : pending) first[run + 1] += 1;
  for (std::size_t k = 0; k < runSize.size(); k++) first[k + 1] += first[k];
  members.resize(pending.size());
  std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
  for (const auto& [run, filter] : pending) members[next[run]++] = filter;
  pending = {};
}

std::size_t FilterIndex::Runs::find(std::string_view path, std::vector<Span>& into) const {
  if (runSize.empty()) return 0;
  if (++generation == 0) {
    std::fill(foundIn.begin(), foundIn.end(), 0);
    generation = 1;
  }
  seen.clear();
  foundRuns.clear();
  std::size_t steps = 0;
  std::uint32_t node = 0;
  for (std::size_t i = 0; i < path.size(); i++) {
    const auto byte = static_cast<std::uint8_t>(path[i]);
    // Each fall along the fail chain undoes a step taken before it, so a
    // path costs at most twice its length in moves.
    for (;;) {
      steps += 1;
      const std::uint32_t next = node == 0 ? fromRoot[byte] : move(node, byte);
      if (next != 0 || node == 0) {
        node = next;
        break;
      }
      node = fail[node];
    }
    for (std::uint32_t at = keyOf[node] >= 0 ? node : out[node]; at != 0; at = out[at]) {
      const auto key = static_cast<std::size_t>(keyOf[at]);
      const std::size_t size = keySize[key];
      const std::size_t start = i + 1 - size;
      for (std::uint32_t m = keyFirst[key]; m < keyFirst[key + 1]; m++) {
        const std::uint32_t run = keyRuns[m];
        const bool found = foundIn[run] == generation;
        const bool keeps = keepEnds && needsEnds[run];
        if (found && !keeps) continue;
        const std::size_t length = runSize[run];
        steps += 1;
        if (length > size) {
          steps += 1 + compareCost(length - size);
          if (start + length > path.size() || std::memcmp(path.data() + i + 1, runAt[run] + size, length - size) != 0) continue;
        }
        if (!found) {
          foundIn[run] = generation;
          countOf[run] = 0;
          foundRuns.push_back(run);
          if (first[run] != first[run + 1]) into.push_back({members.data() + first[run], members.data() + first[run + 1]});
        }
        if (keeps) {
          countOf[run] += 1;
          seen.emplace_back(run, static_cast<std::uint32_t>(start + length - 1));
        }
      }
    }
  }
  if (keepEnds) {
    // Each run's ends side by side, in the order they came.
    std::uint32_t total = 0;
    for (const std::uint32_t run : foundRuns) {
      startOf[run] = total;
      total += countOf[run];
      countOf[run] = 0;
    }
    ends.resize(total);
    for (const auto& [run, end] : seen) ends[startOf[run] + countOf[run]++] = end;
    steps += seen.size();
  }
  return steps;
}

std::size_t FilterIndex::Runs::passCost(std::size_t size, bool withAnchors) const {
  if (runSize.empty()) return 0;
  // A byte looks at every run whose key ends there, compares the rest of
  // those longer than their keys, and with kept ends keeps each it finds.
  return size * (3 + heaviestConfirm + (keepEnds ? 2 : 1) * heaviestEnd + (withAnchors ? heaviestAnchors : 0));
}

void FilterIndex::clearIndex() {
  decidedByAll_ = false;
  exact_ = {};
  heads_ = {};
  tails_ = {};
  headEnds_ = {};
  tailEnds_ = {};
  headMark_ = {};
  tailMark_ = {};
  cuts_ = {};
  pieces_ = {};
  runs_ = {};
  reversedTails_ = {};
  loose_ = {};
  kept_.clear();
}

std::size_t FilterIndex::finish(std::size_t longestPath) {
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
  std::vector<std::string_view> runOf;
  runOf.reserve(wild.size());
  // Where each wildcard's first and last '*' or '?' lie, found once.
  std::vector<std::uint32_t> firstAt, lastAt;
  firstAt.reserve(wild.size());
  lastAt.reserve(wild.size());
  for (const std::uint32_t index : wild) {
    const std::string_view w = text(index);
    const std::size_t first = firstWild(w), last = lastWild(w);
    firstAt.push_back(static_cast<std::uint32_t>(first));
    lastAt.push_back(static_cast<std::uint32_t>(last));
    runOf.push_back(innerRun(w, first, last));
  }
  const auto headOf = [&](std::size_t i) { return text(wild[i]).substr(0, firstAt[i]); };
  const auto tailOf = [&](std::size_t i) { return text(wild[i]).substr(lastAt[i] + 1); };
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
  std::vector<std::uint32_t> headUse = sharers(headOf);
  std::vector<std::uint32_t> tailUse = sharers(tailOf);
  std::vector<std::uint32_t> runUse = sharers([&](std::size_t i) { return runOf[i]; });
  constexpr std::uint32_t none = ~std::uint32_t{0};
  for (std::size_t i = 0; i < wild.size(); i++) {
    const std::uint32_t index = wild[i];
    const std::string_view head = headOf(i), tail = tailOf(i), run = runOf[i];
    const bool headOverTail = headUse[i] < tailUse[i] || (headUse[i] == tailUse[i] && head.size() >= tail.size());
    const std::uint32_t byAnEnd = headOverTail ? headUse[i] : tailUse[i];
    if (runUse[i] != none && runUse[i] <= byAnEnd) {
      if (const std::optional<std::uint32_t> key = runs_.add(run)) {
        runs_.pending.emplace_back(*key, index);
        filters_[index].foundIsMatched = onlyStarsAround(text(index), run);
        continue;
      }
    }
    if (byAnEnd == none) {
      loose_.push_back(index);
    } else if (headOverTail) {
      byHead.emplace_back(head, index);
    } else {
      const std::string reversed(tail.rbegin(), tail.rend());
      byTail.emplace_back(reversedTails_.at(reversedTails_.add(reversed), reversed.size()), index);
    }
  }
  // Each filter a run does not match alone is checked by its pieces, at
  // the places the one pass over the path saw them end.
  std::vector<std::pair<std::string_view, std::uint32_t>> byHeadEnd, byTailEnd;
  for (std::size_t i = 0; i < wild.size(); i++) {
    const std::uint32_t index = wild[i];
    Filter& f = filters_[index];
    if (f.foundIsMatched) continue;
    if (!cut(index, firstAt[i], lastAt[i])) {
      f.searched = true;
      continue;
    }
    const std::string_view w = text(index);
    const Cut& k = cuts_[f.cut];
    if (k.starless) continue;
    if (k.headSize != 0) byHeadEnd.emplace_back(w.substr(0, k.headSize), index);
    if (k.tailSize != 0) {
      const std::string reversed(w.rbegin(), w.rbegin() + k.tailSize);
      byTailEnd.emplace_back(reversedTails_.at(reversedTails_.add(reversed), reversed.size()), index);
    }
  }
  // What chose and cut the filters goes before the automaton is built,
  // the most a list's index holds at once.
  for (auto* words : {&wild, &firstAt, &lastAt, &headUse, &tailUse, &runUse}) *words = {};
  runOf = {};
  runs_.prepare();
  heads_.build(byHead);
  tails_.build(byTail);
  for (auto [keys, marks, key] : {std::tuple{&headEnds_, &headMark_, &Cut::headKey},
                                  std::tuple{&tailEnds_, &tailMark_, &Cut::tailKey}}) {
    keys->build(keys == &headEnds_ ? byHeadEnd : byTailEnd);
    for (std::size_t k = 0; k < keys->keys.size(); k++)
      for (std::uint32_t m = keys->first[k]; m < keys->first[k + 1]; m++)
        cuts_[filters_[keys->members[m]].cut].*key = static_cast<std::int32_t>(k);
    marks->assign(keys->keys.size(), 0);
  }
  for (std::size_t i = 0; i < filters_.size(); i++)
    if (keep[i]) kept_.push_back(static_cast<std::uint32_t>(i));
  worstCase_ = worstCaseOfIndex(std::min(longestPath, packPathLengthLimit));
  if (worstCase_ > filterWorkPerPath) {
    refused_ = true;
    clearIndex();
    return 0;
  }
  return filters_.size() - kept_.size();
}

namespace {
// Bytes alike where the wildcard holds no '?', a word at a time.
bool sameWithAny(const char* text, const char* wildcard, std::size_t size) {
  const auto* t = reinterpret_cast<const std::uint8_t*>(text);
  const auto* w = reinterpret_cast<const std::uint8_t*>(wildcard);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t wv = byte_runs::load8(w + i);
    const std::uint64_t any = (byte_runs::bytesOf(wv, '?') >> 7) * 0xff;
    if (((byte_runs::load8(t + i) ^ wv) & ~any) != 0) return false;
  }
  for (; i < size; i++)
    if (w[i] != '?' && w[i] != t[i]) return false;
  return true;
}
}  // namespace

bool FilterIndex::cut(std::uint32_t index, std::size_t firstAny, std::size_t lastAny) {
  const std::string_view w = text(index);
  const std::size_t firstStar = w[firstAny] == '*' ? firstAny : w.find('*', firstAny);
  filters_[index].cut = static_cast<std::uint32_t>(cuts_.size());
  Cut& f = cuts_.emplace_back();
  f.leastSize = static_cast<std::uint32_t>(w.size());
  f.starless = firstStar == std::string_view::npos;
  if (f.starless) return true;
  const std::size_t lastStar = w[lastAny] == '*' ? lastAny : w.rfind('*', lastAny);
  f.startSize = static_cast<std::uint32_t>(firstStar);
  f.headSize = static_cast<std::uint32_t>(firstAny);
  f.endSize = static_cast<std::uint32_t>(w.size() - lastStar - 1);
  f.tailSize = static_cast<std::uint32_t>(w.size() - lastAny - 1);
  f.leastSize = f.startSize + f.endSize;
  f.firstPiece = static_cast<std::uint32_t>(pieces_.size());
  for (std::size_t at = firstStar + 1; at < lastStar;) {
    const std::size_t stop = w.find('*', at);
    if (stop > at) {
      const std::string_view piece = w.substr(at, stop - at);
      // Its longest part without '?' is what it is found by.
      std::size_t anchorAt = 0, anchorSize = 0;
      for (std::size_t from = 0; from < piece.size();) {
        const std::size_t any = std::min(piece.find('?', from), piece.size());
        if (any - from > anchorSize) {
          anchorAt = from;
          anchorSize = any - from;
        }
        from = any + 1;
      }
      Piece p{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(piece.size()), -1,
              static_cast<std::uint32_t>(anchorAt), static_cast<std::uint32_t>(anchorSize), anchorSize == piece.size()};
      if (anchorSize != 0) {
        const std::optional<std::uint32_t> run = runs_.add(piece.substr(anchorAt, anchorSize));
        if (!run) {
          pieces_.resize(f.firstPiece);
          cuts_.pop_back();
          filters_[index].cut = kNoCut;
          return false;
        }
        p.run = static_cast<std::int32_t>(*run);
        if (runs_.needsEnds.size() <= *run) {
          runs_.needsEnds.resize(*run + 1, false);
          runs_.anchorCost.resize(*run + 1, 0);
        }
        runs_.needsEnds[*run] = true;
        // Such a piece may be tried at every place its run ends.
        if (!p.literal) runs_.anchorCost[*run] += static_cast<std::uint32_t>(compareCost(p.size));
      }
      pieces_.push_back(p);
      f.leastSize += p.size;
    }
    at = stop + 1;
  }
  f.pieceCount = static_cast<std::uint32_t>(pieces_.size() - f.firstPiece);
  return true;
}

bool FilterIndex::matches(std::string_view path, std::uint32_t filter, std::size_t& spent) const {
  const Filter& f = filters_[filter];
  const std::string_view w = text(filter);
  if (f.searched) {
    spent += tryCost(path.size(), filter);
    return wildcardMatch(path, w);
  }
  const std::size_t n = path.size();
  spent += 8;
  if (f.cut == kNoCut) {  // a whole name
    spent += w.size();
    return path == w;
  }
  const Cut& k = cuts_[f.cut];
  if (n < k.leastSize) return false;
  if (k.starless) {
    spent += compareCost(w.size());
    return n == w.size() && sameWithAny(path.data(), w.data(), n);
  }
  if (k.headKey >= 0 && headMark_[static_cast<std::size_t>(k.headKey)] != markGeneration_) return false;
  if (k.tailKey >= 0 && tailMark_[static_cast<std::size_t>(k.tailKey)] != markGeneration_) return false;
  spent += (k.startSize - k.headSize) + (k.endSize - k.tailSize);
  if (!sameWithAny(path.data() + k.headSize, w.data() + k.headSize, k.startSize - k.headSize)) return false;
  if (!sameWithAny(path.data() + n - k.endSize, w.data() + w.size() - k.endSize, k.endSize - k.tailSize)) return false;
  // A piece whose run the path does not hold fails it at once, before any
  // other is placed: most candidates hold one text of the path and lack
  // another.
  for (std::uint32_t q = 0; q < k.pieceCount; q++) {
    const Piece& p = pieces_[k.firstPiece + q];
    if (p.run >= 0 && !runs_.holds(static_cast<std::uint32_t>(p.run))) return false;
  }
  spent += k.pieceCount;
  // Each piece at its first place after the one before: a later place
  // leaves the rest less room, never more.
  std::size_t from = k.startSize;
  const std::size_t limit = n - k.endSize;
  for (std::uint32_t q = 0; q < k.pieceCount; q++) {
    const Piece& p = pieces_[k.firstPiece + q];
    std::size_t at = from;
    if (p.run >= 0) {
      const auto [begin, end] = runs_.endsOf(static_cast<std::uint32_t>(p.run));
      spent += 2 + static_cast<std::size_t>(std::bit_width(static_cast<std::size_t>(end - begin)));
      // The run ends at or past this byte when the piece starts at `from`.
      const std::size_t leastEnd = from + p.anchorAt + p.anchorSize - 1;
      const std::uint32_t* e = std::lower_bound(begin, end, leastEnd, [](std::uint32_t a, std::size_t b) { return a < b; });
      for (;; ++e) {
        if (e == end) return false;
        at = *e + 1 - p.anchorSize - p.anchorAt;
        if (at + p.size > limit) return false;
        if (p.literal) break;
        spent += compareCost(p.size);
        if (sameWithAny(path.data() + at, w.data() + p.at, p.size)) break;
      }
    }
    if (at + p.size > limit) return false;
    from = at + p.size;
  }
  return true;
}

std::size_t FilterIndex::tryCost(std::size_t pathSize, std::uint32_t filter, bool anchorsByPass) const {
  const Filter& f = filters_[filter];
  const std::size_t size = f.size;
  if (f.searched) {
    // Its two ends are compared where they stand; only the texts between
    // stars are searched for along the path, '?' in them a word at a time.
    const std::string_view w = text(filter);
    const std::size_t star = w.find('*');
    const bool searches = star != std::string_view::npos && w.rfind('*') != star;
    return 8 + size + (searches ? pathSize * (1 + size / 64) : 0);
  }
  if (f.cut == kNoCut) return 8 + size;
  const Cut& k = cuts_[f.cut];
  if (k.starless) return 8 + compareCost(size);
  // Its ends' marks are looked at, the rest of its ends compared, and each
  // piece looked up among its run's ends; what a '?' piece tries beyond
  // that the places its run ends pay for.
  std::size_t cost = 8 + (k.startSize - k.headSize) + (k.endSize - k.tailSize) +
                     k.pieceCount * (3 + static_cast<std::size_t>(std::bit_width(pathSize)));
  // A '?' piece is tried at most at every place its run ends.
  if (!anchorsByPass)
    for (std::uint32_t q = 0; q < k.pieceCount; q++) {
      const Piece& p = pieces_[k.firstPiece + q];
      if (!p.literal && p.run >= 0 && p.anchorSize <= pathSize)
        cost += (pathSize - p.anchorSize + 1) * compareCost(p.size);
    }
  return cost;
}

std::size_t FilterIndex::worstCaseOfIndex(std::size_t path) const {
  // What '?' pieces try is bounded two ways, each alone enough: by the
  // places each run ends, which every piece anchored on it may try, and
  // by each candidate's pieces trying every place of the path.
  return std::min(worstCaseOfIndex(path, true), worstCaseOfIndex(path, false));
}

std::size_t FilterIndex::worstCaseOfIndex(std::size_t path, bool anchorsByPass) const {
  // A path of `path` bytes, holding whatever the filters look for: every
  // loose filter, the heaviest chain of starts and of ends, and of the
  // runs of each length the heaviest that fit in it side by side.
  const auto cost = [this, path, anchorsByPass](std::uint32_t filter) {
    return filters_[filter].foundIsMatched ? 1 : tryCost(path, filter, anchorsByPass);
  };
  std::size_t worst = 8 * path;  // the passes that collect the groups
  worst += runs_.passCost(path, anchorsByPass) + headEnds_.longestChain() + tailEnds_.longestChain();
  for (const std::uint32_t filter : loose_) worst += cost(filter);
  if (!exact_.empty()) worst += 8 + path;
  worst += heads_.heaviestChain(cost) + tails_.heaviestChain(cost);
  std::vector<std::vector<std::size_t>> byLength;
  for (std::size_t run = 0; run < runs_.runSize.size(); run++) {
    const std::size_t length = runs_.runSize[run];
    if (length > path) continue;
    std::size_t group = 1;
    for (std::uint32_t m = runs_.first[run]; m < runs_.first[run + 1]; m++) group += cost(runs_.members[m]);
    if (byLength.size() <= length) byLength.resize(length + 1);
    byLength[length].push_back(group);
  }
  for (std::size_t length = 1; length < byLength.size(); length++) {
    std::vector<std::size_t>& groups = byLength[length];
    const std::size_t fit = std::min(groups.size(), path - length + 1);
    std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(fit), groups.end(), std::greater<>());
    for (std::size_t g = 0; g < fit; g++) worst += groups[g];
  }
  return worst;
}

std::uint8_t FilterIndex::resolve(std::string_view path, std::uint8_t fallback) const {
  const std::uint8_t before = decidedByAll_ ? allValue_ : fallback;
  if (exact_.empty() && heads_.keys.empty() && tails_.keys.empty() && loose_.empty() && runs_.empty()) return before;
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
  if (++markGeneration_ == 0) {
    std::fill(headMark_.begin(), headMark_.end(), 0);
    std::fill(tailMark_.begin(), tailMark_.end(), 0);
    markGeneration_ = 1;
  }
  headEnds_.eachKeyOf(path, [&](std::size_t k) {
    headMark_[k] = markGeneration_;
    spent += 1;
  });
  if (!tails_.keys.empty() || !tailEnds_.keys.empty()) {
    const std::string reversed(path.rbegin(), path.rend());
    tails_.collect(reversed, spans_);
    tailEnds_.eachKeyOf(reversed, [&](std::size_t k) {
      tailMark_[k] = markGeneration_;
      spent += 1;
    });
    spent += path.size();
  }
  spent += runs_.find(path, spans_);
  std::uint8_t result = before;
  bool matched = false;
  // A filter found by its run alone matches where it is met.
  const auto decides = [&](std::uint32_t c) {
    if (filters_[c].foundIsMatched) {
      spent += 1;
    } else if (!matches(path, c, spent)) {
      return false;
    }
    result = filters_[c].value;
    matched = true;
    return true;
  };
  // From the last filter down: the first that matches is the last match,
  // and a filter lies in one span only. A few hundred candidates are put
  // in order at once, which costs less than merging them one at a time.
  std::size_t candidates = 0;
  for (const Span& span : spans_) candidates += static_cast<std::size_t>(span.end - span.begin);
  if (spans_.size() > 1 && candidates <= kSortedCandidates) {
    candidates_.clear();
    for (const Span& span : spans_) candidates_.insert(candidates_.end(), span.begin, span.end);
    std::sort(candidates_.begin(), candidates_.end(), std::greater<>());
    for (const std::uint32_t c : candidates_)
      if (decides(c)) break;
  } else {
    const auto later = [](const Span& a, const Span& b) { return a.end[-1] < b.end[-1]; };
    std::make_heap(spans_.begin(), spans_.end(), later);
    while (!spans_.empty()) {
      std::pop_heap(spans_.begin(), spans_.end(), later);
      Span& span = spans_.back();
      const std::uint32_t c = *--span.end;
      if (span.begin == span.end)
        spans_.pop_back();
      else
        std::push_heap(spans_.begin(), spans_.end(), later);
      if (decides(c)) break;
    }
  }
  work_ += spent;
  // What costs more than looking it up again is remembered, so that the
  // rows sharing a path pay once; what is remembered is a small share of
  // what it cost.
  if (spent > 8 * path.size() + 1024 && path.size() + 64 <= memoRoom_) {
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
  // A row's image is its path with an extension; a row without one finds
  // an image by the pack's listing, which is not read yet.
  std::size_t longestPath = 0;
  for (std::size_t i = 0; i < rowCount_ && longestPath < packPathLengthLimit; i++) {
    const Row& r = row(i);
    longestPath = std::max(longestPath, r.pathSize == 0 ? packPathLengthLimit : std::size_t{r.pathSize} + 4);
  }
  const std::size_t droppedFilters = operationFilters.finish(longestPath) + shiftFilters.finish(longestPath);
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
  for (const auto& [filters, list] : {std::pair{&operationFilters, "operation"}, std::pair{&shiftFilters, "shift"}})
    if (filters->refused())
      std::fprintf(stderr,
                   "Texture pack %s: its %zu %s filters are refused: one path could cost %zu to match against them, "
                   "past the %zu a path may; its textures take the pack's default %s.\n",
                   packName_.c_str(), filters->givenSize(), list, filters->worstCase(), filterWorkPerPath, list);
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

  // The paths remembered take a share of what the pack holds.
  const std::size_t packBytes =
      rowTextBytes_ + listedBytes + rowCount_ * 16 + operationFilters.textBytes() + shiftFilters.textBytes();
  for (const FilterIndex* filters : {&operationFilters, &shiftFilters}) filters->rememberUpTo(packBytes);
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
