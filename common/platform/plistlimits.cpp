#include "common/platform/plistlimits_internal.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace tarnel::platform::internal {
namespace {

// Returns the offset past the next `end` from `from`, or the text's end.
std::size_t SkipPast(std::string_view text, std::size_t from, std::string_view end) {
  const std::size_t at = text.find(end, from);
  return at == std::string_view::npos ? text.size() : at + end.size();
}

// Returns the position of the '>' that closes the tag or declaration opened
// at `i`, honouring quotes and a declaration's bracketed internal subset; the
// text's size when there is none.
std::size_t TagEnd(std::string_view text, std::size_t i, bool declaration) {
  char quote = 0;
  int brackets = 0;
  std::size_t j = i + 1;
  for (; j < text.size(); ++j) {
    const char c = text[j];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (declaration && c == '[') {
      ++brackets;
    } else if (declaration && c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      break;
    }
  }
  return j;
}

}  // namespace

bool XmlNestingWithinLimit(std::string_view text) {
  int depth = 0;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    if (text.substr(i, 4) == "<!--") {
      i = SkipPast(text, i + 4, "-->");
    } else if (text.substr(i, 9) == "<![CDATA[") {
      i = SkipPast(text, i + 9, "]]>");
    } else if (text.substr(i, 2) == "<?") {
      i = SkipPast(text, i + 2, "?>");
    } else {
      const bool declaration = text.substr(i, 2) == "<!";
      const bool closing = text.substr(i, 2) == "</";
      const std::size_t j = TagEnd(text, i, declaration);
      if (j >= text.size()) return true;  // an unfinished tag: the parser refuses the text
      if (!declaration) {
        if (closing) {
          depth = depth > 0 ? depth - 1 : 0;
        } else if (text[j - 1] != '/' && ++depth > kMaxNesting) {
          return false;
        }
      }
      i = j + 1;
    }
  }
  return true;
}

bool ReadBigEndian(std::string_view data, std::uint64_t pos, unsigned size, std::uint64_t& out) {
  if (size == 0 || size > 8 || pos > data.size() || data.size() - pos < size) return false;
  out = 0;
  for (unsigned k = 0; k < size; ++k) {
    out = (out << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(pos + k)]);
  }
  return true;
}

bool ReadBinaryLayout(std::string_view data, BinaryLayout& out) {
  constexpr std::size_t kHeader = 8;
  constexpr std::size_t kTrailer = 32;
  if (data.size() < kHeader + kTrailer) return false;
  const std::uint64_t trailer = data.size() - kTrailer;
  BinaryLayout layout;
  layout.offset_size = static_cast<unsigned char>(data[trailer + 6]);
  layout.ref_size = static_cast<unsigned char>(data[trailer + 7]);
  if (!ReadBigEndian(data, trailer + 8, 8, layout.count) ||
      !ReadBigEndian(data, trailer + 16, 8, layout.top) ||
      !ReadBigEndian(data, trailer + 24, 8, layout.table)) {
    return false;
  }
  if (layout.offset_size < 1 || layout.offset_size > 8 || layout.ref_size < 1 ||
      layout.ref_size > 8) {
    return false;
  }
  if (layout.count == 0 || layout.count > kMaxObjects || layout.top >= layout.count ||
      layout.table < kHeader || layout.table > trailer ||
      (trailer - layout.table) / layout.offset_size < layout.count) {
    return false;
  }
  out = layout;
  return true;
}

bool ObjectOffset(std::string_view data, const BinaryLayout& layout, std::uint64_t object,
                  std::uint64_t& offset) {
  if (object >= layout.count) return false;
  if (!ReadBigEndian(data, layout.table + object * layout.offset_size, layout.offset_size,
                     offset)) {
    return false;
  }
  return offset >= 8 && offset < layout.table;
}

bool ReadObjectLength(std::string_view data, const BinaryLayout& layout, std::uint64_t offset,
                      std::uint64_t& length, std::uint64_t& pos) {
  if (offset >= layout.table) return false;
  length = static_cast<unsigned char>(data[offset]) & 0xF;
  pos = offset + 1;
  if (length != 0xF) return true;
  if (pos >= layout.table) return false;
  const unsigned int_marker = static_cast<unsigned char>(data[pos]);
  if ((int_marker >> 4) != 0x1 || (int_marker & 0xF) > 3) return false;
  const unsigned size = 1u << (int_marker & 0xF);
  if (pos + 1 + size > layout.table || !ReadBigEndian(data, pos + 1, size, length)) return false;
  pos += 1 + size;
  return true;
}

bool ContainerRefs(std::string_view data, const BinaryLayout& layout, std::uint64_t object,
                   Refs& refs) {
  refs = Refs{};
  std::uint64_t offset = 0;
  if (!ObjectOffset(data, layout, object, offset)) return false;
  const unsigned kind = static_cast<unsigned char>(data[offset]) >> 4;
  if (kind != 0xA && kind != 0xC && kind != 0xD) return true;  // not a container
  std::uint64_t n = 0;
  std::uint64_t pos = 0;
  if (!ReadObjectLength(data, layout, offset, n, pos)) return false;
  if (kind == 0xD) {
    if (n > std::numeric_limits<std::uint64_t>::max() / 2) return false;
    n *= 2;  // keys, then values
  }
  if (pos > layout.table || (layout.table - pos) / layout.ref_size < n) return false;
  refs = Refs{pos, n};
  return true;
}

bool ReadRef(std::string_view data, const BinaryLayout& layout, const Refs& refs, std::uint64_t k,
             std::uint64_t& object) {
  return k < refs.count &&
         ReadBigEndian(data, refs.pos + k * layout.ref_size, layout.ref_size, object) &&
         object < layout.count;
}

bool ObjectGraphWithinLimits(std::string_view data, const BinaryLayout& layout) {
  // Depth-first with an explicit stack; each object's depth and node count
  // are worked out once, however often it is referred to.
  enum : std::uint8_t { kUnseen, kOnStack, kDone };
  std::vector<std::uint8_t> state(layout.count, kUnseen);
  std::vector<std::uint16_t> depth(layout.count, 0);
  std::vector<std::uint32_t> nodes(layout.count, 0);
  struct Frame {
    std::uint64_t object;
    Refs refs;
    std::uint64_t next;
    std::uint64_t deepest;
    std::uint64_t nodes;
  };
  std::vector<Frame> stack;
  auto push = [&](std::uint64_t object) {
    Frame f{object, {}, 0, 0, 1};
    if (!ContainerRefs(data, layout, object, f.refs)) return false;
    state[object] = kOnStack;
    stack.push_back(f);
    return stack.size() <= static_cast<std::size_t>(kMaxNesting);
  };
  // Adds a finished child's depth and nodes to its parent.
  auto add_child = [&](Frame& parent, std::uint64_t child) {
    parent.deepest = std::max<std::uint64_t>(parent.deepest, depth[child]);
    parent.nodes += nodes[child];
    return parent.nodes <= kMaxNodes;
  };
  if (!push(layout.top)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.refs.count) {
      std::uint64_t child = 0;
      if (!ReadRef(data, layout, f.refs, f.next++, child) || state[child] == kOnStack) {
        return false;  // out of range, or a cycle
      }
      if (state[child] == kUnseen) {
        if (!push(child)) return false;
      } else if (!add_child(f, child)) {
        return false;
      }
      continue;
    }
    const Frame done = f;
    stack.pop_back();
    state[done.object] = kDone;
    depth[done.object] = static_cast<std::uint16_t>(done.deepest + 1);
    nodes[done.object] = static_cast<std::uint32_t>(done.nodes);
    if (!stack.empty() && !add_child(stack.back(), done.object)) return false;
  }
  return true;
}

bool BinaryStructureWithinLimits(std::string_view data) {
  BinaryLayout layout;
  return ReadBinaryLayout(data, layout) && ObjectGraphWithinLimits(data, layout);
}

}  // namespace tarnel::platform::internal
