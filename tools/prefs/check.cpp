// The files are read with the library's own JSON reader, so that `check`
// accepts and refuses exactly what the store does, and says where a text goes
// wrong.
#include "tools/prefs/check.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "common/json/document.h"
#include "common/json/jsonreader_internal.h"
#include "common/preferences/levelnames_internal.h"
#include "common/utils/fileutils.h"
#include "tools/prefs/conflicts.h"

namespace tarnel::prefs::tool {
namespace {

using json::internal::ReadError;

std::string Quoted(const std::string& utf8) {
  return "\"" + KeyText(tarnel_ustring::FromUtf8(utf8)) + "\"";
}

enum class Kind { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kObject:
      return "an object";
    case Kind::kArray:
      return "an array";
    case Kind::kString:
      return "a string";
    case Kind::kNumber:
      return "a number";
    case Kind::kTrue:
      return "true";
    case Kind::kFalse:
      return "false";
    case Kind::kNull:
      return "null";
  }
  return "null";
}

// What check looks at in a file: the top-level members, the members of those
// that are objects (the categories of a level), and the members of those
// (the names of a category), each with its name as written and its kind.
struct Node {
  std::string name;
  Kind kind = Kind::kNull;
  std::string text;  // a scalar's text: the number as written, or the string
  bool is_uint64 = false;
  std::vector<Node> members;
};

// Builds the Node tree three levels deep from the reader's events.
class OutlineSink final : public json::internal::EventSink {
 public:
  Node& root() { return root_; }

  bool StartObject() override { return Open(Kind::kObject); }
  bool StartArray() override { return Open(Kind::kArray); }
  bool EndObject(std::size_t) override { return Close(); }
  bool EndArray(std::size_t) override { return Close(); }
  bool Key(std::string_view utf8) override {
    key_.assign(utf8);
    // A name inside a value: not kept, but a U+0000 in it is counted.
    if (!open_.empty() && open_.back() == nullptr) CountNull(utf8);
    return true;
  }
  bool String(std::string_view utf8) override {
    if (Node* node = Add(Kind::kString)) {
      node->text.assign(utf8);
    } else {
      CountNull(utf8);
    }
    return true;
  }
  // Returns how many names and strings deeper than the outline hold U+0000.
  int deeper_nulls() const { return deeper_nulls_; }
  bool Null() override { return Scalar(Kind::kNull, "null"); }
  bool Bool(bool value) override {
    return Scalar(value ? Kind::kTrue : Kind::kFalse, value ? "true" : "false");
  }
  bool Int64(std::int64_t value) override { return Scalar(Kind::kNumber, std::to_string(value)); }
  bool Uint64(std::uint64_t value) override {
    if (Node* node = Add(Kind::kNumber)) {
      node->text = std::to_string(value);
      node->is_uint64 = true;
    }
    return true;
  }
  bool Double(double, std::string_view text) override {
    return Scalar(Kind::kNumber, std::string(text));
  }

 private:
  static constexpr std::size_t kOutlineDepth = 3;

  // Returns the node of a new value, or null when it lies deeper than the
  // outline goes or inside an array.
  Node* Add(Kind kind) {
    if (open_.empty()) {
      root_.kind = kind;
      return &root_;
    }
    Node* parent = open_.back();
    if (parent == nullptr || parent->kind != Kind::kObject) return nullptr;
    Node& node = parent->members.emplace_back();
    node.name = key_;
    node.kind = kind;
    return &node;
  }
  bool Scalar(Kind kind, std::string text) {
    if (Node* node = Add(kind)) node->text = std::move(text);
    return true;
  }
  // A container's node stays put while it is open: its parent gets no new
  // member until it is closed. Below the outline's depth its content is not
  // kept.
  bool Open(Kind kind) {
    Node* const node = Add(kind);
    open_.push_back(open_.size() < kOutlineDepth ? node : nullptr);
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  void CountNull(std::string_view utf8) {
    if (utf8.find('\0') != std::string_view::npos) ++deeper_nulls_;
  }

  Node root_;
  std::vector<Node*> open_;
  std::string key_;
  int deeper_nulls_ = 0;
};

// Returns the offset of the first byte of `text` (up to its first null byte)
// that does not begin or continue a well-formed UTF-8 sequence, or npos.
std::size_t FirstInvalidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
  const unsigned char* const begin = p;
  auto tail = [](unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return c >= low && c <= high;
  };
  while (*p != 0) {
    const unsigned char c = *p;
    std::size_t length = 0;
    if (c < 0x80) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = tail(p[1]) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = c == 0xED ? 0x9F : 0xBF;
      length = tail(p[1], low, high) && tail(p[2]) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
      length = tail(p[1], low, high) && tail(p[2]) && tail(p[3]) ? 4 : 0;
    }
    if (length == 0) return static_cast<std::size_t>(p - begin);
    p += length;
  }
  return std::string::npos;
}

// The findings on one file, written as they come.
class FileReport {
 public:
  FileReport(const std::string& path, std::ostream& out) : path_(path), out_(out) {}

  void Error(const std::string& message) {
    out_ << path_ << ": error: " << message << '\n';
    ++errors_;
  }
  // An error at a byte offset of `text`, given as line and column.
  void ErrorAt(const std::string& text, std::size_t offset, const std::string& message) {
    out_ << path_ << ':' << TextPosition(text, offset) << ": error: " << message << '\n';
    ++errors_;
  }
  void Note(const std::string& message) {
    out_ << path_ << ": note: " << message << '\n';
    ++notes_;
  }

  int errors() const { return errors_; }
  bool empty() const { return errors_ == 0 && notes_ == 0; }

 private:
  const std::string& path_;
  std::ostream& out_;
  int errors_ = 0;
  int notes_ = 0;
};

// Reads `text` as the store does into `root`; reports why the store could
// not, or what it would read differently from the bytes. Returns whether
// `root` holds the text's outline (a scalar at the top included, which the
// caller reports).
bool Parse(const std::string& text, Node& root, FileReport& report) {
  std::string scratch = text;  // the reader decodes strings in place
  OutlineSink sink;
  const json::internal::ReadResult result = json::internal::ReadJson(scratch, sink);
  if (result.error == ReadError::kTooDeep) {
    report.ErrorAt(text, result.offset,
                   "nested deeper than " + std::to_string(json::kMaxDepth) +
                       " objects and arrays; the store ignores the whole file");
    return false;
  }
  if (result.error == ReadError::kRootNotContainer) {
    // A text of one scalar reads fine but for that; the caller reports it.
    const char first = text[result.offset];
    sink.root().kind = first == '"'   ? Kind::kString
                       : first == 't' ? Kind::kTrue
                       : first == 'f' ? Kind::kFalse
                       : first == 'n' ? Kind::kNull
                                      : Kind::kNumber;
  } else if (!result.ok()) {
    report.ErrorAt(text, result.offset,
                   std::string("not valid JSON: ") + json::internal::ReadErrorText(result.error) +
                       " The store ignores the whole file.");
    return false;
  }
  root = std::move(sink.root());
  if (sink.deeper_nulls() > 0) {
    report.Error(std::to_string(sink.deeper_nulls()) +
                 " names or strings inside values hold U+0000; the store reads each only up to "
                 "it, and its next save writes that");
  }
  // Outside strings every byte of a text the reader took is ASCII.
  const std::size_t invalid = FirstInvalidUtf8(text);
  if (invalid != std::string::npos) {
    report.ErrorAt(text, invalid,
                   "a string holds bytes that are not UTF-8; the store reads them as U+FFFD and "
                   "its next save writes that instead");
  }
  if (std::strlen(text.c_str()) != text.size()) {
    report.Note("the store reads the text only up to its first null byte");
  }
  return true;
}

// Reports each category, name and string value of the outline below `node`
// that holds U+0000, and cuts it there, as the store reads it, so that the
// checks after this one see what the store sees (two names that differ only
// after U+0000 are one name to it).
void CutAtNull(Node& node, const std::string& where, FileReport& report, int depth = 0) {
  for (Node& member : node.members) {
    const std::string here = (where.empty() ? "" : where + " / ") + Quoted(member.name);
    if (const std::size_t null = member.name.find('\0'); null != std::string::npos) {
      member.name.resize(null);
      report.Error(here + " holds U+0000; the store reads the name only up to it, as " +
                   Quoted(member.name));
    }
    const std::size_t null = member.text.find('\0');
    if (member.kind == Kind::kString && null != std::string::npos) {
      report.Error(here + " is the string " + Quoted(member.text) +
                   ", which holds U+0000; the store reads it only up to it, as " +
                   Quoted(member.text.substr(0, null)) + ", and its next save writes that");
      member.text.resize(null);
    }
    if (depth < 2) CutAtNull(member, here, report, depth + 1);
  }
}

// The categories of one level object, each an object of names and values.
void CheckLevel(const std::string& level_name, const Node& level, FileReport& report) {
  const std::string where = Quoted(level_name);
  // Letter case is ignored: a later category replaces an earlier one whole.
  std::map<tarnel_ustring, std::string, Compare> categories;
  for (const Node& category : level.members) {
    const std::string& name = category.name;
    const std::string here = where + " / " + Quoted(name);
    if (category.kind != Kind::kObject) {
      report.Error(here + " is " + KindName(category.kind) +
                   ", not an object of names; the store skips it and its next save drops it");
      continue;
    }
    const auto [earlier, fresh] = categories.emplace(tarnel_ustring::FromUtf8(name), name);
    if (!fresh) {
      report.Error(here + " repeats the category " + Quoted(earlier->second) +
                   " (letter case is ignored); the store keeps only the values of the last one");
    }
    std::map<tarnel_ustring, std::string, Compare> names;
    for (const Node& entry : category.members) {
      const std::string& key = entry.name;
      const auto [first, added] = names.emplace(tarnel_ustring::FromUtf8(key), key);
      if (!added) {
        report.Error(here + " / " + Quoted(key) + " repeats the name " + Quoted(first->second) +
                     " (letter case is ignored); the store keeps only the last value");
      }
    }
  }
}

// The value as the report shows it: a number as written, a string quoted.
std::string ScalarText(const Node& node) {
  switch (node.kind) {
    case Kind::kNumber:
      return node.text;
    case Kind::kString:
      return Quoted(node.text);
    default:
      return KindName(node.kind);
  }
}

// The members of the top-level object: the levels the file carries, the
// shared file's "timestamp", and anything else, which the store ignores.
void CheckMembers(const Node& root, bool shared, FileReport& report) {
  std::map<std::string, int> seen;
  for (const Node& member : root.members) {
    const std::string& name = member.name;
    const std::string here = Quoted(name);
    const int count = ++seen[name];
    int level = -1;
    for (int l = kThisComputerOnly; l < kShareLevelNone; ++l) {
      if (name == LevelName(l)) level = l;
    }
    const bool ours = shared ? level > kThisComputerOnly : level == kThisComputerOnly;
    if (count > 1 && (ours || (shared && name == "timestamp"))) {
      report.Error(here + " occurs again; the store reads only the first one");
    } else if (ours) {
      if (member.kind == Kind::kObject) {
        CheckLevel(name, member, report);
      } else {
        report.Error(here + " is " + KindName(member.kind) +
                     ", not an object of categories; the store does not load it and its next "
                     "save drops it");
      }
    } else if (shared && name == "timestamp") {
      if (!member.is_uint64) {
        report.Error(here + " is " + ScalarText(member) +
                     ", not an unsigned integer; the store ignores it");
      }
    } else if (level >= 0) {
      report.Error(here + " belongs in the " + (shared ? "private" : "shared") +
                   " file; the store does not read it here and its next save drops it");
    } else {
      std::string hint;
      for (int l = kThisComputerOnly; l < kShareLevelNone; ++l) {
        if (tarnel_ustring::FromUtf8(name).compare_nocase(kLevelNames[l]) == 0) {
          hint = " (level names are matched letter case included: " + Quoted(LevelName(l)) + ")";
        }
      }
      report.Error(here + " is not read by the store and its next save drops it" + hint);
    }
  }
}

// Values that sit in a level of this file other than the one reads look in:
// for a key of the key table an error (reads never see them), for another
// pair a note (reads see them only under a share-level override).
void CheckStranded(ToolStore& store, bool shared, FileReport& report) {
  store.ForEach([&](EShareLevel level, const tarnel_ustring& category, const tarnel_ustring& name,
                    const Variant&) {
    if ((level == kThisComputerOnly) == shared) return;
    const EShareLevel own = store.GetLevel(category, name);
    if (own == level) return;
    if (!store.IsListed(category, name)) {
      // The host that wrote it may read it under a ShareLevelOverride.
      report.Note(Quoted(LevelName(level)) + " / " + Quoted(category.utf8()) + " / " +
                  Quoted(name.utf8()) + " sits where reads of it do not look: the key table " +
                  "does not list it, so reads look in " + Quoted(LevelName(own)) +
                  " unless the host reads it under a ShareLevelOverride of its level");
      return;
    }
    report.Error(Quoted(LevelName(level)) + " / " + Quoted(category.utf8()) + " / " +
                 Quoted(name.utf8()) + " sits in the wrong level: its key belongs in " +
                 Quoted(LevelName(own)) + ", so reads do not see this value");
  });
}

int CheckFile(ToolStore& store, const std::string& path, bool shared, std::ostream& out) {
  FileReport report(path, out);
  const tarnel_ustring upath = tarnel_ustring::FromUtf8(path);
  std::string text;
  bool whole_file_ignored = false;
  bool read_failed = false;
  if (!utils::ReadBytesFromFile(upath, text)) {
    // The read's own error tells a missing file from one that cannot be read.
    if (errno != ENOENT && errno != ENOTDIR) {
      report.Error("exists but cannot be read; no save replaces it while it cannot be read");
      read_failed = true;
    } else {
      report.Note("does not exist; the store starts without it");
    }
  } else if (text.empty()) {
    report.Note("is empty; the store reads it as a missing file");
  } else {
    Node root;
    if (!Parse(text, root, report)) {
      whole_file_ignored = true;
    } else if (root.kind != Kind::kObject) {
      report.Error(std::string("the top-level value is ") + KindName(root.kind) +
                   ", not an object; the store ignores the whole file");
      whole_file_ignored = true;
    } else {
      CutAtNull(root, "", report);
      CheckMembers(root, shared, report);
    }
  }
  const tarnel_ustring copy_path = utils::UnreadableCopyPath(tarnel_ustring::FromUtf8(path));
  const std::string copy = copy_path.utf8();
  const bool not_loaded = shared ? store.SharedNotLoaded() : store.PrivateNotLoaded();
  if (not_loaded && !read_failed) {
    if (!whole_file_ignored) report.Error("the store cannot read this file");
    report.Note("the next save replaces it and keeps its present bytes in " + copy);
  }
  CheckStranded(store, shared, report);

  if (utils::FileExists(copy_path)) {
    report.Note(copy + " holds the bytes of an earlier version that the store could not read");
  }
  if (report.empty()) out << path << ": ok\n";
  return report.errors();
}

}  // namespace

int CheckFiles(ToolStore& store, const std::string& shared_path, const std::string& private_path,
               std::ostream& out) {
  const int errors = CheckFile(store, shared_path, true, out) +
                     CheckFile(store, private_path, false, out) + ReportConflictCopies(store, out);
  if (errors == 0) {
    out << "no problems found\n";
  } else {
    out << errors << (errors == 1 ? " problem" : " problems") << " found\n";
  }
  return errors;
}

}  // namespace tarnel::prefs::tool
