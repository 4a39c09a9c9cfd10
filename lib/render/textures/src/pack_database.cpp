#include "render/pack_database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>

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
    return false;
  }
  filters_.push_back({texts_.add(wildcard), static_cast<std::uint32_t>(wildcard.size()), value});
  return true;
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

void FilterIndex::Keys::collect(std::string_view path, std::vector<std::uint32_t>& into) const {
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
    into.insert(into.end(), members.begin() + first[k], members.begin() + first[k + 1]);
  }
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
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = filters_.size(); i-- > start;)
      if (seen.insert(text(static_cast<std::uint32_t>(i))).second) keep[i] = true;
  }
  const std::size_t crowdedBefore = crowded;
  std::vector<std::pair<std::string_view, std::uint32_t>> byHead, byTail;
  for (std::size_t i = start + (decidedByAll_ ? 1 : 0); i < filters_.size(); i++) {
    if (!keep[i]) continue;
    const auto index = static_cast<std::uint32_t>(i);
    const std::string_view w = text(index);
    const std::size_t firstWild = w.find_first_of("*?");
    if (firstWild == std::string_view::npos) {
      exact_[w] = index;
      continue;
    }
    const std::string_view head = w.substr(0, firstWild), tail = w.substr(w.find_last_of("*?") + 1);
    if (!head.empty() && head.size() >= tail.size()) {
      byHead.emplace_back(head, index);
    } else if (!tail.empty()) {
      const std::string reversed(tail.rbegin(), tail.rend());
      byTail.emplace_back(reversedTails_.at(reversedTails_.add(reversed), reversed.size()), index);
    } else {
      loose_.push_back(index);
    }
  }
  indexMiddles(crowded);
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
    for (const auto& [middle, members] : middles_)
      for (const std::uint32_t index : members) indexed[index] = true;
    for (std::size_t i = 0; i < keep.size(); i++) keep[i] = keep[i] && indexed[i];
  }
  for (std::size_t i = 0; i < filters_.size(); i++)
    if (keep[i]) kept_.push_back(static_cast<std::uint32_t>(i));
  return filters_.size() - kept_.size() - (crowded - crowdedBefore);
}

void FilterIndex::indexMiddles(std::size_t& crowded) {
  // The longest literal run of each: a path it matches holds that run.
  std::vector<std::uint32_t> still;
  std::unordered_map<std::size_t, std::size_t> lengthUse;
  std::vector<std::pair<std::string_view, std::uint32_t>> byMiddle;
  for (const std::uint32_t index : loose_) {
    const std::string_view w = text(index);
    std::string_view best;
    for (std::size_t at = 0; at < w.size();) {
      const std::size_t stop = std::min(w.find_first_of("*?", at), w.size());
      if (stop - at > best.size()) best = w.substr(at, stop - at);
      at = stop + 1;
    }
    if (best.empty()) {
      still.push_back(index);
    } else {
      byMiddle.emplace_back(best, index);
      lengthUse[best.size()] += 1;
    }
  }
  // The lengths most filters use, up to the limit; the others stay loose.
  std::vector<std::pair<std::size_t, std::size_t>> lengths(lengthUse.begin(), lengthUse.end());
  std::sort(lengths.begin(), lengths.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (lengths.size() > filterMiddleLengthLimit) lengths.resize(filterMiddleLengthLimit);
  for (const auto& [length, uses] : lengths) middleLengths_.push_back(length);
  std::sort(middleLengths_.begin(), middleLengths_.end());
  for (const auto& [middle, index] : byMiddle) {
    if (std::binary_search(middleLengths_.begin(), middleLengths_.end(), middle.size()))
      middles_[middle].push_back(index);
    else
      still.push_back(index);
  }
  for (auto& [middle, members] : middles_)
    if (members.size() > filterGroupLimit) {
      crowded += members.size() - filterGroupLimit;
      members.erase(members.begin(), members.end() - static_cast<std::ptrdiff_t>(filterGroupLimit));
    }
  std::sort(still.begin(), still.end());
  loose_ = std::move(still);
}

std::uint8_t FilterIndex::resolve(std::string_view path, std::uint8_t fallback) const {
  const std::uint8_t before = decidedByAll_ ? allValue_ : fallback;
  if (exact_.empty() && heads_.keys.empty() && tails_.keys.empty() && loose_.empty() && middles_.empty()) return before;
  std::vector<std::uint32_t> candidates(loose_);
  if (const auto it = exact_.find(path); it != exact_.end()) candidates.push_back(it->second);
  heads_.collect(path, candidates);
  if (!tails_.keys.empty()) {
    const std::string reversed(path.rbegin(), path.rend());
    tails_.collect(reversed, candidates);
  }
  for (const std::size_t length : middleLengths_)
    for (std::size_t at = 0; at + length <= path.size(); at++)
      if (const auto it = middles_.find(path.substr(at, length)); it != middles_.end())
        candidates.insert(candidates.end(), it->second.begin(), it->second.end());
  // A run held twice names its filters twice.
  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (const std::uint32_t c : candidates)
    if (wildcardMatch(path, text(c))) return filters_[c].value;
  return before;
}

// ---------------------------------------------------------------- rows

namespace {
bool isOwnHashText(const std::string& text) {
  if (text.size() != 16) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::size_t slotOf(std::uint64_t hash, std::size_t slots) {
  return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & (slots - 1);
}
}  // namespace

std::string PackDatabase::native(const Row& r) const {
  return r.ownNative ? formatTextureHash(r.hash) : std::string(texts_.at(r.text + r.pathSize, r.nativeSize));
}

bool PackDatabase::sameRow(const Row& r, const TextureDatabaseEntry& entry, std::uint64_t hash) const {
  if (r.hash != hash || r.operation != static_cast<std::uint8_t>(entry.operation) ||
      r.shift != static_cast<std::uint8_t>(entry.shift) || path(r) != entry.path || rice(r) != entry.hashes.rice)
    return false;
  // The same hash: its own text is the other's exactly when both are it.
  if (r.ownNative || isOwnHashText(entry.hashes.native)) return r.ownNative && isOwnHashText(entry.hashes.native);
  return texts_.at(r.text + r.pathSize, r.nativeSize) == entry.hashes.native;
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
    std::fprintf(stderr, "Texture %s (row %zu) left out: its path of %zu bytes is longer than %zu.\n",
                 entry.hashes.native.substr(0, 32).c_str(), fileRow, entry.path.size(), packPathLengthLimit);
    return;
  }
  if (entry.hashes.native.size() > packPathLengthLimit || entry.hashes.rice.size() > packPathLengthLimit) {
    std::fprintf(stderr, "Texture row %zu left out: its hash text of %zu bytes is longer than %zu.\n", fileRow,
                 std::max(entry.hashes.native.size(), entry.hashes.rice.size()), packPathLengthLimit);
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
  if (rowCount_ % kRowsPerBlock == 0) rows_.push_back(std::make_unique_for_overwrite<Row[]>(kRowsPerBlock));
  const bool own = isOwnHashText(entry.hashes.native);
  Row& r = rows_.back()[rowCount_ % kRowsPerBlock];
  r.hash = hash;
  r.text = texts_.add(entry.path, own ? std::string_view() : std::string_view(entry.hashes.native), entry.hashes.rice);
  r.pathSize = static_cast<std::uint32_t>(entry.path.size());
  r.nativeSize = static_cast<std::uint32_t>(entry.hashes.native.size());
  r.riceSize = static_cast<std::uint32_t>(entry.hashes.rice.size());
  r.fileRow = static_cast<std::uint32_t>(fileRow);
  r.operation = static_cast<std::uint8_t>(entry.operation);
  r.shift = static_cast<std::uint8_t>(entry.shift);
  r.ownNative = own;
  rowCount_ += 1;
  lastOfHash_[s] = static_cast<std::uint32_t>(rowCount_);
}

void PackDatabase::clearRows() {
  texts_ = {};
  rows_.clear();
  rowCount_ = 0;
  lastOfHash_.clear();
}

void PackDatabase::addExtraFile(const std::string& name) {
  if (name.size() > packPathLengthLimit) {
    std::fprintf(stderr, "Extra file of %zu bytes starting %.32s left out: longer than %zu bytes.\n", name.size(),
                 name.c_str(), packPathLengthLimit);
    return;
  }
  extraFiles_.push_back(name);
}

void PackDatabase::clearExtraFiles() {
  extraFiles_.clear();
}

void PackDatabase::finish(const std::string& packName) {
  lastOfHash_ = {};
  std::size_t crowded = 0;
  const std::size_t droppedFilters = operationFilters.finish(crowded) + shiftFilters.finish(crowded);
  if (droppedRows_ != 0 || droppedFilters != 0)
    std::fprintf(stderr, "Texture pack %s: %zu rows and %zu filters that change nothing left out.\n", packName.c_str(),
                 droppedRows_, droppedFilters);
  if (rowsPastLimit_ != 0)
    std::fprintf(stderr, "Texture pack %s: %zu rows past the first %zu left out.\n", packName.c_str(), rowsPastLimit_,
                 packRowLimit);
  const std::size_t pastLimit = operationFilters.pastLimit() + shiftFilters.pastLimit();
  if (pastLimit != 0)
    std::fprintf(stderr, "Texture pack %s: %zu filters past the first %zu of their list left out.\n",
                 packName.c_str(), pastLimit, packFilterLimit);
  if (crowded != 0)
    std::fprintf(stderr,
                 "Texture pack %s: %zu filters left out: more than %zu begin or end with the same text, and the last "
                 "ones decide.\n",
                 packName.c_str(), crowded, filterGroupLimit);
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

TextureDatabase PackDatabase::editableWithoutRows() const {
  TextureDatabase d;
  d.configuration = configuration;
  for (std::size_t i = 0; i < operationFilters.size(); i++)
    d.operationFilters.push_back(
        {std::string(operationFilters.wildcard(i)), static_cast<TextureOperation>(operationFilters.value(i))});
  for (std::size_t i = 0; i < shiftFilters.size(); i++)
    d.shiftFilters.push_back({std::string(shiftFilters.wildcard(i)), static_cast<TextureShift>(shiftFilters.value(i))});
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
                                std::unordered_set<std::string>* requestedPaths) const {
  std::unordered_map<std::string, std::string> automatic;
  try {
    auto end = fileSystem.end();
    for (auto it = fileSystem.begin(); !it->equals(*end); it->advance()) {
      const std::string& path = it->path();
      const std::size_t slash = path.find_last_of("/\\");
      const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      const std::string extension = imageExtension(name);
      if (extension != textureImageExtensions[0] && extension != textureImageExtensions[1]) continue;
      std::string key;
      if (automaticKey(configuration.autoPath, name, key)) automatic[key] = slashed(path);
    }
  } catch (const std::exception& e) {
    // The files listed so far still serve.
    std::fprintf(stderr, "Texture pack listing ended early: %s\n", e.what());
  }

  auto add = [&](std::uint64_t hash, const std::string& path, const Row& r) {
    if (resolved.contains(hash)) return;
    const auto operation = static_cast<TextureOperation>(r.operation);
    const auto shift = static_cast<TextureShift>(r.shift);
    const TextureOperation resolvedOperation =
        operation != TextureOperation::Auto
            ? operation
            : static_cast<TextureOperation>(
                  operationFilters.resolve(path, static_cast<std::uint8_t>(configuration.defaultOperation)));
    const TextureShift resolvedShift =
        shift != TextureShift::Auto
            ? shift
            : static_cast<TextureShift>(shiftFilters.resolve(path, static_cast<std::uint8_t>(configuration.defaultShift)));
    if (resolvedOperation == TextureOperation::Preload && requestedPaths != nullptr) requestedPaths->insert(path);
    resolved.emplace(hash, ResolvedReplacement{packIndex, hash, path, resolvedOperation, operation, resolvedShift, shift});
  };

  std::string key;
  for (std::size_t i = 0; i < rowCount_; ++i) {
    const Row& r = row(i);
    if (r.pathSize != 0) {
      // Each row on its own: one that cannot be resolved costs only itself.
      try {
        const std::string base = stripImageExtension(slashed(std::string(path(r))));
        for (std::string_view extension : textureImageExtensions) {
          const std::string canonical = fileSystem.makeCanonical(base + std::string(extension));
          if (!canonical.empty() && fileSystem.exists(canonical)) {
            add(r.hash, slashed(canonical), r);
            break;
          }
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Texture %s (row %u, %s) left out: %s\n", native(r).substr(0, 32).c_str(), r.fileRow,
                     std::string(path(r)).c_str(), e.what());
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

PackDatabase readPackDatabase(const std::uint8_t* bytes, std::size_t size, const std::string& packName,
                              bool editable) {
  PackDatabase database;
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
       converting([&](const nlohmann::json& e) { database.addRow(textureEntryFromJson(e), fileRow++); })},
      {"operationFilters", [&] { database.operationFilters = {}; },
       converting([&](const nlohmann::json& e) {
         TextureOperationFilter filter;
         if (operationFilterFromJson(e, filter))
           database.operationFilters.add(filter.wildcard, static_cast<std::uint8_t>(filter.operation));
       })},
      {"shiftFilters", [&] { database.shiftFilters = {}; },
       converting([&](const nlohmann::json& e) {
         TextureShiftFilter filter;
         if (shiftFilterFromJson(e, filter))
           database.shiftFilters.add(filter.wildcard, static_cast<std::uint8_t>(filter.shift));
       })},
      {"extraFiles", [&] { database.clearExtraFiles(); },
       converting([&](const nlohmann::json& e) {
         const auto& name = e.get_ref<const std::string&>();  // the library's type error for anything else
         if (editable) database.addExtraFile(name);
       })},
  };
  const BoundedJson parsed = parseBoundedJson(bytes, size, packNestingLimit, streamed, &databaseShape);
  if (parsed.cut)
    std::fprintf(stderr, "Texture pack %s: values of render.json nested deeper than %d levels left out.\n",
                 packName.c_str(), packNestingLimit);
  if (error) std::rethrow_exception(error);
  // What was not streamed is small: the configuration, and the kinds of
  // values in the wrong place, which fail here as they would in a whole read.
  TextureDatabase rest;
  from_json(parsed.value, rest);
  database.configuration = rest.configuration;
  database.finish(packName);
  return database;
}

PackDatabase packDatabaseOf(const TextureDatabase& database) {
  PackDatabase compact;
  compact.configuration = database.configuration;
  for (std::size_t i = 0; i < database.textures.size(); i++) compact.addRow(database.textures[i], i);
  for (const TextureOperationFilter& f : database.operationFilters)
    compact.operationFilters.add(f.wildcard, static_cast<std::uint8_t>(f.operation));
  for (const TextureShiftFilter& f : database.shiftFilters)
    compact.shiftFilters.add(f.wildcard, static_cast<std::uint8_t>(f.shift));
  for (const std::string& name : database.extraFiles) compact.addExtraFile(name);
  compact.finish("in memory");
  return compact;
}

}  // namespace render
