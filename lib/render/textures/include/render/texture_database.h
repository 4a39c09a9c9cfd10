#pragma once
// A texture pack's database ("render.json"): which image replaces which
// texture hash, how each is loaded and whether it is drawn with the
// half-texel shift, with pack-wide defaults and wildcard filters that decide
// the entries left on "auto". Reading takes every missing key with its
// default; a value of the wrong JSON type fails the whole reading with the
// JSON library's exception. No lock of its own: the pack lock covers it.
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace render {

class FileSystem;

enum class TextureAutoPath : std::uint32_t { Native = 0, Rice = 1 };
enum class TextureOperation : std::uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class TextureShift : std::uint32_t { None = 0, Half = 1, Auto = 2 };

struct TextureDatabaseConfiguration {
  TextureAutoPath autoPath = TextureAutoPath::Native;
  TextureOperation defaultOperation = TextureOperation::Stream;
  TextureShift defaultShift = TextureShift::Half;
  std::uint32_t configurationVersion = 3;
  std::uint32_t hashVersion = 5;
};

struct TextureDatabaseHashes {
  std::string native;
  std::string rice;
};

struct TextureDatabaseEntry {
  std::string path;  // with or without ".dds"/".png"; empty: found by the automatic scheme
  TextureDatabaseHashes hashes;
  TextureOperation operation = TextureOperation::Auto;
  TextureShift shift = TextureShift::Auto;
};

struct TextureOperationFilter {
  std::string wildcard;
  TextureOperation operation = TextureOperation::Stream;
};

struct TextureShiftFilter {
  std::string wildcard;
  TextureShift shift = TextureShift::Half;
};

// The name of an image of a pack, shared by every copy: many hashes of one
// picture name one image, and a name may be 4 KB long, so a copy for each
// record would cost a pack of many rows its names again in memory. The text
// never changes once made; copies may be read on any thread.
class ImagePath {
 public:
  ImagePath() = default;
  // Implicit both ways: a name stands wherever a path text does.
  ImagePath(std::string text)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  ImagePath(const char* text) : ImagePath(std::string(text)) {}

  const std::string& str() const { return text_ ? *text_ : none(); }
  operator const std::string&() const { return str(); }
  const char* c_str() const { return str().c_str(); }
  std::size_t size() const { return str().size(); }
  bool empty() const { return text_ == nullptr; }
  // Whether both are one text, not only equal ones.
  bool sharedWith(const ImagePath& other) const { return text_ == other.text_; }

  friend bool operator==(const ImagePath& a, const ImagePath& b) { return a.str() == b.str(); }
  friend bool operator==(const ImagePath& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const ImagePath& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const ImagePath& a, const char* b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const ImagePath& path) { return out << path.str(); }

 private:
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> text_;
};

// One database entry tied to an image that exists in its pack.
struct ResolvedReplacement {
  std::uint32_t packIndex = 0;
  std::uint64_t hash = 0;
  ImagePath path;  // pack-relative, '/' separators, with extension
  TextureOperation resolvedOperation = TextureOperation::Auto;
  TextureOperation operation = TextureOperation::Auto;
  TextureShift resolvedShift = TextureShift::Auto;
  TextureShift shift = TextureShift::Auto;
};

// A pack names its own texture hashes, so a stranger can pick them to share
// one slot of a table that takes them as they are. Tables keyed by them mix
// each with a key drawn once a process, which no pack can know.
std::uint64_t mixTextureHash(std::uint64_t hash);
struct TextureHashMix {
  std::size_t operator()(std::uint64_t hash) const noexcept { return static_cast<std::size_t>(mixTextureHash(hash)); }
};

using ResolvedMap = std::unordered_map<std::uint64_t, ResolvedReplacement, TextureHashMix>;

// In order of preference.
inline constexpr std::array<std::string_view, 2> textureImageExtensions = {".dds", ".png"};

// 16 lowercase hexadecimal digits.
std::string formatTextureHash(std::uint64_t hash);
// As strtoull in base 16: leading blanks, a sign and "0x" accepted, stops at
// the first non-digit, 0 without digits, saturates when too large.
std::uint64_t parseTextureHash(const std::string& text);
// '*' any run of bytes (across '/' too), '?' any one byte, all else exact.
// Linear in the text, times the 64-byte words of the longest part with '?'.
bool wildcardMatch(std::string_view text, std::string_view pattern);
// Filters with longer wildcards are left out when read, with one line.
constexpr std::size_t wildcardLengthLimit = 1024;
// What a hash version that is no 32-bit count reads as: no loader takes it.
constexpr std::uint32_t unknownHashVersion = 0xFFFFFFFFu;
// Every '\' turned into '/'.
std::string slashed(std::string text);
// ASCII letters lowered, all else kept.
std::string lowered(std::string text);
// Drops a final ".dds" or ".png" of any letter case.
std::string stripImageExtension(const std::string& path);

struct TextureDatabase {
  TextureDatabaseConfiguration configuration;
  std::vector<TextureDatabaseEntry> textures;
  std::vector<TextureOperationFilter> operationFilters;
  std::vector<TextureShiftFilter> shiftFilters;
  std::vector<std::string> extraFiles;
  // Filters, by their place in the lists above, that loading leaves out
  // (of a list refused whole, past the count limit, or changing nothing):
  // an editor shows them and saves them, and resolves as loading does.
  std::vector<std::uint32_t> operationFiltersLeftOut, shiftFiltersLeftOut;
  // Native hash value to the last entry holding it.
  std::unordered_map<std::uint64_t, std::uint32_t, TextureHashMix> hashIndex;

  // Overwrites the entry indexed under the same hash, else appends it.
  std::uint32_t addEntry(const TextureDatabaseEntry& entry);
  // An entry with empty hash texts when none is indexed under the hash.
  TextureDatabaseEntry getEntry(std::uint64_t hash) const;
  void buildHashIndex();

  // An explicit value stands; Auto goes to the default, then the last
  // matching filter, which may leave it Auto.
  TextureOperation resolveOperation(const std::string& path, TextureOperation operation) const;
  TextureShift resolveShift(const std::string& path, TextureShift shift) const;
  void resolveAllOperations(ResolvedMap& resolved) const;
  void resolveAllShifts(ResolvedMap& resolved) const;

  // Ties each entry to an image of the pack: explicit paths by ".dds" then
  // ".png", the others by the key the automatic scheme derives from every
  // image name. The first entry that resolves decides a hash's record; paths
  // that resolve to Preload go to `requestedPaths` when given. A row whose
  // path is too long or whose file cannot be examined is left out with one
  // line; the other rows resolve as ever.
  void resolvePaths(FileSystem& fileSystem, std::uint32_t packIndex, ResolvedMap& resolved,
                    std::unordered_set<std::string>* requestedPaths) const;
};

// One element of "textures", as from_json reads each; one handed over gives
// up its strings.
TextureDatabaseEntry textureEntryFromJson(const nlohmann::json& row);
TextureDatabaseEntry textureEntryFromJson(nlohmann::json&& row);
// One element of "operationFilters" or "shiftFilters", as from_json reads
// each; false for one whose wildcard is too long, left out with one line
// that begins with `packName`. One handed over gives up its wildcard.
bool operationFilterFromJson(const nlohmann::json& element, TextureOperationFilter& filter, const std::string& packName);
bool operationFilterFromJson(nlohmann::json&& element, TextureOperationFilter& filter, const std::string& packName);
bool shiftFilterFromJson(const nlohmann::json& element, TextureShiftFilter& filter, const std::string& packName);
bool shiftFilterFromJson(nlohmann::json&& element, TextureShiftFilter& filter, const std::string& packName);
void from_json(const nlohmann::json& j, TextureDatabase& database);
void to_json(nlohmann::json& j, const TextureDatabase& database);

}  // namespace render
