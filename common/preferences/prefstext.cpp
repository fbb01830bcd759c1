#include "common/preferences/prefstext_internal.h"

#include <iterator>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/jsonreader_internal.h"
#include "common/json/jsontext_internal.h"
#include "common/json/jsonvariant_internal.h"
#include "common/preferences/levelnames_internal.h"

namespace tarnel::prefs::internal {
namespace {

using json::internal::FromDocumentText;
using json::internal::TextWriter;
using json::internal::ToDocumentText;

constexpr std::string_view kTimestampKey = "timestamp";

// Builds level maps from a file's layout (PrefsEvents), or updates them in
// place: a scalar under a name is stored at once, an array or object once
// whole.
class PrefsReader : public PrefsEvents<PrefsReader> {
 public:
  // `update`, when given, is changed in place instead of filling out.levels;
  // the pairs whose values change are appended to `changed` when given.
  PrefsReader(int first, int last, bool with_timestamp, PrefsFileContent& out,
              LevelMaps* update = nullptr, std::vector<ChangedPreference>* changed = nullptr)
      : PrefsEvents(first, last, with_timestamp), out_(out), update_(update), changed_(changed) {}

  // True when an update met keys out of order or twice, which only a
  // rebuild reads as a load does; it stopped the read.
  bool out_of_order() const { return out_of_order_; }

  // Puts the level maps back as they were before the update began.
  void Undo() {
    for (auto it = changed_values_.rbegin(); it != changed_values_.rend(); ++it) {
      *it->first = std::move(it->second);
    }
    for (const auto& [cat, name] : added_names_) cat->second.erase(name);
    for (const auto& [level, cat] : added_categories_) level->erase(cat);
    for (auto& [cat, node] : removed_names_) cat->second.insert(std::move(node));
    for (auto& [level, node] : removed_categories_) level->insert(std::move(node));
    changed_values_.clear();
    added_names_.clear();
    added_categories_.clear();
    removed_names_.clear();
    removed_categories_.clear();
  }

 private:
  friend class PrefsEvents<PrefsReader>;

  void EnterLevel(int level) {
    if (update_ != nullptr) {
      level_ = &(*update_)[level];
      out_.updated[level] = true;
      cat_cursor_ = level_->begin();
      prev_cat_ = level_->end();
    } else {
      level_ = &out_.levels[level].emplace();
    }
  }
  void LeaveLevel() {
    if (update_ != nullptr) {
      // Categories the file no longer holds.
      while (cat_cursor_ != level_->end()) RemoveCategory(cat_cursor_++);
    }
    level_ = nullptr;
  }
  void CategoryKey(std::string_view utf8) { category_ = FromDocumentText(utf8); }
  bool EnterCategory() { return update_ == nullptr || UpdateCategory(); }
  void LeaveCategory() {
    if (update_ != nullptr) {
      // Names the category no longer holds.
      while (name_cursor_ != cat_->second.end()) RemoveName(name_cursor_++);
    } else {
      StoreLast(*level_, std::move(category_), std::move(names_));
      names_ = JsonCommon::NameMap();
    }
  }
  void NameKey(std::string_view utf8) { name_ = FromDocumentText(utf8); }
  // A name's value is made in its map node.
  bool StoreString(std::string_view utf8) { return Store(FromDocumentText(utf8)); }
  bool StoreNull() { return Store(utils::Variant()); }
  bool StoreBool(bool value) { return Store(value); }
  bool StoreInt64(std::int64_t value) { return Store(json::internal::IntegerVariant(value)); }
  bool StoreUint64(std::uint64_t value) { return Store(json::internal::IntegerVariant(value)); }
  bool StoreDouble(double value) { return Store(value); }
  bool StoreVariant(utils::Variant&& value) { return Store(std::move(value)); }
  void Timestamp(std::uint64_t value) { out_.timestamp = value; }

  // Stores a preference's value, a Variant or what one is made of (made in
  // its map node); a later name that matches an earlier one (letter case
  // ignored) replaces its value. False stops an update that met a name out
  // of order.
  template <typename Value>
  bool Store(Value&& value) {
    if (update_ != nullptr) return UpdateName(utils::Variant(std::forward<Value>(value)));
    StoreLast(names_, std::move(name_), std::forward<Value>(value));
    return true;
  }

  using LevelIt = JsonCommon::LevelMap::iterator;
  using NameIt = JsonCommon::NameMap::iterator;

  void NoteChanged(const tarnel_ustring& category, const tarnel_ustring& name) {
    if (changed_ != nullptr) {
      changed_->push_back({static_cast<EShareLevel>(level()), category, name});
    }
  }

  void RemoveCategory(LevelIt cat) {
    for (const auto& entry : cat->second) NoteChanged(cat->first, entry.first);
    removed_categories_.emplace_back(level_, level_->extract(cat));
  }

  void RemoveName(NameIt name) {
    NoteChanged(cat_->first, name->first);
    removed_names_.emplace_back(cat_, cat_->second.extract(name));
  }

  // Finds the category the file's next category object updates, in the map's
  // order: the categories passed over are gone from the file.
  bool UpdateCategory() {
    const Compare less;
    if (prev_cat_ != level_->end() && !less(prev_cat_->first, category_)) {
      out_of_order_ = true;
      return false;
    }
    while (cat_cursor_ != level_->end() && less(cat_cursor_->first, category_)) {
      RemoveCategory(cat_cursor_++);
    }
    if (cat_cursor_ != level_->end() && !less(category_, cat_cursor_->first)) {
      cat_ = cat_cursor_++;
      cat_added_ = false;
    } else {
      cat_ = level_->emplace_hint(cat_cursor_, std::move(category_), JsonCommon::NameMap());
      added_categories_.emplace_back(level_, cat_);
      cat_added_ = true;
    }
    prev_cat_ = cat_;
    name_cursor_ = cat_->second.begin();
    prev_name_ = cat_->second.end();
    return true;
  }

  // Takes the file's value of the next name of the category.
  bool UpdateName(utils::Variant&& value) {
    const Compare less;
    JsonCommon::NameMap& names = cat_->second;
    if (prev_name_ != names.end() && !less(prev_name_->first, name_)) {
      out_of_order_ = true;
      return false;
    }
    while (name_cursor_ != names.end() && less(name_cursor_->first, name_)) {
      RemoveName(name_cursor_++);
    }
    if (name_cursor_ != names.end() && !less(name_, name_cursor_->first)) {
      if (!(name_cursor_->second == value)) {
        NoteChanged(cat_->first, name_cursor_->first);
        changed_values_.emplace_back(&name_cursor_->second,
                                     std::exchange(name_cursor_->second, std::move(value)));
      }
      prev_name_ = name_cursor_++;
      return true;
    }
    prev_name_ = names.emplace_hint(name_cursor_, std::move(name_), std::move(value));
    NoteChanged(cat_->first, prev_name_->first);
    if (!cat_added_) added_names_.emplace_back(cat_, prev_name_);
    return true;
  }

  PrefsFileContent& out_;
  JsonCommon::LevelMap* level_ = nullptr;
  tarnel_ustring category_;
  JsonCommon::NameMap names_;
  tarnel_ustring name_;

  // An update walks each level map beside the file, which comes in the map's
  // order, and keeps what it changed so that Undo can put it back.
  LevelMaps* const update_;
  std::vector<ChangedPreference>* const changed_;
  bool out_of_order_ = false;
  LevelIt cat_cursor_{};  // the next category not yet met in the file
  LevelIt prev_cat_{};    // the category met last, or the level's end
  LevelIt cat_{};         // the category being updated
  bool cat_added_ = false;
  NameIt name_cursor_{};
  NameIt prev_name_{};
  std::vector<std::pair<utils::Variant*, utils::Variant>> changed_values_;
  std::vector<std::pair<LevelIt, NameIt>> added_names_;
  std::vector<std::pair<JsonCommon::LevelMap*, LevelIt>> added_categories_;
  std::vector<std::pair<LevelIt, JsonCommon::NameMap::node_type>> removed_names_;
  std::vector<std::pair<JsonCommon::LevelMap*, JsonCommon::LevelMap::node_type>>
      removed_categories_;
};

// Writes the store's keys and values, converting UTF-16 through one reused
// buffer.
class PrefsWriter {
 public:
  explicit PrefsWriter(std::string& out) : writer_(out, true) {}

  TextWriter& writer() { return writer_; }

  void Key(const tarnel_ustring& text) { writer_.Key(ToDocumentText(text, scratch_)); }

  // Writes `value` as the document model would write it at this place.
  void Value(const utils::Variant& value) {
    json::internal::EmitVariant(value, writer_, static_cast<unsigned>(writer_.Depth()), scratch_);
  }

 private:
  TextWriter writer_;
  std::string scratch_;
};

// Writes one level object under its level name.
void SavePrefsForLevel(const tarnel_ustring& level_name, PrefsWriter& out,
                       const JsonCommon::LevelMap& level) {
  out.Key(level_name);
  out.writer().StartObject();
  for (const auto& [category, names] : level) {
    out.Key(category);
    out.writer().StartObject();
    for (const auto& [name, value] : names) {
      out.Key(name);
      out.Value(value);
    }
    out.writer().EndObject(names.size());
  }
  out.writer().EndObject(level.size());
}

}  // namespace

TopMembers::TopMembers(int first, int last, bool with_timestamp)
    : first_(first), last_(last), with_timestamp_(with_timestamp) {
  for (int level = first; level < last; ++level) level_names_[level] = kLevelNames[level].utf8();
}

void TopMembers::Select(std::string_view utf8) {
  selected_ = kNothing;
  for (int level = first_; level < last_; ++level) {
    if (!level_seen_[level] && utf8 == level_names_[level]) {
      level_seen_[level] = true;
      selected_ = level;
      return;
    }
  }
  if (with_timestamp_ && !timestamp_seen_ && utf8 == kTimestampKey) {
    timestamp_seen_ = true;
    selected_ = kTimestamp;
  }
}

bool ReadPrefsText(std::string& bytes, int first, int last, bool with_timestamp,
                   PrefsFileContent& out) {
  PrefsReader reader(first, last, with_timestamp, out);
  return json::internal::ReadJson(bytes, reader).ok() && reader.top_is_object();
}

TextUpdate UpdatePrefsText(std::string& bytes, int first, int last, bool with_timestamp,
                           LevelMaps& prefs, PrefsFileContent& out,
                           std::vector<ChangedPreference>* changed) {
  const std::size_t reported = changed != nullptr ? changed->size() : 0;
  PrefsReader reader(first, last, with_timestamp, out, &prefs, changed);
  if (json::internal::ReadJson(bytes, reader).ok() && reader.top_is_object()) {
    return TextUpdate::kUpdated;
  }
  reader.Undo();
  if (changed != nullptr) changed->resize(reported);
  out.updated.fill(false);
  return reader.out_of_order() ? TextUpdate::kOutOfOrder : TextUpdate::kDamaged;
}

void WritePrefsText(const LevelMaps& prefs, int first, int last,
                    std::optional<std::uint64_t> timestamp, std::string& out) {
  PrefsWriter writer(out);
  writer.writer().StartObject();
  for (int level = first; level < last; ++level) {
    SavePrefsForLevel(kLevelNames[level], writer, prefs[level]);
  }
  if (timestamp) {
    writer.writer().Key(kTimestampKey);
    writer.writer().Uint64(*timestamp);
  }
  writer.writer().EndObject(static_cast<std::size_t>(last - first) + (timestamp ? 1 : 0));
}

}  // namespace tarnel::prefs::internal
