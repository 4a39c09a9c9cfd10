/*
 * Reads and writes the binary key-value format of Steam's shortcut list, as a tree of VdfNode.
 * Each item is a type byte, a key ending in zero and a payload that depends on the type; 0x08
 * closes a sequence. Reader and writer must agree on the types and their sizes, since a list is
 * read, changed and written back whole.
 */
#include <cstring>
#include <fstream>

#include "zvk/steam.h"

namespace zvk::steam {
namespace {
// Appends items to parent until the closing 0x08, leaving cursor just past it. The bytes 02 61 00
// 05 00 00 00 08 give one child with key "a" and raw starting 05 00 00 00. On false, parent may
// already hold some children, so the caller must drop the tree.
bool read_sequence(const std::vector<std::uint8_t>& bytes, std::size_t& cursor, VdfNode& parent, int depth) {
  const std::size_t size = bytes.size();
  for (;;) {
    if (cursor >= size) return false;
    std::uint8_t type = bytes[cursor++];
    if (type == 0x08) return true;
    const auto* start = bytes.data() + cursor;
    const void* end = std::memchr(start, 0, size - cursor);
    if (end == nullptr) return false;
    VdfNode node;
    node.type = type;
    std::size_t key_length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - start);
    node.key.assign(reinterpret_cast<const char*>(start), key_length);
    cursor += key_length + 1;
    switch (type) {
      case 0x00:
        // The nested call consumes its own 0x08. The depth limit keeps a deeply nested file from
        // exhausting the stack.
        if (depth >= kMaxVdfDepth || !read_sequence(bytes, cursor, node, depth + 1)) return false;
        break;
      case 0x01: {
        if (cursor >= size) return false;
        const auto* text = bytes.data() + cursor;
        const void* text_end = std::memchr(text, 0, size - cursor);
        if (text_end == nullptr) return false;
        std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(text_end) - text);
        node.text.assign(reinterpret_cast<const char*>(text), n);
        cursor += n + 1;
        break;
      }
      case 0x02: case 0x03: case 0x04: case 0x06:
      case 0x07: case 0x0A: {
        std::size_t n = type == 0x07 || type == 0x0A ? 8 : 4;
        // Compared as what remains, since cursor never passes size and the subtraction can't wrap.
        if (size - cursor < n) return false;
        std::memcpy(node.raw.data(), bytes.data() + cursor, n);
        cursor += n;
        break;
      }
      // The length of an unknown type's payload can't be known, so it can't be skipped.
      default:
        return false;
    }
    parent.children.push_back(std::move(node));
    if (cursor >= size) return false;
  }
}
}  // namespace

// An empty result means either an empty file or one that couldn't be opened; add_shortcut tells
// them apart by the file's size.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool read_vdf(const std::vector<std::uint8_t>& bytes, std::size_t& cursor, VdfNode& parent) {
  return read_sequence(bytes, cursor, parent, 0);
}

// The node's own type and key are not written here, only its children and the closing 0x08; the
// parent's call has written them for a nested node.
void write_vdf(std::vector<std::uint8_t>& out, const VdfNode& node) {
  for (const VdfNode& child : node.children) {
    out.push_back(child.type);
    out.insert(out.end(), child.key.begin(), child.key.end());
    out.push_back(0);
    switch (child.type) {
      case 0x00: write_vdf(out, child); break;
      case 0x01:
        out.insert(out.end(), child.text.begin(), child.text.end());
        out.push_back(0);
        break;
      case 0x02: case 0x03: case 0x04: case 0x06: out.insert(out.end(), child.raw.begin(), child.raw.begin() + 4); break;
      case 0x07: case 0x0A: out.insert(out.end(), child.raw.begin(), child.raw.end()); break;
      default: break;
    }
  }
  out.push_back(0x08);
}

VdfNode string_node(std::string key, std::string text) {
  VdfNode n;
  n.type = 0x01;
  n.key = std::move(key);
  n.text = std::move(text);
  return n;
}
}  // namespace zvk::steam
