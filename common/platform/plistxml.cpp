#include "common/platform/plistxml_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/platform/plainxml_internal.h"
#include "common/platform/plistlib_internal.h"
#include "common/platform/plistobject_internal.h"
#include "common/utils/ustring.h"

namespace tarnel::platform::internal {
namespace {

using PlistPtr = std::unique_ptr<void, decltype(PlistLib::free)>;

std::u16string TextOf(const char* bytes, std::uint64_t length) {
  return tarnel_ustring::FromUtf8(std::string_view(bytes, static_cast<std::size_t>(length)))
      .units();
}

Object FromPlist(const PlistLib& lib, plist_t node);

// Returns whether the parser took an integer with the top bit set as
// negative rather than as 2^63 or more: its node tells only its own writer.
bool WrittenNegative(const PlistLib& lib, plist_t node) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  lib.to_xml(node, &xml, &length);
  if (xml == nullptr) return true;
  const bool negative = std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
  lib.to_xml_free(xml);
  return negative;
}

Object DictionaryFromPlist(const PlistLib& lib, plist_t node) {
  std::vector<std::pair<std::u16string, Object>> entries;
  plist_dict_iter iter = nullptr;
  lib.dict_new_iter(node, &iter);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    lib.dict_next_item(node, iter, &key, &value);
    if (value == nullptr) break;
    // The text has no U+0000 byte, so the key's C string is all of it.
    std::u16string k = key != nullptr ? TextOf(key, std::char_traits<char>::length(key)) : u"";
    std::free(key);
    Object v = FromPlist(lib, value);
    if (v.IsNil()) continue;
    entries.emplace_back(std::move(k), std::move(v));
  }
  std::free(iter);
  // Keys that decode alike (ill-formed bytes become U+FFFD) are one key.
  return DictionaryWithEntries(std::move(entries));
}

// Returns the object for a parsed node; nil for a kind the files do not hold.
Object FromPlist(const PlistLib& lib, plist_t node) {
  switch (lib.get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      lib.get_bool_val(node, &b);
      return ObjectAccess::Make(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t v = 0;
      lib.get_uint_val(node, &v);
      return ObjectAccess::Make(PlistInteger{v, (v >> 63) != 0 && !WrittenNegative(lib, node)});
    }
    case PLIST_REAL: {
      double d = 0;
      lib.get_real_val(node, &d);
      return ObjectAccess::Make(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = lib.get_string_ptr(node, &length);
      return ObjectAccess::Make(text != nullptr ? TextOf(text, length) : std::u16string());
    }
    case PLIST_DICT:
      return DictionaryFromPlist(lib, node);
    case PLIST_ARRAY: {
      PlistArray array;
      const std::uint32_t n = lib.array_get_size(node);
      for (std::uint32_t i = 0; i < n; ++i) {
        Object item = FromPlist(lib, lib.array_get_item(node, i));
        if (!item.IsNil()) array.items.push_back(std::move(item));
      }
      return ObjectAccess::Make(std::move(array));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = lib.get_data_ptr(node, &length);
      return ObjectAccess::Make(
          PlistData{bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(length)) : ""});
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      lib.get_date_val(node, &sec, &usec);
      return ObjectAccess::Make(PlistDate{sec + usec / 1e6});  // since 2001, as the files
    }
    case PLIST_UID: {
      std::uint64_t v = 0;
      lib.get_uid_val(node, &v);
      return ObjectAccess::Make(PlistUid{v});
    }
    default:
      return Object();
  }
}

bool TextFitsXml(const std::u16string& text) {
  for (const char16_t c : text) {
    // A carriage return is written as a reference (readers would turn a
    // bare one into a line feed).
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
  }
  return !utils::HasUnpairedSurrogate(text);
}

struct FitsXmlVisitor {
  bool operator()(bool) const { return true; }
  bool operator()(const PlistInteger& i) const { return !i.is_unsigned || (i.bits >> 63) == 0; }
  bool operator()(double) const { return true; }
  bool operator()(const std::u16string& s) const { return TextFitsXml(s); }
  bool operator()(const PlistDictionary& d) const {
    for (const auto& [key, value] : d.entries) {
      if (!TextFitsXml(key) || !FitsXml(value)) return false;
    }
    return true;
  }
  bool operator()(const PlistArray& a) const {
    for (const Object& item : a.items) {
      if (!FitsXml(item)) return false;
    }
    return true;
  }
  bool operator()(const PlistData&) const { return true; }
  bool operator()(const PlistDate& d) const {
    return std::floor(d.seconds) == d.seconds && std::fabs(d.seconds) < 2e9;
  }
  bool operator()(const PlistUid&) const { return false; }
};

plist_t ToPlist(const PlistLib& lib, const Object& object);

// libplist writes -0.0 as "0.0", losing its sign: it goes in as a string no
// text that FitsXml accepts can hold, which the written text then replaces.
constexpr char kNegativeZero[] = "\x01-0";
constexpr std::string_view kNegativeZeroWritten = "<string>\x01-0</string>";
constexpr std::string_view kNegativeZeroText = "<real>-0.0</real>";

struct ToPlistVisitor {
  const PlistLib& lib;

  plist_t operator()(bool b) const { return lib.new_bool(b ? 1 : 0); }
  plist_t operator()(const PlistInteger& i) const { return lib.new_uint(i.bits); }
  plist_t operator()(double d) const {
    return d == 0 && std::signbit(d) ? lib.new_string(kNegativeZero) : lib.new_real(d);
  }
  plist_t operator()(const std::u16string& s) const {
    return lib.new_string(tarnel_ustring(s).utf8().c_str());
  }
  plist_t operator()(const PlistDictionary& d) const {
    plist_t dict = lib.new_dict();
    for (const auto& [key, value] : d.entries) {
      lib.dict_set_item(dict, tarnel_ustring(key).utf8().c_str(), ToPlist(lib, value));
    }
    return dict;
  }
  plist_t operator()(const PlistArray& a) const {
    plist_t array = lib.new_array();
    for (const Object& item : a.items) lib.array_append_item(array, ToPlist(lib, item));
    return array;
  }
  plist_t operator()(const PlistData& d) const {
    return lib.new_data(d.bytes.data(), d.bytes.size());
  }
  plist_t operator()(const PlistDate& d) const {
    return lib.new_date(static_cast<std::int32_t>(d.seconds), 0);
  }
  plist_t operator()(const PlistUid& u) const { return lib.new_uid(u.value); }
};

plist_t ToPlist(const PlistLib& lib, const Object& object) {
  return std::visit(ToPlistVisitor{lib}, ObjectAccess::Node(object)->value);
}

}  // namespace

Object ReadXmlPlist(std::string_view text) {
  // XML holds no U+0000; libplist would keep one in a string but cut a key there.
  if (text.find('\0') != std::string_view::npos) return Object();
  std::string plain;
  if (!PlainXml(text, &plain)) return Object();
  const PlistLib* lib = LoadPlistLib();
  if (lib == nullptr) return Object();
  plist_t node = nullptr;
  lib->from_xml(plain.data(), static_cast<std::uint32_t>(plain.size()), &node);
  if (node == nullptr) return Object();
  const PlistPtr owned(node, lib->free);
  return FromPlist(*lib, node);
}

bool FitsXml(const Object& object) {
  const ObjectNode* node = ObjectAccess::Node(object);
  return node != nullptr && std::visit(FitsXmlVisitor{}, node->value);
}

bool WriteXmlPlist(const Object& object, std::string& out) {
  const PlistLib* lib = LoadPlistLib();
  if (ObjectAccess::Node(object) == nullptr || lib == nullptr) return false;
  const PlistPtr root(ToPlist(*lib, object), lib->free);
  char* xml = nullptr;
  std::uint32_t length = 0;
  lib->to_xml(root.get(), &xml, &length);
  if (xml == nullptr) return false;
  // libplist writes text as it is; its own layout has no carriage return and
  // no control character, so each of these belongs to a string or a key.
  out.clear();
  out.reserve(length);
  const std::string_view text(xml, length);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t special = std::min(text.find_first_of("\r\x01", at), text.size());
    out.append(text.substr(at, special - at));
    if (special == text.size()) break;
    if (text[special] == '\r') {
      out += "&#13;";
      at = special + 1;
    } else {
      // Inside kNegativeZeroWritten, whose "<string>" is already in `out`.
      const std::size_t head = kNegativeZeroWritten.find('\x01');
      const std::string_view rest = kNegativeZeroWritten.substr(head);
      if (out.ends_with(kNegativeZeroWritten.substr(0, head)) &&
          text.substr(special, rest.size()) == rest) {
        out.resize(out.size() - head);
        out += kNegativeZeroText;
        at = special + rest.size();
      } else {
        out += text[special];
        at = special + 1;
      }
    }
  }
  lib->to_xml_free(xml);
  return true;
}

}  // namespace tarnel::platform::internal
