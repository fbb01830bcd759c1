/*
 * Turns binary property lists into Object trees and back. For reading, the layout and the object
 * graph are checked first; BinaryReader then starts at the top object and follows references
 * recursively, keeping each finished object by index so that a shared one is decoded once. For
 * writing, BinaryWriter works in two passes: Collect numbers the nodes and keys, then Write
 * encodes them in that order, noting their offsets for the table behind them. The second pass
 * cannot start earlier, because the width of a reference depends on how many objects there are.
 */
#include "common/platform/plistbinary_internal.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/platform/plistlimits_internal.h"
#include "common/platform/plistobject_internal.h"

namespace tarnel::platform::internal {
namespace {

constexpr std::string_view kMagic = "bplist00";

// Object markers: the high four bits name the kind.
enum : unsigned {
  kSimple = 0x0,  // 0x08 false, 0x09 true
  kInt = 0x1,
  kReal = 0x2,
  kDate = 0x3,
  kData = 0x4,
  kAscii = 0x5,
  kUtf16 = 0x6,
  kUid = 0x8,
  kArray = 0xA,
  kSet = 0xC,
  kDict = 0xD,
};

// A four-byte real is widened to double, which keeps its value exactly.
double DoubleFromBits(std::uint64_t bits, unsigned size) {
  if (size == 4) return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
  return std::bit_cast<double>(bits);
}

// Reads the objects of one file, each once.
class BinaryReader {
 public:
  // Both vectors have one slot for each object of the layout, so an index given to Read must be
  // below layout.count.
  BinaryReader(std::string_view data, const BinaryLayout& layout)
      : data_(data), layout_(layout), read_(layout.count), done_(layout.count, false) {}

  // Reads object `index` and what it holds.
  // REQUIRES: ObjectGraphWithinLimits, so that the recursion ends shallow.
  bool Read(std::uint64_t index, Object& out) {
    // done_ marks finished objects, not those still being read, so it would not stop a cycle; the
    // graph check made beforehand has to rule cycles out.
    if (done_[index]) {
      out = read_[index];
      return true;
    }
    std::uint64_t offset = 0;
    if (!ObjectOffset(data_, layout_, index, offset) || !ReadObject(index, offset, out)) {
      return false;
    }
    read_[index] = out;
    done_[index] = true;
    return true;
  }

 private:
  // Reads `size` big-endian bytes at `pos`, which must end before the table.
  bool Number(std::uint64_t pos, unsigned size, std::uint64_t& out) const {
    // The order of the tests matters: with pos beyond the table, the unsigned subtraction would
    // wrap to a huge number and the size test would pass.
    return pos <= layout_.table && layout_.table - pos >= size &&
           ReadBigEndian(data_, pos, size, out);
  }

  bool ReadObject(std::uint64_t index, std::uint64_t offset, Object& out) {
    const unsigned marker = static_cast<unsigned char>(data_[offset]);
    const unsigned low = marker & 0xF;
    const std::uint64_t pos = offset + 1;
    switch (marker >> 4) {
      case kSimple:
        if (low != 0x8 && low != 0x9) return false;
        out = ObjectAccess::Make(low == 0x9);
        return true;
      case kInt:
        return ReadInteger(pos, low, out);
      case kReal:
      case kDate: {
        // The low bits hold the power of two: 0x22 is a real of 4 bytes, 0x23 one of 8. Dates are
        // taken with 8 bytes only, so 0x33 is the one date marker.
        const unsigned size = 1u << low;
        std::uint64_t bits = 0;
        if ((size != 4 && size != 8) || ((marker >> 4) == kDate && size != 8) ||
            !Number(pos, size, bits)) {
          return false;
        }
        const double value = DoubleFromBits(bits, size);
        out = (marker >> 4) == kReal ? ObjectAccess::Make(value)
                                     : ObjectAccess::Make(PlistDate{value});
        return true;
      }
      case kUid: {
        std::uint64_t value = 0;
        // Here the low bits hold the byte count less one, unlike in the other numbers: 0x80 means
        // one byte, 0x87 eight.
        if (low > 7 || !Number(pos, low + 1, value)) return false;
        out = ObjectAccess::Make(PlistUid{value});
        return true;
      }
      case kData:
      case kAscii:
      case kUtf16:
        return ReadBytes(marker >> 4, offset, out);
      case kArray:
      case kSet:
      case kDict:
        return ReadContainer(index, (marker >> 4) == kDict, out);
      default:
        return false;
    }
  }

  bool ReadInteger(std::uint64_t pos, unsigned low, Object& out) const {
    if (low > 4) return false;
    PlistInteger value;
    if (low == 4) {
      // 128 bits: the low half is the value; a high half of zero makes it
      // unsigned, of all ones negative.
      std::uint64_t high = 0;
      if (!Number(pos, 8, high) || !Number(pos + 8, 8, value.bits)) return false;
      // The flag is needed just for values from 2^63 up, whose top bit would otherwise read as a
      // sign; a 5 stored in 16 bytes does not get it.
      value.is_unsigned = high == 0 && (value.bits >> 63) != 0;
    } else if (!Number(pos, 1u << low, value.bits)) {
      return false;
    }
    out = ObjectAccess::Make(value);
    return true;
  }

  // Data, or a string of ASCII bytes or UTF-16 code units, by its length.
  bool ReadBytes(unsigned kind, std::uint64_t offset, Object& out) const {
    std::uint64_t length = 0;
    std::uint64_t pos = 0;
    if (!ReadObjectLength(data_, layout_, offset, length, pos)) return false;
    const std::uint64_t room = layout_.table - pos;
    const unsigned unit = kind == kUtf16 ? 2 : 1;
    // Dividing the room avoids multiplying a length taken from the file: 2^63 UTF-16 units times 2
    // would wrap to 0 and seem to fit.
    if (length > room / unit) return false;
    const std::string_view bytes =
        data_.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(length * unit));
    if (kind == kData) {
      out = ObjectAccess::Make(PlistData{std::string(bytes)});
      return true;
    }
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      // UTF-16 units are stored high byte first, so the bytes 20 AC give 0x20AC. The casts to
      // unsigned char keep bytes of 0x80 and above from being sign-extended.
      text[i] = kind == kAscii
                    ? static_cast<unsigned char>(bytes[i])
                    : static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                            static_cast<unsigned char>(bytes[2 * i + 1]));
    }
    out = ObjectAccess::Make(std::move(text));
    return true;
  }

  bool ReadContainer(std::uint64_t index, bool dictionary, Object& out) {
    Refs refs;
    if (!ContainerRefs(data_, layout_, index, refs)) return false;
    std::vector<Object> children(static_cast<std::size_t>(refs.count));
    for (std::uint64_t k = 0; k < refs.count; ++k) {
      std::uint64_t child = 0;
      // Children go through Read, not ReadObject, so that shared ones come from read_. One bad
      // child fails the container, and with it the whole file.
      if (!ReadRef(data_, layout_, refs, k, child) || !Read(child, children[k])) return false;
    }
    // Sets arrive here too and become arrays, so writing the tree again stores an array.
    if (!dictionary) {
      out = ObjectAccess::Make(PlistArray{std::move(children)});
      return true;
    }
    // With two entries the children are key 0, key 1, value 0, value 1, so n is 2 and entry 0
    // pairs children 0 and 2.
    const std::size_t n = children.size() / 2;  // keys, then values
    std::vector<std::pair<std::u16string, Object>> entries;
    entries.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      if (!children[k].IsString()) return false;
      // Moving the value out of children leaves the copy in read_ intact for other containers that
      // refer to it.
      entries.emplace_back(children[k].StringValue().units(), std::move(children[n + k]));
    }
    out = DictionaryWithEntries(std::move(entries));
    return true;
  }

  std::string_view data_;
  BinaryLayout layout_;
  std::vector<Object> read_;
  std::vector<bool> done_;
};

// Returns how many bytes (1, 2, 4 or 8) hold `value`.
unsigned BytesFor(std::uint64_t value) {
  // Widths are powers of two because integer markers store the exponent: 255 takes 1 byte, 256
  // takes 2, and 70000 takes 4, not 3.
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFF) return 4;
  return 8;
}

void AppendBigEndian(std::string& out, std::uint64_t value, unsigned size) {
  // k is signed so that the loop can end below zero; the highest byte goes out first.
  for (int k = static_cast<int>(size) - 1; k >= 0; --k) {
    out += static_cast<char>((value >> (8 * k)) & 0xFF);
  }
}

// A marker with its length: in the low bits, or as an integer object after it.
void AppendMarker(std::string& out, unsigned kind, std::uint64_t length) {
  // A low half of 15 announces a separate length, so 14 is the largest that fits in the marker. An
  // ASCII string of 300 characters starts 5F 11 01 2C: the marker, a two-byte integer marker, then
  // 300.
  if (length < 0xF) {
    out += static_cast<char>((kind << 4) | length);
    return;
  }
  out += static_cast<char>((kind << 4) | 0xF);
  const unsigned size = BytesFor(length);
  out += static_cast<char>((kInt << 4) | std::countr_zero(size));
  AppendBigEndian(out, length, size);
}

// Lays the objects of a tree out in a file: each node once (shared nodes
// once in all), each dictionary's keys as string objects of their own.
class BinaryWriter {
 public:
  // Works once per writer, since items_ and index_ are not cleared. Items point into the tree, so
  // `root` must stay alive and unchanged until the call returns.
  std::string Write(const Object& root) {
    Collect(ObjectAccess::Node(root));
    ref_size_ = BytesFor(items_.size());
    std::string out(kMagic);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(items_.size());
    for (const Item& item : items_) {
      offsets.push_back(out.size());
      Encode(item, out);
    }
    const std::uint64_t table = out.size();
    // Objects start before the table, so a width that holds the table's own position holds each of
    // their offsets.
    const unsigned offset_size = BytesFor(table);
    for (std::uint64_t offset : offsets) AppendBigEndian(out, offset, offset_size);
    // The closing block has a fixed 32 bytes: these 6, the two widths, and three numbers of 8
    // bytes. Collect gave the root index 0, which is why the top object is 0.
    out.append(6, '\0');  // unused, and no sort version
    out += static_cast<char>(offset_size);
    out += static_cast<char>(ref_size_);
    AppendBigEndian(out, items_.size(), 8);
    AppendBigEndian(out, 0, 8);  // the top object
    AppendBigEndian(out, table, 8);
    return out;
  }

 private:
  struct Item {
    const ObjectNode* node = nullptr;  // null for a key
    const std::u16string* key = nullptr;
    std::vector<std::uint64_t> refs;  // a container's children
  };

  std::uint64_t Collect(const ObjectNode* node) {
    // Numbers come from items_, not index_, because keys take a number without being entered in
    // the map. A node met again returns its first number and adds nothing.
    const auto [seen, added] = index_.try_emplace(node, items_.size());
    if (!added) return seen->second;
    const std::uint64_t index = items_.size();
    items_.push_back(Item{node, nullptr, {}});
    std::vector<std::uint64_t> refs;
    if (const auto* d = std::get_if<PlistDictionary>(&node->value)) {
      refs.reserve(2 * d->entries.size());
      // Keys are numbered before any value is visited, giving the order the reader expects. For
      // {a: 1, b: 2} at the root the dictionary is 0, the keys 1 and 2, the values 3 and 4, and
      // refs is 1, 2, 3, 4.
      for (const auto& entry : d->entries) {
        refs.push_back(items_.size());
        items_.push_back(Item{nullptr, &entry.first, {}});
      }
      for (const auto& entry : d->entries)
        refs.push_back(Collect(ObjectAccess::Node(entry.second)));
    } else if (const auto* a = std::get_if<PlistArray>(&node->value)) {
      for (const Object& item : a->items) refs.push_back(Collect(ObjectAccess::Node(item)));
    }
    // The references are gathered locally and stored by index, since the recursive calls grow
    // items_ and may move its elements.
    items_[index].refs = std::move(refs);
    return index;
  }

  static void EncodeText(const std::u16string& text, std::string& out) {
    // A single unit of 0x80 or above turns the whole string into UTF-16: "é" becomes 61 00 E9. The
    // length counts units, not bytes, in both forms.
    bool ascii = true;
    for (char16_t c : text) ascii = ascii && c < 0x80;
    AppendMarker(out, ascii ? kAscii : kUtf16, text.size());
    for (char16_t c : text) {
      if (ascii) {
        out += static_cast<char>(c);
      } else {
        AppendBigEndian(out, c, 2);
      }
    }
  }

  void Encode(const Item& item, std::string& out) const {
    if (item.key != nullptr) {
      EncodeText(*item.key, out);
      return;
    }
    const auto& value = item.node->value;
    if (const bool* b = std::get_if<bool>(&value)) {
      out += static_cast<char>(*b ? 0x09 : 0x08);
    } else if (const auto* i = std::get_if<PlistInteger>(&value)) {
      // In 8 bytes such a value would read back as negative; 16 bytes with a zero high half tell
      // ReadInteger that it is unsigned.
      if (i->is_unsigned && (i->bits >> 63) != 0) {
        out += static_cast<char>((kInt << 4) | 4);
        AppendBigEndian(out, 0, 8);
        AppendBigEndian(out, i->bits, 8);
      } else {
        // Integers of fewer than eight bytes are unsigned in the format.
        const unsigned size = (i->bits >> 63) != 0 ? 8 : BytesFor(i->bits);
        // A set top bit here means a negative number, which needs all 8 bytes to keep its sign.
        // 200 is written as 10 C8, and 40000 as 11 9C 40.
        out += static_cast<char>((kInt << 4) | std::countr_zero(size));
        AppendBigEndian(out, i->bits, size);
      }
    } else if (const double* d = std::get_if<double>(&value)) {
      // Reals go out with 8 bytes even if they were read from 4.
      out += static_cast<char>((kReal << 4) | 3);
      AppendBigEndian(out, std::bit_cast<std::uint64_t>(*d), 8);
    } else if (const auto* s = std::get_if<std::u16string>(&value)) {
      EncodeText(*s, out);
    } else if (const auto* data = std::get_if<PlistData>(&value)) {
      AppendMarker(out, kData, data->bytes.size());
      out += data->bytes;
    } else if (const auto* date = std::get_if<PlistDate>(&value)) {
      out += static_cast<char>((kDate << 4) | 3);
      AppendBigEndian(out, std::bit_cast<std::uint64_t>(date->seconds), 8);
    } else if (const auto* uid = std::get_if<PlistUid>(&value)) {
      const unsigned size = BytesFor(uid->value);
      // The marker holds the size less one, as the reader expects: 300 becomes 81 01 2C.
      out += static_cast<char>((kUid << 4) | (size - 1));
      AppendBigEndian(out, uid->value, size);
    } else {
      const bool dictionary = std::holds_alternative<PlistDictionary>(value);
      // A dictionary's length counts pairs while refs holds keys and values, hence the half.
      AppendMarker(out, dictionary ? kDict : kArray,
                   dictionary ? item.refs.size() / 2 : item.refs.size());
      for (std::uint64_t ref : item.refs) AppendBigEndian(out, ref, ref_size_);
    }
  }

  std::vector<Item> items_;
  // Nodes are matched by address, not by content: two equal but separate nodes are both written.
  std::unordered_map<const ObjectNode*, std::uint64_t> index_;
  unsigned ref_size_ = 1;
};

}  // namespace

Object ReadBinaryPlist(std::string_view data) {
  BinaryLayout layout;
  // Each test relies on the one before, as the graph check needs the layout filled in. This header
  // is stricter than the "bplist" that ParseDictionary looks for, so another version gives nil.
  if (!data.starts_with(kMagic) || !ReadBinaryLayout(data, layout) ||
      !ObjectGraphWithinLimits(data, layout)) {
    return Object();
  }
  BinaryReader reader(data, layout);
  Object top;
  return reader.Read(layout.top, top) ? top : Object();
}

// A new writer for each call starts with empty tables. The size of the result is not checked here;
// WriteDomainFile does that before it stores the bytes.
std::string WriteBinaryPlist(const Object& object) { return BinaryWriter().Write(object); }

}  // namespace tarnel::platform::internal
