#include "tools/prefs/store.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

#include "common/json/document.h"
#include "common/json/jsonreader_internal.h"
#include "common/preferences/jsoncommon_sync_internal.h"
#include "common/preferences/levelnames_internal.h"
#include "common/utils/filelock_internal.h"
#include "common/utils/fileutils.h"

namespace tarnel::prefs::tool {

const std::string& LevelName(int level) {
  static const std::array<std::string, kShareLevelNone> kNames = [] {
    std::array<std::string, kShareLevelNone> names;
    for (int l = kThisComputerOnly; l < kShareLevelNone; ++l) names[l] = kLevelNames[l].utf8();
    return names;
  }();
  return kNames[level];
}

namespace {

// Returns whether something exists at the path whose bytes cannot be read.
bool ReadFails(const tarnel_ustring& path) {
  std::string bytes;
  return utils::FileExists(path) && !utils::ReadBytesFromFile(path, bytes);
}

// Puts back the file at `path` as it was: its old bytes, or no file.
bool PutBack(bool had, const std::string& old_bytes, const tarnel_ustring& path) {
  return had ? utils::WriteBytesToFile(old_bytes, path).ok() : utils::RemoveFileIfExists(path);
}

}  // namespace

ToolStore::ToolStore(const std::string& shared_path, const std::string& private_path) {
  shared_path_ = tarnel_ustring::FromUtf8(shared_path);
  private_path_ = tarnel_ustring::FromUtf8(private_path);
  // Teardown never saves: a missing shared file marks the store dirty, and a
  // read-only command must not create files because of it.
  save_prefs_ = false;
  // The store reads a file it cannot open as a missing one, and its save would
  // replace it with nothing of what it held.
  shared_read_failed_ = ReadFails(shared_path_);
  private_read_failed_ = ReadFails(private_path_);
  LoadPreferences();
}

bool ToolStore::ChangesSharedFile() const {
  // Conflict copies that were merged are moved aside by the shared save.
  const auto& copies = ConflictCopies();
  return write_both_ || HasOwnChanges(PrefsFile::kShared) ||
         std::any_of(copies.begin(), copies.end(), [](const auto& c) { return c.readable; });
}

bool ToolStore::ChangesPrivateFile() const {
  return write_both_ || HasOwnChanges(PrefsFile::kPrivate);
}

void ToolStore::DeleteAll() {
  // Category by category through DeleteCategory, so that every removal is a
  // change of the store like any other.
  std::vector<tarnel_ustring> categories;
  for (const LevelMap& level : prefs_) {
    for (const auto& entry : level) categories.push_back(entry.first);
  }
  for (const tarnel_ustring& category : categories) DeleteCategory(category);
  // Both files are written, also one that held nothing.
  write_both_ = true;
  dirty_ = true;
}

ToolStore::SaveResult ToolStore::Save() {
  SaveResult result;
  const bool shared = ChangesSharedFile();
  const bool priv = ChangesPrivateFile();
  for (const auto& [needed, failed, path] :
       {std::tuple{shared, shared_read_failed_, &shared_path_},
        std::tuple{priv, private_read_failed_, &private_path_}}) {
    if (needed && failed) {
      result.error = path->utf8() + " exists but cannot be read; it is left as it is";
      result.read_failed = true;
      return result;
    }
  }
  // Both locks for the whole save, always the shared one first, so that no
  // other process saves a file between this one's writes, or between the
  // shared write and putting the shared file back.
  std::optional<utils::FileLock> shared_lock;
  std::optional<utils::FileLock> private_lock;
  result.error = LockFiles(shared, priv, shared_lock, private_lock);
  if (!result.error.empty()) return result;
  // Kept to put the shared file back should the private write fail.
  const bool had_shared = utils::FileExists(shared_path_);
  std::string old_shared;
  if (shared && priv && had_shared && !utils::ReadBytesFromFile(shared_path_, old_shared)) {
    result.error = "cannot read " + shared_path_.utf8();
    return result;
  }
  // And the shared file's pending changes beside the private file, which the
  // shared write adds to.
  const tarnel_ustring base_path = internal::SharedBasePath(private_path_);
  std::string old_base;
  const bool had_base =
      shared && priv && !base_path.empty() && utils::ReadBytesFromFile(base_path, old_base);
  if (shared) {
    const utils::FileResult written = SaveFileLocked(PrefsFile::kShared);
    if (!written.ok()) {
      result.error = written.error;
      return result;
    }
    result.shared_written = true;
  }
  if (priv) {
    const utils::FileResult written = SaveFileLocked(PrefsFile::kPrivate);
    if (!written.ok()) {
      result.error = written.error;
      if (result.shared_written) {
        const bool restored = PutBack(had_shared, old_shared, shared_path_) &&
                              (base_path.empty() || PutBack(had_base, old_base, base_path));
        result.shared_written = !restored;
        if (!restored) {
          result.error += "; " + shared_path_.utf8() +
                          " was already replaced and could not be "
                          "put back";
        }
      }
      return result;
    }
    result.private_written = true;
  }
  result.ok = true;
  return result;
}

std::string ToolStore::LockFiles(bool shared, bool priv,
                                 std::optional<utils::FileLock>& shared_lock,
                                 std::optional<utils::FileLock>& private_lock) {
  for (const auto& [needed, file, lock, path] :
       {std::tuple{shared, PrefsFile::kShared, &shared_lock, &shared_path_},
        std::tuple{priv, PrefsFile::kPrivate, &private_lock, &private_path_}}) {
    if (!needed) continue;
    const utils::FileResult folder = CreateFolderFor(file);
    if (!folder.ok()) return folder.error;
    lock->emplace(*path);
    if (!(*lock)->ok()) return (*lock)->error().utf8();
  }
  return std::string();
}

bool ToolStore::IsListed(const tarnel_ustring& category, const tarnel_ustring& name) const {
  const auto cat = level_data().find(category);
  return cat != level_data().end() && cat->second.count(name) != 0;
}

int ToolStore::DeleteEverywhere(const tarnel_ustring& category, const tarnel_ustring& name) {
  int removed = 0;
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (RemoveName(level, category, name)) ++removed;
  }
  return removed;
}

std::vector<EShareLevel> ToolStore::OtherLevelsHolding(const tarnel_ustring& category,
                                                       const tarnel_ustring& name) {
  const EShareLevel own = GetLevel(category, name);
  std::vector<EShareLevel> found;
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (level != own && ValueIn(static_cast<EShareLevel>(level), category, name)) {
      found.push_back(static_cast<EShareLevel>(level));
    }
  }
  return found;
}

void ToolStore::ForEach(const Visitor& visit) const {
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    for (const auto& [category, names] : prefs_[level]) {
      for (const auto& [name, value] : names) {
        visit(static_cast<EShareLevel>(level), category, name, value);
      }
    }
  }
}

void ToolStore::ForEachIn(const tarnel_ustring& category, const Visitor& visit) const {
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    const auto cat = prefs_[level].find(category);
    if (cat == prefs_[level].end()) continue;
    for (const auto& [name, value] : cat->second) {
      visit(static_cast<EShareLevel>(level), cat->first, name, value);
    }
  }
}

std::optional<Variant> ToolStore::ValueIn(EShareLevel level, const tarnel_ustring& category,
                                          const tarnel_ustring& name) const {
  const auto cat = prefs_[level].find(category);
  if (cat == prefs_[level].end()) return std::nullopt;
  const auto entry = cat->second.find(name);
  if (entry == cat->second.end()) return std::nullopt;
  return entry->second;
}

void ToolStore::ForEachKey(const KeyVisitor& visit) const {
  for (const auto& [category, names] : level_data()) {
    for (const auto& [name, data] : names) visit(category, name, data.level);
  }
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the length of the run of digits at `pos`.
std::size_t Digits(const std::string& s, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < s.size() && IsDigit(s[pos + n])) ++n;
  return n;
}

// A decimal number: sign, digits with an optional point, optional exponent.
// Nothing else: no spaces, no "inf", "nan" or hexadecimal.
bool IsNumberText(const std::string& s, bool integer_only) {
  std::size_t pos = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  const std::size_t whole = Digits(s, pos);
  pos += whole;
  if (integer_only) return whole > 0 && pos == s.size();
  std::size_t fraction = 0;
  if (pos < s.size() && s[pos] == '.') {
    fraction = Digits(s, pos + 1);
    pos += 1 + fraction;
  }
  if (whole + fraction == 0) return false;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    const std::size_t exponent = Digits(s, pos);
    if (exponent == 0) return false;
    pos += exponent;
  }
  return pos == s.size();
}

// from_chars takes no leading plus sign.
const char* NumberStart(const std::string& s) { return s.data() + (s[0] == '+' ? 1 : 0); }

std::optional<Variant> ParseInt(const std::string& s) {
  if (!IsNumberText(s, true)) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(NumberStart(s), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return Variant(value);
}

std::optional<Variant> ParseInt64(const std::string& s) {
  if (!IsNumberText(s, true)) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(NumberStart(s), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return Variant(value);
}

std::optional<Variant> ParseDouble(const std::string& s) {
  if (!IsNumberText(s, false)) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(NumberStart(s), s.data() + s.size(), value);
  // Out of range either way (1e999, 1e-999) is refused rather than rounded.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return Variant(value);
}

std::optional<Variant> ParseBool(const std::string& s) {
  if (s == "true") return Variant(true);
  if (s == "false") return Variant(false);
  return std::nullopt;
}

}  // namespace

std::optional<Variant> ParseValue(const std::string& text, ValueKind kind) {
  switch (kind) {
    case ValueKind::kInt:
      return ParseInt(text);
    case ValueKind::kInt64:
      return ParseInt64(text);
    case ValueKind::kDouble:
      return ParseDouble(text);
    case ValueKind::kBool:
      return ParseBool(text);
    case ValueKind::kString:
      return Variant(tarnel_ustring::FromUtf8(text));
    case ValueKind::kGuess:
      break;
  }
  if (auto v = ParseInt(text)) return v;
  if (auto v = ParseDouble(text)) return v;
  if (auto v = ParseBool(text)) return v;
  return Variant(tarnel_ustring::FromUtf8(text));
}

std::string TypeName(const Variant& value) {
  switch (value.GetType()) {
    case Variant::kBool:
      return "bool";
    case Variant::kInt:
      return "int";
    case Variant::kInt64:
      return "int64";
    case Variant::kDouble:
      return "double";
    case Variant::kString:
      return "string";
    case Variant::kVector:
      return "vector";
    case Variant::kMap:
      return "map";
    default:
      return "null";
  }
}

std::string ValueText(const Variant& value) {
  // The document model writes whole objects only: write {"v":VALUE} and keep
  // VALUE, so numbers and strings read exactly as they do in the files.
  json::Document doc;
  json::Value v = doc.MakeValue();
  v.FromVariant(value);
  doc.AddMember("v", v);
  tarnel_ustring text;
  doc.ToString(text);
  const std::string utf8 = text.utf8();
  constexpr std::size_t kPrefix = sizeof("{\"v\":") - 1;
  if (utf8.size() < kPrefix + 1) return "null";
  return utf8.substr(kPrefix, utf8.size() - kPrefix - 1);
}

std::string KeyText(const tarnel_ustring& key) {
  std::string out;
  for (const char c : key.utf8()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

std::string TextPosition(const std::string& text, std::size_t offset) {
  return json::internal::TextPosition(text, offset);
}

}  // namespace tarnel::prefs::tool
