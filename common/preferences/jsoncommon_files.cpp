// The shared and private preference files of the JSON-file store.
//
// The shared file holds levels 1..6 and the "timestamp" of its last save; the
// private file holds level 0. Both are indented JSON: top-level object ->
// level name -> category -> name -> value. The texts are streamed to and from
// the level maps (prefstext). Files are replaced whole, in one step; a file
// that cannot be read is kept beside its replacement.
#include <chrono>

#include "common/preferences/jsoncommon.h"
#include "common/preferences/prefstext_internal.h"
#include "common/utils/fileutils.h"
#include "common/utils/pathname_internal.h"

namespace tarnel::prefs {
namespace {

// What a load found in a preference file.
enum class FileLoad { kEmpty, kUnreadable, kRead };

// Reads the levels first..last-1 (and the timestamp when asked) of the file
// at `path` into `content`. A missing or empty file, and one that is there but
// cannot be read (no permission, not a regular file, an I/O error), give
// kEmpty; text that does not parse gives kUnreadable. `unreadable` is set
// whenever the file is there but its content could not be taken, so that no
// save destroys it.
FileLoad LoadPrefsFile(const tarnel_ustring& path, int first, int last, bool with_timestamp,
                       internal::FileContent& content, bool& unreadable) {
  std::string bytes;
  if (!utils::ReadBytesFromFile(path, bytes)) {
    unreadable = utils::FileExists(path);
    return FileLoad::kEmpty;
  }
  if (bytes.empty()) {
    unreadable = false;
    return FileLoad::kEmpty;
  }
  unreadable = !internal::ReadPrefsText(bytes, first, last, with_timestamp, content);
  return unreadable ? FileLoad::kUnreadable : FileLoad::kRead;
}

// Saves `text` as the preference file at `path`; every file of the store is
// written here. Creates the file's folder (with parents) when it is missing.
// When the file there could not be read at load, its bytes are first kept as
// `path`.unreadable; if they cannot be read or the copy cannot be made, the
// file is left alone and the save fails. Returns what failed.
utils::FileResult SaveFile(const std::string& text, const tarnel_ustring& path, bool& unreadable) {
  if (!path.empty()) {
    utils::FileResult folder =
        utils::CreateFolders(tarnel_ustring::FromUtf8(utils::DirName(path.utf8())));
    if (!folder.ok()) return folder;
  }
  if (unreadable) {
    std::string old_bytes;
    if (utils::ReadBytesFromFile(path, old_bytes)) {
      if (!old_bytes.empty()) {
        utils::FileResult kept = utils::KeepUnreadableCopy(old_bytes, path);
        if (!kept.ok()) return kept;
      }
    } else if (utils::FileExists(path)) {
      return utils::FileResult{"cannot replace " + path.utf8() +
                               ": it cannot be read, so its bytes cannot be kept"};
    }
  }
  utils::FileResult written = utils::WriteBytesToFile(text, path);
  if (written.ok()) unreadable = false;
  return written;
}

// Replaces each level map the file held a level object for.
void TakeLevels(internal::FileContent& content, internal::LevelMaps& prefs) {
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (content.levels[level]) prefs[level] = std::move(*content.levels[level]);
  }
}

std::uint64_t NowInMilliseconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

std::uint64_t JsonCommon::ReadTimestamp() { return timestamp_; }

void JsonCommon::LoadPreferences() {
  LoadLevelData();
  LoadSharedPreferences();
  LoadPrivatePreferences();
}

void JsonCommon::LoadSharedPreferences() {
  internal::FileContent content;
  const FileLoad load = LoadPrefsFile(shared_path_, kSharedForAllComputers, kShareLevelNone, true,
                                      content, shared_unreadable_);
  dirty_ = load == FileLoad::kEmpty;
  if (load != FileLoad::kRead) return;
  TakeLevels(content, prefs_);
  if (content.timestamp) timestamp_ = *content.timestamp;
}

void JsonCommon::LoadPrivatePreferences() {
  internal::FileContent content;
  if (LoadPrefsFile(private_path_, kThisComputerOnly, kSharedForAllComputers, false, content,
                    private_unreadable_) == FileLoad::kRead) {
    TakeLevels(content, prefs_);
  }
}

void JsonCommon::SavePreferences() {
  utils::FileResult result = SaveSharedPreferences();
  utils::FileResult private_result = SavePrivatePreferences();
  if (result.ok()) result = std::move(private_result);
  RecordSave(result);
}

void JsonCommon::Synchronize() { SavePreferences(); }

utils::FileResult JsonCommon::SaveSharedPreferences() {
  std::string text;
  internal::WritePrefsText(prefs_, kSharedForAllComputers, kShareLevelNone, NowInMilliseconds(),
                           text);
  utils::FileResult result = SaveFile(text, shared_path_, shared_unreadable_);
  // A failed write keeps the store dirty, so that teardown tries again.
  dirty_ = !result.ok();
  RecordSave(result);
  return result;
}

utils::FileResult JsonCommon::SavePrivatePreferences() {
  std::string text;
  internal::WritePrefsText(prefs_, kThisComputerOnly, kSharedForAllComputers, std::nullopt, text);
  utils::FileResult result = SaveFile(text, private_path_, private_unreadable_);
  if (!result.ok()) dirty_ = true;
  RecordSave(result);
  return result;
}

void JsonCommon::RecordSave(const utils::FileResult& result) {
  last_save_error_ = tarnel_ustring::FromUtf8(result.error);
  if (save_error_record_ != nullptr) *save_error_record_ = last_save_error_;
}

}  // namespace tarnel::prefs
