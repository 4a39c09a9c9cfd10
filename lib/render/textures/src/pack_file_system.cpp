#include "render/pack_file_system.h"

#include <zip.h>
#include <zlib.h>
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "byte_runs.h"
#include "platform/fs.h"
#include "platform/input_file.h"

namespace render {
namespace fs = std::filesystem;

namespace {
// Each line about a file begins with `who`, packFileLine's naming of it.
void reportTooLarge(const std::string& who, std::uint64_t size) {
  std::fprintf(stderr, "%s has %llu bytes, more than the %llu a pack file may hold.\n", who.c_str(),
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(packFileSizeLimit));
}

void reportUnreadable(const std::string& who, const std::error_code& ec) {
  std::fprintf(stderr, "%s cannot be read: %s.\n", who.c_str(), ec.message().c_str());
}

void reportTooLong(const std::string& pack, const std::string& path) {
  std::fprintf(stderr, "Texture pack %s: file name of %zu bytes starting %.64s refused: longer than %zu bytes.\n",
               pack.c_str(), path.size(), path.c_str(), packPathLengthLimit);
}

// A file of the folder: what was read of one written over meanwhile holds
// bytes of two files, and is refused with a line.
bool stillAsOpened(const platform::fs::InputFile& file, const std::string& who) {
  if (file.unchanged()) return true;
  std::fprintf(stderr, "%s cannot be read: it changed while it was read.\n", who.c_str());
  return false;
}

// Whether `inner` (canonical) is `root` (canonical) or lies below it.
bool isInside(const fs::path& root, const fs::path& inner) {
  auto r = root.begin(), i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == inner.end() || *r != *i) return false;
  }
  return true;
}
}  // namespace

std::uint64_t zipExpansionBound(std::uint32_t kind, std::uint64_t compressedSize) {
  // Deflate's longest match (258 bytes) costs at least two bits: at most
  // 1032 bytes out per byte in. A Zstandard RLE block turns 4 bytes into a
  // whole 128 KiB block. Each with room for the streams' headers.
  constexpr std::uint64_t zstdBlock = std::uint64_t{128} << 10;
  const std::uint64_t capped = std::min<std::uint64_t>(compressedSize, std::uint64_t{1} << 40);
  switch (kind) {
    case FileSystemZipEntry::Stored: return compressedSize;
    case FileSystemZipEntry::Deflate: return capped * 1032 + 1032;
    default: return capped * (zstdBlock / 4) + zstdBlock;
  }
}

namespace {
void reportRefusedStart(const std::string& who, const char* why) {
  if (why != nullptr)
    std::fprintf(stderr, "%s refused: %s, by its header alone.\n", who.c_str(), why);
  else
    std::fprintf(stderr, "%s refused: neither a DDS nor a PNG file by its first bytes.\n", who.c_str());
}

void reportPastNeed(const std::string& who, std::uint64_t size, std::uint64_t bound) {
  std::fprintf(stderr, "%s refused: it holds %llu bytes where its header needs at most %llu.\n", who.c_str(),
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(bound));
}

// Whether a file of `size` bytes that begins with these is one to keep.
bool judgeStart(const std::string& who, LeadingCheck leading, const std::uint8_t* bytes, std::size_t have,
                std::uint64_t size) {
  const char* why = nullptr;
  const std::uint64_t bound = leading(bytes, have, &why);
  if (bound == 0) {
    reportRefusedStart(who, why);
    return false;
  }
  if (size > bound) {
    reportPastNeed(who, size, bound);
    return false;
  }
  return true;
}

}  // namespace

void reportBrokenOff(const std::string& who, const char* why, std::uint64_t at) {
  if (why == readNoLongerWanted) return;
  std::fprintf(stderr, "%s refused: %s, within its first %llu bytes.\n", who.c_str(), why,
               static_cast<unsigned long long>(at));
}

bool FileSystem::read(const std::string& path, std::vector<std::uint8_t>& bytes, LeadingCheck leading,
                      const OnwardCheck* onward) {
  const std::uint64_t size = getSize(path);
  bytes.resize(static_cast<std::size_t>(size));
  if (size != 0 && load(path, bytes.data(), size)) {
    // A file on disk holds what its size says: judged once it is read.
    const bool started =
        leading == nullptr || size < 4 || judgeStart(packFileLine(path), leading, bytes.data(), bytes.size(), size);
    const char* why = started && onward != nullptr ? (*onward)(bytes.data(), bytes.size(), size) : nullptr;
    if (started && why == nullptr) return true;
    if (why != nullptr) reportBrokenOff(packFileLine(path), why, size);
  }
  bytes.clear();
  return false;
}

bool FileSystem::load(const std::string& path, std::uint8_t* destination, std::uint64_t size,
                      const OnwardCheck& onward) {
  if (!load(path, destination, size)) return false;
  const char* why = onward(destination, static_cast<std::size_t>(size), size);
  if (why != nullptr) reportBrokenOff(packFileLine(path), why, size);
  return why == nullptr;
}

namespace {
// What the default openReader gives: the file read whole, handed out.
class WholeFileReader final : public FileReader {
 public:
  explicit WholeFileReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size() - next_);
    std::memcpy(into, bytes_.data() + next_, n);
    next_ += n;
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
};
}  // namespace

std::unique_ptr<FileReader> FileSystem::openReader(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!read(path, bytes)) return nullptr;
  return std::make_unique<WholeFileReader>(std::move(bytes));
}

std::size_t JsonTextFilter::filter(std::uint8_t* bytes, std::size_t size, const char*& why) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size; i++) {
    if (inString_ && !escaped_) {
      // Most of a pack's text lies in its strings, kept as they stand.
      const std::size_t j = byte_runs::firstMarked(bytes, i, size, byte_runs::stringStops, byte_runs::isStringStop);
      if (j != i) {
        if (kept != i) std::memmove(bytes + kept, bytes + i, j - i);
        kept += j - i;
        structure_ = 0;
        i = j;
        if (i == size) break;
      }
    }
    const std::uint8_t c = bytes[i];
    if (inString_) {
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        inString_ = false;
      bytes[kept++] = c;
      structure_ = 0;
      continue;
    }
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (space && spaceBefore_) continue;
    spaceBefore_ = space;
    bytes[kept++] = space ? ' ' : c;
    if (c == '[' || c == '{') {
      if (++depth_ > jsonBracketLimit) {
        static const std::string deep = "brackets nested deeper than " + std::to_string(jsonBracketLimit) + " levels";
        why = deep.c_str();
        return kept;
      }
    } else if ((c == ']' || c == '}') && depth_ != 0) {
      depth_ -= 1;
    }
    if (c == '"' || (!space && c != '[' && c != ']' && c != '{' && c != '}' && c != ',' && c != ':')) {
      inString_ = c == '"';
      structure_ = 0;
    } else if (++structure_ > jsonStructureRunLimit) {
      static const std::string empty =
          "more than " + std::to_string(jsonStructureRunLimit) + " bytes of brackets and commas with no value among them";
      why = empty.c_str();
      return kept;
    }
  }
  return kept;
}

std::string packFileLine(const std::string& pack, const std::string& path) {
  return "Texture pack " + pack + ": file " + path;
}

bool isPackRelativePath(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t stop = path.find_first_of("/\\", start);
    if (stop == std::string::npos) stop = path.size();
    if (path.compare(start, stop - start, "..") == 0) return false;
    start = stop + 1;
  }
  return true;
}

// ---------------------------------------------------------------- folders

class FileSystemDirectoryIterator final : public FileSystemIteratorImplementation {
 public:
  FileSystemDirectoryIterator() = default;
  // A walk that reaches its end hands what it saw to `installed`.
  FileSystemDirectoryIterator(const fs::path& root, std::function<void(std::shared_ptr<const FolderListing>)> installed)
      : installed_(std::move(installed)), seen_(std::make_shared<FolderListing>()), pack_(root.string()) {
    std::error_code ec;
    root_ = fs::canonical(root, ec);
    rootLength_ = root_.native().size() + (root_.native().ends_with('/') ? 0 : 1);
    if (!ec) iterator_ = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      reportUnlisted(ec);
      iterator_ = {};
      seen_->complete = false;
      return;
    }
    skipToFile();
  }

  const std::string& path() override { return path_; }

  void advance() override {
    std::error_code ec;
    iterator_.increment(ec);
    if (ec) {
      // The iterator cannot go on past a folder it failed to read.
      reportUnlisted(ec);
      iterator_ = {};
      seen_->complete = false;
      return;
    }
    skipToFile();
  }

  bool equals(const FileSystemIteratorImplementation& other) const override {
    const auto* o = dynamic_cast<const FileSystemDirectoryIterator*>(&other);
    return o != nullptr && iterator_ == o->iterator_;
  }

 private:
  // Only regular files (links followed) whose target stays inside the root.
  // A file that is no link lies inside by the way the walk reached it, so
  // only links are resolved: resolving every name would cost each file its
  // whole depth.
  void skipToFile() {
    while (iterator_ != fs::recursive_directory_iterator()) {
      std::error_code ec;
      const fs::directory_entry& entry = *iterator_;
      const bool link = entry.is_symlink(ec);
      if (!ec && !link && entry.is_directory(ec)) {
        const std::string name = entry.path().native().substr(rootLength_);
        seen_->names.insert(name);
        seen_->folders.insert(name);
        if (iterator_.depth() + 1 >= packNestingLimit) {
          iterator_.disable_recursion_pending();
          seen_->unseenFolders.insert(name);
          if (!reportedDepth_)
            std::fprintf(stderr, "Texture pack %s: folders nested deeper than %d levels left out.\n", pack_.c_str(),
                         packNestingLimit);
          reportedDepth_ = true;
        }
      } else if (!ec && entry.is_regular_file(ec)) {
        if (!link) {
          path_ = entry.path().native().substr(rootLength_);
          seen_->names.insert(path_);
          return;
        }
        fs::path target = fs::canonical(entry.path(), ec);
        if (!ec && isInside(root_, target)) {
          path_ = target.lexically_relative(root_).string();
          seen_->linkTargets.emplace(entry.path().native().substr(rootLength_), path_);
          return;
        }
      } else if (link) {
        // A link to a folder is not walked; what lies behind it is looked
        // for on disk, and only that.
        seen_->unseenFolders.insert(entry.path().native().substr(rootLength_));
      }
      if (ec && !platform::fs::is_not_found(ec)) {
        reportUnreadable(packFileLine(pack_, entry.path().native().substr(rootLength_)), ec);
        seen_->complete = false;
      }
      iterator_.increment(ec);
      if (ec) {
        reportUnlisted(ec);
        iterator_ = {};
        seen_->complete = false;
      }
    }
    if (installed_) {
      installed_(std::move(seen_));
      installed_ = nullptr;
    }
  }

  void reportUnlisted(const std::error_code& ec) const {
    std::fprintf(stderr, "Texture pack %s: its folder cannot be listed: %s.\n", pack_.c_str(), ec.message().c_str());
  }

  std::function<void(std::shared_ptr<const FolderListing>)> installed_;
  std::shared_ptr<FolderListing> seen_;
  std::string pack_;

  fs::recursive_directory_iterator iterator_;
  fs::path root_;
  std::size_t rootLength_ = 0;  // of the root and the separator after it
  std::string path_;
  bool reportedDepth_ = false;
};

FileSystemDirectory::FileSystemDirectory(fs::path root)
    : root_(std::move(root)), end_(std::make_shared<FileSystemDirectoryIterator>()) {
  packName_ = root_.string();
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemDirectory::begin() {
  return std::make_shared<FileSystemDirectoryIterator>(root_, [slot = listing_](std::shared_ptr<const FolderListing> l) {
    std::lock_guard guard(slot->lock);
    slot->listing = std::move(l);
  });
}

namespace {
// No empty, "." or ".." part: the name a listing would give the same file.
bool isPlainName(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t stop = path.find('/', start);
    if (stop == std::string::npos) stop = path.size();
    const std::string_view part(path.data() + start, stop - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = stop + 1;
  }
  return true;
}
}  // namespace

void FileSystemDirectory::releaseListing() {
  std::lock_guard guard(listing_->lock);
  listing_->listing.reset();
}

namespace {
// Whether the path is, or lies in, a folder the walk did not see into.
bool inUnseenFolder(const FolderListing& listing, const std::string& path) {
  if (listing.unseenFolders.empty()) return false;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (listing.unseenFolders.contains(path.substr(0, slash))) return true;
  return listing.unseenFolders.contains(path);
}
}  // namespace

bool FileSystemDirectory::fromListing(const std::string& path, std::string& canonical, bool* folder) {
  if (!isPlainName(path)) return false;
  std::shared_ptr<const FolderListing> listing;
  {
    std::lock_guard guard(listing_->lock);
    listing = listing_->listing;
  }
  if (!listing) {
    // One walk answers every later name.
    auto end = this->end();
    for (auto it = begin(); !it->equals(*end); it->advance()) {
    }
    std::lock_guard guard(listing_->lock);
    listing = listing_->listing;
    if (!listing) return false;
  }
  canonical.clear();
  if (listing->names.contains(path)) {
    canonical = path;
    if (folder != nullptr) *folder = listing->folders.contains(path);
  } else if (const auto link = listing->linkTargets.find(path); link != listing->linkTargets.end()) {
    canonical = link->second;
    if (folder != nullptr) *folder = false;
  }
#if defined(_WIN32)
  // Names that differ in letter case only are one file there.
  return !canonical.empty();
#else
  return !canonical.empty() || (listing->complete && !inUnseenFolder(*listing, path));
#endif
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemDirectory::end() { return end_; }

bool FileSystemDirectory::resolveInside(const std::string& path, fs::path& full) const {
  if (path.empty() || !isPackRelativePath(path)) return false;
  if (path.size() > packPathLengthLimit) {
    reportTooLong(packName_, path);
    return false;
  }
  std::error_code ec;
  fs::path root = fs::canonical(root_, ec);
  if (ec) return false;
  full = fs::canonical(root_ / path, ec);
  if (ec) {
    // A link loop or an over-long name is no file of the pack.
    if (!platform::fs::is_not_found(ec)) reportUnreadable(packFileLine(path), ec);
    return false;
  }
  return isInside(root, full);
}

bool FileSystemDirectory::openInside(const std::string& path, platform::fs::InputFile& file) const {
  fs::path full;
  if (!resolveInside(path, full) || !file.open(full)) return false;
  if (static_cast<std::uint64_t>(file.size()) <= packFileSizeLimit) return true;
  reportTooLarge(packFileLine(path), static_cast<std::uint64_t>(file.size()));
  return false;
}

bool FileSystemDirectory::load(const std::string& path, std::uint8_t* destination, std::uint64_t size) {
  platform::fs::InputFile file;
  if (!openInside(path, file)) return false;
  const auto fileSize = static_cast<std::uint64_t>(file.size());
  // A reused buffer larger than the file would otherwise keep an older
  // file's tail after this one's bytes.
  if (fileSize > size) return false;
  const bool read = file.read_all(std::span(reinterpret_cast<std::byte*>(destination), static_cast<std::size_t>(fileSize)));
  // Judged whether or not the read failed: a file cut short since it opened
  // fails its read, and says why.
  return stillAsOpened(file, packFileLine(path)) && read && fileSize == size;
}

namespace {
// A file of the folder taken a piece at a time, each piece judged as it
// comes, so that a file refused early costs no more than what was read:
// `into(done, want)` gives room for the next piece, `judged(done)` whether
// to read on. The first piece is `first` bytes.
template <typename Into, typename Judged>
bool readInPieces(platform::fs::InputFile& file, const std::string& who, std::uint64_t size, std::uint64_t first,
                  const Into& into, const Judged& judged) {
  constexpr std::uint64_t piece = std::uint64_t{1} << 20;
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t want = std::min(size - done, done == 0 ? first : piece);
    std::uint8_t* room = into(done, want);
    const std::size_t got = file.read_at(static_cast<std::int64_t>(done),
                                         std::span(reinterpret_cast<std::byte*>(room), static_cast<std::size_t>(want)));
    done += got;
    if (got != want) {
      // Short of the size it opened with: cut short since, which says so.
      stillAsOpened(file, who);
      return false;
    }
    if (!judged(done)) return false;
  }
  return stillAsOpened(file, who);
}
}  // namespace

bool FileSystemDirectory::read(const std::string& path, std::vector<std::uint8_t>& bytes, LeadingCheck leading,
                               const OnwardCheck* onward) {
  bytes.clear();
  platform::fs::InputFile file;
  if (!openInside(path, file)) return false;
  const auto size = static_cast<std::uint64_t>(file.size());
  // The first piece is judged by what its header says the whole may hold.
  const auto into = [&](std::uint64_t done, std::uint64_t want) {
    if (bytes.capacity() < done + want) bytes.reserve(static_cast<std::size_t>(std::min(size, std::max(2 * done, done + want))));
    bytes.resize(static_cast<std::size_t>(done + want));
    return bytes.data() + done;
  };
  const auto judged = [&](std::uint64_t done) {
    if (leading != nullptr && done == bytes.size() && done <= leadingBytes && size >= 4 &&
        !judgeStart(packFileLine(path), leading, bytes.data(), bytes.size(), size))
      return false;
    const char* why = onward != nullptr ? (*onward)(bytes.data(), bytes.size(), size) : nullptr;
    if (why != nullptr) reportBrokenOff(packFileLine(path), why, done);
    return why == nullptr;
  };
  if (!readInPieces(file, packFileLine(path), size, std::uint64_t{leadingBytes}, into, judged) || bytes.empty()) {
    bytes.clear();
    return false;
  }
  return true;
}

namespace {
class FolderFileReader final : public FileReader {
 public:
  FolderFileReader(platform::fs::InputFile file, std::string who) : file_(std::move(file)), who_(std::move(who)) {}
  std::size_t read(std::uint8_t* into, std::size_t size) override {
    const auto left = static_cast<std::uint64_t>(file_.size()) - done_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    if (want == 0 || failed_) return 0;
    const std::size_t got = file_.read_at(static_cast<std::int64_t>(done_), std::span(reinterpret_cast<std::byte*>(into), want));
    done_ += got;
    if (got == 0) {
      failed_ = true;
      std::fprintf(stderr, "%s cannot be read: it ended before its %lld bytes.\n", who_.c_str(),
                   static_cast<long long>(file_.size()));
    } else if (done_ == static_cast<std::uint64_t>(file_.size()) && !stillAsOpened(file_, who_)) {
      failed_ = true;
      return 0;
    }
    return got;
  }

 private:
  platform::fs::InputFile file_;
  std::string who_;
  std::uint64_t done_ = 0;
};
}  // namespace

std::unique_ptr<FileReader> FileSystemDirectory::openReader(const std::string& path) {
  platform::fs::InputFile file;
  if (!openInside(path, file) || file.size() == 0) return nullptr;
  return std::make_unique<FolderFileReader>(std::move(file), packFileLine(path));
}

bool FileSystemDirectory::load(const std::string& path, std::uint8_t* destination, std::uint64_t size,
                               const OnwardCheck& onward) {
  platform::fs::InputFile file;
  if (!openInside(path, file)) return false;
  const auto fileSize = static_cast<std::uint64_t>(file.size());
  if (fileSize != size) return false;
  const auto into = [&](std::uint64_t done, std::uint64_t) { return destination + done; };
  const auto judged = [&](std::uint64_t done) {
    const char* why = onward(destination, static_cast<std::size_t>(done), size);
    if (why != nullptr) reportBrokenOff(packFileLine(path), why, done);
    return why == nullptr;
  };
  return readInPieces(file, packFileLine(path), size, std::uint64_t{1} << 20, into, judged);
}

std::uint64_t FileSystemDirectory::getSize(const std::string& path) {
  fs::path full;
  if (!resolveInside(path, full)) return 0;
  const platform::fs::FileStatus status = platform::fs::file_status(full);
  if (status.kind != platform::fs::FileKind::Regular) return 0;
  const auto size = static_cast<std::uint64_t>(status.size);
  if (size > packFileSizeLimit) {
    reportTooLarge(packFileLine(path), size);
    return 0;
  }
  return size;
}

bool FileSystemDirectory::exists(const std::string& path) {
  std::string canonical;
  if (!path.empty() && path.size() <= packPathLengthLimit && fromListing(path, canonical)) return !canonical.empty();
  fs::path full;
  return resolveInside(path, full);
}

bool FileSystemDirectory::isFile(const std::string& path) {
  std::string canonical;
  bool folder = false;
  if (!path.empty() && path.size() <= packPathLengthLimit && fromListing(path, canonical, &folder))
    return !canonical.empty() && !folder;
  fs::path full;
  return resolveInside(path, full) && platform::fs::file_status(full).kind == platform::fs::FileKind::Regular;
}

std::string FileSystemDirectory::makeCanonical(const std::string& path) {
  std::string canonical;
  if (!path.empty() && path.size() <= packPathLengthLimit && fromListing(path, canonical)) return canonical;
  fs::path full;
  std::error_code ec;
  if (!resolveInside(path, full)) return {};
  fs::path root = fs::canonical(root_, ec);
  if (ec) return {};
  return full.lexically_relative(root).string();
}

// ---------------------------------------------------------------- archives

// The archive is read by positioned reads, never mapped: a file cut short
// while a pack loads (a player copying a new pack over the old one) would
// end the program at a mapping's first read past the new end. Here such a
// file, or one grown or written over, gives its reads an error: once it is
// seen changed it stays so and says so once, and the pack's reads fail
// without a line each. A file renamed over is not this one, which reads on
// as it was, and one whose time alone moved (a touch, a sync or backup
// tool) reads on while its central directory holds the same bytes.
struct ZipArchiveFile {
  platform::fs::InputFile file;
  std::string packName;
  std::atomic<bool> changed{false};
  // The last write it is judged as of: the open's, or a later one that
  // left the archive's directory as it was.
  std::atomic<std::int64_t> writtenAt{0};
  // Where its central directory begins and a hash of it and what follows
  // to the end, taken at the open; no offset when no end record was found.
  std::uint64_t directoryAt = noDirectory;
  std::uint64_t directoryHash = 0;
  std::mutex judging;
  static constexpr std::uint64_t noDirectory = ~std::uint64_t{0};

  std::uint64_t size() const { return static_cast<std::uint64_t>(file.size()); }

  // Takes the archive's state at the open.
  void opened() {
    writtenAt = file.opened_modified_ns();
    directoryAt = findDirectory();
    if (directoryAt != noDirectory && !hashFrom(directoryAt, directoryHash)) directoryAt = noDirectory;
  }

  // False once the file is no longer as it opened, with its one line the
  // first time. Its size is what it opened with; a write since counts only
  // when the central directory, which names every entry with its offset,
  // sizes and CRC-32, no longer holds the same bytes.
  bool stillAsOpened() {
    if (changed.load(std::memory_order_relaxed)) return false;
    std::int64_t nowSize = 0, nowWritten = 0;
    if (!file.current(nowSize, nowWritten) || nowSize != file.size()) {
      markChanged();
      return false;
    }
    if (nowWritten == writtenAt.load(std::memory_order_acquire)) return true;
    std::lock_guard guard(judging);
    if (nowWritten == writtenAt.load(std::memory_order_relaxed)) return true;
    std::uint64_t hash = 0;
    if (directoryAt == noDirectory || !hashFrom(directoryAt, hash) || hash != directoryHash) {
      markChanged();
      return false;
    }
    writtenAt.store(nowWritten, std::memory_order_release);
    return true;
  }

  void markChanged() {
    if (!changed.exchange(true))
      std::fprintf(stderr,
                   "Texture pack %s: the archive changed while it was read; nothing more is read from it until the "
                   "pack loads again.\n",
                   packName.c_str());
  }

 private:
  static std::uint32_t u32(const std::byte* at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | std::to_integer<std::uint32_t>(at[i]);
    return v;
  }
  static std::uint64_t u64(const std::byte* at) { return std::uint64_t{u32(at + 4)} << 32 | u32(at); }

  // The central directory's offset from the end record (its 64-bit form
  // when the record says so), or noDirectory.
  std::uint64_t findDirectory() const {
    constexpr std::size_t kEndRecord = 22, kCommentMost = 0xffff;
    const std::uint64_t total = size();
    const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(total, kEndRecord + kCommentMost));
    std::vector<std::byte> tail(span);
    int error = 0;
    if (file.read_at(static_cast<std::int64_t>(total - span), tail, error) != span || error != 0) return noDirectory;
    for (std::size_t at = span >= kEndRecord ? span - kEndRecord + 1 : 0; at-- > 0;) {
      if (u32(tail.data() + at) != 0x06054b50) continue;
      std::uint64_t offset = u32(tail.data() + at + 16);
      if (offset == 0xffffffff && at >= 20 && u32(tail.data() + at - 20) == 0x07064b50) {
        std::byte record[56];
        const std::uint64_t recordAt = u64(tail.data() + at - 20 + 8);
        if (recordAt > total - sizeof record ||
            file.read_at(static_cast<std::int64_t>(recordAt), record, error) != sizeof record || error != 0 ||
            u32(record) != 0x06064b50)
          return noDirectory;
        offset = u64(record + 48);
      }
      return offset < total ? offset : noDirectory;
    }
    return noDirectory;
  }

  bool hashFrom(std::uint64_t from, std::uint64_t& hash) const {
    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr) return false;
    XXH3_64bits_reset(state);
    std::vector<std::byte> piece(std::size_t{1} << 20);
    bool ok = true;
    for (std::uint64_t at = from; ok && at < size();) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size() - at));
      int error = 0;
      ok = file.read_at(static_cast<std::int64_t>(at), std::span(piece.data(), want), error) == want && error == 0;
      if (ok) XXH3_64bits_update(state, piece.data(), want);
      at += want;
    }
    hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return ok;
  }
};

namespace {
// One reader's position in the shared archive, as a libzip source. Small
// reads come from the last piece read ahead: the central directory is read
// a record of a few dozen bytes at a time, and a pread each would cost more
// than the records.
struct ZipArchiveSource {
  static constexpr std::size_t readAhead = 64 << 10;
  std::shared_ptr<ZipArchiveFile> archive;
  std::uint64_t at = 0;
  std::vector<std::byte> ahead;
  std::uint64_t aheadAt = 0;
  zip_error_t error;

  // `size` bytes at `from` into `into`, all of them or an error.
  // The file is judged after the read, so that bytes of a rewrite begun
  // during it are not taken for the archive's.
  bool readFile(std::uint64_t from, std::byte* into, std::size_t size) {
    int errorNumber = 0;
    const std::size_t got =
        archive->file.read_at(static_cast<std::int64_t>(from), std::span(into, size), errorNumber);
    if (errorNumber != 0) {
      zip_error_set(&error, ZIP_ER_READ, errorNumber);
      return false;
    }
    if (got < size) {
      // It ended before the size it opened with: cut short since.
      archive->markChanged();
      zip_error_set(&error, ZIP_ER_CHANGED, 0);
      return false;
    }
    if (!archive->stillAsOpened()) {
      zip_error_set(&error, ZIP_ER_CHANGED, 0);
      return false;
    }
    return true;
  }

  // The next `size` bytes (no more than the file holds from here).
  bool read(std::byte* into, std::size_t size) {
    if (size >= readAhead) return readFile(at, into, size);
    // Nothing more of an archive that changed, not even what was read ahead.
    if (archive->changed.load(std::memory_order_relaxed)) {
      zip_error_set(&error, ZIP_ER_CHANGED, 0);
      return false;
    }
    if (at < aheadAt || at + size > aheadAt + ahead.size()) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(readAhead, archive->size() - at));
      ahead.resize(piece);
      aheadAt = at;
      if (!readFile(at, ahead.data(), piece)) {
        ahead.clear();
        return false;
      }
    }
    std::memcpy(into, ahead.data() + (at - aheadAt), size);
    return true;
  }
};

zip_int64_t readArchiveSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<ZipArchiveSource*>(state);
  ZipArchiveFile& archive = *source->archive;
  switch (command) {
    case ZIP_SOURCE_OPEN: source->at = 0; return 0;
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t left = archive.size() - std::min(source->at, archive.size());
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
      if (want != 0 && !source->read(static_cast<std::byte*>(data), want)) return -1;
      source->at += want;
      return static_cast<zip_int64_t>(want);
    }
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(source->at, archive.size(), data, length, &source->error);
      if (to < 0) return -1;
      source->at = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(source->at);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = archive.size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}
}  // namespace

// libzip handles are not safe for concurrent use: each reading thread takes
// a handle of its own from here (opened over the shared archive when none
// is free) and gives it back, so loads decompress in parallel.
struct ZipReaderPool {
  std::shared_ptr<ZipArchiveFile> archive;
  std::mutex lock;
  std::vector<zip_t*> idle;

  ~ZipReaderPool() {
    for (zip_t* z : idle) zip_discard(z);
  }

  zip_t* open() const {
    zip_error_t error;
    zip_error_init(&error);
    auto* state = new ZipArchiveSource{};
    state->archive = archive;
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function_create(readArchiveSource, state, &error);
    zip_t* archiveHandle = nullptr;
    if (source == nullptr) {
      zip_error_fini(&state->error);
      delete state;
    } else {
      archiveHandle = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (archiveHandle == nullptr) zip_source_free(source);
    }
    zip_error_fini(&error);
    return archiveHandle;
  }

  // Whether a failed read failed because the archive changed, which has
  // said so itself.
  bool changed() const { return !archive->stillAsOpened(); }

  zip_t* take() {
    {
      std::lock_guard guard(lock);
      if (!idle.empty()) {
        zip_t* z = idle.back();
        idle.pop_back();
        return z;
      }
    }
    return open();
  }

  void give(zip_t* z) {
    std::lock_guard guard(lock);
    idle.push_back(z);
  }
};

class FileSystemZipIterator final : public FileSystemIteratorImplementation {
 public:
  using Position = std::unordered_map<std::string, FileSystemZipEntry>::const_iterator;
  explicit FileSystemZipIterator(Position position) : position_(position) {}
  const std::string& path() override { return position_->first; }
  void advance() override { ++position_; }
  bool equals(const FileSystemIteratorImplementation& other) const override {
    const auto* o = dynamic_cast<const FileSystemZipIterator*>(&other);
    return o != nullptr && position_ == o->position_;
  }

 private:
  Position position_;
};

FileSystemZip::~FileSystemZip() = default;

bool FileSystemZip::open(const fs::path& archive, const std::string& basePath) {
  packName_ = archive.string();
  auto file = std::make_shared<ZipArchiveFile>();
  file->packName = packName_;
  if (!file->file.open(archive)) {
    const platform::fs::FileStatus& status = file->file.status();
    std::fprintf(stderr, "Texture pack %s: the archive cannot be opened: %s.\n", packName_.c_str(),
                 platform::fs::refusal_text(status).c_str());
    return false;
  }
  if (file->size() == 0) {
    std::fprintf(stderr, "Texture pack %s: the archive is empty.\n", packName_.c_str());
    return false;
  }
  file->opened();
  readers_ = std::make_unique<ZipReaderPool>();
  readers_->archive = std::move(file);
  zip_t* z = readers_->open();
  if (z == nullptr) return false;
  const std::string prefix = basePath.empty() ? std::string() : basePath + "/";
  const zip_int64_t count = zip_get_num_entries(z, 0);
  bool ok = count >= 0;
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Raw names: lookups compare the stored bytes, not a guessed re-encoding.
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 ||
        (st.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD)) !=
            (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD)) {
      ok = false;
      break;
    }
    std::string name = st.name;
    if (name.size() > packPathLengthLimit) {
      reportTooLong(packName_, name);
      continue;
    }
    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
    for (char& c : name)
      if (c == '\\') c = '/';
    if (!prefix.empty()) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      name.erase(0, prefix.size());
    }
    if (name.empty() || !isPackRelativePath(name)) continue;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      std::fprintf(stderr, "%s left out: it is encrypted.\n", packFileLine(name).c_str());
      continue;
    }
    FileSystemZipEntry entry;
    switch (st.comp_method) {
      case ZIP_CM_STORE: entry.kind = FileSystemZipEntry::Stored; break;
      case ZIP_CM_DEFLATE: entry.kind = FileSystemZipEntry::Deflate; break;
      case 93: entry.kind = FileSystemZipEntry::Zstd; break;
      default:
        std::fprintf(stderr, "%s left out: compression method %u is none this program reads.\n",
                     packFileLine(name).c_str(),
                     static_cast<unsigned>(st.comp_method));
        continue;
    }
    entry.index = static_cast<std::uint64_t>(i);
    entry.compressedSize = st.comp_size;
    entry.uncompressedSize = st.size;
    entry.crc32 = (st.valid & ZIP_STAT_CRC) != 0 ? st.crc : 0;
    // A declared size its bytes cannot reach is a lie that would size a buffer.
    if (entry.uncompressedSize > zipExpansionBound(entry.kind, entry.compressedSize)) {
      std::fprintf(stderr, "%s declares %llu bytes, more than its %llu compressed bytes can hold.\n",
                   packFileLine(name).c_str(), static_cast<unsigned long long>(entry.uncompressedSize),
                   static_cast<unsigned long long>(entry.compressedSize));
      continue;
    }
    entries_[name] = entry;
  }
  if (ok) {
    readers_->give(z);
  } else {
    zip_discard(z);
    entries_.clear();
  }
  end_ = std::make_shared<FileSystemZipIterator>(entries_.cend());
  return ok;
}

std::unique_ptr<FileSystemZip> openFileSystemZip(const fs::path& archive, const std::string& basePath, bool* changed) {
  std::unique_ptr<FileSystemZip> zipFs(new FileSystemZip());
  if (zipFs->open(archive, basePath)) return zipFs;
  if (changed != nullptr) *changed = zipFs->readers_ != nullptr && zipFs->readers_->changed();
  return nullptr;
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemZip::begin() {
  return std::make_shared<FileSystemZipIterator>(entries_.cbegin());
}

std::shared_ptr<FileSystemIteratorImplementation> FileSystemZip::end() { return end_; }

namespace {
// Where an entry's bytes go: the caller's buffer of a fixed size, or a
// vector grown as they come, so that a declared size allocates nothing its
// data has not produced.
class EntryOutput {
 public:
  EntryOutput(std::uint8_t* fixed, std::uint64_t declared, const OnwardCheck* onward = nullptr)
      : fixed_(fixed), declared_(declared), onward_(onward) {}
  EntryOutput(std::vector<std::uint8_t>& grown, std::uint64_t declared, LeadingCheck leading = nullptr,
              const OnwardCheck* onward = nullptr)
      : grown_(&grown), declared_(declared), leading_(leading), onward_(onward) {
    grown.clear();
  }

  // False once the bytes come far enough to be judged and are refused.
  // What is declared past what the header needs is refused before it is
  // inflated.
  bool judged(const std::string& who, std::uint64_t done) {
    if (leading_ != nullptr && done >= 4 && (done >= judgedBytes || done >= declared_)) {
      const LeadingCheck leading = leading_;
      leading_ = nullptr;
      if (!judgeStart(who, leading, grown_->data(), static_cast<std::size_t>(done), declared_)) return false;
    }
    if (onward_ != nullptr) {
      const std::uint8_t* bytes = grown_ != nullptr ? grown_->data() : fixed_;
      if (const char* why = (*onward_)(bytes, static_cast<std::size_t>(done), declared_)) {
        reportBrokenOff(who, why, done);
        return false;
      }
    }
    return true;
  }

  // Room for the bytes after the first `done`, none once the declared size
  // is reached.
  std::span<std::uint8_t> room(std::uint64_t done) {
    if (done >= declared_) return {};
    if (fixed_ != nullptr) {
      // Bytes that are judged as they come come a piece at a time.
      const std::uint64_t piece = onward_ != nullptr ? std::uint64_t{1} << 20 : declared_;
      return {fixed_ + done, static_cast<std::size_t>(std::min(declared_ - done, piece))};
    }
    if (done == grown_->size()) {
      // An entry still to be judged gets only enough room to be.
      const std::uint64_t first = leading_ != nullptr ? leadingBytes : 64 << 10;
      // Reserved exactly: resize alone would double a buffer the last step
      // outgrew by a byte.
      const auto next = static_cast<std::size_t>(std::min(declared_, std::max(first, done * 2)));
      grown_->reserve(next);
      grown_->resize(next);
    }
    return {grown_->data() + done, static_cast<std::size_t>(grown_->size() - done)};
  }

  void finish(std::uint64_t done) {
    if (grown_ != nullptr) grown_->resize(static_cast<std::size_t>(done));
  }

 private:
  std::uint8_t* fixed_ = nullptr;
  std::vector<std::uint8_t>* grown_ = nullptr;
  std::uint64_t declared_;
  LeadingCheck leading_ = nullptr;
  const OnwardCheck* onward_ = nullptr;
};

// A refusal caused by the archive changing under its read is said once, by
// the archive: none of these is.
void reportSizeMismatch(const ZipReaderPool& readers, const std::string& who, std::uint64_t declared, bool more) {
  if (readers.changed()) return;
  if (more)
    std::fprintf(stderr, "%s refused: its data holds more than the %llu bytes its header declares.\n",
                 who.c_str(), static_cast<unsigned long long>(declared));
  else
    std::fprintf(stderr, "%s refused: its data ends before the %llu bytes its header declares.\n",
                 who.c_str(), static_cast<unsigned long long>(declared));
}

void reportReadError(const ZipReaderPool& readers, const std::string& who, zip_file_t* file) {
  if (readers.changed()) return;
  zip_error_t* error = zip_file_get_error(file);
  if (zip_error_code_zip(error) == ZIP_ER_CRC)
    std::fprintf(stderr, "%s refused: its bytes fail their CRC-32 check.\n", who.c_str());
  else
    std::fprintf(stderr, "%s refused: its data cannot be read: %s.\n", who.c_str(), zip_error_strerror(error));
}

// The library decompresses stored and deflate entries and checks their
// CRC-32 at the end; exactly the declared size must come out.
bool readLibraryEntry(const ZipReaderPool& readers, zip_file_t* file, const std::string& who, std::uint64_t declared, EntryOutput& out) {
  std::uint64_t done = 0;
  for (std::span<std::uint8_t> room = out.room(0); !room.empty(); room = out.room(done)) {
    const zip_int64_t n = zip_fread(file, room.data(), room.size());
    if (n < 0) {
      reportReadError(readers, who, file);
      return false;
    }
    if (n == 0) {
      reportSizeMismatch(readers, who, declared, false);
      return false;
    }
    done += static_cast<std::uint64_t>(n);
    if (!out.judged(who, done)) return false;
  }
  out.finish(done);
  std::uint8_t extra;
  const zip_int64_t n = zip_fread(file, &extra, 1);
  if (n < 0) reportReadError(readers, who, file);
  if (n > 0) reportSizeMismatch(readers, who, declared, true);
  return n == 0;
}

// The library has no Zstandard: the raw entry bytes go through libzstd in
// chunks, straight into the output, and the CRC-32 is checked here.
bool readZstdEntry(const ZipReaderPool& readers, zip_file_t* file, const std::string& who, const FileSystemZipEntry& entry, EntryOutput& out) {
  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return false;
  std::vector<std::uint8_t> chunk(64 * 1024);
  std::uint64_t read = 0, done = 0;
  std::size_t pending = 1;  // bytes the current frame still needs; 0 after a whole frame
  uLong crc = crc32(0, nullptr, 0);
  while (read < entry.compressedSize) {
    const zip_int64_t n =
        zip_fread(file, chunk.data(), std::min<std::uint64_t>(chunk.size(), entry.compressedSize - read));
    if (n <= 0) {
      reportReadError(readers, who, file);
      return false;
    }
    read += static_cast<std::uint64_t>(n);
    ZSTD_inBuffer in{chunk.data(), static_cast<std::size_t>(n), 0};
    while (in.pos < in.size) {
      const std::span<std::uint8_t> room = out.room(done);
      if (room.empty()) {
        reportSizeMismatch(readers, who, entry.uncompressedSize, true);
        return false;
      }
      ZSTD_outBuffer to{room.data(), room.size(), 0};
      pending = ZSTD_decompressStream(context.get(), &to, &in);
      if (ZSTD_isError(pending)) {
        if (!readers.changed())
          std::fprintf(stderr, "%s refused: its Zstandard data cannot be read: %s.\n", who.c_str(),
                     ZSTD_getErrorName(pending));
        return false;
      }
      crc = crc32_z(crc, room.data(), to.pos);
      done += to.pos;
      if (!out.judged(who, done)) return false;
    }
  }
  if (pending != 0 || done != entry.uncompressedSize) {
    reportSizeMismatch(readers, who, entry.uncompressedSize, false);
    return false;
  }
  out.finish(done);
  if (crc != entry.crc32) {
    if (!readers.changed()) std::fprintf(stderr, "%s refused: its bytes fail their CRC-32 check.\n", who.c_str());
    return false;
  }
  return true;
}
}  // namespace

bool FileSystemZip::readEntry(const std::string& path, std::uint8_t* destination, std::uint64_t size,
                              std::vector<std::uint8_t>* grown, LeadingCheck leading, const OnwardCheck* onward) {
  auto found = entries_.find(path);
  if (found == entries_.end()) return false;
  const FileSystemZipEntry& entry = found->second;
  const std::string who = packFileLine(path);
  if (entry.uncompressedSize > packFileSizeLimit) {
    reportTooLarge(who, entry.uncompressedSize);
    return false;
  }
  if (grown == nullptr && size < entry.uncompressedSize) return false;
  EntryOutput out = grown != nullptr ? EntryOutput(*grown, entry.uncompressedSize, leading, onward)
                                     : EntryOutput(destination, entry.uncompressedSize, onward);
  zip_t* z = readers_->take();
  if (z == nullptr) return false;
  const zip_flags_t flags = entry.kind == FileSystemZipEntry::Zstd ? ZIP_FL_COMPRESSED : 0;
  bool ok = false;
  if (zip_file_t* file = zip_fopen_index(z, entry.index, flags)) {
    ok = entry.kind == FileSystemZipEntry::Zstd ? readZstdEntry(*readers_, file, who, entry, out)
                                                : readLibraryEntry(*readers_, file, who, entry.uncompressedSize, out);
    zip_fclose(file);
  } else {
    if (!readers_->changed())
      std::fprintf(stderr, "%s refused: its data cannot be opened: %s.\n", who.c_str(),
                   zip_error_strerror(zip_get_error(z)));
    zip_error_clear(z);
  }
  readers_->give(z);
  if (!ok && grown != nullptr) grown->clear();
  return ok;
}

namespace {
// An entry inflated as its bytes are asked for, checked as a whole read
// checks it: exactly its declared size, its CRC-32 at the end.
class ZipEntryReader final : public FileReader {
 public:
  ZipEntryReader(ZipReaderPool& readers, zip_t* archive, zip_file_t* file, const FileSystemZipEntry& entry,
                 std::string who)
      : readers_(readers), archive_(archive), file_(file), entry_(entry), who_(std::move(who)) {
    if (entry.kind == FileSystemZipEntry::Zstd) {
      context_.reset(ZSTD_createDCtx());
      chunk_.resize(64 * 1024);
      crc_ = crc32(0, nullptr, 0);
    }
  }
  ~ZipEntryReader() override {
    zip_fclose(file_);
    readers_.give(archive_);
  }

  std::size_t read(std::uint8_t* into, std::size_t size) override {
    if (failed_ || ended_ || size == 0) return 0;
    const std::size_t n = entry_.kind == FileSystemZipEntry::Zstd ? readZstd(into, size) : readLibrary(into, size);
    if (failed_) return 0;
    return n;
  }

 private:
  std::size_t fail() {
    failed_ = true;
    return 0;
  }

  std::size_t readLibrary(std::uint8_t* into, std::size_t size) {
    const zip_int64_t n = zip_fread(file_, into, std::min<std::uint64_t>(size, entry_.uncompressedSize - done_));
    if (n < 0) {
      reportReadError(readers_, who_, file_);
      return fail();
    }
    if (n == 0) {
      reportSizeMismatch(readers_, who_, entry_.uncompressedSize, false);
      return fail();
    }
    done_ += static_cast<std::uint64_t>(n);
    if (done_ == entry_.uncompressedSize) {
      // The library checks the CRC-32 once a byte past the end is asked for.
      ended_ = true;
      std::uint8_t extra;
      const zip_int64_t more = zip_fread(file_, &extra, 1);
      if (more < 0) reportReadError(readers_, who_, file_);
      if (more > 0) reportSizeMismatch(readers_, who_, entry_.uncompressedSize, true);
      if (more != 0) return fail();
    }
    return static_cast<std::size_t>(n);
  }

  std::size_t readZstd(std::uint8_t* into, std::size_t size) {
    if (!context_) return fail();
    for (;;) {
      if (in_.pos == in_.size && read_ < entry_.compressedSize) {
        const zip_int64_t n =
            zip_fread(file_, chunk_.data(), std::min<std::uint64_t>(chunk_.size(), entry_.compressedSize - read_));
        if (n <= 0) {
          reportReadError(readers_, who_, file_);
          return fail();
        }
        read_ += static_cast<std::uint64_t>(n);
        in_ = {chunk_.data(), static_cast<std::size_t>(n), 0};
      }
      if (in_.pos == in_.size) {
        // Every compressed byte is in: the frames must have ended at the
        // declared size with the declared CRC-32.
        ended_ = true;
        if (pending_ != 0 || done_ != entry_.uncompressedSize) {
          reportSizeMismatch(readers_, who_, entry_.uncompressedSize, done_ > entry_.uncompressedSize);
          return fail();
        }
        if (crc_ != entry_.crc32) {
          if (!readers_.changed())
            std::fprintf(stderr, "%s refused: its bytes fail their CRC-32 check.\n", who_.c_str());
          return fail();
        }
        return 0;
      }
      const std::uint64_t left = entry_.uncompressedSize - done_;
      if (left == 0) {
        reportSizeMismatch(readers_, who_, entry_.uncompressedSize, true);
        return fail();
      }
      ZSTD_outBuffer to{into, static_cast<std::size_t>(std::min<std::uint64_t>(size, left)), 0};
      pending_ = ZSTD_decompressStream(context_.get(), &to, &in_);
      if (ZSTD_isError(pending_)) {
        if (!readers_.changed())
          std::fprintf(stderr, "%s refused: its Zstandard data cannot be read: %s.\n", who_.c_str(),
                     ZSTD_getErrorName(pending_));
        return fail();
      }
      crc_ = crc32_z(crc_, into, to.pos);
      done_ += to.pos;
      if (to.pos != 0) return to.pos;
    }
  }

  ZipReaderPool& readers_;
  zip_t* archive_;
  zip_file_t* file_;
  FileSystemZipEntry entry_;
  std::string who_;
  std::uint64_t done_ = 0, read_ = 0;
  bool ended_ = false;
  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context_{nullptr, ZSTD_freeDCtx};
  std::vector<std::uint8_t> chunk_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  std::size_t pending_ = 1;
  uLong crc_ = 0;
};
}  // namespace

std::unique_ptr<FileReader> FileSystemZip::openReader(const std::string& path) {
  auto found = entries_.find(path);
  if (found == entries_.end() || found->second.uncompressedSize == 0) return nullptr;
  const FileSystemZipEntry& entry = found->second;
  const std::string who = packFileLine(path);
  if (entry.uncompressedSize > packFileSizeLimit) {
    reportTooLarge(who, entry.uncompressedSize);
    return nullptr;
  }
  zip_t* z = readers_->take();
  if (z == nullptr) return nullptr;
  const zip_flags_t flags = entry.kind == FileSystemZipEntry::Zstd ? ZIP_FL_COMPRESSED : 0;
  zip_file_t* file = zip_fopen_index(z, entry.index, flags);
  if (file == nullptr) {
    if (!readers_->changed())
      std::fprintf(stderr, "%s refused: its data cannot be opened: %s.\n", who.c_str(), zip_error_strerror(zip_get_error(z)));
    zip_error_clear(z);
    readers_->give(z);
    return nullptr;
  }
  return std::make_unique<ZipEntryReader>(*readers_, z, file, entry, who);
}

bool FileSystemZip::load(const std::string& path, std::uint8_t* destination, std::uint64_t size) {
  return readEntry(path, destination, size, nullptr);
}

bool FileSystemZip::load(const std::string& path, std::uint8_t* destination, std::uint64_t size,
                         const OnwardCheck& onward) {
  return readEntry(path, destination, size, nullptr, nullptr, &onward);
}

bool FileSystemZip::read(const std::string& path, std::vector<std::uint8_t>& bytes, LeadingCheck leading,
                         const OnwardCheck* onward) {
  return readEntry(path, nullptr, 0, &bytes, leading, onward) && !bytes.empty();
}

std::uint64_t FileSystemZip::getSize(const std::string& path) {
  auto found = entries_.find(path);
  if (found == entries_.end()) return 0;
  if (found->second.uncompressedSize > packFileSizeLimit) {
    reportTooLarge(packFileLine(path), found->second.uncompressedSize);
    return 0;
  }
  return found->second.uncompressedSize;
}

bool FileSystemZip::exists(const std::string& path) { return entries_.contains(path); }

std::string FileSystemZip::makeCanonical(const std::string& path) {
  return entries_.contains(path) ? path : std::string();
}

}  // namespace render
