// The library's parser with a callback filters values by depth, but then
// searches the parent for the discarded slot at the end of every object,
// which makes a long array of objects quadratic. Building the tree from the
// parser's events keeps it linear: a value too deep, or of no interest, is
// never made at all.
#include "render/bounded_json.h"

#include <cstring>
#include <deque>
#include <streambuf>
#include <string>
#include <vector>

#include "byte_runs.h"

namespace render {
namespace {
using nlohmann::json;

// Stands for "build everything below".
const JsonShape everything;

// The library's lexer takes a string a byte at a time, several calls each:
// on a pack's long names it is most of a load. A string of plain printable
// ASCII means exactly its bytes, so one that long is taken out of the text
// whole and the lexer reads "" in its place; the builder takes the string
// back by its number among the strings of the text. Every string the lexer
// reads before it stops becomes a key or a value, in the order of the text,
// so the numbers agree; a string with anything else in it is left to the
// lexer, which says what is wrong with it. Past the limit a string goes to
// the lexer after all, so that what is held for one stays what it holds.
constexpr std::size_t kAsideBytes = 32;
constexpr std::size_t kAsideLimit = std::size_t{1} << 20;

struct AsideStrings {
  std::deque<std::pair<std::uint64_t, std::string>> taken;  // number among the strings, text
  std::uint64_t delivered = 0;  // strings the builder was given

  // The string the lexer read, or the one taken out in its place.
  void restore(std::string& read) {
    delivered += 1;
    if (!taken.empty() && taken.front().first == delivered) {
      read = std::move(taken.front().second);
      taken.pop_front();
    }
  }
};

using byte_runs::bytesOf;
using byte_runs::firstMarked;
using byte_runs::kEachByte;

// A byte no plain string keeps: not printable ASCII, a quote or a backslash.
std::uint64_t notPlain(std::uint64_t v) {
  const std::uint64_t high = v | ((v & ~(kEachByte * 0x80)) + kEachByte);  // 0x7f and up
  const std::uint64_t low = (v - kEachByte * 0x20) & ~v;                    // below 0x20
  return ((high | low) & (kEachByte * 0x80)) | byte_runs::stringStops(v);
}
bool isPlain(std::uint8_t c) { return c >= 0x20 && c < 0x7f && !byte_runs::isStringStop(c); }

// The text as the lexer reads it, long plain strings taken out.
class AsideText final : public std::streambuf {
 public:
  AsideText(std::streambuf& source, AsideStrings& aside) : source_(source), aside_(aside), in_(64 << 10) {}

 protected:
  int_type underflow() override {
    out_.clear();
    while (out_.empty() && !ended_) {
      const std::streamsize n = source_.sgetn(in_.data(), static_cast<std::streamsize>(in_.size()));
      if (n <= 0) {
        ended_ = true;
        // An open string is the lexer's to refuse.
        if (state_ == Plain) out_ += pending_;
        break;
      }
      take(reinterpret_cast<const std::uint8_t*>(in_.data()), static_cast<std::size_t>(n));
    }
    if (out_.empty()) return traits_type::eof();
    setg(out_.data(), out_.data(), out_.data() + out_.size());
    return traits_type::to_int_type(out_[0]);
  }

 private:
  enum State { Outside, Plain, Other };

  // Copies the piece to what the lexer reads, but for the long plain
  // strings it closes; a plain string still open at its end waits.
  void take(const std::uint8_t* bytes, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    std::size_t from = 0;  // not yet copied
    std::size_t start = 0;  // of the plain string's bytes in this piece
    // A plain string ends plain, or turns out to be one for the lexer: its
    // bytes of earlier pieces go before those of this one.
    const auto leave = [&](std::size_t at) {
      out_ += pending_;
      pending_.clear();
      state_ = Other;
      return at;
    };
    for (std::size_t i = 0; i < size;) {
      if (state_ == Outside) {
        const std::size_t quote = firstMarked(
            bytes, i, size, [](std::uint64_t v) { return bytesOf(v, '"'); }, [](std::uint8_t c) { return c == '"'; });
        if (quote == size) break;
        i = quote + 1;
        strings_ += 1;
        state_ = Plain;
        start = i;
      } else if (state_ == Plain) {
        const std::size_t j = firstMarked(bytes, i, size, notPlain, [](std::uint8_t c) { return !isPlain(c); });
        if (j == size) break;
        if (bytes[j] != '"') {
          i = leave(j);
        } else if (pending_.size() + (j - start) >= kAsideBytes) {
          out_.append(text + from, start - from);
          pending_.append(text + start, j - start);
          aside_.taken.emplace_back(strings_, std::move(pending_));
          pending_ = std::string();
          from = j;
          state_ = Outside;
          i = j + 1;
        } else {
          if (!pending_.empty()) leave(j);
          state_ = Outside;
          i = j + 1;
        }
      } else {
        std::size_t j = i;
        if (escaped_) {
          escaped_ = false;
          j++;
        }
        j = firstMarked(bytes, j, size, byte_runs::stringStops, byte_runs::isStringStop);
        if (j < size) {
          escaped_ = bytes[j] == '\\';
          if (!escaped_) state_ = Outside;
          j++;
        }
        i = j;
      }
    }
    if (state_ != Plain) {
      out_.append(text + from, size - from);
      return;
    }
    out_.append(text + from, start - from);
    pending_.append(text + start, size - start);
    if (pending_.size() > kAsideLimit) leave(size);
  }

  std::streambuf& source_;
  AsideStrings& aside_;
  std::vector<char> in_;
  std::string out_, pending_;
  State state_ = Outside;
  bool escaped_ = false, ended_ = false;
  std::uint64_t strings_ = 0;  // opened so far
};

class BoundedBuilder {
 public:
  BoundedBuilder(int depthLimit, const std::vector<StreamedArray>& streamed, const JsonShape* shape)
      : limit_(static_cast<std::size_t>(depthLimit)), streamed_(streamed), rootShape_(shape) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) {
    aside_.restore(v);
    return put(std::move(v));
  }
  bool binary(json::binary_t& v) { return put(std::move(v)); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    aside_.restore(k);
    if (skipped_ != 0) return true;
    const Child child = childOf(stack_.back(), &k);
    next_ = child;
    // Inserted now, as the library's own builder does: a later duplicate
    // key overwrites the earlier value. The key of a value too deep, or of
    // one not wanted, goes with it.
    if (child.skip || stack_.size() >= limit_) return true;
    slot_ = &(*stack_.back().value)[k];
    streamedKey_ = -1;
    if (stack_.size() == 1)
      for (std::size_t i = 0; i < streamed_.size(); i++)
        if (k == streamed_[i].key) streamedKey_ = static_cast<int>(i);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

  BoundedJson result() { return {std::move(root_), cut_}; }
  AsideStrings& aside() { return aside_; }

 private:
  struct Frame {
    json* value;
    const JsonShape* shape;  // &everything: all of it; null: kept empty
  };
  struct Child {
    bool skip = false;
    const JsonShape* shape = &everything;
  };

  static Child childOf(const Frame& parent, const std::string* key) {
    if (parent.shape == &everything) return {};
    if (parent.shape == nullptr) return {true, nullptr};
    if (key == nullptr) return {parent.shape->element == nullptr, parent.shape->element};
    for (const auto& [name, shape] : parent.shape->keys)
      if (name == *key) return {false, shape};
    return {true, nullptr};
  }

  // Where the value read now stands: the root, after a key, or in an array.
  Child current() const {
    if (stack_.empty()) return {false, rootShape_ != nullptr ? rootShape_ : &everything};
    return stack_.back().value->is_object() ? next_ : childOf(stack_.back(), nullptr);
  }

  template <typename Value>
  json* place(Value&& v) {
    if (stack_.empty()) {
      root_ = json(std::forward<Value>(v));
      return &root_;
    }
    json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.emplace_back(std::forward<Value>(v));
      return &parent.back();
    }
    *slot_ = json(std::forward<Value>(v));
    return slot_;
  }

  // Whether the value read now is an element of the streamed array.
  bool inStreamedArray() const { return stream_ != nullptr && stack_.size() == 2 && stack_.back().value == stream_; }

  // Whether the value read now is left out. One too deep marks the cut,
  // also inside a value left out for its place: a document nested past the
  // limit says so, whatever part of it was wanted.
  bool leftOut(Child& child) {
    if (stack_.size() + skipped_ >= limit_) cut_ = true;
    if (skipped_ != 0) return true;
    child = current();
    return child.skip || stack_.size() >= limit_;
  }

  template <typename Value>
  bool put(Value&& v) {
    Child child;
    if (leftOut(child)) return true;
    if (inStreamedArray()) {
      json element(std::forward<Value>(v));
      streamed_[streamIndex_].element(element);
    } else {
      place(std::forward<Value>(v));
    }
    return true;
  }

  bool open(json::value_t kind) {
    Child child;
    if (leftOut(child)) {
      skipped_ += 1;
      return true;
    }
    if (inStreamedArray()) {
      element_ = json(kind);
      stack_.push_back({&element_, child.shape});
      return true;
    }
    const int streams = kind == json::value_t::array && stack_.size() == 1 ? streamedKey_ : -1;
    stack_.push_back({place(kind), child.shape});
    if (streams >= 0) {
      stream_ = stack_.back().value;
      streamIndex_ = static_cast<std::size_t>(streams);
      if (streamed_[streamIndex_].begin) streamed_[streamIndex_].begin();
    }
    return true;
  }

  bool close() {
    if (skipped_ != 0) {
      skipped_ -= 1;
      return true;
    }
    const json* closed = stack_.back().value;
    stack_.pop_back();
    if (closed == &element_) {
      streamed_[streamIndex_].element(element_);
      element_ = json();
    } else if (closed == stream_) {
      stream_ = nullptr;
    }
    return true;
  }

  json root_;
  std::vector<Frame> stack_;
  json* slot_ = nullptr;
  Child next_;  // of the value after the last key
  std::size_t limit_;
  const std::vector<StreamedArray>& streamed_;
  const JsonShape* rootShape_;
  int streamedKey_ = -1;          // the streamed array the last key of the root names
  const json* stream_ = nullptr;  // the streamed array while it is read
  std::size_t streamIndex_ = 0;
  json element_;  // its element being read
  std::size_t skipped_ = 0;  // levels of the value being left out
  bool cut_ = false;
  AsideStrings aside_;
};

}  // namespace

BoundedJson parseBoundedJson(const std::uint8_t* bytes, std::size_t size, int depthLimit,
                             const std::vector<StreamedArray>& streamed, const JsonShape* shape) {
  BoundedBuilder builder(depthLimit, streamed, shape);
  json::sax_parse(bytes, bytes + size, &builder, json::input_format_t::json, true, false);
  return builder.result();
}

BoundedJson parseBoundedJson(std::istream& text, int depthLimit, const std::vector<StreamedArray>& streamed,
                             const JsonShape* shape) {
  BoundedBuilder builder(depthLimit, streamed, shape);
  AsideText aside(*text.rdbuf(), builder.aside());
  std::istream lexed(&aside);
  json::sax_parse(lexed, &builder, json::input_format_t::json, true, false);
  return builder.result();
}

BoundedJson parseBoundedJson(const std::uint8_t* bytes, std::size_t size, int depthLimit,
                             const StreamedArray& streamed) {
  std::vector<StreamedArray> one;
  if (streamed.key != nullptr) one.push_back(streamed);
  return parseBoundedJson(bytes, size, depthLimit, one, nullptr);
}

}  // namespace render
