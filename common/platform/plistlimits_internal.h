// Limits that a domain file must keep before a property-list parser sees it:
// the parsers recurse once per level, and a shared object of a binary list
// becomes one copy per reference once written as XML, so a hostile file could
// exhaust the stack or memory. Preference domains nest a few levels deep.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_PLISTLIMITS_INTERNAL_H_
#define COMMON_PLATFORM_PLISTLIMITS_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/platform/userdefaults.h"

namespace tarnel::platform::internal {

// What a domain file may hold. Nesting counts objects, the top dictionary
// being one level and a value that holds nothing more one too; nodes count
// every object (keys included) as often as it is referred to. The writer
// keeps to the same limits, so that every file it makes reads back.
struct PlistLimits {
  int nesting = 128;
  std::uint64_t nodes = 1u << 21;
  std::uint64_t objects = 1u << 20;  // distinct objects of a binary file
  // A file's size; for a binary file also the size it would have with every
  // shared object written out again at each reference.
  std::uint64_t bytes = 64u << 20;
};

// Returns the limits in force.
const PlistLimits& Limits();

// Puts other limits in force while it lives (tests reach the limits cheaply).
class ScopedPlistLimits {
 public:
  explicit ScopedPlistLimits(const PlistLimits& limits);
  ~ScopedPlistLimits();
  ScopedPlistLimits(const ScopedPlistLimits&) = delete;
  ScopedPlistLimits& operator=(const ScopedPlistLimits&) = delete;

 private:
  PlistLimits saved_;
};

// Returns why `object` breaks the limits (nesting or nodes), or an empty text.
// Recurses no deeper than the nesting limit; shared nodes are visited once.
std::string ObjectLimitBroken(const Object& object);

// Where a binary property list keeps its parts, from its 32-byte trailer.
struct BinaryLayout {
  unsigned offset_size = 0;  // bytes per entry of the offset table
  unsigned ref_size = 0;     // bytes per object reference
  std::uint64_t count = 0;   // number of objects
  std::uint64_t top = 0;     // the top object's index
  std::uint64_t table = 0;   // where the offset table starts
};

// Reads the trailer; false unless the sizes are 1 to 8 bytes, the object
// count is 1 to Limits().objects, the top object is one of them and the offset
// table lies between the header and the trailer.
bool ReadBinaryLayout(std::string_view data, BinaryLayout& out);

// Reads a big-endian unsigned number of `size` (1 to 8) bytes at `pos`.
bool ReadBigEndian(std::string_view data, std::uint64_t pos, unsigned size, std::uint64_t& out);

// Reads object `object`'s offset; false unless it lies between the header
// and the offset table.
bool ObjectOffset(std::string_view data, const BinaryLayout& layout, std::uint64_t object,
                  std::uint64_t& offset);

// Reads the length of the object whose marker is at `offset`: the marker's
// low four bits, or the integer object after it when they are 0xF. `pos`
// becomes where the object's content starts.
bool ReadObjectLength(std::string_view data, const BinaryLayout& layout, std::uint64_t offset,
                      std::uint64_t& length, std::uint64_t& pos);

// A container's references: where they start and how many there are (keys
// and values both counted for a dictionary). Other objects have none.
struct Refs {
  std::uint64_t pos = 0;
  std::uint64_t count = 0;
};

// Finds the references of object `object`; false when they do not fit before
// the offset table.
bool ContainerRefs(std::string_view data, const BinaryLayout& layout, std::uint64_t object,
                   Refs& refs);

// Reads reference `k` of `refs`; false when it names no object.
bool ReadRef(std::string_view data, const BinaryLayout& layout, const Refs& refs, std::uint64_t k,
             std::uint64_t& object);

// Returns whether the objects reachable from the top form no cycle and expand
// to a tree within Limits(): nesting, nodes and bytes.
bool ObjectGraphWithinLimits(std::string_view data, const BinaryLayout& layout);

// Returns whether a binary property list is well formed as far as its
// containers go (layout, offsets and references in range, no cycles) and
// within the limits above. Everything else is left to the parser.
bool BinaryStructureWithinLimits(std::string_view data);

}  // namespace tarnel::platform::internal

#endif  // COMMON_PLATFORM_PLISTLIMITS_INTERNAL_H_
