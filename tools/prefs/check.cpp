// The files are parsed here with RapidJSON itself, with the parse flags the
// store's document model uses, because the model reports only success or
// failure and `check` must say where a text goes wrong.
#include "tools/prefs/check.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <map>

#include "common/json/document.h"
#include "common/preferences/levelnames_internal.h"
#include "common/utils/fileutils.h"

namespace tarnel::prefs::tool {
namespace {

// Iterative parsing keeps a hostile, deeply nested text off the stack; it
// accepts exactly what the recursive parser of the store accepts.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;
constexpr unsigned kStrictUtf8Flags = kParseFlags | rapidjson::kParseValidateEncodingFlag;

std::string Quoted(const std::string& utf8) {
  return "\"" + KeyText(tarnel_ustring::FromUtf8(utf8)) + "\"";
}

std::string NameOf(const rapidjson::Value& name) {
  return std::string(name.GetString(), name.GetStringLength());
}

const char* KindOf(const rapidjson::Value& v) {
  switch (v.GetType()) {
    case rapidjson::kObjectType:
      return "an object";
    case rapidjson::kArrayType:
      return "an array";
    case rapidjson::kStringType:
      return "a string";
    case rapidjson::kNumberType:
      return "a number";
    case rapidjson::kTrueType:
      return "true";
    case rapidjson::kFalseType:
      return "false";
    default:
      return "null";
  }
}

// The findings on one file, written as they come.
class FileReport {
 public:
  FileReport(const std::string& path, std::ostream& out) : path_(path), out_(out) {}

  void Error(const std::string& message) {
    out_ << path_ << ": error: " << message << '\n';
    ++errors_;
  }
  // An error at a byte offset of `text`, given as line and column (both from
  // 1; the column counts characters, not bytes).
  void ErrorAt(const std::string& text, std::size_t offset, const std::string& message) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte == '\n') {
        ++line;
        column = 1;
      } else if ((byte & 0xC0) != 0x80) {
        ++column;
      }
    }
    out_ << path_ << ':' << line << ':' << column << ": error: " << message << '\n';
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

// Returns the offset of the bracket that nests the text deeper than the store
// reads, or npos. Stops where the parser stops, at the first null byte.
std::size_t TooDeepAt(const std::string& text) {
  unsigned depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > json::kMaxDepth) return i;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return std::string::npos;
}

// Parses `text` as the store does; reports why the store could not, or what it
// would read differently from the bytes. Returns whether `doc` holds the text.
bool Parse(const std::string& text, rapidjson::Document& doc, FileReport& report) {
  doc.Parse<kParseFlags>(text.c_str());
  const std::size_t deep = TooDeepAt(text);
  if (deep != std::string::npos && (!doc.HasParseError() || deep < doc.GetErrorOffset())) {
    report.ErrorAt(text, deep,
                   "nested deeper than " + std::to_string(json::kMaxDepth) +
                       " objects and arrays; the store ignores the whole file");
    return false;
  }
  if (doc.HasParseError()) {
    report.ErrorAt(text, doc.GetErrorOffset(),
                   std::string("not valid JSON: ") +
                       rapidjson::GetParseError_En(doc.GetParseError()) +
                       " The store ignores the whole file.");
    return false;
  }
  rapidjson::Document strict;
  strict.Parse<kStrictUtf8Flags>(text.c_str());
  if (strict.HasParseError()) {
    report.ErrorAt(text, strict.GetErrorOffset(),
                   "a string holds bytes that are not UTF-8; the store reads them as U+FFFD and "
                   "its next save writes that instead");
  }
  if (std::strlen(text.c_str()) != text.size()) {
    report.Note("the store reads the text only up to its first null byte");
  }
  return true;
}

// The categories of one level object, each an object of names and values.
void CheckLevel(const std::string& level_name, const rapidjson::Value& level, FileReport& report) {
  const std::string where = Quoted(level_name);
  // Letter case is ignored: a later category replaces an earlier one whole.
  std::map<tarnel_ustring, std::string, Compare> categories;
  for (const auto& category : level.GetObject()) {
    const std::string name = NameOf(category.name);
    const std::string here = where + " / " + Quoted(name);
    if (!category.value.IsObject()) {
      report.Error(here + " is " + KindOf(category.value) +
                   ", not an object of names; the store skips it and its next save drops it");
      continue;
    }
    const auto [earlier, fresh] = categories.emplace(tarnel_ustring::FromUtf8(name), name);
    if (!fresh) {
      report.Error(here + " repeats the category " + Quoted(earlier->second) +
                   " (letter case is ignored); the store keeps only the values of the last one");
    }
    std::map<tarnel_ustring, std::string, Compare> names;
    for (const auto& entry : category.value.GetObject()) {
      const std::string key = NameOf(entry.name);
      const auto [first, added] = names.emplace(tarnel_ustring::FromUtf8(key), key);
      if (!added) {
        report.Error(here + " / " + Quoted(key) + " repeats the name " + Quoted(first->second) +
                     " (letter case is ignored); the store keeps only the last value");
      }
    }
  }
}

std::string ScalarText(const rapidjson::Value& v) {
  if (v.IsObject() || v.IsArray()) return KindOf(v);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return buffer.GetString();
}

// The members of the top-level object: the levels the file carries, the
// shared file's "timestamp", and anything else, which the store ignores.
void CheckMembers(const rapidjson::Value& root, bool shared, FileReport& report) {
  std::map<std::string, int> seen;
  for (const auto& member : root.GetObject()) {
    const std::string name = NameOf(member.name);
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
      if (member.value.IsObject()) {
        CheckLevel(name, member.value, report);
      } else {
        report.Error(here + " is " + KindOf(member.value) +
                     ", not an object of categories; the store does not load it and its next "
                     "save drops it");
      }
    } else if (shared && name == "timestamp") {
      if (!member.value.IsUint64()) {
        report.Error(here + " is " + ScalarText(member.value) +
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

// Values that sit in a level of this file other than the one the key table
// gives their key: reads look elsewhere and never see them.
void CheckStranded(ToolStore& store, bool shared, FileReport& report) {
  store.ForEach([&](EShareLevel level, const tarnel_ustring& category, const tarnel_ustring& name,
                    const Variant&) {
    if ((level == kThisComputerOnly) == shared) return;
    if (!store.IsListed(category, name)) return;
    const EShareLevel own = store.GetLevel(category, name);
    if (own == level) return;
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
  if (!utils::ReadBytesFromFile(upath, text)) {
    if (utils::FileExists(upath)) {
      report.Error("exists but cannot be read");
    } else {
      report.Note("does not exist; the store starts without it");
    }
  } else if (text.empty()) {
    report.Note("is empty; the store reads it as a missing file");
  } else {
    rapidjson::Document doc;
    if (!Parse(text, doc, report)) {
      whole_file_ignored = true;
    } else if (!doc.IsObject()) {
      report.Error(std::string("the top-level value is ") + KindOf(doc) +
                   ", not an object; the store ignores the whole file");
      whole_file_ignored = true;
    } else {
      CheckMembers(doc, shared, report);
    }
  }
  const tarnel_ustring copy_path = utils::UnreadableCopyPath(tarnel_ustring::FromUtf8(path));
  const std::string copy = copy_path.utf8();
  const bool unreadable = shared ? store.SharedUnreadable() : store.PrivateUnreadable();
  if (unreadable) {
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
  const int errors =
      CheckFile(store, shared_path, true, out) + CheckFile(store, private_path, false, out);
  if (errors == 0) {
    out << "no problems found\n";
  } else {
    out << errors << (errors == 1 ? " problem" : " problems") << " found\n";
  }
  return errors;
}

}  // namespace tarnel::prefs::tool
