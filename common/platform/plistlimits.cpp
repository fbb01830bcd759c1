/*
 * Works out how large a property list would be as a plain tree, without building that tree, for
 * live objects by recursion and for binary bytes by an explicit stack. Both walks keep one result
 * per container and add it again at each reference, so sharing costs no extra time yet still
 * counts in full. On the binary side the trailer must be read first: the offset, length and
 * reference readers do their arithmetic on the layout that ReadBinaryLayout has checked. The
 * limits themselves are one global that both walks read.
 */
#include "common/platform/plistlimits_internal.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include "common/platform/plistobject_internal.h"

namespace tarnel::platform::internal {
namespace {

// Nothing locks this, so it may change only while no other thread measures or checks a list.
PlistLimits g_limits;

// Measures an object's tree against the limits: its height (levels) and its
// nodes, keys included. Each node is worked out once, however often it is
// shared; the recursion stops at the nesting limit.
struct ObjectMeasure {
  struct Size {
    int height;
    std::uint64_t nodes;
  };
  // Holds finished containers only, keyed by address, so the measured object must outlive the map.
  std::unordered_map<const ObjectNode*, Size> seen;

  // Measures `node`, found at `level` (the top is 1), into `out`; false when
  // its tree breaks the limits there.
  bool Visit(const ObjectNode* node, int level, Size& out) {
    if (level > g_limits.nesting) return false;
    const auto* d = node != nullptr ? std::get_if<PlistDictionary>(&node->value) : nullptr;
    const auto* a = node != nullptr ? std::get_if<PlistArray>(&node->value) : nullptr;
    if (d == nullptr && a == nullptr) {
      out = Size{1, 1};  // holds nothing more: nothing to remember
      return true;
    }
    if (const auto it = seen.find(node); it != seen.end()) {
      out = it->second;
      // The remembered height is independent of place, so it is tested again at each level: under
      // a nesting limit of 128, a subtree of height 3 fits at level 126 (125 + 3 = 128) but not at
      // 127.
      return level - 1 + out.height <= g_limits.nesting;
    }
    Size size{1, 1};
    auto add = [&](const Object& child) {
      Size c{};
      if (!Visit(ObjectAccess::Node(child), level + 1, c)) return false;
      size.height = std::max(size.height, c.height + 1);
      size.nodes += c.nodes;
      // Checked after each child, so the sum stays near the limit and cannot overflow however
      // often a large subtree is shared.
      return size.nodes <= g_limits.nodes;
    };
    if (d != nullptr) {
      size.nodes += d->entries.size();  // the keys
      for (const auto& entry : d->entries) {
        if (!add(entry.second)) return false;
      }
    } else {
      for (const Object& item : a->items) {
        if (!add(item)) return false;
      }
    }
    if (size.nodes > g_limits.nodes) return false;
    seen.emplace(node, size);
    out = size;
    return true;
  }
};

// The bytes that the object at `offset` takes: its marker and length, and its
// content or (a container) its references.
std::uint64_t EncodedSize(std::string_view data, const BinaryLayout& layout, std::uint64_t offset,
                          const Refs& refs) {
  const unsigned marker = static_cast<unsigned char>(data[offset]);
  const unsigned low = marker & 0xF;
  switch (marker >> 4) {
    case 0x1:
    case 0x2:
      // The low bits are a power of two: 0x12 is a marker and 4 bytes, 5 in all. Above 16 bytes
      // only the marker is counted.
      return 1 + (low <= 4 ? 1u << low : 0);
    case 0x3:
      return 9;
    case 0x8:
      return 2 + low;
    case 0x4:
    case 0x5:
    case 0x6: {
      std::uint64_t length = 0;
      std::uint64_t pos = 0;
      if (!ReadObjectLength(data, layout, offset, length, pos)) return 1;
      const std::uint64_t unit = (marker >> 4) == 0x6 ? 2 : 1;
      // Capping the length at the table's offset keeps the product from overflowing on an absurd
      // length. For 0x5F 0x10 0x14 the content starts 3 bytes in and is 20 long, which gives 23.
      return pos - offset + std::min(length, layout.table) * unit;
    }
    case 0xA:
    case 0xC:
    case 0xD:
      // Needs the refs that ContainerRefs accepted for this same object; they fit before the
      // table, so the product is bounded.
      return refs.pos - offset + refs.count * layout.ref_size;
    default:
      return 1;
  }
}

}  // namespace

const PlistLimits& Limits() { return g_limits; }

// Scopes must end in the reverse order of their making, since each puts back the limits it found.
ScopedPlistLimits::ScopedPlistLimits(const PlistLimits& limits) : saved_(g_limits) {
  g_limits = limits;
}

ScopedPlistLimits::~ScopedPlistLimits() { g_limits = saved_; }

std::string ObjectLimitBroken(const Object& object) {
  const ObjectNode* node = ObjectAccess::Node(object);
  if (node == nullptr) return "";
  ObjectMeasure measure;
  ObjectMeasure::Size size{};
  if (measure.Visit(node, 1, size)) return "";
  return "values nest deeper than " + std::to_string(g_limits.nesting) +
         " levels or number more than " + std::to_string(g_limits.nodes);
}

bool ReadBigEndian(std::string_view data, std::uint64_t pos, unsigned size, std::uint64_t& out) {
  // The order matters: `pos` is compared first so that the subtraction cannot wrap below zero.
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
  // Bytes 0 to 5 of the trailer are not looked at; two one-byte sizes and three 8-byte numbers
  // follow them.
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
  // Dividing the room by the entry size avoids a product that could overflow. In a 100-byte file
  // the trailer starts at 68; a table at 58 with 1-byte entries has room for 10 objects, so a
  // count of 11 fails.
  if (layout.count == 0 || layout.count > g_limits.objects || layout.top >= layout.count ||
      layout.table < kHeader || layout.table > trailer ||
      (trailer - layout.table) / layout.offset_size < layout.count) {
    return false;
  }
  out = layout;
  return true;
}

bool ObjectOffset(std::string_view data, const BinaryLayout& layout, std::uint64_t object,
                  std::uint64_t& offset) {
  // Comparing with the count first keeps the product below inside the table that ReadBinaryLayout
  // measured.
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
  // The length is only decoded, not compared with the bytes that remain; callers must bound it.
  // For 0x5F 0x11 0x01 0x00 it is 256, and `pos` ends 4 bytes past `offset`.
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
    // The length may be any 64-bit number, so doubling it is guarded. A dictionary of 2 entries
    // has 4 references: keys at 0 and 1, values at 2 and 3.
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

// Sharing can make a small file expand enormously. If each array refers twice to the next, the
// node counts from the bottom up are 1, 3, 7 and so on; the 22nd level reaches 4194303 and breaks
// the default limit of 2097152.
bool ObjectGraphWithinLimits(std::string_view data, const BinaryLayout& layout) {
  // Depth-first with an explicit stack; each object's height, nodes and bytes
  // are worked out once, however often it is referred to.
  enum : std::uint8_t { kUnseen, kOnStack, kDone };
  // These arrays are sized by the file's own count, which ReadBinaryLayout has already held to the
  // object limit.
  std::vector<std::uint8_t> state(layout.count, kUnseen);
  std::vector<std::uint16_t> height(layout.count, 0);
  std::vector<std::uint32_t> nodes(layout.count, 0);
  std::vector<std::uint64_t> bytes(layout.count, 0);
  struct Frame {
    std::uint64_t object;
    Refs refs;
    std::uint64_t next;
    std::uint64_t tallest;  // of the children
    std::uint64_t nodes;
    std::uint64_t bytes;
  };
  std::vector<Frame> stack;
  auto push = [&](std::uint64_t object) {
    Frame f{object, {}, 0, 0, 1, 0};
    std::uint64_t offset = 0;
    if (!ContainerRefs(data, layout, object, f.refs) ||
        !ObjectOffset(data, layout, object, offset)) {
      return false;
    }
    f.bytes = EncodedSize(data, layout, offset, f.refs);
    // Marked before any child is read, so a reference back to this object, even from itself, shows
    // up as a cycle.
    state[object] = kOnStack;
    stack.push_back(f);
    return stack.size() <= static_cast<std::size_t>(g_limits.nesting) && f.bytes <= g_limits.bytes;
  };
  // Adds a finished child's height, nodes and bytes to its parent, the top
  // of the stack.
  auto add_child = [&](Frame& parent, std::uint64_t child) {
    parent.tallest = std::max<std::uint64_t>(parent.tallest, height[child]);
    parent.nodes += nodes[child];
    parent.bytes += bytes[child];
    // The stack's size is the parent's level, so this is the depth that the child's deepest
    // descendant would have.
    return stack.size() + height[child] <= static_cast<std::size_t>(g_limits.nesting) &&
           parent.nodes <= g_limits.nodes && parent.bytes <= g_limits.bytes;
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
        // Pushing may move the stack's storage and leave `f` dangling, so `f` is not used after
        // this. The child is added to its parent later, once it is finished.
        if (!push(child)) return false;
      } else if (!add_child(f, child)) {
        return false;
      }
      continue;
    }
    // Copied because the pop destroys the frame that `f` refers to.
    const Frame done = f;
    stack.pop_back();
    state[done.object] = kDone;
    height[done.object] = static_cast<std::uint16_t>(done.tallest + 1);
    nodes[done.object] = static_cast<std::uint32_t>(done.nodes);
    bytes[done.object] = done.bytes;
    if (!stack.empty() && !add_child(stack.back(), done.object)) return false;
  }
  return true;
}

bool BinaryStructureWithinLimits(std::string_view data) {
  BinaryLayout layout;
  // The layout must pass first: the walk allocates and computes positions from its fields.
  return ReadBinaryLayout(data, layout) && ObjectGraphWithinLimits(data, layout);
}

}  // namespace tarnel::platform::internal
