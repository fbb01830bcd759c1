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

// Builds level maps from the reader's events. Depth 1 is the top-level
// object, 2 a level object, 3 a category object. A scalar under a name is
// stored at once; the events of an array or object under a name go to the
// shared VariantBuilder, which takes the reader's events as they come, and
// the value is stored once whole. Whatever the file holds elsewhere, but for
// the timestamp, is passed over.
class PrefsReader {
 public:
  // `update`, when given, is changed in place instead of filling out.levels;
  // the pairs whose values change are appended to `changed` when given.
  PrefsReader(int first, int last, bool with_timestamp, PrefsFileContent& out,
              LevelMaps* update = nullptr, std::vector<ChangedPreference>* changed = nullptr)
      : out_(out), top_(first, last, with_timestamp), update_(update), changed_(changed) {}

  bool top_is_object() const { return top_is_object_; }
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

  bool StartObject() { return Open(true); }
  bool StartArray() { return Open(false); }
  bool EndObject(std::size_t members) { return Close(true, members); }
  bool EndArray(std::size_t elements) { return Close(false, elements); }

  bool Key(std::string_view utf8) {
    if (skip_base_ != 0) return true;
    switch (depth_) {
      case 1:
        top_.Select(utf8);
        break;
      case 2:
        category_ = FromDocumentText(utf8);
        break;
      case 3:
        name_ = FromDocumentText(utf8);
        break;
      default:
        value_.Key(utf8);
        break;
    }
    return true;
  }

  // A scalar directly under a name is that name's value, made in its map
  // node; one inside an array or an object goes to the value being built.
  bool String(std::string_view utf8) {
    return AtName() ? Store(FromDocumentText(utf8)) : !InValue() || value_.String(utf8);
  }
  bool Null() { return AtName() ? Store(utils::Variant()) : !InValue() || value_.Null(); }
  bool Bool(bool value) { return AtName() ? Store(value) : !InValue() || value_.Bool(value); }
  bool Int64(std::int64_t value) {
    return AtName() ? Store(json::internal::IntegerVariant(value))
                    : !InValue() || value_.Int64(value);
  }
  bool Uint64(std::uint64_t value) {
    if (depth_ == 1 && skip_base_ == 0 && top_.selected() == TopMembers::kTimestamp) {
      out_.timestamp = value;
      return true;
    }
    return AtName() ? Store(json::internal::IntegerVariant(value))
                    : !InValue() || value_.Uint64(value);
  }
  bool Double(double value, std::string_view text) {
    return AtName() ? Store(value) : !InValue() || value_.Double(value, text);
  }

 private:
  // Whether a value event is a name's whole value, or part of one.
  bool AtName() const { return skip_base_ == 0 && depth_ == 3; }
  bool InValue() const { return skip_base_ == 0 && depth_ > 3; }

  bool Open(bool object) {
    if (skip_base_ == 0) {
      if (depth_ == 0) {
        top_is_object_ = object;
        if (!object) skip_base_ = depth_ + 1;
      } else if (depth_ == 1) {
        if (object && top_.selected() >= 0) {
          if (update_ != nullptr) {
            level_ = &(*update_)[top_.selected()];
            out_.updated[top_.selected()] = true;
            cat_cursor_ = level_->begin();
            prev_cat_ = level_->end();
          } else {
            level_ = &out_.levels[top_.selected()].emplace();
          }
        } else {
          skip_base_ = depth_ + 1;
        }
      } else if (depth_ == 2) {
        if (!object) {
          skip_base_ = depth_ + 1;
        } else if (update_ != nullptr && !EnterCategory()) {
          return false;
        }
      } else if (!(object ? value_.StartObject() : value_.StartArray())) {
        return false;
      }
    }
    ++depth_;
    return true;
  }

  bool Close(bool object, std::size_t count) {
    if (skip_base_ != 0) {
      if (depth_ == skip_base_) skip_base_ = 0;
      --depth_;
      return true;
    }
    --depth_;
    if (depth_ == 1) {
      if (update_ != nullptr) {
        // Categories the file no longer holds.
        while (cat_cursor_ != level_->end()) RemoveCategory(cat_cursor_++);
      }
      level_ = nullptr;
    } else if (depth_ == 2) {
      if (update_ != nullptr) {
        // Names the category no longer holds.
        while (name_cursor_ != cat_->second.end()) RemoveName(name_cursor_++);
      } else {
        StoreLast(*level_, std::move(category_), std::move(names_));
        names_ = JsonCommon::NameMap();
      }
    } else if (depth_ >= 3) {
      if (!(object ? value_.EndObject(count) : value_.EndArray(count))) return false;
      if (value_.done()) return Store(value_.Take());
    }
    return true;
  }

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
      changed_->push_back({static_cast<EShareLevel>(top_.selected()), category, name});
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
  bool EnterCategory() {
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
  TopMembers top_;
  bool top_is_object_ = false;
  unsigned depth_ = 0;
  // While nonzero, the depth of a container whose content is passed over.
  unsigned skip_base_ = 0;
  JsonCommon::LevelMap* level_ = nullptr;
  tarnel_ustring category_;
  JsonCommon::NameMap names_;
  tarnel_ustring name_;
  json::internal::VariantBuilder value_;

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
