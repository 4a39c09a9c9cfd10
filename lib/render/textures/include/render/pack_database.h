#pragma once
// A pack's database as the loader keeps it while it ties the rows to images:
// each row a few words beside its texts, its filters indexed by a literal
// text their wildcards hold, begin or end with. What it costs follows the
// size of the file, and matching its rows against its filters the size of
// the pack, whatever shape a stranger gives it. Rows and filters that can
// change nothing are dropped as they come, with one line for the lot.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/texture_database.h"

namespace render {

class FileSystem;

// Past these counts rows, and the filters of one list, are left out with
// one line: no compact form makes more of them worth their memory.
constexpr std::size_t packRowLimit = std::size_t{1} << 22;
constexpr std::size_t packFilterLimit = std::size_t{1} << 16;
// Filters that begin with the same literal text (or end with it, or hold
// it, or hold none) are tried one by one for every path that could match
// them: past this many in one such group the earlier ones are left out,
// with one line. So are those held texts of more lengths than the second.
constexpr std::size_t filterGroupLimit = 256;
constexpr std::size_t filterMiddleLengthLimit = 16;

// Texts one after another in blocks that never move, so that growing never
// holds two copies. Each text added at once must fit one block.
class TextArena {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  // Where the texts, put one after another, begin.
  std::uint32_t add(std::string_view a, std::string_view b = {}, std::string_view c = {});
  std::string_view at(std::uint32_t offset, std::size_t size) const {
    if (size == 0) return {};
    return {blocks_[offset / kBlockBytes].get() + offset % kBlockBytes, size};
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlockBytes;  // in the last block
};

// What one path may cost against a list of filters once its pack's budget
// is spent, in bytes compared: a few hundred tries on a path of a usual
// length. Paths that cost more than hashing them again are remembered, so
// that the rows sharing them pay once.
constexpr std::size_t filterWorkPerRow(std::size_t pathSize) { return 16384 + 32 * pathSize; }
// What a pack's filters may cost in all, per byte of its rows, filters and
// names: far past what an honest pack's indexed filters cost, a few tries
// a row.
constexpr std::size_t filterWorkPerPackByte = 64;

// Wildcard filters whose last match decides a path's value.
class FilterIndex {
 public:
  // False, with nothing indexed, past the count limit; the text is still
  // kept when `keepAll` was set, for an editor to write back.
  bool add(std::string_view wildcard, std::uint8_t value);
  void keepAllFilters() { keepAll_ = true; }
  // Builds the index; returns how many filters were dropped as changing
  // nothing (a wildcard given again later, every filter before the last
  // that matches all), and counts those dropped from crowded groups.
  std::size_t finish(std::size_t& crowded);
  // What resolving the paths of one load may cost in all, in the units of
  // work(): a pack's follows its size (filterWorkPerPackByte). Like
  // resolve, it changes only what the load spends. The paths remembered
  // take at most a byte for each filterWorkPerPackByte units of it.
  void setBudget(std::size_t units) const {
    budgetLeft_ = units;
    memoRoom_ = std::max(memoRoom_, units / filterWorkPerPackByte);
  }
  // Drops the paths remembered for the rows of a load.
  void forgetPaths() const {
    memo_ = {};
    memoRoom_ = kLeastMemoRoom;
  }
  // The bytes of every filter text kept.
  std::size_t textBytes() const { return textBytes_; }
  // The value of the last filter that matches, else `fallback`. Once the
  // budget is spent, a path that would cost more than its own row may
  // (filterWorkPerRow) takes `fallback` and is counted: one load runs it
  // on one thread.
  std::uint8_t resolve(std::string_view path, std::uint8_t fallback) const;
  // The work resolving has cost so far: bytes hashed and compared.
  std::size_t work() const { return work_; }
  // What trying every filter of one kept group against a path of this
  // size may cost at most.
  std::size_t groupWorstCase(std::size_t pathSize) const;
  // Every filter given, in its order, and whether loading leaves it out;
  // those past the count limit only when all were kept.
  std::size_t givenSize() const { return filters_.size() + pastLimitTexts_.size(); }
  std::string_view givenWildcard(std::size_t i) const;
  std::uint8_t givenValue(std::size_t i) const;
  bool leftOut(std::size_t i) const;
  // Filters refused by add.
  std::size_t pastLimit() const { return pastLimit_; }
  // Paths that passed both the budget and the work a row may take.
  std::size_t pathsPastWork() const { return pathsPastWork_; }

 private:
  struct Filter {
    std::uint32_t text;
    std::uint32_t size;
    std::uint8_t value;
  };
  // Ascending filter numbers, walked from the back.
  struct Span {
    const std::uint32_t* begin;
    const std::uint32_t* end;
  };
  // Distinct literal heads (or reversed tails) in ascending order, each
  // with the filters under it and the longest other key it begins with.
  struct Keys {
    std::vector<std::string_view> keys;
    std::vector<std::int32_t> parent;
    std::vector<std::uint32_t> first;  // into members, one past the last key too
    std::vector<std::uint32_t> members;
    void build(std::vector<std::pair<std::string_view, std::uint32_t>>& byKey, std::size_t& crowded);
    void collect(std::string_view path, std::vector<Span>& into) const;
  };
  // Literal runs found in a path by a rolling hash, one pass a length, so
  // that a long run costs its path once and not once a place. The hash is
  // keyed, so a pack cannot make its runs collide.
  struct Runs {
    std::vector<std::size_t> lengths;
    // Each key where the filters' texts hold it, and its size.
    std::vector<std::uint32_t> keyAt, keySize;
    std::vector<std::uint64_t> words;   // each key's hash and length
    std::vector<std::uint32_t> table;   // open addressing: 1 + key, 0 free
    std::vector<std::uint32_t> first;   // into members, one past the last key too
    std::vector<std::uint32_t> members; // the loose filters a run indexes
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;  // key, filter until prepare, filters ascending
    std::vector<std::uint64_t> seenHashes;  // a bit a hash, to pass most places at once
    std::uint64_t base = 0;
    mutable std::vector<std::uint32_t> foundIn;
    mutable std::uint32_t generation = 0;
    std::uint32_t add(const TextArena& texts, std::uint32_t at, std::size_t size);
    void prepare();
    // Marks the runs the path holds; spans of their members go to `into`.
    // Returns the bytes it hashed and compared.
    std::size_t find(const TextArena& texts, std::string_view path, std::vector<Span>& into) const;
  };
  struct Memo {
    std::uint8_t value;
    bool matched;
  };
  std::string_view text(std::uint32_t i) const { return texts_.at(filters_[i].text, filters_[i].size); }
  // Each wild filter's inner run, empty where it has none of a length
  // the runs index.
  std::vector<std::string_view> indexableRuns(const std::vector<std::uint32_t>& wild) const;
  // Indexes the filters added to the runs.
  void indexRuns(std::size_t& crowded);
  // What one try of a filter against a path may compare.
  std::size_t tryCost(std::size_t pathSize, std::uint32_t filter) const;

  TextArena texts_;
  std::vector<Filter> filters_;  // as added
  std::vector<std::uint32_t> kept_;
  bool keepAll_ = false;
  std::vector<std::pair<std::string, std::uint8_t>> pastLimitTexts_;
  bool decidedByAll_ = false;  // a filter of '*' alone decides all before the indexed ones
  std::uint8_t allValue_ = 0;
  std::unordered_map<std::string_view, std::uint32_t> exact_;
  Keys heads_, tails_;
  Runs runs_;
  TextArena reversedTails_;
  std::size_t pastLimit_ = 0;
  std::vector<std::uint32_t> loose_;
  // Looked up by the path as given: a row asks without making a string.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  mutable std::unordered_map<std::string, Memo, PathHash, std::equal_to<>> memo_;
  mutable std::vector<Span> spans_;
  mutable std::size_t pathsPastWork_ = 0;
  mutable std::size_t work_ = 0;
  mutable std::size_t budgetLeft_ = 0;
  // Bytes the remembered paths may still take, each with its entry.
  static constexpr std::size_t kLeastMemoRoom = std::size_t{1} << 20;
  mutable std::size_t memoRoom_ = kLeastMemoRoom;
  std::size_t longestKept_ = 0, textBytes_ = 0;
};


class PackDatabase {
 public:
  // `packName` begins each line said about the pack.
  explicit PackDatabase(std::string packName = "in memory") : packName_(std::move(packName)) {}
  TextureDatabaseConfiguration configuration;
  FilterIndex operationFilters, shiftFilters;

  // `fileRow` names the row in lines. A row like the last one of its hash
  // is dropped, as are rows past the count limit and rows whose texts are
  // longer than any name a pack holds (each of those with a line).
  void addRow(const TextureDatabaseEntry& entry, std::size_t fileRow);
  void clearRows();
  void addExtraFile(const std::string& name);
  void clearExtraFiles();
  // Indexes the filters and says in one line what was left out.
  void finish();
  std::size_t rowCount() const { return rowCount_; }

  // Ties each row to an image of the pack, as TextureDatabase::resolvePaths.
  // A stop ends it part way, what it resolved then of no use, so that a
  // close during a large pack's load waits for one block of rows at most.
  void resolvePaths(FileSystem& fileSystem, std::uint32_t packIndex, ResolvedMap& resolved,
                    std::unordered_set<std::string>* requestedPaths, const std::stop_token& stop = {}) const;
  // The database in its editable form without its rows, and the rows.
  TextureDatabase editableWithoutRows() const;
  std::vector<TextureDatabaseEntry> editableRows() const;

 private:
  // Each text is at most packPathLengthLimit bytes.
  struct Row {
    std::uint64_t hash;
    std::uint32_t text;    // the native text unless it is the hash's own, then the rice text
    std::uint32_t pathAt;  // shared with the row before when it names the same image
    std::uint32_t fileRow;
    std::uint16_t pathSize, nativeSize, riceSize;
    std::uint8_t operation;  // TextureOperation
    std::uint8_t shift;      // TextureShift
    bool ownNative;          // the native text is formatTextureHash(hash)
  };
  static constexpr std::size_t kRowsPerBlock = 4096;
  const Row& row(std::size_t i) const { return rows_[i / kRowsPerBlock][i % kRowsPerBlock]; }
  std::string_view path(const Row& r) const { return texts_.at(r.pathAt, r.pathSize); }
  std::string native(const Row& r) const;
  std::string_view rice(const Row& r) const {
    return texts_.at(r.text + (r.ownNative ? 0 : r.nativeSize), r.riceSize);
  }
  bool sameRow(const Row& r, const TextureDatabaseEntry& entry, std::uint64_t hash) const;
  void growLastOfHash();

  TextArena texts_;
  std::vector<std::unique_ptr<Row[]>> rows_;
  std::size_t rowCount_ = 0;
  // Open addressing: 1 + the last row of each hash, 0 for a free slot.
  std::vector<std::uint32_t> lastOfHash_;
  std::size_t droppedRows_ = 0, rowsPastLimit_ = 0;
  std::size_t rowTextBytes_ = 0;
  std::size_t filtersPastLimit_ = 0;
  std::vector<std::string> extraFiles_;
  std::string packName_;
};

// Reads "render.json", as it comes, straight into the compact form; fails as from_json
// fails, with the JSON library's exception. `packName` names the pack in
// the lines said about it. The extra files, which only an editor writes
// back, are checked and kept only for a pack that is to be edited.
PackDatabase readPackDatabase(std::istream& text, const std::string& packName, bool editable);
PackDatabase packDatabaseOf(const TextureDatabase& database);

}  // namespace render
