// The text of the preference files, read and written without a document tree.
//
// A preference file is large and read and written whole, so the store streams
// it: the level maps are filled straight from the events of the library's one
// JSON reader, and the maps' text is written as they are walked, with the one
// writer and the Variant rules the document model uses (common/json). What
// is the store's own here is the layout: which levels a file carries, their
// names, the timestamp, and a later name replacing an earlier one.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PREFERENCES_PREFSTEXT_INTERNAL_H_
#define COMMON_PREFERENCES_PREFSTEXT_INTERNAL_H_

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/preferences/jsoncommon.h"

namespace tarnel::prefs::internal {

class LoadedFile;

using LevelMaps = std::array<JsonCommon::LevelMap, kShareLevelNone>;

// What one file gives the store: for each level whose member the file holds
// as an object, that level's full content; and the "timestamp", when it holds
// an unsigned 64-bit integer.
struct PrefsFileContent {
  std::array<std::optional<JsonCommon::LevelMap>, kShareLevelNone> levels;
  std::optional<std::uint64_t> timestamp;
  // For UpdatePrefsText: the levels whose member the file holds as an object,
  // updated in place.
  std::array<bool, kShareLevelNone> updated{};
  // For a load that keeps the file in its loaded form (set before the read):
  // the file, whose levels then stand for the empty maps in `levels`.
  std::shared_ptr<LoadedFile> loaded;
};

// Whether `value` is copied as cheaply as it is moved: a number, a bool, or
// a Variant of one (or empty).
template <typename Value>
bool CopiesCheaply(const Value& value) {
  if constexpr (std::is_trivially_copyable_v<Value>) {
    return true;
  } else if constexpr (std::is_same_v<Value, utils::Variant>) {
    const int type = value.GetType();
    return type != utils::Variant::kString && type != utils::Variant::kVector &&
           type != utils::Variant::kMap;
  } else {
    return false;
  }
}

// Stores `value` under `key` as operator[] would (an existing key keeps its
// spelling and takes the new value), the value constructed in place in the
// new node. The files are written in the maps' own order, so but for a
// hand-edited file the key belongs at the end, which the map, given the end
// as its hint, checks with one comparison (a hinted try_emplace compares up
// to three times). The map drops the node it was handed when the key is
// there already, so a value that would be lost with it is kept back by one
// more comparison first.
template <typename Map, typename Value>
void StoreLast(Map& map, tarnel_ustring&& key, Value&& value) {
  using Mapped = typename Map::mapped_type;
  const std::size_t size = map.size();
  if (CopiesCheaply(value)) {
    const auto it =
        map.emplace_hint(map.end(), std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                         std::forward_as_tuple(std::as_const(value)));
    if (map.size() == size) it->second = Mapped(std::forward<Value>(value));
    return;
  }
  if (map.empty() || Compare()(std::prev(map.end())->first, key)) {
    map.emplace_hint(map.end(), std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                     std::forward_as_tuple(std::forward<Value>(value)));
    return;
  }
  // try_emplace leaves key and value alone when the key is there already.
  const auto it = map.try_emplace(std::move(key), std::forward<Value>(value));
  if (map.size() == size) it.first->second = Mapped(std::forward<Value>(value));
}

// Which top-level members of a preference file a load takes: the first one
// of each wanted level's name, and the first "timestamp" when asked for (as
// a member lookup finds the first). Every reader of the files chooses here.
class TopMembers {
 public:
  static constexpr int kNothing = -1;
  static constexpr int kTimestamp = -2;

  // The levels first..last-1 are wanted, and the timestamp when asked.
  TopMembers(int first, int last, bool with_timestamp);
  // Chooses what the member named `utf8` fills: its level, kTimestamp or kNothing.
  void Select(std::string_view utf8);
  // What the member chosen last fills.
  int selected() const { return selected_; }

 private:
  const int first_;
  const int last_;
  const bool with_timestamp_;
  std::array<std::string, kShareLevelNone> level_names_;
  std::array<bool, kShareLevelNone> level_seen_{};
  bool timestamp_seen_ = false;
  int selected_ = kNothing;
};

// Reads the levels first..last-1 (and the timestamp when `with_timestamp`)
// from `bytes`, a file's content, which the parse uses as scratch space.
// False when the text does not parse or its top-level value is not an
// object; `out` is then to be ignored.
[[nodiscard]] bool ReadPrefsText(std::string& bytes, int first, int last, bool with_timestamp,
                                 PrefsFileContent& out);

// What UpdatePrefsText did.
enum class TextUpdate { kUpdated, kDamaged, kOutOfOrder };

// Makes each level first..last-1 of `prefs` whose member `bytes` holds as an
// object what ReadPrefsText would read for it, changing only what differs
// (the files come in the maps' order, so the maps are walked beside the text);
// out.updated says which levels, out.timestamp the timestamp. Appends the
// pairs whose values changed to `changed` when given. kDamaged: as
// ReadPrefsText's false. kOutOfOrder: the text holds keys out of the maps'
// order or twice, which only ReadPrefsText reads as a load does. Either way
// `prefs` and `changed` are left as they were.
[[nodiscard]] TextUpdate UpdatePrefsText(std::string& bytes, int first, int last,
                                         bool with_timestamp, LevelMaps& prefs,
                                         PrefsFileContent& out,
                                         std::vector<ChangedPreference>* changed);

// Writes the indented text of the levels first..last-1 of `prefs`, each under
// its level name, followed by "timestamp" when one is given.
void WritePrefsText(const LevelMaps& prefs, int first, int last,
                    std::optional<std::uint64_t> timestamp, std::string& out);

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_PREFSTEXT_INTERNAL_H_
