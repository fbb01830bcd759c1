#include "common/preferences/loadedfile_internal.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string_view>
#include <utility>

#include "common/json/jsonreader_internal.h"
#include "common/json/jsontext_internal.h"
#include "common/json/jsonvariant_internal.h"
#include "common/preferences/levelnames_internal.h"
#include "common/preferences/prefstext_internal.h"
#include "common/utils/ustring_hash_internal.h"

namespace tarnel::prefs::internal {
namespace {

using json::internal::FromDocumentText;
using utils::Variant;

// Files up to this size get room for their entries at once; larger ones
// grow theirs.
constexpr std::size_t kReservedUpTo = std::size_t{1} << 20;

// Whether a name or category of `utf8` is the same text in UTF-16, one unit
// per byte: plain ASCII without the null character, which ends a name.
bool IsNarrow(std::string_view utf8) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const char* p = utf8.data();
  std::size_t left = utf8.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // A byte above 0x7F, or a zero byte.
    if (((word | ((word - kOnes) & ~word)) & kHighs) != 0) return false;
  }
  for (; left > 0; ++p, --left) {
    if (static_cast<unsigned char>(*p) - 1u >= 0x7Fu) return false;
  }
  return true;
}

// How many lookups of a category search its names before they are hashed.
constexpr std::uint8_t kSearches = 2;

// The case folding of an ASCII unit.
char16_t FoldAscii(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit;
}

}  // namespace

// Takes a file's layout (PrefsEvents) into a LoadedFile: a scalar under a
// name is kept as it stands, a string as its bytes in the decoded text, an
// array or object as the Variant the maps would hold.
class LoadedFileIndexer : public PrefsEvents<LoadedFileIndexer> {
 public:
  LoadedFileIndexer(LoadedFile& file, int first, int last, bool with_timestamp)
      : PrefsEvents(first, last, with_timestamp), file_(file), base_(file.text_.data()) {}

 private:
  friend class PrefsEvents<LoadedFileIndexer>;

  void EnterLevel(int level) { file_.held_[level] = true; }
  void LeaveLevel() {}
  void CategoryKey(std::string_view utf8) { category_ = KeyOf(utf8); }
  bool EnterCategory() {
    const auto at = static_cast<std::uint32_t>(file_.entries_.size());
    LoadedFile::Category& category = file_.categories_.emplace_back();
    category.hash = file_.HashOf(category_);
    category.key = category_;
    category.first = at;
    category.end = at;
    category.level = static_cast<std::uint8_t>(level());
    return true;
  }
  void LeaveCategory() {
    file_.categories_.back().end = static_cast<std::uint32_t>(file_.entries_.size());
  }
  void NameKey(std::string_view utf8) { name_ = KeyOf(utf8); }
  bool StoreString(std::string_view utf8) {
    const auto offset = static_cast<std::uint64_t>(utf8.data() - base_);
    return Add(LoadedFile::kString, offset << 32 | utf8.size());
  }
  bool StoreNull() { return Add(LoadedFile::kNull, 0); }
  bool StoreBool(bool value) { return Add(LoadedFile::kBool, value ? 1 : 0); }
  bool StoreInt64(std::int64_t value) {
    return Add(LoadedFile::kInteger, static_cast<std::uint64_t>(value));
  }
  bool StoreUint64(std::uint64_t value) { return Add(LoadedFile::kUnsigned, value); }
  bool StoreDouble(double value) {
    return Add(LoadedFile::kDouble, std::bit_cast<std::uint64_t>(value));
  }
  bool StoreVariant(Variant&& value) {
    file_.values_.push_back(std::move(value));
    return Add(LoadedFile::kVariant, file_.values_.size() - 1);
  }
  void Timestamp(std::uint64_t value) { file_.timestamp_ = value; }

  LoadedFile::KeyText KeyOf(std::string_view utf8) const {
    return {static_cast<std::uint32_t>(utf8.data() - base_),
            static_cast<std::uint32_t>(utf8.size() & 0xFFFFFFFu), IsNarrow(utf8) ? 0u : 1u, 0};
  }

  bool Add(unsigned kind, std::uint64_t payload) {
    LoadedFile::KeyText name = name_;
    name.kind = kind & 7u;
    file_.entries_.push_back({payload, name});
    return true;
  }

  LoadedFile& file_;
  const char* const base_;
  LoadedFile::KeyText category_{};
  LoadedFile::KeyText name_{};
};

bool LoadedFile::Read(std::string&& bytes, int first, int last, bool with_timestamp) {
  text_ = std::move(bytes);
  // Room for what an indented file of this size holds, so that the vectors
  // seldom move (a name's line takes 16 bytes or more there, a category's
  // object 64); a file written otherwise may take more.
  if (text_.size() <= kReservedUpTo) {
    entries_.reserve(text_.size() / 16);
    categories_.reserve(text_.size() / 64);
  }
  LoadedFileIndexer indexer(*this, first, last, with_timestamp);
  if (!json::internal::ReadJson(text_, indexer).ok() || !indexer.top_is_object()) return false;
  IndexCategories();
  return true;
}

std::uint64_t LoadedFile::HashOf(const KeyText& key) const {
  if (key.wide) return Spelling(key).hash_nocase();
  return utils::internal::HashNocase(text_.data() + key.offset, key.size);
}

bool LoadedFile::SameKey(const KeyText& stored, const utils::tarnel_ustring& query) const {
  if (stored.wide) return Spelling(stored).compare_nocase(query) == 0;
  if (stored.size != query.size()) return false;
  const char* bytes = text_.data() + stored.offset;
  const char16_t* units = query.units().data();
  std::uint32_t i = 0;
#if defined(__SSE2__)
  // Most lookups spell a key as the file does: eight units at a time while
  // they match exactly.
  for (; i + 8 <= stored.size; i += 8) {
    const __m128i wide = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i)), _mm_setzero_si128());
    const __m128i asked = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, asked)) != 0xFFFF) break;
  }
#endif
  for (; i < stored.size; ++i) {
    const auto byte = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    if (byte == units[i]) continue;
    // ASCII folds to ASCII; a unit beyond it may fold to ASCII too.
    const char16_t folded = units[i] < 0x80 ? FoldAscii(units[i]) : utils::FoldCase(units[i]);
    if (FoldAscii(byte) != folded) return false;
  }
  return true;
}

bool LoadedFile::SameKey(const KeyText& a, const KeyText& b) const {
  if (a.wide || b.wide) return Spelling(a).compare_nocase(Spelling(b)) == 0;
  if (a.size != b.size) return false;
  const char* x = text_.data() + a.offset;
  const char* y = text_.data() + b.offset;
  for (std::uint32_t i = 0; i < a.size; ++i) {
    const auto p = static_cast<char16_t>(static_cast<unsigned char>(x[i]));
    const auto q = static_cast<char16_t>(static_cast<unsigned char>(y[i]));
    if (p != q && utils::FoldCase(p) != utils::FoldCase(q)) return false;
  }
  return true;
}

utils::tarnel_ustring LoadedFile::Spelling(const KeyText& key) const {
  const std::string_view bytes = Bytes(key);
  if (key.wide) return FromDocumentText(bytes);
  // Plain ASCII: each byte is its unit.
  return utils::tarnel_ustring(std::u16string(bytes.begin(), bytes.end()));
}

Variant LoadedFile::ValueOf(const Entry& entry) {
  switch (entry.name.kind) {
    case kNull:
      return Variant();
    case kBool:
      return Variant(entry.payload != 0);
    case kInteger:
      return json::internal::IntegerVariant(static_cast<std::int64_t>(entry.payload));
    case kUnsigned:
      return json::internal::IntegerVariant(entry.payload);
    case kDouble:
      return Variant(std::bit_cast<double>(entry.payload));
    case kString:
      return Variant(FromDocumentText(
          std::string_view(text_.data() + (entry.payload >> 32), entry.payload & 0xFFFFFFFFu)));
    case kVariant:
      break;
  }
  return std::move(values_[entry.payload]);
}

void LoadedFile::IndexCategories() {
  // The latest object of each category: a later one replaces an earlier.
  category_index_.Reserve(categories_.size());
  for (Category& category : categories_) {
    const std::uint64_t hash = LevelHash(category.hash, category.level);
    Category* earlier = category_index_.Find(hash, [&](const Category& other) {
      return other.level == category.level && other.hash == category.hash &&
             SameKey(other.key, category.key);
    });
    if (earlier != nullptr) category_index_.Erase(hash, earlier);
    category_index_.Insert(hash, &category);
  }
}

void LoadedFile::IndexNames(Category& category) {
  NameTable& table = name_tables_.emplace_back();
  table.slots.reserve(category.end - category.first);  // so that no slot moves
  table.index.Reserve(category.end - category.first);
  for (std::uint32_t e = category.first; e < category.end; ++e) {
    Entry& entry = entries_[e];
    const std::uint64_t hash = HashOf(entry.name);
    // A later entry of a name replaces the earlier.
    NameSlot* earlier = table.index.Find(
        hash, [&](const NameSlot& slot) { return SameKey(slot.entry->name, entry.name); });
    if (earlier != nullptr) {
      earlier->entry = &entry;
    } else {
      table.index.Insert(hash, &table.slots.emplace_back(NameSlot{hash, &entry}));
    }
  }
  category.names = static_cast<std::uint32_t>(name_tables_.size());
}

LoadedFile::Entry* LoadedFile::FindName(Category& category, const JsonCommon::Key& key) {
  // A category of a few names, or one looked into at most twice, is searched
  // from its end, where the latest entry of a name lies; one looked into more
  // often gets a table of its names (a start reads a few names of each).
  constexpr std::uint32_t kSearched = 4;
  if (category.names == 0 &&
      (category.end - category.first <= kSearched || category.lookups < kSearches)) {
    if (category.lookups < kSearches) ++category.lookups;
    for (std::uint32_t e = category.end; e > category.first; --e) {
      Entry& entry = entries_[e - 1];
      if ((entry.name.wide || entry.name.size == key.name.size()) &&
          SameKey(entry.name, key.name)) {
        return &entry;
      }
    }
    return nullptr;
  }
  if (category.names == 0) IndexNames(category);
  const NameSlot* slot = name_tables_[category.names - 1].index.Find(
      key.name_hash, [&](const NameSlot& one) { return SameKey(one.entry->name, key.name); });
  return slot != nullptr ? slot->entry : nullptr;
}

LoadedFile::Category* LoadedFile::FindCategory(int level, const utils::tarnel_ustring& category,
                                               std::uint64_t hash) {
  return category_index_.Find(LevelHash(hash, level), [&](const Category& candidate) {
    return candidate.level == level && candidate.hash == hash && SameKey(candidate.key, category);
  });
}

bool LoadedFile::HoldsCategory(int level, const utils::tarnel_ustring& category) {
  return FindCategory(level, category, category.hash_nocase()) != nullptr;
}

const Variant* LoadedFile::Find(int level, const JsonCommon::Key& key) {
  Category* category = FindCategory(level, key.category, key.category_hash);
  if (category == nullptr) return nullptr;
  Entry* entry = FindName(*category, key);
  if (entry == nullptr) return nullptr;
  if (entry->name.kind != kVariant) {
    values_.push_back(ValueOf(*entry));
    entry->payload = values_.size() - 1;
    entry->name.kind = kVariant;
  }
  return &values_[entry->payload];
}

bool LoadedFile::LevelEmpty(int level) const {
  for (const Category& category : categories_) {
    if (category.level == level) return false;
  }
  return true;
}

JsonCommon::LevelMap LoadedFile::TakeLevel(int level) {
  JsonCommon::LevelMap map;
  taken_[level] = true;
  for (const Category& category : categories_) {
    if (category.level != level) continue;
    JsonCommon::NameMap names;
    for (std::uint32_t e = category.first; e < category.end; ++e) {
      Entry& entry = entries_[e];
      Variant value = ValueOf(entry);
      StoreLast(names, Spelling(entry.name), std::move(value));
    }
    StoreLast(map, Spelling(category.key), std::move(names));
  }
  return map;
}

}  // namespace tarnel::prefs::internal
