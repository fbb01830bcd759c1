#include "common/platform/userdefaults.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/fileutils.h"

namespace tarnel::platform {

using tarnel::utils::HomeDirectory;

// Reaches the private node of an Object for the file-local helpers below.
struct ObjectAccess {
  static plist_t Node(const Object& o) { return o.node_.get(); }

  // Wraps a freshly made node (owned by nobody else); null gives nil.
  static Object Adopt(plist_t node) {
    Object o;
    if (node != nullptr) {
      o.node_ = std::shared_ptr<void>(node, [](void* n) { plist_free(n); });
      o.root_ = true;
    }
    return o;
  }

  // Returns an object that points at `child` inside `parent`'s tree and keeps
  // that tree alive.
  static Object Alias(const Object& parent, plist_t child) {
    Object o;
    if (child != nullptr) o.node_ = std::shared_ptr<void>(parent.node_, child);
    return o;
  }

  // Makes the object the only holder of its tree, copying it when it is shared
  // or part of another tree, so that it can be changed in place.
  static plist_t Unique(Object& o) {
    if (!o.node_) return nullptr;
    if (!o.root_ || o.node_.use_count() > 1) o = Adopt(plist_copy(o.node_.get()));
    return o.node_.get();
  }
};

namespace {

// Nesting and size past which a property list is refused before the parser
// sees it: the parser recurses once per level and builds a full copy of every
// shared object of a binary list, so hostile files could exhaust the stack or
// memory. Preference domains nest a few levels deep.
constexpr int kMaxNesting = 128;
constexpr std::uint64_t kMaxNodes = 1u << 21;
constexpr std::uint64_t kMaxObjects = 1u << 20;
constexpr std::size_t kMaxFileSize = 64u << 20;

// Returns the key's UTF-8 bytes; false for a key with U+0000, which the
// property-list layer cannot hold.
bool KeyBytes(const tarnel_ustring& key, std::string& out) {
  if (key.units().find(u'\0') != std::u16string::npos) return false;
  out = key.utf8();
  return true;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the number that the leading text spells after white space, as an
// integer: optional sign, then decimal digits; clamped to the int range.
int StringIntValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    value = value * 10 + (s[i] - '0');
    if (value > kLimit) value = kLimit;  // saturate; later digits cannot bring it back
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if ((s[at + k] | 0x20) != word[k]) return false;
  }
  return true;
}

// Returns the number that the leading text spells after white space: an
// optional sign, decimal digits with an optional fraction and exponent, or
// "inf" and "nan" (as "%g" writes them, so that they read back). No hex;
// out-of-range values give infinity or zero.
double StringDoubleValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  std::string number;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) number += s[i++];
  if (StartsWithNoCase(s, i, "inf") || StartsWithNoCase(s, i, "nan")) {
    const double special = StartsWithNoCase(s, i, "inf") ? std::numeric_limits<double>::infinity()
                                                         : std::numeric_limits<double>::quiet_NaN();
    return number == "-" ? -special : special;
  }
  std::size_t digits = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i, ++digits) number += s[i];
  if (i < s.size() && s[i] == '.') {
    number += s[i++];
    for (; i < s.size() && IsDigit(s[i]); ++i, ++digits) number += s[i];
  }
  if (digits == 0) return 0.0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && IsDigit(s[j])) {
      number.append(s.substr(i, j - i));
      for (; j < s.size() && IsDigit(s[j]); ++j) number += s[j];
    }
  }
  // strtod in the "C" locale, so that the host's locale cannot change the
  // decimal point that stored texts use.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return ::strtod_l(number.c_str(), nullptr, c_locale);
}

bool StringBoolValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i == s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string_view StringBytes(plist_t node) {
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text != nullptr ? std::string_view(text, static_cast<std::size_t>(length))
                         : std::string_view();
}

// ---- Guards run before the parser (see kMaxNesting) ------------------------

// Returns whether the elements of an XML text nest at most kMaxNesting deep.
// Comments, processing instructions, CDATA sections and declarations are
// skipped as an XML reader skips them; quoted attribute values are honoured.
bool XmlNestingWithinLimit(std::string_view text) {
  const std::size_t n = text.size();
  int depth = 0;
  std::size_t i = 0;
  auto skip_past = [&](std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? n : at + end.size();
  };
  while ((i = text.find('<', i)) != std::string_view::npos) {
    if (text.substr(i, 4) == "<!--") {
      i = skip_past(i + 4, "-->");
    } else if (text.substr(i, 9) == "<![CDATA[") {
      i = skip_past(i + 9, "]]>");
    } else if (text.substr(i, 2) == "<?") {
      i = skip_past(i + 2, "?>");
    } else {
      // A tag or a declaration (with its bracketed internal subset) up to its '>'.
      const bool declaration = text.substr(i, 2) == "<!";
      const bool closing = text.substr(i, 2) == "</";
      char quote = 0;
      int brackets = 0;
      std::size_t j = i + 1;
      for (; j < n; ++j) {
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
      if (j >= n) return true;  // an unfinished tag: the parser refuses the text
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

// Reads a big-endian unsigned number of `size` bytes at `pos`.
bool ReadBigEndian(std::string_view data, std::uint64_t pos, unsigned size, std::uint64_t& out) {
  if (size == 0 || size > 8 || pos > data.size() || data.size() - pos < size) return false;
  out = 0;
  for (unsigned k = 0; k < size; ++k) {
    out = (out << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(pos + k)]);
  }
  return true;
}

// Returns whether a binary property list is well formed as far as its
// containers go (offsets and references in range, no cycles) and expands to a
// tree of at most kMaxNesting levels and kMaxNodes nodes. Everything else is
// left to the parser.
bool BinaryStructureWithinLimits(std::string_view data) {
  constexpr std::size_t kTrailer = 32;
  if (data.size() < 8 + kTrailer) return false;
  const std::uint64_t trailer = data.size() - kTrailer;
  const unsigned offset_size = static_cast<unsigned char>(data[trailer + 6]);
  const unsigned ref_size = static_cast<unsigned char>(data[trailer + 7]);
  std::uint64_t count = 0, top = 0, table = 0;
  if (!ReadBigEndian(data, trailer + 8, 8, count) || !ReadBigEndian(data, trailer + 16, 8, top) ||
      !ReadBigEndian(data, trailer + 24, 8, table)) {
    return false;
  }
  if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8) return false;
  if (count == 0 || count > kMaxObjects || top >= count || table < 8 || table > trailer ||
      (trailer - table) / offset_size < count) {
    return false;
  }

  // A container's references: where they start and how many there are.
  struct Refs {
    std::uint64_t pos = 0;
    std::uint64_t count = 0;
  };
  auto container_refs = [&](std::uint64_t object, Refs& refs) -> bool {
    std::uint64_t offset = 0;
    if (!ReadBigEndian(data, table + object * offset_size, offset_size, offset)) return false;
    if (offset < 8 || offset >= table) return false;
    const unsigned marker = static_cast<unsigned char>(data[offset]);
    const unsigned kind = marker >> 4;
    refs = Refs{};
    if (kind != 0xA && kind != 0xC && kind != 0xD) return true;  // not a container
    std::uint64_t n = marker & 0xF;
    std::uint64_t pos = offset + 1;
    if (n == 0xF) {
      if (pos >= table) return false;
      const unsigned int_marker = static_cast<unsigned char>(data[pos]);
      if ((int_marker >> 4) != 0x1 || (int_marker & 0xF) > 3) return false;
      const unsigned size = 1u << (int_marker & 0xF);
      if (!ReadBigEndian(data, pos + 1, size, n)) return false;
      pos += 1 + size;
    }
    if (kind == 0xD) {
      if (n > std::numeric_limits<std::uint64_t>::max() / 2) return false;
      n *= 2;  // keys, then values
    }
    if (pos > table || (table - pos) / ref_size < n) return false;
    refs = Refs{pos, n};
    return true;
  };

  // Depth-first over the object graph with an explicit stack; each object's
  // depth and node count are worked out once.
  enum : std::uint8_t { kUnseen, kOnStack, kDone };
  std::vector<std::uint8_t> state(count, kUnseen);
  std::vector<std::uint16_t> depth(count, 0);
  std::vector<std::uint32_t> nodes(count, 0);
  struct Frame {
    std::uint64_t object;
    Refs refs;
    std::uint64_t next;
    std::uint64_t deepest;
    std::uint64_t nodes;
  };
  std::vector<Frame> stack;
  auto push = [&](std::uint64_t object) -> bool {
    Frame f{object, {}, 0, 0, 1};
    if (!container_refs(object, f.refs)) return false;
    state[object] = kOnStack;
    stack.push_back(f);
    return stack.size() <= static_cast<std::size_t>(kMaxNesting);
  };
  if (!push(top)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.refs.count) {
      std::uint64_t child = 0;
      if (!ReadBigEndian(data, f.refs.pos + f.next * ref_size, ref_size, child)) return false;
      ++f.next;
      if (child >= count || state[child] == kOnStack) return false;
      if (state[child] == kUnseen) {
        if (!push(child)) return false;
        continue;
      }
      f.deepest = std::max<std::uint64_t>(f.deepest, depth[child]);
      f.nodes += nodes[child];
      if (f.nodes > kMaxNodes) return false;
      continue;
    }
    const Frame done = f;
    stack.pop_back();
    state[done.object] = kDone;
    depth[done.object] = static_cast<std::uint16_t>(done.deepest + 1);
    nodes[done.object] = static_cast<std::uint32_t>(done.nodes);
    if (!stack.empty()) {
      Frame& parent = stack.back();
      parent.deepest = std::max<std::uint64_t>(parent.deepest, depth[done.object]);
      parent.nodes += nodes[done.object];
      if (parent.nodes > kMaxNodes) return false;
    }
  }
  return true;
}

// ---- Domain files ----------------------------------------------------------

enum class FileState { kMissing, kDictionary, kUnreadable, kIoError };

// What a domain file held when it was read.
struct FileContent {
  FileState state = FileState::kMissing;
  Object root;        // the top-level dictionary when state is kDictionary
  std::string bytes;  // the file's bytes when state is kUnreadable
};

// Returns the dictionary that the bytes hold, or nil when they hold none.
Object ParseDictionary(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxFileSize) return Object();
  const auto length = static_cast<std::uint32_t>(bytes.size());
  const bool binary = plist_is_binary(bytes.data(), length) != 0;
  if (binary ? !BinaryStructureWithinLimits(bytes) : !XmlNestingWithinLimit(bytes)) {
    return Object();
  }
  plist_t node = nullptr;
  if (binary) {
    plist_from_bin(bytes.data(), length, &node);
  } else {
    plist_from_xml(bytes.data(), length, &node);
  }
  Object root = ObjectAccess::Adopt(node);
  return root.IsDictionary() ? root : Object();
}

FileContent ReadDomainFile(const tarnel_ustring& path) {
  FileContent content;
  if (!tarnel::utils::FileExists(path)) return content;
  std::string bytes;
  if (!tarnel::utils::ReadBytesFromFile(path, bytes)) {
    content.state = FileState::kIoError;
    return content;
  }
  if (bytes.empty()) return content;  // an empty file holds nothing to keep
  content.root = ParseDictionary(bytes);
  if (content.root.IsDictionary()) {
    content.state = FileState::kDictionary;
  } else {
    content.state = FileState::kUnreadable;
    content.bytes = std::move(bytes);
  }
  return content;
}

// Identifies a version of a file, to notice changes made by other processes.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_sec = 0;
  long mtime_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const tarnel_ustring& path) {
  FileStamp stamp;
  struct stat st;
  if (!path.empty() && ::stat(path.utf8().c_str(), &st) == 0) {
    stamp =
        FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  return stamp;
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Creates Library and Library/Preferences above the domain file when missing.
void MakePreferencesFolder(const tarnel_ustring& file) {
  const std::string folder = ParentOf(file.utf8());
  const std::string library = ParentOf(folder);
  if (!library.empty()) ::mkdir(library.c_str(), 0700);
  if (!folder.empty()) ::mkdir(folder.c_str(), 0700);
}

// One application's domain as this process sees it.
struct Domain {
  tarnel_ustring identifier;
  tarnel_ustring path;  // empty: the identifier names no domain; memory only
  Object values = Object::Dictionary();
  // Top-level keys changed here since the file was last written.
  std::set<std::u16string> pending;
  FileStamp stamp;
  bool loaded = false;
};

struct State {
  bool identifier_set = false;
  tarnel_ustring identifier;
  std::optional<tarnel_ustring> executable_name;
  std::optional<Domain> standard;
  // The last other application's domain read, kept while its file is unchanged.
  std::optional<Domain> other;
  // Set once the exit-time flush has run: later changes are written at once.
  bool exited = false;
};

// Never destroyed, so that it serves calls made while the process exits.
State* g_state = nullptr;

State& GetState() {
  if (g_state == nullptr) g_state = new State;
  return *g_state;
}

// Lays the domain's pending changes over `base`.
void ApplyPending(const Domain& domain, Object& base) {
  for (const auto& key : domain.pending) {
    const tarnel_ustring k{std::u16string(key)};
    base.SetObjectForKey(domain.values.ObjectForKey(k), k);
  }
}

// Rereads the domain's file when it changed since it was last read, keeping
// the changes not yet written.
void Refresh(Domain& domain) {
  if (domain.path.empty()) return;
  const FileStamp stamp = StampOf(domain.path);
  if (domain.loaded && stamp == domain.stamp) return;
  FileContent content = ReadDomainFile(domain.path);
  Object values = content.state == FileState::kDictionary ? content.root : Object::Dictionary();
  ApplyPending(domain, values);
  domain.values = values;
  domain.stamp = stamp;
  domain.loaded = true;
}

// Writes the domain's pending changes into its file, merged over what the file
// holds now; a file that cannot be parsed is first kept as NAME.unreadable.
bool Flush(Domain& domain) {
  if (domain.path.empty()) return false;
  if (domain.pending.empty()) return true;
  FileContent content = ReadDomainFile(domain.path);
  if (content.state == FileState::kIoError) return false;
  if (content.state == FileState::kUnreadable &&
      !tarnel::utils::KeepUnreadableCopy(content.bytes, domain.path)) {
    return false;
  }
  Object merged = content.state == FileState::kDictionary ? content.root : Object::Dictionary();
  ApplyPending(domain, merged);
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(ObjectAccess::Node(merged), &xml, &length);
  if (xml == nullptr) return false;
  const std::string bytes(xml, length);
  plist_to_xml_free(xml);
  MakePreferencesFolder(domain.path);
  if (!tarnel::utils::WriteBytesToFile(bytes, domain.path)) return false;
  domain.values = merged;
  domain.pending.clear();
  domain.stamp = StampOf(domain.path);
  domain.loaded = true;
  return true;
}

// Returns the running application's domain under the current identifier and
// home directory, switching (and writing out the old one) when either changed.
Domain& StandardDomain() {
  State& state = GetState();
  const tarnel_ustring identifier = GetApplicationIdentifier();
  const tarnel_ustring path = DomainPath(identifier);
  if (!state.standard || !(state.standard->identifier == identifier) ||
      !(state.standard->path == path)) {
    if (state.standard) Flush(*state.standard);
    state.standard.emplace();
    state.standard->identifier = identifier;
    state.standard->path = path;
  }
  Refresh(*state.standard);
  return *state.standard;
}

// Writes the standard domain's changes at normal process exit. A static
// object's teardown is registered when the library loads, so it runs after the
// exit handlers registered later (the stores' singletons, which may still save
// into the defaults); anything set after it is written at once.
struct ExitFlush {
  ~ExitFlush() {
    if (g_state == nullptr) return;
    g_state->exited = true;
    if (g_state->standard) Flush(*g_state->standard);
  }
} s_exit_flush;

std::string ExecutableName() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::string();
  std::string path(buf.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- Object -----------------------------------------------------------------

Object Object::NumberWithInt(int value) {
  return ObjectAccess::Adopt(plist_new_uint(static_cast<std::uint64_t>(std::int64_t{value})));
}

Object Object::NumberWithDouble(double value) { return ObjectAccess::Adopt(plist_new_real(value)); }

Object Object::NumberWithBool(bool value) {
  return ObjectAccess::Adopt(plist_new_bool(value ? 1 : 0));
}

Object Object::StringWithUString(const tarnel_ustring& value) {
  return ObjectAccess::Adopt(plist_new_string(value.utf8().c_str()));
}

Object Object::Dictionary() { return ObjectAccess::Adopt(plist_new_dict()); }

Object::Kind Object::GetKind() const {
  if (!node_) return Kind::kNil;
  switch (plist_get_node_type(node_.get())) {
    case PLIST_BOOLEAN:
      return Kind::kBool;
    case PLIST_UINT:
      return Kind::kInteger;
    case PLIST_REAL:
      return Kind::kReal;
    case PLIST_STRING:
      return Kind::kString;
    case PLIST_DICT:
      return Kind::kDictionary;
    default:
      return Kind::kOther;
  }
}

bool Object::IsNumber() const {
  const Kind kind = GetKind();
  return kind == Kind::kBool || kind == Kind::kInteger || kind == Kind::kReal;
}

int Object::IntValue() const {
  switch (GetKind()) {
    case Kind::kBool:
      return BoolValue() ? 1 : 0;
    case Kind::kInteger: {
      std::uint64_t v = 0;
      plist_get_uint_val(node_.get(), &v);
      return static_cast<int>(static_cast<std::uint32_t>(v));  // keeps the low 32 bits
    }
    case Kind::kReal: {
      const double d = DoubleValue();
      if (std::isnan(d)) return 0;
      if (d >= 2147483647.0) return std::numeric_limits<int>::max();
      if (d <= -2147483648.0) return std::numeric_limits<int>::min();
      return static_cast<int>(d);
    }
    case Kind::kString:
      return StringIntValue(StringBytes(node_.get()));
    default:
      return 0;
  }
}

double Object::DoubleValue() const {
  switch (GetKind()) {
    case Kind::kBool:
      return BoolValue() ? 1.0 : 0.0;
    case Kind::kInteger: {
      std::uint64_t v = 0;
      plist_get_uint_val(node_.get(), &v);
      return static_cast<double>(static_cast<std::int64_t>(v));
    }
    case Kind::kReal: {
      double d = 0;
      plist_get_real_val(node_.get(), &d);
      return d;
    }
    case Kind::kString:
      return StringDoubleValue(StringBytes(node_.get()));
    default:
      return 0.0;
  }
}

bool Object::BoolValue() const {
  switch (GetKind()) {
    case Kind::kBool: {
      std::uint8_t b = 0;
      plist_get_bool_val(node_.get(), &b);
      return b != 0;
    }
    case Kind::kInteger: {
      std::uint64_t v = 0;
      plist_get_uint_val(node_.get(), &v);
      return v != 0;
    }
    case Kind::kReal:
      return DoubleValue() != 0.0;
    case Kind::kString:
      return StringBoolValue(StringBytes(node_.get()));
    default:
      return false;
  }
}

tarnel_ustring Object::StringValue() const {
  if (!IsString()) return tarnel_ustring();
  return tarnel_ustring::FromUtf8(StringBytes(node_.get()));
}

Object Object::ObjectForKey(const tarnel_ustring& key) const {
  std::string k;
  if (!IsDictionary() || !KeyBytes(key, k)) return Object();
  return ObjectAccess::Alias(*this, plist_dict_get_item(node_.get(), k.c_str()));
}

void Object::SetObjectForKey(const Object& value, const tarnel_ustring& key) {
  if (value.IsNil()) {
    RemoveObjectForKey(key);
    return;
  }
  std::string k;
  if (!IsDictionary() || !KeyBytes(key, k)) return;
  plist_t item = plist_copy(value.node_.get());  // before the tree may be copied below
  plist_dict_set_item(ObjectAccess::Unique(*this), k.c_str(), item);
}

void Object::RemoveObjectForKey(const tarnel_ustring& key) {
  std::string k;
  if (!IsDictionary() || !KeyBytes(key, k)) return;
  if (plist_dict_get_item(node_.get(), k.c_str()) == nullptr) return;
  plist_dict_remove_item(ObjectAccess::Unique(*this), k.c_str());
}

std::size_t Object::Count() const { return IsDictionary() ? plist_dict_get_size(node_.get()) : 0; }

// ---- UserDefaults -------------------------------------------------------------

UserDefaults* UserDefaults::StandardUserDefaults() {
  static UserDefaults* const defaults = new UserDefaults;  // lives through exit
  return GetApplicationIdentifier().empty() ? nullptr : defaults;
}

Object UserDefaults::ObjectForKey(const tarnel_ustring& key) {
  return StandardDomain().values.ObjectForKey(key);
}

Object UserDefaults::StringForKey(const tarnel_ustring& key) {
  Object value = ObjectForKey(key);
  return value.IsString() ? value : Object();
}

void UserDefaults::SetObjectForKey(const Object& value, const tarnel_ustring& key) {
  std::string k;
  if (!KeyBytes(key, k)) return;
  Domain& domain = StandardDomain();
  domain.values.SetObjectForKey(value, key);
  domain.pending.insert(key.units());
  if (GetState().exited) Flush(domain);
}

void UserDefaults::RemoveObjectForKey(const tarnel_ustring& key) { SetObjectForKey(Object(), key); }

bool UserDefaults::Synchronize() {
  Domain& domain = StandardDomain();
  return Flush(domain);
}

// ---- Free functions -------------------------------------------------------------

Object CopyAppValue(const tarnel_ustring& key, const tarnel_ustring& application_id) {
  if (!NamesDomain(application_id)) return Object();
  // The running application's own domain includes the changes not yet written.
  if (application_id == GetApplicationIdentifier()) {
    return UserDefaults::StandardUserDefaults()->ObjectForKey(key);
  }
  State& state = GetState();
  const tarnel_ustring path = DomainPath(application_id);
  if (!state.other || !(state.other->path == path)) {
    state.other.emplace();
    state.other->identifier = application_id;
    state.other->path = path;
  }
  Refresh(*state.other);
  return state.other->values.ObjectForKey(key);
}

void SetApplicationIdentifier(const tarnel_ustring& identifier) {
  State& state = GetState();
  // The old domain's changes are written out now, while its home is the same.
  if (state.standard && !(state.standard->identifier == identifier)) {
    Flush(*state.standard);
    state.standard.reset();
  }
  state.identifier_set = true;
  state.identifier = identifier;
}

tarnel_ustring GetApplicationIdentifier() {
  State& state = GetState();
  if (state.identifier_set) return state.identifier;
  if (!state.executable_name) state.executable_name = tarnel_ustring(ExecutableName().c_str());
  return *state.executable_name;
}

bool NamesDomain(const tarnel_ustring& identifier) {
  const std::u16string& units = identifier.units();
  return !units.empty() && units != u"." && units != u".." &&
         units.find_first_of(std::u16string_view(u"/\0", 2)) == std::u16string::npos;
}

tarnel_ustring DomainPath(const tarnel_ustring& identifier) {
  if (!NamesDomain(identifier)) return tarnel_ustring();
  tarnel_ustring path = HomeDirectory();
  if (path.empty()) return tarnel_ustring();  // never fall back to the root folder
  path += "/Library/Preferences/";
  path += identifier;
  path += ".plist";
  return path;
}

}  // namespace tarnel::platform
