// The shared and private preference files of the JSON-file store.
//
// The shared file holds levels 1..6 and the "timestamp" of its last save; the
// private file holds level 0. Both are indented JSON: top-level object ->
// level name -> category -> name -> value. The texts are streamed to and from
// the level maps (prefstext). Files are replaced whole, in one step; a file
// that cannot be read is kept beside its replacement.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/document.h"
#include "common/json/jsonreader_internal.h"
#include "common/preferences/changenotify_internal.h"
#include "common/preferences/jsoncommon.h"
#include "common/preferences/jsoncommon_levels_internal.h"
#include "common/preferences/jsoncommon_sync_internal.h"
#include "common/preferences/prefstext_internal.h"
#include "common/utils/filelock_internal.h"
#include "common/utils/filesystem_internal.h"
#include "common/utils/fileutils.h"
#include "common/utils/pathname_internal.h"

namespace tarnel::prefs {
namespace {

// What a load found in a preference file.
enum class FileLoad { kEmpty, kUnreadable, kRead };

// Returns whether the errno of a failed read means that nothing is at the path.
bool NothingThere(int err) { return err == ENOENT || err == ENOTDIR; }

// Why the file at `path` could not be read (`err`), and what becomes of it.
std::string ReadFailure(const tarnel_ustring& path, int err) {
  return "cannot read " + path.utf8() + ": " + std::strerror(err) +
         ". Nothing of it was loaded, and no save replaces it while it cannot be read.";
}

// Where and why the text of the file at `path` is no preference file, as
// "PATH:LINE:COLUMN: REASON", and what the next save does with it. The text
// is read anew, since the failed read decoded its copy in place.
std::string ParseFailure(const tarnel_ustring& path) {
  std::string where = path.utf8();
  std::string why = "the top-level value is not an object.";
  std::string text;
  if (utils::ReadBytesFromFile(path, text)) {
    std::string scratch = text;
    json::internal::IgnoringSink sink;
    const json::internal::ReadResult result = json::internal::ReadJson(scratch, sink);
    if (result.error == json::internal::ReadError::kTooDeep) {
      why = "nested deeper than " + std::to_string(json::kMaxDepth) + " objects and arrays.";
    } else if (!result.ok() && result.error != json::internal::ReadError::kRootNotContainer) {
      why = std::string("not valid JSON: ") + json::internal::ReadErrorText(result.error);
    }
    if (!result.ok()) where += ":" + json::internal::TextPosition(text, result.offset);
  }
  return where + ": " + why + " Nothing of it was loaded; the next save keeps its bytes as " +
         utils::UnreadableCopyPath(path).utf8() + ".";
}

// Reads the levels first..last-1 (and the timestamp when asked) of the file
// at `path` into `content`. A missing or empty file gives kEmpty, as does one
// that is there but cannot be read (no permission, not a regular file, an I/O
// error), which the read's own error tells apart; text that does not parse
// gives kUnreadable. `unreadable` is set whenever the file is there but its
// content could not be taken, so that no save destroys it, and `error` then
// says why (else it is emptied).
FileLoad LoadPrefsFile(const tarnel_ustring& path, int first, int last, bool with_timestamp,
                       internal::FileContent& content, bool& unreadable, std::string& error) {
  std::string bytes;
  error.clear();
  if (!utils::ReadBytesFromFile(path, bytes)) {
    const int err = errno;
    unreadable = !NothingThere(err);
    if (unreadable) error = ReadFailure(path, err);
    return FileLoad::kEmpty;
  }
  if (bytes.empty()) {
    unreadable = false;
    return FileLoad::kEmpty;
  }
  unreadable = !internal::ReadPrefsText(bytes, first, last, with_timestamp, content);
  if (unreadable) error = ParseFailure(path);
  return unreadable ? FileLoad::kUnreadable : FileLoad::kRead;
}

// Returns whether the two paths lead to one file: the same device and inode,
// or, for files not there yet, the same place once the links of the folders
// are resolved.
bool SameFile(const tarnel_ustring& a, const tarnel_ustring& b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const std::string path_a = a.utf8();
  const std::string path_b = b.utf8();
  utils::FileSystem& fs = utils::FileSystem::Current();
  struct stat st_a;
  struct stat st_b;
  if (fs.Stat(path_a.c_str(), &st_a) == 0 && fs.Stat(path_b.c_str(), &st_b) == 0) {
    return st_a.st_dev == st_b.st_dev && st_a.st_ino == st_b.st_ino;
  }
  std::error_code error_a;
  std::error_code error_b;
  const std::filesystem::path place_a = std::filesystem::weakly_canonical(path_a, error_a);
  const std::filesystem::path place_b = std::filesystem::weakly_canonical(path_b, error_b);
  return !error_a && !error_b && place_a == place_b;
}

// Saves `text` as the preference file at `path`; every file of the store is
// written here, once its folder exists (JsonCommon::CreateFolderFor). When the
// file there could not be read at load, its bytes are first kept as
// `path`.unreadable; if they cannot be read or the copy cannot be made, the
// file is left alone and the save fails. Returns what failed.
utils::FileResult SaveFile(const std::string& text, const tarnel_ustring& path, bool& unreadable) {
  if (unreadable) {
    std::string old_bytes;
    if (utils::ReadBytesFromFile(path, old_bytes)) {
      if (!old_bytes.empty()) {
        utils::FileResult kept = utils::KeepUnreadableCopy(old_bytes, path);
        if (!kept.ok()) return kept;
      }
    } else if (!NothingThere(errno)) {
      return utils::FileResult{"cannot replace " + path.utf8() +
                               ": it cannot be read, so its bytes cannot be kept"};
    }
  }
  utils::FileResult written = utils::WriteBytesToFile(text, path);
  if (written.ok()) unreadable = false;
  return written;
}

// Replaces each level map the file held a level object for.
void TakeLevels(internal::FileContent& content, internal::ValueIndex& prefs) {
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (content.levels[level]) prefs.Replace(level, std::move(*content.levels[level]));
  }
}

// The levels first..last-1 that a file holds.
struct FileLevels {
  int first;
  int last;
};
FileLevels LevelsOf(bool shared) {
  return shared ? FileLevels{kSharedForAllComputers, kShareLevelNone}
                : FileLevels{kThisComputerOnly, kSharedForAllComputers};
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
  // Stamped before the read: a replacement between the two then only costs
  // one needless re-read at the next save, never a missed one.
  sync_->stamps[1].Take(shared_path_);
  const FileLoad load = LoadPrefsFile(shared_path_, kSharedForAllComputers, kShareLevelNone, true,
                                      content, shared_not_loaded_, load_errors_[1]);
  dirty_ = load == FileLoad::kEmpty;
  if (load != FileLoad::kRead) return;
  // The levels the file carries are replaced, and this store's pending
  // changes in them with them.
  for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
    if (content.levels[level]) sync_->Forget(level, level + 1);
  }
  TakeLevels(content, *index_);
  if (content.timestamp) timestamp_ = *content.timestamp;
}

void JsonCommon::LoadPrivatePreferences() {
  internal::FileContent content;
  sync_->stamps[0].Take(private_path_);
  // One file for both: it was loaded as the shared file, and no save writes it.
  if (SameFile(private_path_, shared_path_)) {
    private_not_loaded_ = false;
    load_errors_[0] = private_path_.utf8() + " is the same file as the shared file " +
                      shared_path_.utf8() +
                      ". Only the shared levels were loaded from it, and no save writes either "
                      "file while they are one.";
    return;
  }
  if (LoadPrefsFile(private_path_, kThisComputerOnly, kSharedForAllComputers, false, content,
                    private_not_loaded_, load_errors_[0]) == FileLoad::kRead) {
    if (content.levels[kThisComputerOnly]) sync_->Forget(kThisComputerOnly, kSharedForAllComputers);
    TakeLevels(content, *index_);
  }
}

void JsonCommon::SavePreferences() {
  const tarnel_ustring private_path = private_path_;
  const tarnel_ustring shared_path = shared_path_;
  utils::FileResult result = SaveSharedPreferences();
  // A listener told of other processes' changes may have given the store
  // other files: the rest of this save was of the files it no longer has.
  if (private_path_ == private_path && shared_path_ == shared_path) {
    utils::FileResult private_result = SavePrivatePreferences();
    if (result.ok()) result = std::move(private_result);
  }
  RecordSave(result);
}

void JsonCommon::Synchronize() { SavePreferences(); }

utils::FileResult JsonCommon::SaveSharedPreferences() {
  std::vector<ChangedPreference> changed;
  utils::FileResult result = LockAndSave(PrefsFile::kShared, changed);
  // A failed write keeps the store dirty, so that teardown tries again.
  dirty_ = !result.ok();
  RecordSave(result);
  // Told once the lock is let go: a listener may save again.
  if (!changed.empty()) TellOutsideChanges(changed);
  return result;
}

utils::FileResult JsonCommon::SavePrivatePreferences() {
  std::vector<ChangedPreference> changed;
  utils::FileResult result = LockAndSave(PrefsFile::kPrivate, changed);
  if (!result.ok()) dirty_ = true;
  RecordSave(result);
  if (!changed.empty()) TellOutsideChanges(changed);
  return result;
}

tarnel_ustring JsonCommon::LastLoadError() const {
  std::string text = load_errors_[1];
  if (!text.empty() && !load_errors_[0].empty()) text += '\n';
  return tarnel_ustring::FromUtf8(text + load_errors_[0]);
}

void JsonCommon::RecordSave(const utils::FileResult& result) {
  last_save_error_ = tarnel_ustring::FromUtf8(result.error);
  if (save_error_record_ != nullptr) *save_error_record_ = last_save_error_;
}

utils::FileResult JsonCommon::CreateFolderFor(PrefsFile file) {
  const tarnel_ustring& path = file == PrefsFile::kShared ? shared_path_ : private_path_;
  if (path.empty()) return {};
  return utils::CreateFolders(tarnel_ustring::FromUtf8(utils::DirName(path.utf8())));
}

utils::FileResult JsonCommon::LockAndSave(PrefsFile file, std::vector<ChangedPreference>& changed) {
  const tarnel_ustring& path = file == PrefsFile::kShared ? shared_path_ : private_path_;
  // What changed is worked out only for someone who listens.
  std::vector<ChangedPreference>* report =
      on_outside_changes_ && internal::HaveChangeListeners() ? &changed : nullptr;
  // No path, no file and no lock beside it: most often the host forgot to
  // give the paths.
  if (path.empty()) {
    return {std::string("cannot write the ") + (file == PrefsFile::kShared ? "shared" : "private") +
            " file: no path given (SetPaths gives the store its two files)"};
  }
  // Either file's save would destroy the other's levels.
  if (SameFile(private_path_, shared_path_)) {
    const bool shared = file == PrefsFile::kShared;
    return {"cannot write " + path.utf8() + ": it is also the " + (shared ? "private" : "shared") +
            " file " + (shared ? private_path_ : shared_path_).utf8()};
  }
  // The lock file lives in the file's folder.
  utils::FileResult folder = CreateFolderFor(file);
  if (!folder.ok()) return folder;
  const utils::FileLock lock(path);
  if (!lock.ok()) return {lock.error().utf8()};
  return SaveFileLocked(file, report);
}

utils::FileResult JsonCommon::SaveFileLocked(PrefsFile file,
                                             std::vector<ChangedPreference>* changed) {
  const bool shared = file == PrefsFile::kShared;
  TakeInOutsideChanges(file, changed);
  const FileLevels levels = LevelsOf(shared);
  std::string text;
  internal::WritePrefsText(std::as_const(prefs_), levels.first, levels.last,
                           shared ? std::optional(NowInMilliseconds()) : std::nullopt, text);
  utils::FileResult result = SaveFile(text, shared ? shared_path_ : private_path_,
                                      shared ? shared_not_loaded_ : private_not_loaded_);
  if (result.ok()) NoteFileWritten(file);
  return result;
}

std::vector<ChangedPreference> JsonCommon::ReloadChangedFiles() {
  std::vector<ChangedPreference> changed;
  TakeInOutsideChanges(PrefsFile::kShared, &changed);
  TakeInOutsideChanges(PrefsFile::kPrivate, &changed);
  if (!changed.empty() && on_outside_changes_) TellOutsideChanges(changed);
  return changed;
}

void JsonCommon::TellOutsideChanges(const std::vector<ChangedPreference>& changed) {
  // Through a copy, and nothing of the store touched after it: a listener
  // may end the store meanwhile.
  const auto tell = on_outside_changes_;
  tell(changed);
}

void JsonCommon::TakeInOutsideChanges(PrefsFile file, std::vector<ChangedPreference>* changed) {
  const bool shared = file == PrefsFile::kShared;
  const tarnel_ustring& path = shared ? shared_path_ : private_path_;
  internal::FileStamp& known = sync_->stamps[shared ? 1 : 0];
  if (known.Matches(path)) return;
  known.Take(path);  // before the read, as at a load
  bool& unreadable = shared ? shared_not_loaded_ : private_not_loaded_;
  std::string& error = load_errors_[shared ? 1 : 0];
  const FileLevels levels = LevelsOf(shared);
  // Missing, empty or not to be read: as at a load, memory stays.
  std::string bytes;
  error.clear();
  if (!utils::ReadBytesFromFile(path, bytes)) {
    const int err = errno;
    unreadable = !NothingThere(err);
    if (unreadable) error = ReadFailure(path, err);
    return;
  }
  if (bytes.empty()) {
    unreadable = false;
    return;
  }

  // This store's own changes, their values set aside, go on top of what the
  // file holds now. The level maps of a subclass, which may change them
  // directly, may have lost nodes the record of own changes points to: those
  // are forgotten first.
  if (index_->Foreign()) {
    for (int level = levels.first; level < levels.last; ++level) {
      sync_->ForgetNodesNotIn(level, prefs_[level]);
    }
  }
  std::array<internal::LevelChanges, kShareLevelNone> own = sync_->Take(levels.first, levels.last);
  internal::LevelMaps own_values;
  for (int level = levels.first; level < levels.last; ++level) {
    internal::KeepOwnValues(own[level], std::as_const(prefs_)[level], own_values[level]);
  }
  // The level maps are changed in place where the file differs, which costs
  // far less than building them anew. (Taking the maps so marks the value
  // index of every level for a rebuild from them at its next use.)
  internal::FileContent content;
  std::vector<ChangedPreference> found;
  const internal::TextUpdate update =
      internal::UpdatePrefsText(bytes, levels.first, levels.last, shared, index_->ForUpdate(),
                                content, changed ? &found : nullptr);
  unreadable = update == internal::TextUpdate::kDamaged;
  if (unreadable) error = ParseFailure(path);
  if (update == internal::TextUpdate::kOutOfOrder) {
    // A file edited by hand: read as a load reads it, then compared whole.
    content = internal::FileContent();
    if (LoadPrefsFile(path, levels.first, levels.last, shared, content, unreadable, error) ==
        FileLoad::kRead) {
      for (int level = levels.first; level < levels.last; ++level) {
        if (!content.levels[level]) continue;
        LevelMap& fresh = *content.levels[level];
        if (changed != nullptr) {
          internal::DiffLevel(level, std::as_const(prefs_)[level], fresh, found);
        }
        index_->Replace(level, std::move(fresh));
        content.updated[level] = true;
      }
    } else {
      content = internal::FileContent();  // nothing of it is taken
    }
  }
  for (int level = levels.first; level < levels.last; ++level) {
    if (content.updated[level]) {
      internal::ApplyOwnChanges(own[level], own_values[level], index_->ForUpdate(level));
    }
    sync_->Restore(level, own[level], std::as_const(prefs_)[level]);
  }
  if (unreadable) return;
  if (shared && content.timestamp) timestamp_ = *content.timestamp;
  if (changed != nullptr) internal::AppendOutsideChanges(own, found, *changed);
}

void JsonCommon::NoteFileWritten(PrefsFile file) {
  const bool shared = file == PrefsFile::kShared;
  load_errors_[shared ? 1 : 0].clear();  // its bytes were kept, if it had to be
  const FileLevels levels = LevelsOf(shared);
  sync_->Forget(levels.first, levels.last);
  sync_->stamps[shared ? 1 : 0].Take(shared ? shared_path_ : private_path_);
}

}  // namespace tarnel::prefs
