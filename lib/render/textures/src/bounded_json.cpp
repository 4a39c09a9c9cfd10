// The library's parser with a callback filters values by depth, but then
// searches the parent for the discarded slot at the end of every object,
// which makes a long array of objects quadratic. Building the tree from the
// parser's events keeps it linear: a value too deep, or of no interest, is
// never made at all.
#include "render/bounded_json.h"

#include <string>
#include <vector>

namespace render {
namespace {
using nlohmann::json;

// Stands for "build everything below".
const JsonShape everything;

class BoundedBuilder {
 public:
  BoundedBuilder(int depthLimit, const std::vector<StreamedArray>& streamed, const JsonShape* shape)
      : limit_(static_cast<std::size_t>(depthLimit)), streamed_(streamed), rootShape_(shape) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(std::move(v)); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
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
  json::sax_parse(text, &builder, json::input_format_t::json, true, false);
  return builder.result();
}

BoundedJson parseBoundedJson(const std::uint8_t* bytes, std::size_t size, int depthLimit,
                             const StreamedArray& streamed) {
  std::vector<StreamedArray> one;
  if (streamed.key != nullptr) one.push_back(streamed);
  return parseBoundedJson(bytes, size, depthLimit, one, nullptr);
}

}  // namespace render
