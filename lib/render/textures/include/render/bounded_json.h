#pragma once
// A JSON document from a stranger, read in one pass: values nested deeper
// than `depthLimit` (the root is at depth 0) are left out, every byte is
// still checked, and nothing recurses through what was left out. Parse
// errors throw the JSON library's exception; comments are refused.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace render {

struct BoundedJson {
  nlohmann::json value;
  bool cut = false;  // a value deeper than the limit was left out
};

BoundedJson parseBoundedJson(const std::uint8_t* bytes, std::size_t size, int depthLimit);

}  // namespace render
