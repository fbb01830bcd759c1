// StoreDiff: two JSON-file stores on two folders that start with the same
// files, one finding its values as the library's own classes do
// (StoreProbe::Maps::kIndexed), one as any subclass does (kDirect), taken
// through the same operations. Every result must agree, and so must every
// file they save (the shared file's "timestamp", the time of the save,
// aside). A fuzz target drives it from its input, a test from a seeded
// random draw.
//
//   testing::StoreDiff diff(folder_a, folder_b, first_text);
//   std::string what = diff.Apply({StoreOp::kReadInt, "C", "n", kMacOnly, 1});
//   // empty when both agreed; else what differed
//
// Header only, without GoogleTest, so that the fuzz targets build it too.
#ifndef TESTS_SUPPORT_STOREDIFF_H_
#define TESTS_SUPPORT_STOREDIFF_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/preferences/jsoncommon.h"
#include "common/utils/dictionary.h"
#include "tests/support/storeprobe.h"
#include "tests/support/variantcheck.h"

namespace tarnel::testing {

using utils::tarnel_ustring;

// Returns the file's text without the value of its "timestamp".
inline std::string WithoutTimestamp(std::string text) {
  const std::string key = "\"timestamp\": ";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    std::size_t end = at + key.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.erase(at + key.size(), end - at - key.size());
  }
  return text;
}

// The two files of a store in a folder.
struct StoreFolder {
  explicit StoreFolder(const std::string& folder)
      : priv(folder + "/private.json"), shared(folder + "/shared.json") {}
  std::string priv;
  std::string shared;
};

// One operation of a differential run, on both stores.
struct StoreOp {
  enum Kind : unsigned char {
    kWriteInt,
    kDeletePreference,
    kDeleteCategory,
    kWriteStringVector,  // {"x", name}
    kSave,               // then the saved files must agree
    kReplaceShared,      // another process puts the first text in place of the file
    kReplacePrivate,
    kWriteString,
    kWriteDouble,
    kWriteBool,
    kWriteVariant,  // a vector, a map or a 64-bit integer, by value
    kWriteDictionary,
    kReadInt,
    kReadDouble,
    kReadString,
    kReadBool,
    kReadVariant,
    kIsPreferenceSet,
    kCategoryExists,
    kReadStringVector,
    kReadDictionary,
    kListNames,
    kListCategories,
    kIsLevelEmpty,
    kReadEverything,  // every listed pair read
    kReloadChangedFiles,
    kLoadPreferences,
    kOutsideWrite,   // another store on the same files writes and saves
    kOutsideDelete,  // another store on the same files deletes the category and saves
    kCount
  };
  Kind kind;
  tarnel_ustring category;
  tarnel_ustring name;
  prefs::EShareLevel level;  // the default share level in force
  int value;                 // 0..3: which value a write writes, a read's default
};

inline const char* OpName(StoreOp::Kind kind) {
  static const char* const kNames[] = {
      "WriteInt",       "DeletePreference",   "DeleteCategory",  "WriteStringVector",
      "Save",           "ReplaceShared",      "ReplacePrivate",  "WriteString",
      "WriteDouble",    "WriteBool",          "WriteVariant",    "WriteDictionary",
      "ReadInt",        "ReadDouble",         "ReadString",      "ReadBool",
      "ReadVariant",    "IsPreferenceSet",    "CategoryExists",  "ReadStringVector",
      "ReadDictionary", "ListNames",          "ListCategories",  "IsLevelEmpty",
      "ReadEverything", "ReloadChangedFiles", "LoadPreferences", "OutsideWrite",
      "OutsideDelete"};
  static_assert(std::size(kNames) == StoreOp::kCount);
  return kNames[kind];
}

// Returns the operation as text, for failure reports.
inline std::string Describe(const StoreOp& op) {
  return std::string(OpName(op.kind)) + "(\"" + op.category.utf8() + "\", \"" + op.name.utf8() +
         "\") in level " + std::to_string(op.level) + ", value " + std::to_string(op.value);
}

class StoreDiff {
 public:
  // Writes `first_text` as both files in both folders (which must exist) and
  // loads a kIndexed store from the first, a kDirect one from the second.
  StoreDiff(const std::string& indexed_folder, const std::string& direct_folder,
            std::string first_text)
      : folders_{StoreFolder(indexed_folder), StoreFolder(direct_folder)},
        text_(std::move(first_text)) {
    for (const StoreFolder& folder : folders_) {
      Replace(folder.shared, text_);
      Replace(folder.priv, text_);
    }
    indexed_ = std::make_unique<StoreProbe>(folders_[0].priv, folders_[0].shared,
                                            StoreProbe::Setup{.maps = StoreProbe::Maps::kIndexed});
    direct_ = std::make_unique<StoreProbe>(folders_[1].priv, folders_[1].shared,
                                           StoreProbe::Setup{.maps = StoreProbe::Maps::kDirect});
  }

  StoreProbe& indexed() { return *indexed_; }
  StoreProbe& direct() { return *direct_; }

  // Applies the operation to both stores; returns what differed, or empty.
  std::string Apply(const StoreOp& op) {
    const prefs::ShareLevelOverride in(op.level);
    std::string differs;
    switch (op.kind) {
      case StoreOp::kReplaceShared:
      case StoreOp::kReplacePrivate:
        for (const StoreFolder& folder : folders_) {
          Replace(op.kind == StoreOp::kReplaceShared ? folder.shared : folder.priv, text_);
        }
        return differs;
      case StoreOp::kOutsideWrite:
      case StoreOp::kOutsideDelete:
        for (const StoreFolder& folder : folders_) {
          StoreProbe other(folder.priv, folder.shared);
          if (op.kind == StoreOp::kOutsideWrite) {
            other.WriteInt(op.category, op.name, 10 + op.value);
          } else {
            other.DeleteCategory(op.category);
          }
          other.SavePreferences();
        }
        return differs;
      case StoreOp::kSave:
        Both(
            [](JsonCommon& s) {
              s.SavePreferences();
              return s.LastSaveError().empty();
            },
            differs);
        if (differs.empty()) differs = CompareFiles();
        return differs;
      case StoreOp::kReadEverything:
        return ReadEverything();
      default:
        break;
    }
    Both([&](JsonCommon& s) { return Run(s, op); }, differs);
    return differs;
  }

  // Returns where the files the two stores saved differ ("timestamp" aside),
  // or empty.
  std::string CompareFiles() const {
    for (const auto& [a, b] : {std::pair{folders_[0].shared, folders_[1].shared},
                               std::pair{folders_[0].priv, folders_[1].priv}}) {
      const std::string x = WithoutTimestamp(ReadWhole(a));
      const std::string y = WithoutTimestamp(ReadWhole(b));
      if (x != y) {
        std::size_t at = 0;
        while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
        const std::size_t from = at > 200 ? at - 200 : 0;
        return "the stores saved different files: " + a + " and " + b + " differ at " +
               std::to_string(at) + ":\n  " + x.substr(from, 400) + "\n  " + y.substr(from, 400);
      }
    }
    return std::string();
  }

  // Puts `bytes` at `path` as another process's save does: a new file
  // renamed over the old, which every store notices.
  static void Replace(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".new";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::rename(temporary.c_str(), path.c_str());
  }

  static std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  using JsonCommon = prefs::JsonCommon;

  // Runs `f` on both stores and notes in `differs` when the texts of their
  // results differ.
  template <typename F>
  void Both(F&& f, std::string& differs) {
    const std::string a = Text(f(*indexed_));
    const std::string b = Text(f(*direct_));
    if (a != b) differs = "indexed store: " + a + "\n  direct store:  " + b;
  }

  static std::string Text(bool b) { return b ? "true" : "false"; }
  static std::string Text(const std::string& s) { return s; }

  // One store's part of an operation, its result as text.
  static std::string Run(JsonCommon& s, const StoreOp& op) {
    using utils::Variant;
    const tarnel_ustring& c = op.category;
    const tarnel_ustring& n = op.name;
    switch (op.kind) {
      case StoreOp::kWriteInt:
        return Text(s.WriteInt(c, n, op.value));
      case StoreOp::kDeletePreference:
        s.DeletePreference(c, n);
        return std::string();
      case StoreOp::kDeleteCategory:
        s.DeleteCategory(c);
        return std::string();
      case StoreOp::kWriteStringVector:
        return Text(s.WriteStringVector(c, {tarnel_ustring("x"), n}));
      case StoreOp::kWriteString:
        return Text(s.WriteString(c, n, StringValue(op.value)));
      case StoreOp::kWriteDouble:
        return Text(s.WriteDouble(c, n, DoubleValue(op.value)));
      case StoreOp::kWriteBool:
        return Text(s.WriteBool(c, n, op.value % 2 == 1));
      case StoreOp::kWriteVariant:
        return Text(s.WriteVariant(c, n, CompoundValue(op.value)));
      case StoreOp::kWriteDictionary: {
        utils::Dictionary dictionary;
        dictionary.SetValue(n, Variant(op.value));
        dictionary.SetValue(tarnel_ustring("s"), Variant(StringValue(op.value)));
        if (op.value == 3) dictionary.SetValue(tarnel_ustring("v"), CompoundValue(0));
        return Text(s.WriteDictionary(c, dictionary));
      }
      case StoreOp::kReadInt:
        return std::to_string(s.ReadInt(c, n, -op.value));
      case StoreOp::kReadDouble:
        return Describe(Variant(s.ReadDouble(c, n, -op.value - 0.5)));
      case StoreOp::kReadString:
        return Describe(Variant(s.ReadString(c, n, StringValue(op.value))));
      case StoreOp::kReadBool:
        return Text(s.ReadBool(c, n, op.value % 2 == 1));
      case StoreOp::kReadVariant:
        return Describe(s.ReadVariant(c, n));
      case StoreOp::kIsPreferenceSet:
        return Text(s.IsPreferenceSet(c, n));
      case StoreOp::kCategoryExists:
        return Text(s.CategoryExists(c));
      case StoreOp::kReadStringVector: {
        std::vector<tarnel_ustring> out;
        std::string text = Text(s.ReadStringVector(c, out));
        for (const tarnel_ustring& value : out) text += " \"" + value.utf8() + "\"";
        return text;
      }
      case StoreOp::kReadDictionary: {
        utils::Dictionary out;
        return Text(s.ReadDictionary(c, out)) + " " + Describe(Variant(out.Entries()));
      }
      case StoreOp::kListNames: {
        std::string text;
        for (const prefs::StoredName& stored : s.ListNames(c)) {
          text += "\"" + stored.name.utf8() + "\"@" + std::to_string(stored.level) + " ";
        }
        return text;
      }
      case StoreOp::kListCategories:
        return Categories(s);
      case StoreOp::kIsLevelEmpty:
        return Text(s.IsLevelEmpty(op.level));
      case StoreOp::kReloadChangedFiles: {
        std::vector<prefs::ChangedPreference> changed = s.ReloadChangedFiles();
        // Both report the same pairs; the order of a report is not promised.
        std::vector<std::tuple<int, std::string, std::string>> pairs;
        for (const prefs::ChangedPreference& pair : changed) {
          pairs.emplace_back(pair.level, pair.category.utf8(), pair.name.utf8());
        }
        std::sort(pairs.begin(), pairs.end());
        std::string text;
        for (const auto& [level, category, name] : pairs) {
          text += std::to_string(level) + " \"" + category + "\" \"" + name + "\"; ";
        }
        return text;
      }
      case StoreOp::kLoadPreferences:
        s.LoadPreferences();
        return std::string();
      default:
        return "not an operation of one store";
    }
  }

  static std::string Categories(JsonCommon& s) {
    std::string text;
    for (const prefs::StoredCategory& stored : s.ListCategories()) {
      text += "\"" + stored.category.utf8() + "\"@" + std::to_string(stored.levels) + " ";
    }
    return text;
  }

  // Lists both stores' categories and each one's names, and reads every
  // pair listed; the first difference met is returned.
  std::string ReadEverything() {
    std::string differs;
    Both([](JsonCommon& s) { return Categories(s); }, differs);
    if (!differs.empty()) return differs;
    for (const prefs::StoredCategory& stored : direct_->ListCategories()) {
      StoreOp op{StoreOp::kListNames, stored.category, tarnel_ustring(), prefs::kShareLevelNone, 0};
      Both([&](JsonCommon& s) { return Run(s, op); }, differs);
      if (!differs.empty()) return differs;
      for (const prefs::StoredName& name : direct_->ListNames(stored.category)) {
        op.name = name.name;
        for (StoreOp::Kind kind : {StoreOp::kReadVariant, StoreOp::kReadDouble,
                                   StoreOp::kReadString, StoreOp::kIsPreferenceSet}) {
          op.kind = kind;
          Both([&](JsonCommon& s) { return Run(s, op); }, differs);
          if (!differs.empty()) return "reading \"" + name.name.utf8() + "\": " + differs;
        }
      }
    }
    return differs;
  }

  // The values a write writes: strings the files hold as written and ones
  // they cut or mend, doubles of both zeros and large magnitudes, values of
  // several parts.
  static tarnel_ustring StringValue(int value) {
    static const char16_t kCut[] = u"cut\0here";
    static const char16_t kLone[] = {u'a', 0xD800, u'b', 0};
    switch (value % 4) {
      case 0:
        return tarnel_ustring();
      case 1:
        return tarnel_ustring::FromUtf8("\xC3\x89t\xC3\xA9");
      case 2:
        return tarnel_ustring(std::u16string(kCut, std::size(kCut) - 1));
      default:
        return tarnel_ustring(kLone);
    }
  }
  static double DoubleValue(int value) {
    static const double kValues[] = {0.5, -0.0, 1e300, 3.0};
    return kValues[value % 4];
  }
  static utils::Variant CompoundValue(int value) {
    using utils::Variant;
    switch (value % 4) {
      case 0:
        return Variant(utils::VariantVector{Variant(1), Variant(StringValue(1)), Variant()});
      case 1:
        return Variant(utils::VariantMap{{tarnel_ustring("K"), Variant(1)},
                                         {tarnel_ustring("k"), Variant(StringValue(2))}});
      case 2:
        return Variant(static_cast<long long>(1) << 40);
      default:
        return Variant(~0ULL);
    }
  }

  std::array<StoreFolder, 2> folders_;
  std::string text_;
  std::unique_ptr<StoreProbe> indexed_;
  std::unique_ptr<StoreProbe> direct_;
};

}  // namespace tarnel::testing

#endif  // TESTS_SUPPORT_STOREDIFF_H_
