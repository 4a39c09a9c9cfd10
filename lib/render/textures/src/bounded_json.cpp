// The library's parser with a callback filters values by depth, but then
// searches the parent for the discarded slot at the end of every object,
// which makes a long array of objects quadratic. Building the tree from the
// parser's events keeps it linear: a value too deep is never made at all.
#include "render/bounded_json.h"

#include <string>
#include <vector>

namespace render {
namespace {
using nlohmann::json;

class BoundedBuilder {
 public:
  BoundedBuilder(int depthLimit, const StreamedArray& streamed)
      : limit_(static_cast<std::size_t>(depthLimit)), streamed_(streamed) {}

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
    // Inserted now, as the library's own builder does: a later duplicate
    // key overwrites the earlier value. The key of a value too deep goes
    // with it.
    if (tooDeep()) return true;
    slot_ = &(*stack_.back())[k];
    streamedKey_ = stack_.size() == 1 && streamed_.key != nullptr && k == streamed_.key;
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

  BoundedJson result() { return {std::move(root_), cut_}; }

 private:
  // The value read now sits at depth stack_.size().
  bool tooDeep() const { return skipped_ != 0 || stack_.size() >= limit_; }

  template <typename Value>
  json* place(Value&& v) {
    if (stack_.empty()) {
      root_ = json(std::forward<Value>(v));
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<Value>(v));
      return &parent.back();
    }
    *slot_ = json(std::forward<Value>(v));
    return slot_;
  }

  // Whether the value read now is an element of the streamed array.
  bool inStreamedArray() const { return stream_ != nullptr && stack_.size() == 2 && stack_.back() == stream_; }

  template <typename Value>
  bool put(Value&& v) {
    if (tooDeep()) {
      cut_ = true;
    } else if (inStreamedArray()) {
      json element(std::forward<Value>(v));
      streamed_.element(element);
    } else {
      place(std::forward<Value>(v));
    }
    return true;
  }

  bool open(json::value_t kind) {
    if (tooDeep()) {
      skipped_ += 1;
      cut_ = true;
      return true;
    }
    if (inStreamedArray()) {
      element_ = json(kind);
      stack_.push_back(&element_);
      return true;
    }
    const bool streams = kind == json::value_t::array && stack_.size() == 1 && streamedKey_;
    stack_.push_back(place(kind));
    if (streams) {
      stream_ = stack_.back();
      if (streamed_.begin) streamed_.begin();
    }
    return true;
  }

  bool close() {
    if (skipped_ != 0) {
      skipped_ -= 1;
      return true;
    }
    const json* closed = stack_.back();
    stack_.pop_back();
    if (closed == &element_) {
      streamed_.element(element_);
      element_ = json();
    } else if (closed == stream_) {
      stream_ = nullptr;
    }
    return true;
  }

  json root_;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
  const StreamedArray& streamed_;
  bool streamedKey_ = false;    // the last key read is the streamed one, at the root
  const json* stream_ = nullptr;  // the streamed array while it is read
  json element_;                // its element being read
  std::size_t limit_;
  std::size_t skipped_ = 0;  // levels of the value being left out
  bool cut_ = false;
};

}  // namespace

BoundedJson parseBoundedJson(const std::uint8_t* bytes, std::size_t size, int depthLimit,
                             const StreamedArray& streamed) {
  BoundedBuilder builder(depthLimit, streamed);
  json::sax_parse(bytes, bytes + size, &builder, json::input_format_t::json, true, false);
  return builder.result();
}

}  // namespace render
