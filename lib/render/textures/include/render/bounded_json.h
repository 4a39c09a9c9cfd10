#pragma once
// A JSON document from a stranger, read in one pass: values nested deeper
// than `depthLimit` (the root is at depth 0) are left out, every byte is
// still checked, and nothing recurses through what was left out. Parse
// errors throw the JSON library's exception; comments are refused.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace render {

struct BoundedJson {
  nlohmann::json value;
  bool cut = false;  // a value deeper than the limit was left out
};

// The elements of the root object's array under one key, handed over one
// by one as they are read instead of kept (the array stays, empty): a long
// list costs one element's tree at a time. `begin` marks each such array,
// a key given twice starting over.
struct StreamedArray {
  const char* key = nullptr;
  std::function<void()> begin;
  std::function<void(nlohmann::json&)> element;
};

// What of a document is built: of an object only the keys named here, each
// value in the shape given beside it; of an array its elements in
// `element`'s shape, none when that is null. A container whose shape is
// null is kept empty, so that its kind still fails a type check while
// nothing under it costs memory; a scalar under a named key is kept. What
// else the text holds is checked and dropped.
struct JsonShape {
  std::vector<std::pair<std::string, const JsonShape*>> keys;
  const JsonShape* element = nullptr;
};

BoundedJson parseBoundedJson(const std::uint8_t* bytes, std::size_t size, int depthLimit,
                             const StreamedArray& streamed = {});
// With several streamed arrays and, when `shape` is given, only what it
// names built (a streamed array's elements in the shape under its key).
BoundedJson parseBoundedJson(const std::uint8_t* bytes, std::size_t size, int depthLimit,
                             const std::vector<StreamedArray>& streamed, const JsonShape* shape);
// The same over a text read as it is parsed, which is never held whole.
BoundedJson parseBoundedJson(std::istream& text, int depthLimit, const std::vector<StreamedArray>& streamed,
                             const JsonShape* shape);

}  // namespace render
