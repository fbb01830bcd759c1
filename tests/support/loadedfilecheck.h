// CompareLoadedFile: reads one text both ways a store reads a file, as the
// level maps (ReadPrefsText) and as a LoadedFile, and returns where the two
// differ. The file must accept exactly the texts the maps accept, hold the
// same levels and timestamp, find through Find the very value the maps hold
// for every stored pair (in its own spelling and in others that differ in
// letter case only) and nothing where the maps hold nothing (a name longer by
// one unit, a prefix, a name of a category object a later one replaced, ...),
// and give up each level (TakeLevel) as exactly the maps' level, key
// spellings included, whatever was looked up before and whichever levels
// were taken already.
//
// Header only, without GoogleTest, so that the fuzz targets build it too.
#ifndef TESTS_SUPPORT_LOADEDFILECHECK_H_
#define TESTS_SUPPORT_LOADEDFILECHECK_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/jsonreader_internal.h"
#include "common/json/jsontext_internal.h"
#include "common/preferences/loadedfile_internal.h"
#include "common/preferences/prefstext_internal.h"
#include "common/utils/ustring.h"
#include "tests/support/variantcheck.h"

namespace tarnel::testing {

namespace loadedfilecheck {

using prefs::JsonCommon;
using utils::tarnel_ustring;
using utils::Variant;

// Returns the text with every unit outside printable ASCII as \uXXXX.
inline std::string Show(const tarnel_ustring& text) {
  std::string out = "\"";
  for (const char16_t unit : text.units()) {
    if (unit >= 0x20 && unit < 0x7F && unit != u'\\' && unit != u'"') {
      out += static_cast<char>(unit);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out + "\"";
}

// The units that fold alike beyond ASCII letters, each class in full.
inline const std::vector<std::u16string>& CaseClasses() {
  static const std::vector<std::u16string> classes = {u"\u00e9\u00c9",
                                                      u"k\u212a",
                                                      u"s\u017f",
                                                      u"\u03c3\u03a3\u03c2",
                                                      u"\u03c9\u03a9\u2126",
                                                      u"\u00e5\u00c5\u212b",
                                                      u"\u00df\u1e9e",
                                                      u"\u00b5\u03bc\u039c",
                                                      u"\u0436\u0416",
                                                      u"\u01c4\u01c5\u01c6"};
  return classes;
}

// Returns the `step`th other member of the unit's class of units that fold
// alike (ASCII letters swap case; k and s also reach their signs).
inline char16_t OtherCase(char16_t unit, std::size_t step) {
  for (const std::u16string& members : CaseClasses()) {
    std::u16string all = members;
    if (members[0] == u'k' || members[0] == u's') all += static_cast<char16_t>(members[0] - 32);
    const std::size_t at = all.find(unit);
    if (at != std::u16string::npos) return all[(at + step) % all.size()];
  }
  if (unit >= u'a' && unit <= u'z') return static_cast<char16_t>(unit - 32);
  if (unit >= u'A' && unit <= u'Z') return static_cast<char16_t>(unit + 32);
  return unit;
}

// Spellings of `text` that differ from it in letter case only: folded, and
// each unit moved on in its class by one and by two.
inline std::vector<tarnel_ustring> OtherSpellings(const tarnel_ustring& text) {
  std::vector<tarnel_ustring> out;
  for (std::size_t step = 0; step < 3; ++step) {
    std::u16string units = text.units();
    for (char16_t& unit : units) unit = step == 0 ? utils::FoldCase(unit) : OtherCase(unit, step);
    tarnel_ustring spelled(units);
    if (!(spelled == text) && spelled.compare_nocase(text) == 0 &&
        std::find(out.begin(), out.end(), spelled) == out.end()) {
      out.push_back(std::move(spelled));
    }
  }
  return out;
}

// Collects every member name of the text under a top-level member (as
// categories) and one level deeper (as names), as the maps' reader reads
// them; of a text that does not parse, those before the fault.
class KeyCollector {
 public:
  bool StartObject() { return ++depth_, true; }
  bool StartArray() { return ++depth_, true; }
  bool EndObject(std::size_t) { return --depth_, true; }
  bool EndArray(std::size_t) { return --depth_, true; }
  bool Key(std::string_view utf8) {
    if (depth_ == 2) categories.push_back(json::internal::FromDocumentText(utf8));
    if (depth_ == 3) names.push_back(json::internal::FromDocumentText(utf8));
    return true;
  }
  bool String(std::string_view) { return true; }
  bool Null() { return true; }
  bool Bool(bool) { return true; }
  bool Int64(std::int64_t) { return true; }
  bool Uint64(std::uint64_t) { return true; }
  bool Double(double, std::string_view) { return true; }

  std::vector<tarnel_ustring> categories;
  std::vector<tarnel_ustring> names;

 private:
  int depth_ = 0;
};

// The value the level's map holds for the pair, or nullptr.
inline const Variant* InMap(const JsonCommon::LevelMap& level, const tarnel_ustring& category,
                            const tarnel_ustring& name) {
  const auto cat = level.find(category);
  if (cat == level.end()) return nullptr;
  const auto found = cat->second.find(name);
  return found == cat->second.end() ? nullptr : &found->second;
}

// Returns where two levels differ, keys compared exactly; empty when nowhere.
inline std::string LevelDifference(const JsonCommon::LevelMap& got,
                                   const JsonCommon::LevelMap& want) {
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " categories instead of " + std::to_string(want.size());
  }
  for (auto c = got.begin(), d = want.begin(); c != got.end(); ++c, ++d) {
    if (!(c->first == d->first)) return "category " + Show(c->first) + " for " + Show(d->first);
    if (c->second.size() != d->second.size()) {
      return "category " + Show(c->first) + " holds " + std::to_string(c->second.size()) +
             " names instead of " + std::to_string(d->second.size());
    }
    for (auto n = c->second.begin(), m = d->second.begin(); n != c->second.end(); ++n, ++m) {
      if (!(n->first == m->first)) {
        return "in " + Show(c->first) + " name " + Show(n->first) + " for " + Show(m->first);
      }
      if (!(n->second == m->second) || !SameVariant(n->second, m->second, Zeros::kDistinct)) {
        return Show(c->first) + " / " + Show(n->first) + " = " + Describe(n->second) +
               " instead of " + Describe(m->second);
      }
    }
  }
  return std::string();
}

}  // namespace loadedfilecheck

// Returns where a LoadedFile reads `text` (levels first..last-1, and the
// timestamp when `with_timestamp`) otherwise than ReadPrefsText; empty when
// it reads it alike. `seed` chooses the order in which the levels are taken;
// `max_queries` bounds the lookups of pairs made of any category and any
// name the text holds.
inline std::string CompareLoadedFile(const std::string& text, int first, int last,
                                     bool with_timestamp, unsigned seed = 0,
                                     std::size_t max_queries = 4000) {
  using namespace loadedfilecheck;  // NOLINT(google-build-using-namespace)
  std::string scratch = text;
  prefs::internal::PrefsFileContent content;
  const bool maps_read =
      prefs::internal::ReadPrefsText(scratch, first, last, with_timestamp, content);
  prefs::internal::LoadedFile file;
  const bool file_read = file.Read(std::string(text), first, last, with_timestamp);
  const std::string where = " (levels " + std::to_string(first) + ".." + std::to_string(last - 1) +
                            (with_timestamp ? ", timestamp)" : ")");
  if (maps_read != file_read) {
    return std::string("Read gives ") + (file_read ? "true" : "false") + ", the maps' read " +
           (maps_read ? "true" : "false") + where;
  }
  if (!maps_read) return std::string();
  if (file.timestamp() != content.timestamp) {
    return "timestamp " + (file.timestamp() ? std::to_string(*file.timestamp()) : "none") +
           " instead of " + (content.timestamp ? std::to_string(*content.timestamp) : "none") +
           where;
  }
  std::vector<int> held;
  for (int level = 0; level < prefs::kShareLevelNone; ++level) {
    if (file.Holds(level) != content.levels[level].has_value()) {
      return "Holds(" + std::to_string(level) + ") is " + (file.Holds(level) ? "true" : "false") +
             where;
    }
    if (file.Taken(level) != !file.Holds(level)) {
      return "Taken(" + std::to_string(level) + ") before any take" + where;
    }
    if (!file.Holds(level)) continue;
    if (file.LevelEmpty(level) != content.levels[level]->empty()) {
      return "LevelEmpty(" + std::to_string(level) + ") is wrong" + where;
    }
    held.push_back(level);
  }

  // The pairs to look up in each level: every stored pair in its own and in
  // other spellings, its neighbours (longer by a unit, a prefix, with a null
  // character), and pairs of any category and any name the text holds.
  KeyCollector keys;
  std::string collect = text;
  (void)json::internal::ReadJson(collect, keys);
  std::vector<std::pair<tarnel_ustring, tarnel_ustring>> queries;
  for (const int level : held) {
    for (const auto& [category, names] : *content.levels[level]) {
      for (const auto& [name, value] : names) {
        queries.emplace_back(category, name);
        for (const tarnel_ustring& other : OtherSpellings(name))
          queries.emplace_back(category, other);
        for (const tarnel_ustring& other : OtherSpellings(category)) {
          queries.emplace_back(other, name);
          for (const tarnel_ustring& both : OtherSpellings(name)) queries.emplace_back(other, both);
        }
        std::u16string longer = name.units();
        queries.emplace_back(category, tarnel_ustring(longer + u"x"));
        queries.emplace_back(category, tarnel_ustring(longer + u'\0'));
        if (!longer.empty()) queries.emplace_back(category, tarnel_ustring(longer.substr(1)));
        if (!longer.empty()) {
          queries.emplace_back(category, tarnel_ustring(longer.substr(0, longer.size() - 1)));
        }
        queries.emplace_back(tarnel_ustring(category.units() + u"x"), name);
      }
    }
  }
  std::size_t crossed = 0;
  for (const tarnel_ustring& category : keys.categories) {
    for (const tarnel_ustring& name : keys.names) {
      if (++crossed > max_queries) break;
      queries.emplace_back(category, name);
    }
  }

  // What Find gave, to be looked at again until its level is taken (the
  // value then moves into the level's map).
  struct Found {
    int level;
    const Variant* at;
    const Variant* want;
    std::string what;
  };
  std::vector<Found> found;
  // Looks up every query in `level` and compares with the map; false on a
  // difference, described in `differs`.
  std::string differs;
  const auto look_up = [&](int level, const JsonCommon::LevelMap& map, bool keep) {
    for (const auto& [category, name] : queries) {
      const Variant* want = InMap(map, category, name);
      const Variant* got = file.Find(level, JsonCommon::Key(category, name));
      const std::string what =
          "Find(" + std::to_string(level) + ", " + Show(category) + ", " + Show(name) + ")" + where;
      if ((got == nullptr) != (want == nullptr)) {
        differs = what + (got == nullptr ? " finds nothing; the map holds " + Describe(*want)
                                         : " finds " + Describe(*got) + "; the map holds nothing");
        return false;
      }
      if (got == nullptr) continue;
      if (!(*got == *want) || got->GetType() != want->GetType() ||
          !SameVariant(*got, *want, Zeros::kDistinct)) {
        differs = what + " finds " + Describe(*got) + "; the map holds " + Describe(*want);
        return false;
      }
      if (keep) found.push_back({level, got, want, what});
    }
    return true;
  };
  for (const int level : held) {
    if (!look_up(level, *content.levels[level], true)) return differs;
  }

  std::vector<int> order = held;
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int level = order[i];
    for (const Found& earlier : found) {
      if (earlier.level == level && !SameVariant(*earlier.at, *earlier.want, Zeros::kDistinct)) {
        return earlier.what + " gave a value that changed before its level was taken";
      }
    }
    const JsonCommon::LevelMap taken = file.TakeLevel(level);
    if (!file.Taken(level)) return "Taken(" + std::to_string(level) + ") after its take" + where;
    const std::string level_differs = LevelDifference(taken, *content.levels[level]);
    if (!level_differs.empty()) {
      return "TakeLevel(" + std::to_string(level) + ")" + where + ": " + level_differs;
    }
    // The levels not taken yet are still found as before.
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      if (!look_up(order[j], *content.levels[order[j]], false)) return "after a take, " + differs;
    }
  }
  return std::string();
}

// Both ranges of levels a store reads from a file: the shared file's levels
// with its timestamp, and the private file's level.
inline std::string CompareLoadedFileBothWays(const std::string& text, unsigned seed = 0,
                                             std::size_t max_queries = 4000) {
  std::string differs = CompareLoadedFile(text, prefs::kSharedForAllComputers,
                                          prefs::kShareLevelNone, true, seed, max_queries);
  if (differs.empty()) {
    differs = CompareLoadedFile(text, prefs::kThisComputerOnly, prefs::kSharedForAllComputers,
                                false, seed, max_queries);
  }
  return differs;
}

}  // namespace tarnel::testing

#endif  // TESTS_SUPPORT_LOADEDFILECHECK_H_
