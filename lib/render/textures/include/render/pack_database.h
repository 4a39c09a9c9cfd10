#pragma once
// A pack's database as the loader keeps it while it ties the rows to images:
// each row a few words beside its texts, its filters indexed by a literal
// text their wildcards hold, begin or end with. What it costs follows the
// size of the file, whatever shape a stranger gives it; every path is
// decided by its last matching filter, at a cost its list bounds, or the
// list is refused whole. Rows and filters that can change nothing are
// dropped as they come, with one line for the lot.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/pack_file_system.h"
#include "render/texture_database.h"

namespace render {

// Past these counts rows, and the filters of one list, are left out with
// one line: no compact form makes more of them worth their memory.
constexpr std::size_t packRowLimit = std::size_t{1} << 22;
constexpr std::size_t packFilterLimit = std::size_t{1} << 16;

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

// What matching one path against a list may cost at most, in the units of
// work(): far past what the longest path costs against any list of the
// shapes packs are written in, however many. A list one path could cost
// more than that is refused whole.
constexpr std::size_t filterWorkPerPath = 256 * (8 + 64 + 2 * packPathLengthLimit);
// The literal texts the filters of a list are checked by: past this many
// bytes the rest are searched for along the path, as the plain walk does.
// Twice what 20,000 filters on names of 100 bytes take. Only their keys,
// a few bytes of most, take a node a byte.
constexpr std::size_t filterRunBytesLimit = std::size_t{1} << 22;

// Wildcard filters whose last match decides a path's value.
class FilterIndex {
 public:
  // False, with nothing indexed, past the count limit; the text is still
  // kept when `keepAll` was set, for an editor to write back.
  bool add(std::string_view wildcard, std::uint8_t value);
  void keepAllFilters() { keepAll_ = true; }
  // Builds the index; returns how many filters were dropped as changing
  // nothing (a wildcard given again later, every filter before the last
  // that matches all). A list that one path could cost more than
  // filterWorkPerPath is refused: nothing of it is indexed. What a path
  // can cost is priced for paths of at most `longestPath` bytes, the
  // longest the pack will ask about.
  std::size_t finish(std::size_t longestPath = packPathLengthLimit);
  // Whether finish refused the list, and the most one path could cost.
  bool refused() const { return refused_; }
  std::size_t worstCase() const { return worstCase_; }
  // Paths remembered for the rows of a load take at most this many bytes.
  void rememberUpTo(std::size_t bytes) const { memoRoom_ = std::max(memoRoom_, bytes); }
  // Drops the paths remembered for the rows of a load.
  void forgetPaths() const {
    memo_ = {};
    memoRoom_ = kLeastMemoRoom;
  }
  // The bytes of every filter text kept.
  std::size_t textBytes() const { return textBytes_; }
  // The value of the last filter that matches, else `fallback`. One load
  // runs it on one thread.
  std::uint8_t resolve(std::string_view path, std::uint8_t fallback) const;
  // The work resolving has cost so far: bytes hashed and compared.
  std::size_t work() const { return work_; }
  // Every filter given, in its order, and whether loading leaves it out;
  // those past the count limit only when all were kept.
  std::size_t givenSize() const { return filters_.size() + pastLimitTexts_.size(); }
  std::string_view givenWildcard(std::size_t i) const;
  std::uint8_t givenValue(std::size_t i) const;
  bool leftOut(std::size_t i) const;
  // Filters refused by add.
  std::size_t pastLimit() const { return pastLimit_; }

 private:
  struct Filter {
    std::uint32_t text;
    std::uint32_t size;
    std::uint8_t value;
    // Stars around the one run it is found by: finding the run matches it.
    bool foundIsMatched = false;
    // Its texts past the automaton's limit: searched for as the walk does.
    bool searched = false;
    std::uint32_t cut = kNoCut;  // into cuts_, for a filter checked by its pieces
  };
  static constexpr std::uint32_t kNoCut = ~std::uint32_t{0};
  // A filter as its pieces check it.
  struct Cut {
    // Its literal start and end, each marked on a path at once, and the
    // bytes before its first star and after its last that hold them.
    std::int32_t headKey = -1, tailKey = -1;
    std::uint32_t headSize = 0, startSize = 0, tailSize = 0, endSize = 0;
    // Its texts between stars, in order, in pieces_.
    std::uint32_t firstPiece = 0, pieceCount = 0;
    std::uint32_t leastSize = 0;  // of a path it can match
    bool starless = false;        // compared whole
  };
  // A text between two stars: found at the first place after the one
  // before it ends, by where the automaton saw its run (the longest part
  // without '?', `anchorAt` bytes in) end.
  struct Piece {
    std::uint32_t at, size;
    std::int32_t run;  // -1 for a piece of '?' alone
    std::uint32_t anchorAt, anchorSize;
    bool literal;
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
    void build(std::vector<std::pair<std::string_view, std::uint32_t>>& byKey);
    void collect(std::string_view path, std::vector<Span>& into) const;
    // Calls `each` with every key the path begins with, longest first.
    template <typename Each>
    void eachKeyOf(std::string_view path, const Each& each) const;
    // The most keys one path begins with.
    std::size_t longestChain() const;
    // The most the filters under one key and all the keys it begins with
    // cost, at `cost` each.
    template <typename Cost>
    std::size_t heaviestChain(const Cost& cost) const;
  };
  // The literal runs the filters are found by. One automaton of many
  // patterns holds a short key of each run, its first bytes (more of them
  // only where many runs begin alike), so that it costs a few words a run
  // whatever their lengths; where a key is seen, the rest of each run under
  // it is compared in place. One pass over a path finds every run it holds.
  // Its moves are kept in a table placed by a key of its own, so that a
  // pack cannot crowd them.
  struct Runs {
    std::vector<const char*> runAt;       // run to its bytes, in the filters' own texts
    std::vector<std::uint32_t> runSize;   // run to its length
    std::vector<std::uint32_t> fail;      // a node to the longest other key end its text ends with
    std::vector<std::uint32_t> out;       // the next node down that chain that ends a key, 0 for none
    std::vector<std::int32_t> keyOf;      // node to key, -1 where none ends
    std::vector<std::uint32_t> keySize;   // key to its length
    std::vector<std::uint32_t> keyFirst;  // into keyRuns, one past the last key too
    std::vector<std::uint32_t> keyRuns;   // the runs a key begins
    std::vector<std::uint32_t> fromRoot;  // each byte's move from the root
    // 1 + node * 256 + byte in the low half (0 free), the node it moves to
    // in the high half: one load a move.
    std::vector<std::uint64_t> moves;
    std::uint64_t moveSeed = 0;
    // Each run's slot by the hash of its text, until prepare.
    std::vector<std::uint32_t> runSlots;
    std::uint64_t runSeed = 0;
    std::uint32_t lastRun = ~std::uint32_t{0};
    std::size_t runBytes = 0;
    std::vector<std::uint32_t> first;    // into members, one past the last run too
    std::vector<std::uint32_t> members;  // the filters a run indexes
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;  // run, filter until prepare, filters ascending
    mutable std::vector<std::uint32_t> foundIn;
    mutable std::uint32_t generation = 0;
    // Where each run found in the last path ends, ascending, by run.
    mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // run, end as found
    mutable std::vector<std::uint32_t> foundRuns, countOf, startOf, ends;
    // What a '?' piece anchored on a run may cost at each place it ends.
    std::vector<std::uint32_t> anchorCost;
    // The runs pieces are found by, whose ends are kept; none when no
    // filter has pieces.
    std::vector<bool> needsEnds;
    bool keepEnds = false;
    // The most runs whose keys end at one byte, what comparing the rest of
    // them costs there, and the most the '?' pieces anchored on them cost.
    std::size_t heaviestEnd = 0, heaviestConfirm = 0, heaviestAnchors = 0;
    bool empty() const { return runSize.empty(); }
    std::string_view textOf(std::uint32_t run) const { return {runAt[run], runSize[run]}; }
    std::uint32_t move(std::uint32_t node, std::uint8_t byte) const;
    // The run `text` is, added when new; none when the runs hold their
    // limit of bytes.
    std::optional<std::uint32_t> add(std::string_view text);
    void prepare();
    // Marks the runs the path holds, keeping where each ends; spans of
    // their members go to `into`. Returns the moves and marks it made.
    std::size_t find(std::string_view path, std::vector<Span>& into) const;
    bool holds(std::uint32_t run) const { return foundIn[run] == generation; }
    // The ends of `run` in the last path found, ascending.
    std::pair<const std::uint32_t*, const std::uint32_t*> endsOf(std::uint32_t run) const {
      if (foundIn[run] != generation) return {nullptr, nullptr};
      return {ends.data() + startOf[run], ends.data() + startOf[run] + countOf[run]};
    }
    // The most a path of `size` bytes costs in moves and marks, and with
    // `withAnchors` what the '?' pieces try at the places runs end.
    std::size_t passCost(std::size_t size, bool withAnchors) const;

   private:
    void put(std::uint32_t key, std::uint32_t to);
    // The keys, the automaton over them and its fail chains.
    void buildKeys();
  };
  struct Memo {
    std::uint8_t value;
    bool matched;
  };
  std::string_view text(std::uint32_t i) const { return texts_.at(filters_[i].text, filters_[i].size); }
  // What one try of a filter against a path may compare.
  // Unless `anchorsByPass`, that holds what its '?' pieces may try.
  std::size_t tryCost(std::size_t pathSize, std::uint32_t filter, bool anchorsByPass = false) const;
  // Whether the filter matches the path the runs and ends were last marked
  // on, and what it cost.
  bool matches(std::string_view path, std::uint32_t filter, std::size_t& spent) const;
  // Splits a filter, whose first and last '*' or '?' are given, into its
  // ends and pieces; false when its runs do not fit.
  bool cut(std::uint32_t filter, std::size_t firstAny, std::size_t lastAny);
  // The most one path of `size` bytes may cost against the index.
  std::size_t worstCaseOfIndex(std::size_t size) const;
  std::size_t worstCaseOfIndex(std::size_t size, bool anchorsByPass) const;
  void clearIndex();

  TextArena texts_;
  std::vector<Filter> filters_;  // as added
  std::vector<std::uint32_t> kept_;
  bool keepAll_ = false;
  std::vector<std::pair<std::string, std::uint8_t>> pastLimitTexts_;
  bool decidedByAll_ = false;  // a filter of '*' alone decides all before the indexed ones
  std::uint8_t allValue_ = 0;
  bool refused_ = false;
  std::size_t worstCase_ = 0;
  std::unordered_map<std::string_view, std::uint32_t> exact_;
  Keys heads_, tails_;
  // Every start and (reversed) end the filters hold, marked per path.
  Keys headEnds_, tailEnds_;
  mutable std::vector<std::uint32_t> headMark_, tailMark_;
  mutable std::uint32_t markGeneration_ = 0;
  std::vector<Cut> cuts_;
  std::vector<Piece> pieces_;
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
  mutable std::vector<std::uint32_t> candidates_;
  static constexpr std::size_t kSortedCandidates = 4096;
  mutable std::size_t work_ = 0;
  // Bytes the remembered paths may still take, each with its entry.
  static constexpr std::size_t kLeastMemoRoom = std::size_t{1} << 20;
  mutable std::size_t memoRoom_ = kLeastMemoRoom;
  std::size_t textBytes_ = 0;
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
  // Indexes the filters and says in one line what was left out, and in
  // one line a list it refused.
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
