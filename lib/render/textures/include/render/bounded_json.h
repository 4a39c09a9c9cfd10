#pragma once
// A JSON document from a stranger, read in one pass: values nested deeper
// than `depthLimit` (the root is at depth 0) are left out, every byte is
// still checked, and nothing recurses through what was left out. Parse
// errors throw the JSON library's exception; comments are refused.
#include <cstddef>
#include <cstdint>
#include <functional>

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

BoundedJson parseBoundedJson(const std::uint8_t* bytes, std::size_t size, int depthLimit,
                             const StreamedArray& streamed = {});

}  // namespace render
