#include "render/texture_database.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/net.h"
#include "render/pack_database.h"

namespace render {
using nlohmann::json;

namespace {
template <typename Enum, std::size_t N>
Enum enumFromJson(const json& value, const std::array<const char*, N>& names) {
  // Unknown text, or no text at all, reads as the first value: a typo in a
  // pack must not make the whole pack unreadable.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i)
      if (text == names[i]) return static_cast<Enum>(i);
  }
  return static_cast<Enum>(0);
}

template <typename Enum, std::size_t N>
const char* enumToJson(Enum value, const std::array<const char*, N>& names) {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : names[0];
}

constexpr std::array<const char*, 2> autoPathNames = {"native", "rice"};
constexpr std::array<const char*, 4> operationNames = {"preload", "stream", "stall", "auto"};
constexpr std::array<const char*, 3> shiftNames = {"none", "half", "auto"};

// at() on anything but an object throws the library's type error, so a
// misplaced array or number fails the reading like any other type mismatch.
const json& requireObject(const json& j) {
  if (!j.is_object()) (void)j.at("");
  return j;
}

// By reference: a database of a million rows is not copied to be read.
const json::array_t& arrayAt(const json& object, const char* key) {
  static const json::array_t none;
  if (!object.contains(key)) return none;
  const json& value = object.at(key);
  if (!value.is_array()) (void)value.get<std::vector<json>>();  // the library's type error
  return value.get_ref<const json::array_t&>();
}

std::string stringAt(const json& object, const char* key, const std::string& fallback = {}) {
  return object.contains(key) ? object.at(key).get<std::string>() : fallback;
}

// The same, taking the string out of an element its caller is done with.
std::string stringAt(json& object, const char* key, std::string fallback = {}) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  if (!found->is_string()) return found->get<std::string>();  // the library's type error
  return std::move(found->get_ref<std::string&>());
}

// A database read whole comes from no pack's loading.
const std::string kInMemory = "in memory";

bool wildcardWithinLimit(const std::string& wildcard, const char* kind, const std::string& packName) {
  if (wildcard.size() <= wildcardLengthLimit) return true;
  std::fprintf(stderr, "Texture pack %s: %s filter of %zu bytes starting %.32s left out: longer than %zu bytes.\n",
               packName.c_str(), kind, wildcard.size(), wildcard.c_str(), wildcardLengthLimit);
  return false;
}


// A number that is no 32-bit count (negative, fractional, too large) reads
// as a version no loader knows, never as a wrapped-round small one.
std::uint32_t hashVersionFromJson(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v < unknownHashVersion ? static_cast<std::uint32_t>(v) : unknownHashVersion;
  }
  if (value.is_number_integer()) return unknownHashVersion;  // negative
  if (value.is_number_float()) {
    const double v = value.get<double>();
    return v >= 0 && v < double(unknownHashVersion) && v == double(std::uint32_t(v)) ? std::uint32_t(v)
                                                                                      : unknownHashVersion;
  }
  return value.get<std::uint32_t>();  // the library's type error
}

TextureDatabaseConfiguration configurationFromJson(const json& j) {
  requireObject(j);
  TextureDatabaseConfiguration c;
  const std::uint32_t version = j.contains("configurationVersion") ? j.at("configurationVersion").get<std::uint32_t>() : 1;
  c.autoPath = j.contains("autoPath") ? enumFromJson<TextureAutoPath>(j.at("autoPath"), autoPathNames)
                                      : TextureAutoPath::Native;
  c.defaultOperation = j.contains("defaultOperation")
                           ? enumFromJson<TextureOperation>(j.at("defaultOperation"), operationNames)
                           : TextureOperation::Stream;
  // Files before version 3 had no shift at all: their textures were drawn unshifted.
  c.defaultShift = j.contains("defaultShift") ? enumFromJson<TextureShift>(j.at("defaultShift"), shiftNames)
                   : version >= 3             ? TextureShift::Half
                                              : TextureShift::None;
  c.hashVersion = j.contains("hashVersion") ? hashVersionFromJson(j.at("hashVersion")) : 1;
  c.configurationVersion = 3;
  return c;
}
}  // namespace

std::string slashed(std::string text) {
  // Most names hold none: each is searched for, not each byte tested.
  char* const end = text.data() + text.size();
  for (char* at = text.data(); (at = static_cast<char*>(std::memchr(at, '\\', end - at))) != nullptr; ++at) *at = '/';
  return text;
}

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string formatTextureHash(std::uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

namespace {
std::uint64_t finalMix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
}  // namespace

std::uint64_t mixTextureHash(std::uint64_t hash) {
  static const std::array<std::uint64_t, 2> key = [] {
    const auto word = [] { return std::uint64_t{platform::net::random_u32()} << 32 | platform::net::random_u32(); };
    return std::array<std::uint64_t, 2>{word(), word()};
  }();
  return finalMix(finalMix(hash + key[0]) ^ key[1]);
}

std::uint64_t parseTextureHash(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

namespace {
bool segmentMatchesAt(std::string_view text, std::size_t at, std::string_view segment) {
  for (std::size_t i = 0; i < segment.size(); ++i)
    if (segment[i] != '?' && segment[i] != text[at + i]) return false;
  return true;
}

// Shift-And over the segment's bytes, 64 a word: bit j of the state is set
// where segment[0, j] matches the text ending at the byte just read, and
// '?' matches every byte. Linear in the text times the segment's words,
// whatever the segment repeats, where trying each start costs the text
// times the segment.
std::size_t findSegmentWithAnyByte(std::string_view text, std::size_t from, std::size_t end,
                                   std::string_view segment) {
  const std::size_t words = (segment.size() + 63) / 64;
  // Row 0 is the '?' positions alone, for bytes the segment never names;
  // each byte it names gets its own row, with the '?' positions too.
  std::array<std::uint16_t, 256> rowOf{};
  std::vector<std::uint64_t> rows(words);
  for (std::size_t j = 0; j < segment.size(); ++j)
    if (segment[j] == '?') rows[j / 64] |= std::uint64_t{1} << (j % 64);
  for (std::size_t j = 0; j < segment.size(); ++j) {
    const auto byte = static_cast<std::uint8_t>(segment[j]);
    if (segment[j] == '?' || rowOf[byte] != 0) continue;
    rowOf[byte] = static_cast<std::uint16_t>(rows.size() / words);
    rows.insert(rows.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(words));
  }
  for (std::size_t j = 0; j < segment.size(); ++j)
    if (segment[j] != '?')
      rows[rowOf[static_cast<std::uint8_t>(segment[j])] * words + j / 64] |= std::uint64_t{1} << (j % 64);
  std::vector<std::uint64_t> state(words, 0);
  const std::size_t last = segment.size() - 1;
  const std::uint64_t lastBit = std::uint64_t{1} << (last % 64);
  for (std::size_t i = from; i < end; ++i) {
    const std::uint64_t* row = rows.data() + rowOf[static_cast<std::uint8_t>(text[i])] * words;
    // From the top word down, so each word shifts in its neighbour's old
    // top bit with no carry from word to word; a match may start anywhere.
    for (std::size_t w = words; w-- > 1;) state[w] = ((state[w] << 1) | (state[w - 1] >> 63)) & row[w];
    state[0] = ((state[0] << 1) | 1) & row[0];
    if ((state[last / 64] & lastBit) != 0) return i + 1 - segment.size();
  }
  return std::string_view::npos;
}

// The first position at or after `from` where the segment ('?' any byte)
// matches inside text[0, end), or npos. Without '?', Knuth-Morris-Pratt:
// linear in the text whatever the segment repeats.
std::size_t findSegment(std::string_view text, std::size_t from, std::size_t end, std::string_view segment,
                        std::vector<std::size_t>& failure) {
  if (segment.empty()) return from;
  if (end < from || end - from < segment.size()) return std::string_view::npos;
  if (segment.find('?') != std::string_view::npos) return findSegmentWithAnyByte(text, from, end, segment);
  failure.assign(segment.size(), 0);
  for (std::size_t i = 1, k = 0; i < segment.size(); ++i) {
    while (k > 0 && segment[i] != segment[k]) k = failure[k - 1];
    if (segment[i] == segment[k]) ++k;
    failure[i] = k;
  }
  for (std::size_t i = from, k = 0; i < end; ++i) {
    while (k > 0 && text[i] != segment[k]) k = failure[k - 1];
    if (text[i] == segment[k]) ++k;
    if (k == segment.size()) return i + 1 - k;
  }
  return std::string_view::npos;
}
}  // namespace

bool wildcardMatch(std::string_view text, std::string_view pattern) {
  if (text.empty()) return pattern.find_first_not_of('*') == std::string_view::npos;
  // The pattern's parts between stars must appear in order: the first at
  // the start, the last at the end, each middle one at its leftmost place
  // after the one before. Leftmost is never worse, so no backtracking.
  const std::size_t firstStar = pattern.find('*');
  if (firstStar == std::string_view::npos)
    return text.size() == pattern.size() && segmentMatchesAt(text, 0, pattern);
  const std::size_t lastStar = pattern.rfind('*');
  const std::string_view head = pattern.substr(0, firstStar), tail = pattern.substr(lastStar + 1);
  if (head.size() + tail.size() > text.size() || !segmentMatchesAt(text, 0, head) ||
      !segmentMatchesAt(text, text.size() - tail.size(), tail))
    return false;
  std::size_t t = head.size();
  const std::size_t end = text.size() - tail.size();
  // Kept per thread: a load matches every row against its filters.
  thread_local std::vector<std::size_t> failure;
  for (std::size_t p = firstStar + 1; p < lastStar;) {
    const std::size_t next = pattern.find('*', p);
    const std::string_view segment = pattern.substr(p, next - p);
    const std::size_t at = findSegment(text, t, end, segment, failure);
    if (at == std::string_view::npos) return false;
    t = at + segment.size();
    p = next + 1;
  }
  return true;
}

std::string stripImageExtension(const std::string& path) {
  if (path.size() >= 4) {
    const std::string tail = lowered(path.substr(path.size() - 4));
    for (std::string_view extension : textureImageExtensions)
      if (tail == extension) return path.substr(0, path.size() - 4);
  }
  return path;
}

std::uint32_t TextureDatabase::addEntry(const TextureDatabaseEntry& entry) {
  const std::uint64_t hash = parseTextureHash(entry.hashes.native);
  if (auto found = hashIndex.find(hash); found != hashIndex.end()) {
    textures[found->second] = entry;
    return found->second;
  }
  const auto position = static_cast<std::uint32_t>(textures.size());
  textures.push_back(entry);
  hashIndex[hash] = position;
  return position;
}

TextureDatabaseEntry TextureDatabase::getEntry(std::uint64_t hash) const {
  auto found = hashIndex.find(hash);
  return found == hashIndex.end() ? TextureDatabaseEntry{} : textures[found->second];
}

void TextureDatabase::buildHashIndex() {
  hashIndex.clear();
  for (std::size_t i = 0; i < textures.size(); ++i)
    if (!textures[i].hashes.native.empty())
      hashIndex[parseTextureHash(textures[i].hashes.native)] = static_cast<std::uint32_t>(i);
}

namespace {
// The value of the last filter that matches, passing by those loading
// leaves out (ascending places), else `fallback`.
template <typename Filter, typename Value>
Value lastMatch(const std::vector<Filter>& filters, const std::vector<std::uint32_t>& leftOut, const std::string& path,
                Value fallback, Value Filter::*value) {
  Value result = fallback;
  auto skip = leftOut.begin();
  for (std::size_t i = 0; i < filters.size(); i++) {
    if (skip != leftOut.end() && *skip == i) {
      ++skip;
      continue;
    }
    if (wildcardMatch(path, filters[i].wildcard)) result = filters[i].*value;
  }
  return result;
}
}  // namespace

TextureOperation TextureDatabase::resolveOperation(const std::string& path, TextureOperation operation) const {
  if (operation != TextureOperation::Auto) return operation;
  return lastMatch(operationFilters, operationFiltersLeftOut, path, configuration.defaultOperation,
                   &TextureOperationFilter::operation);
}

TextureShift TextureDatabase::resolveShift(const std::string& path, TextureShift shift) const {
  if (shift != TextureShift::Auto) return shift;
  return lastMatch(shiftFilters, shiftFiltersLeftOut, path, configuration.defaultShift, &TextureShiftFilter::shift);
}

void TextureDatabase::resolveAllOperations(ResolvedMap& resolved) const {
  for (auto& [hash, record] : resolved) record.resolvedOperation = resolveOperation(record.path, record.operation);
}

void TextureDatabase::resolveAllShifts(ResolvedMap& resolved) const {
  for (auto& [hash, record] : resolved) record.resolvedShift = resolveShift(record.path, record.shift);
}

void TextureDatabase::resolvePaths(FileSystem& fileSystem, std::uint32_t packIndex, ResolvedMap& resolved,
                                   std::unordered_set<std::string>* requestedPaths) const {
  packDatabaseOf(*this).resolvePaths(fileSystem, packIndex, resolved, requestedPaths);
}

namespace {
template <typename Json>
TextureDatabaseEntry entryFromJson(Json& e) {
  requireObject(e);
  TextureDatabaseEntry entry;
  entry.path = stringAt(e, "path");
  if (e.contains("hashes")) {
    Json& h = e.at("hashes");
    requireObject(h);
    entry.hashes.native = stringAt(h, "native", stringAt(h, "nativev1"));
    entry.hashes.rice = stringAt(h, "rice");
  }
  if (e.contains("operation")) entry.operation = enumFromJson<TextureOperation>(e.at("operation"), operationNames);
  if (e.contains("shift")) entry.shift = enumFromJson<TextureShift>(e.at("shift"), shiftNames);
  return entry;
}
}  // namespace

TextureDatabaseEntry textureEntryFromJson(const json& e) { return entryFromJson(e); }
TextureDatabaseEntry textureEntryFromJson(json&& e) { return entryFromJson(e); }

namespace {
template <typename Json>
bool operationFilterFrom(Json& f, TextureOperationFilter& filter, const std::string& packName) {
  requireObject(f);
  filter = {slashed(stringAt(f, "wildcard")), TextureOperation::Stream};
  if (!wildcardWithinLimit(filter.wildcard, "operation", packName)) return false;
  if (f.contains("operation")) filter.operation = enumFromJson<TextureOperation>(f.at("operation"), operationNames);
  return true;
}

template <typename Json>
bool shiftFilterFrom(Json& f, TextureShiftFilter& filter, const std::string& packName) {
  requireObject(f);
  filter = {slashed(stringAt(f, "wildcard")), TextureShift::Half};
  if (!wildcardWithinLimit(filter.wildcard, "shift", packName)) return false;
  if (f.contains("shift")) filter.shift = enumFromJson<TextureShift>(f.at("shift"), shiftNames);
  return true;
}
}  // namespace

bool operationFilterFromJson(const json& f, TextureOperationFilter& filter, const std::string& packName) {
  return operationFilterFrom(f, filter, packName);
}
bool operationFilterFromJson(json&& f, TextureOperationFilter& filter, const std::string& packName) {
  return operationFilterFrom(f, filter, packName);
}
bool shiftFilterFromJson(const json& f, TextureShiftFilter& filter, const std::string& packName) {
  return shiftFilterFrom(f, filter, packName);
}
bool shiftFilterFromJson(json&& f, TextureShiftFilter& filter, const std::string& packName) {
  return shiftFilterFrom(f, filter, packName);
}

void from_json(const json& j, TextureDatabase& database) {
  requireObject(j);
  TextureDatabase read;
  if (j.contains("configuration")) read.configuration = configurationFromJson(j.at("configuration"));
  for (const json& e : arrayAt(j, "textures")) read.textures.push_back(textureEntryFromJson(e));
  for (const json& f : arrayAt(j, "operationFilters")) {
    TextureOperationFilter filter;
    if (operationFilterFromJson(f, filter, kInMemory)) read.operationFilters.push_back(std::move(filter));
  }
  for (const json& f : arrayAt(j, "shiftFilters")) {
    TextureShiftFilter filter;
    if (shiftFilterFromJson(f, filter, kInMemory)) read.shiftFilters.push_back(std::move(filter));
  }
  if (j.contains("extraFiles")) read.extraFiles = j.at("extraFiles").get<std::vector<std::string>>();
  read.buildHashIndex();
  read.configuration.configurationVersion = 3;
  database = std::move(read);
}

void to_json(json& j, const TextureDatabase& database) {
  const TextureDatabaseConfiguration& c = database.configuration;
  json textures = json::array();
  for (const TextureDatabaseEntry& entry : database.textures) {
    json e = {{"path", entry.path}, {"hashes", {{"native", entry.hashes.native}, {"rice", entry.hashes.rice}}}};
    if (entry.operation != TextureOperation::Auto) e["operation"] = enumToJson(entry.operation, operationNames);
    if (entry.shift != TextureShift::Auto) e["shift"] = enumToJson(entry.shift, shiftNames);
    textures.push_back(std::move(e));
  }
  json operationFilters = json::array();
  for (const TextureOperationFilter& f : database.operationFilters)
    operationFilters.push_back({{"wildcard", f.wildcard}, {"operation", enumToJson(f.operation, operationNames)}});
  json shiftFilters = json::array();
  for (const TextureShiftFilter& f : database.shiftFilters)
    shiftFilters.push_back({{"wildcard", f.wildcard}, {"shift", enumToJson(f.shift, shiftNames)}});
  j = json{{"configuration",
            {{"configurationVersion", 3u},
             {"autoPath", enumToJson(c.autoPath, autoPathNames)},
             {"defaultOperation", enumToJson(c.defaultOperation, operationNames)},
             {"defaultShift", enumToJson(c.defaultShift, shiftNames)},
             {"hashVersion", c.hashVersion}}},
           {"textures", std::move(textures)},
           {"operationFilters", std::move(operationFilters)},
           {"shiftFilters", std::move(shiftFilters)},
           {"extraFiles", database.extraFiles}};
}

}  // namespace render
