// ValueIndex: finds and changes values in a JSON-file store's seven level
// maps (JsonCommon::prefs_) through a hash index of their categories and
// names, so that a lookup costs a probe of a category table and one of that
// category's name table instead of two tree searches. A category's names are
// indexed when it is first looked into.
//
// The maps are the truth; the index only points at their nodes. The store's
// own code changes the maps through the members below, which keep the index
// in step (or mark a level stale when they hand a map to code that changes it
// at will, which rebuilds that level's index at its next use).
//
// A subclass of the store may change the maps directly, at any moment, and
// nothing tells when. So the index is used only while the store is an object
// of one of the library's own classes (its dynamic type is JsonCommon or
// PreferencesJson) and not being torn down. Once the store is found to be
// anything else, the index is turned off for good and every member works on
// the maps alone, with their own lookups: never a stale answer.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PREFERENCES_JSONCOMMON_LEVELS_INTERNAL_H_
#define COMMON_PREFERENCES_JSONCOMMON_LEVELS_INTERNAL_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/keyindex_internal.h"

namespace tarnel::prefs::internal {

class ChangeRecord;
class LoadedFile;

// The index's parts: per level, a KeyIndex of categories, and per category a
// KeyIndex of its names, both pointing at the maps' own nodes.
using NameEntry = JsonCommon::NameMap::value_type;
using CategoryNode = JsonCommon::LevelMap::value_type;

struct NameHash {
  std::uint64_t operator()(const NameEntry& entry) const { return entry.first.hash_nocase(); }
};

// One category of a level map, with the index of its names. The names are
// indexed when the category is looked into a second time, so that a load
// indexes only its categories, a category nobody reads costs no name index,
// and one read once (as most are at a start) costs a search of its map
// instead of hashing all its names.
struct CategoryRecord {
  explicit CategoryRecord(CategoryNode& category) : node(&category) {}

  KeyIndex<NameEntry, NameHash>& Names() {
    if (!names_indexed) {
      names.Reserve(node->second.size());
      for (NameEntry& entry : node->second) names.Insert(entry.first.hash_nocase(), &entry);
      names_indexed = true;
    }
    return names;
  }

  CategoryNode* node;
  KeyIndex<NameEntry, NameHash> names;  // complete only once names_indexed
  bool names_indexed = false;
  bool looked_into = false;  // once, through the map
};

struct CategoryHash {
  std::uint64_t operator()(const CategoryRecord& record) const {
    return record.node->first.hash_nocase();
  }
};

// The index of one level. It owns its category records: those of the
// categories a rebuild found sit in one block (a load indexes every category
// of the file at once), those added later each in an allocation of its own.
struct LevelIndex {
  LevelIndex() = default;
  LevelIndex(const LevelIndex&) = delete;
  LevelIndex& operator=(const LevelIndex&) = delete;
  ~LevelIndex() { Clear(); }

  void Clear() {
    categories.ForEach([this](CategoryRecord* record) { Free(record); });
    categories.Clear();
    rebuilt = std::vector<CategoryRecord>();
  }

  // Frees a record no longer indexed: one of the block keeps its place, and
  // lets go of its names' index.
  void Free(CategoryRecord* record) {
    const std::less<const CategoryRecord*> before;
    if (!rebuilt.empty() && !before(record, rebuilt.data()) &&
        before(record, rebuilt.data() + rebuilt.size())) {
      record->names.Clear();
    } else {
      delete record;
    }
  }

  CategoryRecord* FindCategory(const tarnel_ustring& category, std::uint64_t hash) const {
    return categories.Find(
        hash, [&](const CategoryRecord& record) { return SameKey(record.node->first, category); });
  }

  // Finds a name of the category (see CategoryRecord for when through its
  // map). A map's search and SameKey agree: compare_nocase finds two keys
  // equal only when they have the same length.
  static NameEntry* FindName(CategoryRecord& record, const tarnel_ustring& name,
                             std::uint64_t hash) {
    if (!record.names_indexed && !record.looked_into) {
      record.looked_into = true;
      const auto found = record.node->second.find(name);
      return found != record.node->second.end() ? &*found : nullptr;
    }
    return record.Names().Find(hash,
                               [&](const NameEntry& entry) { return SameKey(entry.first, name); });
  }

  // Indexes a category node (its names at their first lookup).
  void AddCategory(CategoryNode& node, std::uint64_t hash) {
    categories.Insert(hash, std::make_unique<CategoryRecord>(node).release());
  }

  void Rebuild(JsonCommon::LevelMap& map) {
    Clear();
    categories.Reserve(map.size());
    rebuilt.reserve(map.size());  // so that no record moves
    for (CategoryNode& node : map) {
      categories.Insert(node.first.hash_nocase(), &rebuilt.emplace_back(node));
    }
  }

  KeyIndex<CategoryRecord, CategoryHash> categories;
  std::vector<CategoryRecord> rebuilt;
};

// Returns whether `store` is of one of this library's own classes
// (JsonCommon, PreferencesJson), whose code changes the level maps and
// level_data_ only through the store's members, and overrides neither
// GetLevel nor ReadVariant.
bool IsLibraryStore(const JsonCommon& store);

class ValueIndex {
 public:
  using Maps = std::array<JsonCommon::LevelMap, kShareLevelNone>;
  using CategoryNode = JsonCommon::LevelMap::value_type;
  using NameNode = JsonCommon::NameMap::value_type;

  // Indexes the maps of `store`, which must outlive the index.
  ValueIndex(const JsonCommon& store, Maps& maps);
  ~ValueIndex();
  ValueIndex(const ValueIndex&) = delete;
  ValueIndex& operator=(const ValueIndex&) = delete;

  // Returns whether the index is in use: the store is of one of the library's
  // own classes, so nothing changes its maps behind the index's back, and
  // neither GetLevel nor ReadVariant is overridden. The first call that finds
  // otherwise turns the index off for good.
  bool Usable() {
    if (on_ && !IsLibraryClass()) {
      foreign_ = true;
      TurnOff();
    }
    return on_;
  }
  // Stops using the index for good (the store is being torn down). With
  // `keep_records` the records stay allocated, unread, for KeepAtExit.
  void TurnOff(bool keep_records = false);
  // For tests of the index itself, whose store is a subclass: the index is
  // used as for the library's own classes. REQUIRES: the maps change only
  // through the members below, or after ForUpdate has marked them, and lose
  // nodes only through the members below.
  void UseAsLibraryClass() { library_class_ = true; }
  // Notes every change made through the members below in `record` while the
  // index is in use (jsoncommon_sync_internal.h); a level changed otherwise
  // is dropped from it.
  void RecordInto(ChangeRecord* record) { record_ = record; }

  // Where a pair lies in a level map: its category's node and its own entry,
  // each nullptr when missing. Valid until the pair or its category is erased.
  struct Position {
    const CategoryNode* category = nullptr;
    const NameNode* name = nullptr;
  };

  // Returns the value of the pair in `level`, or nullptr.
  const Variant* Find(int level, const JsonCommon::Key& key) {
    return Usable() ? FindIndexed(level, key) : FindInMap(level, key);
  }
  // Find, for a caller that has just seen Usable() return true.
  const Variant* FindIndexed(int level, const JsonCommon::Key& key);
  // Returns the node of the category in `level`, or nullptr.
  const CategoryNode* FindCategory(int level, const tarnel_ustring& category);
  // Stores `value` under the pair in `level`. A missing category or name is
  // inserted as the key spells it; an existing name keeps its spelling and
  // takes the value, unless `overwrite` is false. Returns where the value was
  // stored, or an empty Position when it was held back.
  Position Store(int level, const JsonCommon::Key& key, const Variant& value, bool overwrite);
  // Removes the pair from `level`, and its category when that is left empty.
  // Returns whether the pair was there.
  bool Erase(int level, const JsonCommon::Key& key);
  // Removes the category with all its names from `level`; returns whether it
  // was there.
  bool EraseCategory(int level, const tarnel_ustring& category);
  // Makes `content` the whole of `level`.
  void AssignLevel(int level, JsonCommon::LevelMap&& content);
  // Makes each level that `file` holds the whole of that level, kept in the
  // file's form (loadedfile_internal.h) until anything but a lookup through
  // the index needs the level's map. REQUIRES: Usable().
  void AssignLoaded(const std::shared_ptr<LoadedFile>& file);
  // Builds the map of every level still kept in a loaded file's form: for
  // the store's code that reads or changes the maps directly. Every member
  // above but the lookups through the index builds the maps it works on.
  void Settle() {
    if (kept_ != 0) SettleLevels(kept_);
  }
  // Whether `level` is still kept as a loaded file holds it: unchanged since.
  bool Keeps(int level) const { return (kept_ >> level & 1u) != 0; }
  // Whether the map of `level` is empty, or would be once built.
  bool LevelEmpty(int level) const;
  // Whether the map of `level` holds the category, or would once built.
  bool HoldsCategory(int level, const tarnel_ustring& category);
  // Return the maps, or one of them, for code of the store that changes them
  // at will; the index of what they return is rebuilt before its next use.
  Maps& ForUpdate();
  JsonCommon::LevelMap& ForUpdate(int level);

  // Returns whether the index agrees with the maps: every indexed category
  // and name is a live node of its level's map, found again by its hash, and
  // the counts match (a level marked stale is left out; an index turned off
  // holds nothing). O(entries), for tests; the members above assert the
  // cheap part of it as they change the maps.
  bool CheckInvariants();

 private:
  bool IsLibraryClass() const { return library_class_ || IsLibraryStore(store_); }
  // Builds the maps of the levels of `levels` (a bit for each) that a loaded
  // file still keeps.
  void SettleLevels(unsigned levels);
  void Settle(int level) {
    if ((kept_ >> level & 1u) != 0) SettleLevels(1u << level);
  }
  const Variant* FindInMap(int level, const JsonCommon::Key& key);
  // Brings the index of `level` up to date with its map.
  void Refresh(int level);
  const Variant* FindFresh(int level, const JsonCommon::Key& key) const;

  const JsonCommon& store_;
  Maps& maps_;
  ChangeRecord* record_ = nullptr;
  bool on_ = true;
  // Whether Usable() has found the store to be of another class, which may
  // have changed the maps directly since any call of the store.
  bool foreign_ = false;
  bool library_class_ = false;
  std::array<bool, kShareLevelNone> stale_{};
  std::array<LevelIndex, kShareLevelNone> levels_;
  // The loaded file that keeps each level whose bit kept_ has set; the level
  // map is then empty.
  std::array<std::shared_ptr<LoadedFile>, kShareLevelNone> loaded_;
  unsigned kept_ = 0;
};

// Whether the process is ending: exit has begun and its handlers run. The
// first load registers the handler that tells, after the handler that tears
// the store down (Singleton's), so that it runs before that one.
bool ProcessEnding();

// Hands a store's memory over to the end of the process, which returns it
// without freeing it node by node; the store is left with empty maps and no
// index or change record. Keeps it all reachable, so that leak checkers see
// no leak. Keeps nothing and leaves the store as it was when memory runs out.
// REQUIRES: ProcessEnding(); the index was turned off with keep_records.
void KeepAtExit(std::array<JsonCommon::LevelMap, kShareLevelNone>& maps,
                std::unique_ptr<ValueIndex>& index, std::unique_ptr<SyncState>& sync);

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_JSONCOMMON_LEVELS_INTERNAL_H_
