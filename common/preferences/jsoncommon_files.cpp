// The shared and private preference files of the JSON-file store.
//
// The shared file holds levels 1..6 and the "timestamp" of its last save; the
// private file holds level 0. Both are indented JSON: top-level object ->
// level name -> category -> name -> value. Files are replaced whole, in one
// step; a file that cannot be read is kept beside its replacement.
#include <chrono>

#include "common/json/document.h"
#include "common/preferences/jsoncommon.h"
#include "common/preferences/levelnames_internal.h"
#include "common/utils/fileutils.h"

namespace tarnel::prefs {
namespace {

const tarnel_ustring kTimestamp("timestamp");

// Replaces the content of `level` by the categories of `value`, a level
// object; members that are not objects are skipped.
void LoadPrefsForLevel(const json::Value& value, JsonCommon::LevelMap& level) {
  level.clear();
  const unsigned categories = value.MemberCount();
  for (unsigned c = 0; c < categories; ++c) {
    const json::Value& category = value.MemberAt(c);
    if (!category.IsObject()) continue;
    JsonCommon::NameMap names;
    const unsigned count = category.MemberCount();
    for (unsigned n = 0; n < count; ++n) {
      // operator[] keeps the key spelled as first inserted and takes the value
      // of the name's last occurrence.
      names[category.MemberNameAt(n)] = category.MemberAt(n).ToVariant();
    }
    level[value.MemberNameAt(c)] = std::move(names);
  }
}

// Adds `level` to the document's top-level object as the member `level_name`.
void SavePrefsForLevel(const tarnel_ustring& level_name, json::Document& document,
                       const JsonCommon::LevelMap& level) {
  json::Value level_object = document.MakeValue();
  level_object.SetObject();
  for (const auto& [category, names] : level) {
    json::Value category_object = document.MakeValue();
    category_object.SetObject();
    for (const auto& [name, stored] : names) {
      json::Value value = document.MakeValue();
      value.FromVariant(stored);
      category_object.AddMember(name, value);
    }
    level_object.AddMember(category, category_object);
  }
  document.AddMember(level_name, level_object);
}

// Parses `text`; false when it is not JSON or its top-level value is not an
// object (no level can be read from it).
bool ParseObject(const tarnel_ustring& text, json::Document& document) {
  return document.Load(text) && document.AsValue().IsObject();
}

// Writes `text` to `path`. When the file there could not be read at load, its
// bytes are first kept as `path`.unreadable; if that copy cannot be made, the
// file is left alone and the write counts as failed.
bool ReplaceFile(const tarnel_ustring& text, const tarnel_ustring& path, bool& unreadable) {
  if (unreadable) {
    std::string old_bytes;
    if (utils::ReadBytesFromFile(path, old_bytes) && !old_bytes.empty()) {
      tarnel_ustring copy = path;
      copy += ".unreadable";
      if (!utils::WriteBytesToFile(old_bytes, copy)) return false;
    }
  }
  if (!utils::WriteStringToFile(text, path)) return false;
  unreadable = false;
  return true;
}

std::uint64_t NowInMilliseconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

std::uint64_t JsonCommon::ReadTimestamp() { return timestamp_; }

void JsonCommon::LoadPreferences() {
  LoadLevelData();
  LoadSharedPreferences();
  LoadPrivatePreferences();
}

void JsonCommon::LoadSharedPreferences() {
  const tarnel_ustring text = utils::ReadStringFromFile(shared_path_);
  dirty_ = text.empty();
  if (text.empty()) return;
  json::Document document;
  if (!ParseObject(text, document)) {
    shared_unreadable_ = true;
    return;
  }
  shared_unreadable_ = false;
  for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
    if (!document.HasMember(kLevelNames[level])) continue;
    const json::Value& value = document[kLevelNames[level]];
    if (value.IsObject()) LoadPrefsForLevel(value, prefs_[level]);
  }
  if (document.HasMember(kTimestamp)) {
    const json::Value& stamp = document[kTimestamp];
    if (stamp.IsUint64()) timestamp_ = stamp.GetUint64();
  }
}

void JsonCommon::LoadPrivatePreferences() {
  const tarnel_ustring text = utils::ReadStringFromFile(private_path_);
  if (text.empty()) return;
  json::Document document;
  if (!ParseObject(text, document)) {
    private_unreadable_ = true;
    return;
  }
  private_unreadable_ = false;
  const tarnel_ustring& name = kLevelNames[kThisComputerOnly];
  if (!document.HasMember(name)) return;
  const json::Value& value = document[name];
  if (value.IsObject()) LoadPrefsForLevel(value, prefs_[kThisComputerOnly]);
}

void JsonCommon::SavePreferences() {
  SaveSharedPreferences();
  SavePrivatePreferences();
}

void JsonCommon::Synchronize() { SavePreferences(); }

void JsonCommon::SaveSharedPreferences() {
  json::Document document;
  for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
    SavePrefsForLevel(kLevelNames[level], document, prefs_[level]);
  }
  json::Value stamp = document.MakeValue();
  stamp.SetUint64(NowInMilliseconds());
  document.AddMember(kTimestamp, stamp);
  tarnel_ustring text;
  document.ToPrettyString(text);
  // A failed write keeps the store dirty, so that teardown tries again.
  dirty_ = !ReplaceFile(text, shared_path_, shared_unreadable_);
}

void JsonCommon::SavePrivatePreferences() {
  json::Document document;
  SavePrefsForLevel(kLevelNames[kThisComputerOnly], document, prefs_[kThisComputerOnly]);
  tarnel_ustring text;
  document.ToPrettyString(text);
  if (!ReplaceFile(text, private_path_, private_unreadable_)) dirty_ = true;
}

}  // namespace tarnel::prefs
