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
#include <optional>
#include <string>
#include <vector>

#include "common/preferences/jsoncommon.h"

namespace tarnel::prefs::internal {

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
