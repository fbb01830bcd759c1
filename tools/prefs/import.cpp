// The document is loaded with the library's document model, so that values
// convert exactly as the store converts them from its files; when the model
// refuses a text, the library's reader says where it goes wrong.
#include "tools/prefs/import.h"

#include "common/json/document.h"
#include "common/json/jsonreader_internal.h"
#include "tools/prefs/store.h"

namespace tarnel::prefs::tool {
namespace {

std::string Quoted(const tarnel_ustring& text) { return "\"" + KeyText(text) + "\""; }

const char* KindOf(const json::Value& v) {
  if (v.IsObject()) return "an object";
  if (v.IsArray()) return "an array";
  if (v.IsString()) return "a string";
  if (v.IsNumber()) return "a number";
  if (v.IsBool()) return v.IsTrue() ? "true" : "false";
  return "null";
}

// Why the document model refused the text, and where.
std::string WhyNotLoaded(const std::string& text) {
  std::string scratch = text;
  json::internal::IgnoringSink sink;
  const json::internal::ReadResult result = json::internal::ReadJson(scratch, sink);
  if (result.error == json::internal::ReadError::kRootNotContainer) {
    return "the top-level value is not an object";
  }
  std::string message = json::internal::ReadErrorText(result.error);
  if (message.ends_with('.')) message.pop_back();
  return TextPosition(text, result.offset) + ": not valid JSON: " + message;
}

// Finds the first member name that holds U+0000, which the document model
// (like the store's load) cuts there; writes refuse such names.
class NullInNameSink final : public json::internal::IgnoringSink {
 public:
  bool Key(std::string_view utf8) override {
    if (!found_ && utf8.find('\0') != std::string_view::npos) found_ = std::string(utf8);
    return true;
  }
  const std::optional<std::string>& found() const { return found_; }

 private:
  std::optional<std::string> found_;
};

// Returns what is wrong when a member name of the parsed `text` holds U+0000.
std::optional<std::string> NullInName(const std::string& text) {
  std::string scratch = text;  // the reader decodes strings in place
  NullInNameSink sink;
  json::internal::ReadJson(scratch, sink);
  if (!sink.found()) return std::nullopt;
  return Quoted(tarnel_ustring::FromUtf8(*sink.found())) +
         " holds U+0000, which no category or name may hold (the files end a name there)";
}

int LevelNamed(const tarnel_ustring& name) {
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (name.utf8() == LevelName(level)) return level;
  }
  return -1;
}

}  // namespace

std::optional<std::string> ReadValuesDocument(const std::string& text,
                                              std::vector<DocumentValue>& out) {
  json::Document doc;
  if (!doc.Load(tarnel_ustring::FromUtf8(text))) return WhyNotLoaded(text);
  if (!doc.AsValue().IsObject()) return "the top-level value is an array, not an object of levels";
  if (auto null_in_name = NullInName(text)) return null_in_name;
  for (unsigned i = 0; i < doc.MemberCount(); ++i) {
    const tarnel_ustring level_name = doc.MemberNameAt(i);
    if (level_name.utf8() == "timestamp") continue;
    const int level = LevelNamed(level_name);
    if (level < 0) {
      return Quoted(level_name) + " is not a level (levels are spelled as \"" + LevelName(0) +
             "\", \"" + LevelName(1) + "\", \"" + LevelName(kMacOnly) + "\" and so on)";
    }
    const json::Value& categories = doc.MemberAt(i);
    if (!categories.IsObject()) {
      return Quoted(level_name) + " is " + KindOf(categories) + ", not an object of categories";
    }
    for (unsigned c = 0; c < categories.MemberCount(); ++c) {
      const tarnel_ustring category = categories.MemberNameAt(c);
      const json::Value& names = categories.MemberAt(c);
      if (!names.IsObject()) {
        return Quoted(level_name) + " / " + Quoted(category) + " is " + KindOf(names) +
               ", not an object of names";
      }
      for (unsigned n = 0; n < names.MemberCount(); ++n) {
        out.push_back({static_cast<EShareLevel>(level), category, names.MemberNameAt(n),
                       names.MemberAt(n).ToVariant()});
      }
    }
  }
  return std::nullopt;
}

}  // namespace tarnel::prefs::tool
