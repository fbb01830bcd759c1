// LoadedFile: a preference file as a load read it, kept as its decoded text
// and a flat index of its pairs instead of level maps.
//
// Most starts of a program read a few dozen preferences and change none, yet
// building the level maps costs an allocation per category, name and string
// and a conversion of each to UTF-16: twice what the parse itself costs. So
// a store of the library's own classes keeps what it loaded in this form,
// answers its typed reads from it, and builds the maps (TakeLevel) only when
// anything else first needs them. Both forms give the same answers: a level
// built here equals the one ReadPrefsText reads from the same bytes, and Find
// finds exactly the value that level's maps hold for a pair.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PREFERENCES_LOADEDFILE_INTERNAL_H_
#define COMMON_PREFERENCES_LOADEDFILE_INTERNAL_H_

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/keyindex_internal.h"

namespace tarnel::prefs::internal {

class LoadedFile {
 public:
  LoadedFile() = default;
  LoadedFile(const LoadedFile&) = delete;
  LoadedFile& operator=(const LoadedFile&) = delete;

  // Reads the levels first..last-1 (and the timestamp when `with_timestamp`)
  // from `bytes`, a file's content, which the file keeps as the store of its
  // names and strings. False exactly when ReadPrefsText gives false for the
  // same bytes; the file is then to be dropped.
  [[nodiscard]] bool Read(std::string&& bytes, int first, int last, bool with_timestamp);
  // Whether a file of `size` bytes can be kept in this form (a name's size
  // takes 28 bits).
  static bool CanHold(std::size_t size) { return size < (std::size_t{1} << 28); }

  // Whether the file holds the level's member as an object, as
  // PrefsFileContent::levels[level] then has a value.
  bool Holds(int level) const { return held_[level]; }
  // The file's "timestamp", as PrefsFileContent::timestamp.
  std::optional<std::uint64_t> timestamp() const { return timestamp_; }
  // Whether the level was taken out (TakeLevel), or never held.
  bool Taken(int level) const { return !held_[level] || taken_[level]; }

  // Returns the value the level's map holds for the pair, or nullptr; valid
  // until the level is taken (TakeLevel moves it into the map).
  // REQUIRES: !Taken(level).
  const utils::Variant* Find(int level, const JsonCommon::Key& key);
  // Whether the level's map would hold the category (letter case ignored).
  // REQUIRES: !Taken(level).
  bool HoldsCategory(int level, const utils::tarnel_ustring& category);
  // Whether the level's map would be empty: the level holds no category.
  // REQUIRES: !Taken(level).
  bool LevelEmpty(int level) const;
  // Returns the level's map, as ReadPrefsText reads it, and lets go of it
  // here. REQUIRES: !Taken(level).
  JsonCommon::LevelMap TakeLevel(int level);

 private:
  // A name or category as the file spells it: `size` bytes of text_ from
  // `offset`, plain ASCII without the null character unless `wide`, when
  // its map key is what FromDocumentText makes of them. `kind` is an
  // entry's (Kind), kept here to keep entries small.
  struct KeyText {
    std::uint32_t offset;
    std::uint32_t size : 28;
    std::uint32_t wide : 1;
    std::uint32_t kind : 3;
  };
  // One category object of a level, in the file's order; a later object for
  // the same category (letter case ignored) replaces what an earlier held.
  struct Category {
    std::uint64_t hash;  // hash_nocase of the category
    KeyText key;
    std::uint32_t first;  // its entries are first..end-1
    std::uint32_t end;
    // 1 + the index of its names' table in name_tables_; 0 while none.
    std::uint32_t names = 0;
    std::uint8_t lookups = 0;  // searches of its names so far, up to a few
    std::uint8_t level;
  };
  // What a name holds: a scalar in place, a string as text_ bytes, or a
  // Variant in values_ (an array or object, and whatever Find made one of).
  enum Kind : std::uint8_t { kNull, kBool, kInteger, kUnsigned, kDouble, kString, kVariant };
  struct Entry {
    std::uint64_t payload;  // the bits of a scalar; offset << 32 | size of a string;
                            // the index into values_ of a Variant
    KeyText name;           // name.kind: what payload holds
  };

  // The index's keys: a category object by its level and hash; an entry by
  // its name's hash, kept beside it (an entry has no room for it).
  struct CategoryHash {
    std::uint64_t operator()(const Category& category) const {
      return LevelHash(category.hash, category.level);
    }
  };
  static std::uint64_t LevelHash(std::uint64_t hash, int level) {
    return hash ^ (static_cast<std::uint64_t>(level) + 1) * 0xC2B2AE3D27D4EB4Full;
  }
  struct NameSlot {
    std::uint64_t hash;
    Entry* entry;
  };
  struct NameSlotHash {
    std::uint64_t operator()(const NameSlot& slot) const { return slot.hash; }
  };
  // The latest entry of each name of one category.
  struct NameTable {
    std::vector<NameSlot> slots;
    KeyIndex<NameSlot, NameSlotHash> index;
  };

  friend class LoadedFileIndexer;

  std::uint64_t HashOf(const KeyText& key) const;
  std::string_view Bytes(const KeyText& key) const {
    return std::string_view(text_.data() + key.offset, key.size);
  }
  bool SameKey(const KeyText& a, const KeyText& b) const;
  bool SameKey(const KeyText& stored, const utils::tarnel_ustring& query) const;
  utils::tarnel_ustring Spelling(const KeyText& key) const;
  utils::Variant ValueOf(const Entry& entry);
  // Indexes the categories once the parse is done.
  void IndexCategories();
  // Returns the latest object of the category in `level` (`hash` its
  // hash_nocase), or nullptr.
  Category* FindCategory(int level, const utils::tarnel_ustring& category, std::uint64_t hash);
  // Returns the latest entry of the category's name, or nullptr.
  Entry* FindName(Category& category, const JsonCommon::Key& key);
  // Indexes the names of a category looked into again.
  void IndexNames(Category& category);

  std::string text_;
  std::array<bool, kShareLevelNone> held_{};
  std::array<bool, kShareLevelNone> taken_{};
  std::optional<std::uint64_t> timestamp_;
  std::vector<Category> categories_;
  std::vector<Entry> entries_;
  std::deque<utils::Variant> values_;
  // The latest object of each category of each level; built once the parse
  // is done, when categories_ stays where it is.
  KeyIndex<Category, CategoryHash> category_index_;
  // The tables of the categories whose names are indexed.
  std::vector<NameTable> name_tables_;
};

}  // namespace tarnel::prefs::internal

#endif  // COMMON_PREFERENCES_LOADEDFILE_INTERNAL_H_
