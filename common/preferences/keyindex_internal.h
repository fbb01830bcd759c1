// KeyIndex: an open-addressing hash index of entries that live elsewhere.
//
// The store's maps are ordered trees; a lookup through them walks a path of
// nodes and compares a key at each. KeyIndex finds an entry of such a map (or
// a row of a table) with one probe sequence instead.
//
// Ownership: the index owns its slots and nothing else. The entries, and the
// keys in them, belong to the caller; the index holds pointers to them and
// never compares keys itself.
//
// Contract:
//  - Find(hash, is_entry) returns the indexed entry e inserted with `hash`
//    for which is_entry(*e) is true, or nullptr. Only entries whose hash
//    shares seven bits with `hash` are shown to is_entry.
//  - Insert(hash, entry): REQUIRES hash == HashOf()(*entry), and that no
//    indexed entry is the same key (the caller has looked with Find).
//  - Erase(hash, entry) removes exactly that pointer; nothing when absent.
//  - REQUIRES: an indexed entry stays where it is, and keeps its key, until it
//    is erased or the index is cleared.
//  - Growth calls HashOf()(*entry) once for every indexed entry.
//  - ForEach(visit) shows every indexed entry once, e.g. to free owned ones.
// Not thread-safe; the store runs on one thread.
//
// Why the compiled key table (keytable.cpp) is a table of its own: it is a
// constant made at compile time, in read-only data. So it holds no pointers
// (loading the library relocates nothing of it) and no heap memory (none made
// at compile time outlives the compilation): its slots are 16-bit row numbers
// in a fixed array, its entries are its own rows, and it never grows nor
// loses an entry. KeyIndex points at entries that live in the store's maps,
// grows with them and erases. What both do alike, the home slot of a hash,
// is HomeSlot below; the probe that follows it is a line in each. There is
// no other open-addressing table in the library.
#ifndef COMMON_PREFERENCES_KEYINDEX_INTERNAL_H_
#define COMMON_PREFERENCES_KEYINDEX_INTERNAL_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "common/utils/ustring.h"
#include "common/utils/ustring_hash_internal.h"

namespace tarnel::prefs::internal {

// True when the `count` units at a and b are the same, compared eight bytes
// at a time (keys are short: a call of memcmp would cost more).
inline bool SameUnits(const char16_t* a, const char16_t* b, std::size_t count) {
  const char* x = reinterpret_cast<const char*>(a);
  const char* y = reinterpret_cast<const char*>(b);
  std::size_t bytes = count * sizeof(char16_t);
  auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (bytes < 8) {
    for (; bytes >= 2; bytes -= 2, x += 2, y += 2) {
      if (x[0] != y[0] || x[1] != y[1]) return false;
    }
    return true;
  }
  for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
    if (word(x + i) != word(y + i)) return false;
  }
  return word(x + bytes - 8) == word(y + bytes - 8);  // the tail, overlapping
}

// True when two keys match without regard to letter case, as the store's
// Compare sees them. A lookup usually spells a key as it is stored, which
// costs one comparison of the units.
inline bool SameKey(const utils::tarnel_ustring& a, const utils::tarnel_ustring& b) {
  if (a.size() != b.size()) return false;  // folding keeps every unit one unit
  if (SameUnits(a.units().data(), b.units().data(), a.size())) return true;
  return a.compare_nocase(b) == 0;
}

// The home slot of `hash` in a table of 2^`bits` slots (1 <= bits < 64): the
// high bits of the hash times an odd constant, so that hashes that differ in
// their low bits only still spread.
constexpr std::size_t HomeSlot(std::uint64_t hash, unsigned bits) {
  return static_cast<std::size_t>((hash * utils::internal::kHashMul) >> (64 - bits));
}

template <typename Entry, typename HashOf>
class KeyIndex {
 public:
  KeyIndex() = default;
  KeyIndex(KeyIndex&& other) noexcept { *this = std::move(other); }
  KeyIndex& operator=(KeyIndex&& other) noexcept {
    groups_ = std::move(other.groups_);
    mask_ = std::exchange(other.mask_, 0);
    bits_ = std::exchange(other.bits_, 0);
    size_ = std::exchange(other.size_, 0);
    erased_ = std::exchange(other.erased_, 0);
    return *this;
  }
  // A copy would point at the other index's entries.
  KeyIndex(const KeyIndex&) = delete;
  KeyIndex& operator=(const KeyIndex&) = delete;

  std::size_t size() const { return size_; }
  // Bytes of slots held, for memory accounting.
  std::size_t capacity_bytes() const { return groups_ ? (mask_ + 1) / kLanes * sizeof(Group) : 0; }

  // Forgets every entry and releases the slots.
  void Clear() { *this = KeyIndex(); }

  // Makes room for `count` entries in all, so that inserting them does not
  // grow the index step by step.
  void Reserve(std::size_t count) {
    if (count > MaxFill()) Rehash(CapacityFor(count));
  }

  template <typename IsEntry>
  Entry* Find(std::uint64_t hash, IsEntry&& is_entry) const {
    if (size_ == 0) return nullptr;
    const std::uint8_t tag = Tag(hash);
    for (std::size_t i = Home(hash);; i = (i + 1) & mask_) {
      const Group& group = groups_[i / kLanes];
      const std::uint8_t slot = group.tags[i % kLanes];
      if (slot == kEmpty) return nullptr;
      if (slot == tag && is_entry(*group.entries[i % kLanes])) return group.entries[i % kLanes];
    }
  }

  void Insert(std::uint64_t hash, Entry* entry) {
    assert(entry != nullptr && HashOf()(*entry) == hash);
    if (size_ + erased_ + 1 > MaxFill()) Rehash(CapacityFor(size_ + 1));
    Place(hash, entry);
    ++size_;
  }

  // Calls visit(entry) for every indexed entry, in no particular order.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    const std::size_t slots = groups_ ? mask_ + 1 : 0;
    for (std::size_t i = 0; i < slots; ++i) {
      const Group& group = groups_[i / kLanes];
      if (group.tags[i % kLanes] >= 0x80) visit(group.entries[i % kLanes]);
    }
  }

  bool Erase(std::uint64_t hash, const Entry* entry) {
    if (size_ == 0) return false;
    const std::uint8_t tag = Tag(hash);
    for (std::size_t i = Home(hash);; i = (i + 1) & mask_) {
      Group& group = groups_[i / kLanes];
      std::uint8_t& slot = group.tags[i % kLanes];
      if (slot == kEmpty) return false;
      if (slot == tag && group.entries[i % kLanes] == entry) {
        slot = kErased;
        --size_;
        ++erased_;
        return true;
      }
    }
  }

 private:
  // Eight slots share a group, so that a tag and its pointer are usually in
  // the same cache line.
  static constexpr std::size_t kLanes = 8;
  struct Group {
    std::uint8_t tags[kLanes];
    Entry* entries[kLanes];
  };
  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kErased = 1;

  // Seven low bits of the hash, kept apart from the bits that pick the home
  // slot (the high bits of a multiplied hash).
  static std::uint8_t Tag(std::uint64_t hash) {
    return static_cast<std::uint8_t>(0x80 | (hash & 0x7F));
  }
  std::size_t Home(std::uint64_t hash) const { return HomeSlot(hash, bits_); }
  // At most seven eighths of the slots in use (erased ones count as used).
  std::size_t MaxFill() const { return groups_ ? (mask_ + 1) / 8 * 7 : 0; }
  static std::size_t CapacityFor(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity / 8 * 7 < count) capacity *= 2;
    return capacity;
  }

  void Place(std::uint64_t hash, Entry* entry) {
    for (std::size_t i = Home(hash);; i = (i + 1) & mask_) {
      Group& group = groups_[i / kLanes];
      std::uint8_t& slot = group.tags[i % kLanes];
      if (slot == kEmpty || slot == kErased) {
        if (slot == kErased) --erased_;
        slot = Tag(hash);
        group.entries[i % kLanes] = entry;
        return;
      }
    }
  }

  // Moves every entry into `capacity` fresh slots (a power of two); erased
  // slots are dropped on the way.
  void Rehash(std::size_t capacity) {
    std::unique_ptr<Group[]> old = std::move(groups_);
    const std::size_t old_slots = old ? mask_ + 1 : 0;
    groups_ = std::make_unique<Group[]>(capacity / kLanes);  // zeroed: every tag empty
    mask_ = capacity - 1;
    bits_ = 0;
    for (std::size_t c = capacity; c > 1; c /= 2) ++bits_;
    erased_ = 0;
    const HashOf hash_of;
    for (std::size_t i = 0; i < old_slots; ++i) {
      const Group& group = old[i / kLanes];
      if (group.tags[i % kLanes] >= 0x80) {
        Entry* entry = group.entries[i % kLanes];
        Place(hash_of(*entry), entry);
      }
    }
  }

  std::unique_ptr<Group[]> groups_;
  std::size_t mask_ = 0;
  unsigned bits_ = 0;  // the slots are 2^bits_
  std::size_t size_ = 0;
  std::size_t erased_ = 0;
};

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_KEYINDEX_INTERNAL_H_
