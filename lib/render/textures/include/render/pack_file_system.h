#pragma once
// What a texture pack reads its files through, whether it is a folder or a
// zip archive (with the pack optionally in a base folder inside it). Paths
// are UTF-8, relative to the pack root, '/'-separated. Packs come with mods:
// nothing here reads or names anything outside the pack, and no file above
// the size limit gets a size, so no caller sizes a buffer for it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>


namespace platform::fs {
class InputFile;
}

namespace render {

// What any one pack file may make the program allocate; the decoded images
// have the same budget.
constexpr std::uint64_t packFileSizeLimit = std::uint64_t{256} << 20;
// Longer names are no names a pack needs: refused with a line.
constexpr std::size_t packPathLengthLimit = 4096;
// Deeper than this, the values of a pack's database and the folders of a
// pack folder are left out, with one line.
constexpr int packNestingLimit = 32;
// The most bytes `compressedSize` bytes of a zip entry can expand to.
std::uint64_t zipExpansionBound(std::uint32_t kind, std::uint64_t compressedSize);

// Judges a file by the bytes it begins with, before the rest is read: the
// most bytes its header says it needs, 0 to refuse it (with `why` set when
// the header itself is what it refuses).
using LeadingCheck = std::uint64_t (*)(const std::uint8_t* bytes, std::size_t size, const char** why);
constexpr std::size_t leadingBytes = 4096;
// Judged once this many are there, or the whole of a smaller file.
constexpr std::size_t judgedBytes = 256;
// Follows a file as it is read, given all of it read so far and its size:
// why it is refused there, or null to read on.
using OnwardCheck = std::function<const char*(const std::uint8_t* bytes, std::size_t have, std::uint64_t size)>;
// What a check answers to end a read nobody wants any more: the read fails
// without a line, as the file is not at fault.
inline constexpr const char* readNoLongerWanted = "no longer wanted";
// The line of a file refused part way: "<who> refused: <why>, within its
// first <at> bytes." None for a read no longer wanted.
void reportBrokenOff(const std::string& who, const char* why, std::uint64_t at);

// Follows a JSON text as it is read, a piece at a time, for a parser that
// keeps every byte since the last value it read: each run of whitespace
// outside strings becomes one space, and the text is refused once its
// brackets nest deeper than `jsonBracketLimit` (the parser keeps a bit a
// level) or more than `jsonStructureRunLimit` bytes of brackets, commas
// and colons come with no value among them. So a text costs what its values
// hold, never what its length does. Each byte is looked at once.
constexpr std::size_t jsonBracketLimit = std::size_t{1} << 17;
constexpr std::size_t jsonStructureRunLimit = std::size_t{8} << 20;
class JsonTextFilter {
 public:
  // The next `size` bytes of the text, filtered in place: how many are
  // kept; `why` is set when the text is refused there.
  std::size_t filter(std::uint8_t* bytes, std::size_t size, const char*& why);

 private:
  std::size_t depth_ = 0, structure_ = 0;
  bool inString_ = false, escaped_ = false, spaceBefore_ = false;
};

// A file read from its start a piece at a time: each read gives its next
// bytes, 0 once it has ended or was refused (its CRC-32, its size, its
// data: one line, and failed() says so).
class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
  bool failed() const { return failed_; }

 protected:
  bool failed_ = false;
};

// How each line about one file of a pack begins, naming both:
// "Texture pack <pack>: file <path>".
std::string packFileLine(const std::string& pack, const std::string& path);

class FileSystemIteratorImplementation {
 public:
  virtual ~FileSystemIteratorImplementation() = default;
  virtual const std::string& path() = 0;
  virtual void advance() = 0;
  virtual bool equals(const FileSystemIteratorImplementation& other) const = 0;
};

// Several threads may load, size and look up at once; an iterator belongs to
// the thread that made it.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::shared_ptr<FileSystemIteratorImplementation> begin() = 0;
  virtual std::shared_ptr<FileSystemIteratorImplementation> end() = 0;
  // True only when exactly the file's bytes were written, and the file is
  // no larger than `size`.
  virtual bool load(const std::string& path, std::uint8_t* destination, std::uint64_t size) = 0;
  // As load, `onward` judging the bytes as they come (one line when it
  // refuses them), so that what follows bytes it refuses is never read.
  virtual bool load(const std::string& path, std::uint8_t* destination, std::uint64_t size, const OnwardCheck& onward);
  // The whole file, `bytes` grown as its data comes: what a header declares
  // sizes nothing before the data is there. False, with `bytes` empty, for
  // a file that is missing, empty or cannot be read, and for one whose
  // first bytes `leading` refuses or that holds more than they say it
  // needs (judged once judgedBytes are there, before an archive entry is
  // inflated past leadingBytes), with one line.
  // `onward`, when given, judges the bytes as they come, each time more are
  // there.
  virtual bool read(const std::string& path, std::vector<std::uint8_t>& bytes, LeadingCheck leading,
                    const OnwardCheck* onward);
  bool read(const std::string& path, std::vector<std::uint8_t>& bytes, LeadingCheck leading) {
    return read(path, bytes, leading, nullptr);
  }
  bool read(const std::string& path, std::vector<std::uint8_t>& bytes) { return read(path, bytes, nullptr, nullptr); }
  // The file a piece at a time, so that what is made of it need not hold
  // all of it; null for a file that is missing, empty or too large. This
  // default reads it whole first.
  virtual std::unique_ptr<FileReader> openReader(const std::string& path);
  virtual std::uint64_t getSize(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  // Whether the path names a file, not a folder.
  virtual bool isFile(const std::string& path) { return exists(path); }
  // The name as stored; empty when there is no such file inside the pack.
  virtual std::string makeCanonical(const std::string& path) = 0;
  // Lets go of what a listing kept for the lookups of a load.
  virtual void releaseListing() {}
  // The folder or archive, as its lines name it.
  const std::string& packName() const { return packName_; }
  std::string packFileLine(const std::string& path) const { return render::packFileLine(packName_, path); }

 protected:
  std::string packName_;
};

// False for absolute paths, drive-letter paths and any ".." component, with
// either separator: such a path could name something outside the pack.
bool isPackRelativePath(const std::string& path);

class FileSystemDirectoryIterator;

// What one whole walk of a pack folder found: every file and folder by its
// name as listed (the folders also on their own), each file link with its
// target's, the folders whose content the walk did not see (those too deep,
// links to folders), and whether the walk ended early.
struct FolderListing {
  std::unordered_set<std::string> names, folders, unseenFolders;
  std::unordered_map<std::string, std::string> linkTargets;
  bool complete = true;
};

// Sees the folder's current content at each call, except that the names a
// load looks up are answered from the last whole listing of the folder (one
// walk, made when none was yet): a name it lacks is looked for on disk only
// when the listing did not see where it would lie. Links are followed, but a
// link whose target lies outside the root counts as absent and is not
// listed. A file that cannot be examined (a link loop, a name too long) is
// absent and left out of the listing with one line; a folder that cannot be
// listed ends the listing with one line.
class FileSystemDirectory final : public FileSystem {
 public:
  explicit FileSystemDirectory(std::filesystem::path root);
  std::shared_ptr<FileSystemIteratorImplementation> begin() override;
  std::shared_ptr<FileSystemIteratorImplementation> end() override;
  bool load(const std::string& path, std::uint8_t* destination, std::uint64_t size) override;
  bool load(const std::string& path, std::uint8_t* destination, std::uint64_t size, const OnwardCheck& onward) override;
  // Judged by its first bytes and its size before the rest is read.
  using FileSystem::read;
  bool read(const std::string& path, std::vector<std::uint8_t>& bytes, LeadingCheck leading,
            const OnwardCheck* onward) override;
  std::unique_ptr<FileReader> openReader(const std::string& path) override;
  std::uint64_t getSize(const std::string& path) override;
  bool exists(const std::string& path) override;
  bool isFile(const std::string& path) override;
  std::string makeCanonical(const std::string& path) override;
  void releaseListing() override;

 private:
  // The canonical full path of `path` when it exists inside the root.
  bool resolveInside(const std::string& path, std::filesystem::path& full) const;
  // The file opened, when it lies inside the root and within the size limit
  // (one line past it).
  bool openInside(const std::string& path, platform::fs::InputFile& file) const;
  // The name as the listing knows it: true with `canonical` set (empty
  // when there is no such file) when the listing can answer; `folder` says
  // whether it names a folder.
  bool fromListing(const std::string& path, std::string& canonical, bool* folder = nullptr);

  std::filesystem::path root_;
  std::shared_ptr<FileSystemIteratorImplementation> end_;
  // Filled by each walk that reaches its end; shared with the iterators.
  struct ListingSlot {
    std::mutex lock;
    std::shared_ptr<const FolderListing> listing;
  };
  std::shared_ptr<ListingSlot> listing_ = std::make_shared<ListingSlot>();
};

struct FileSystemZipEntry {
  enum Kind : std::uint32_t { Stored = 0, Deflate = 1, Zstd = 2 };
  // The archive library hides local header offsets; entries are read by
  // their central-directory index instead.
  std::uint64_t index = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint32_t crc32 = 0;
  Kind kind = Stored;
};

struct ZipReaderPool;

// The entry table is fixed when the archive is opened; entries are read
// from the archive as it was then, by positioned reads of the file opened
// once, which lives as long as the file system. Once the file is cut short,
// grown or written over, every read fails, with one line for the pack.
class FileSystemZip final : public FileSystem {
 public:
  ~FileSystemZip() override;
  std::shared_ptr<FileSystemIteratorImplementation> begin() override;
  std::shared_ptr<FileSystemIteratorImplementation> end() override;
  // A refused read (its CRC-32, its size, its data) prints one line.
  bool load(const std::string& path, std::uint8_t* destination, std::uint64_t size) override;
  bool load(const std::string& path, std::uint8_t* destination, std::uint64_t size, const OnwardCheck& onward) override;
  using FileSystem::read;
  bool read(const std::string& path, std::vector<std::uint8_t>& bytes, LeadingCheck leading,
            const OnwardCheck* onward) override;
  std::unique_ptr<FileReader> openReader(const std::string& path) override;
  std::uint64_t getSize(const std::string& path) override;
  bool exists(const std::string& path) override;
  std::string makeCanonical(const std::string& path) override;

  const std::unordered_map<std::string, FileSystemZipEntry>& entries() const { return entries_; }

 private:
  friend std::unique_ptr<FileSystemZip> openFileSystemZip(const std::filesystem::path& archive,
                                                          const std::string& basePath, bool* changed);
  FileSystemZip() = default;
  bool open(const std::filesystem::path& archive, const std::string& basePath);
  // Into `destination` (at least the entry's size), or grown into `grown`.
  bool readEntry(const std::string& path, std::uint8_t* destination, std::uint64_t size,
                 std::vector<std::uint8_t>* grown, LeadingCheck leading = nullptr, const OnwardCheck* onward = nullptr);

  std::unordered_map<std::string, FileSystemZipEntry> entries_;
  std::shared_ptr<FileSystemIteratorImplementation> end_;
  std::unique_ptr<ZipReaderPool> readers_;
};

// Null, with one line, when the archive cannot be opened or is empty; null
// when it is no zip archive, or one of its
// central-directory entries cannot be read. Entries named '\'-separated are
// known '/'-separated; entries outside "basePath/", directories, methods
// other than stored, deflate and Zstandard, and names that would leave the
// pack are left out; of two entries with one name the later is kept. Entries
// whose declared size their compressed bytes cannot expand to, names past
// the length limit, other methods and encrypted entries are left out with
// one line each. `changed`, when given, is set when the open failed because
// the archive changed while it was read, which its own line has said.
std::unique_ptr<FileSystemZip> openFileSystemZip(const std::filesystem::path& archive, const std::string& basePath,
                                                 bool* changed = nullptr);

}  // namespace render
