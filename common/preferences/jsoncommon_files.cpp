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
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/document.h"
#include "common/json/jsonreader_internal.h"
#include "common/preferences/changenotify_internal.h"
#include "common/preferences/conflictcopies_internal.h"
#include "common/preferences/jsoncommon.h"
#include "common/preferences/jsoncommon_levels_internal.h"
#include "common/preferences/jsoncommon_sync_internal.h"
#include "common/preferences/loadedfile_internal.h"
#include "common/preferences/prefstext_internal.h"
#include "common/utils/filelock_internal.h"
#include "common/utils/fileswap_internal.h"
#include "common/utils/filesystem_internal.h"
#include "common/utils/fileutils.h"
#include "common/utils/fileutils_internal.h"
#include "common/utils/pathname_internal.h"

namespace tarnel::prefs {
namespace {

using utils::NothingThere;

// What a load found in a preference file.
enum class FileLoad { kEmpty, kDamaged, kRead, kSame };

// Why the file at `path` could not be read (`err`).
std::string CannotRead(const tarnel_ustring& path, int err) {
  return "cannot read " + path.utf8() + ": " + std::strerror(err);
}

// Why the file at `path` could not be read (`err`), and what becomes of it.
std::string ReadFailure(const tarnel_ustring& path, int err) {
  return CannotRead(path, err) +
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
// at `path` into `content`, and its text into `text` when given. A missing or
// empty file gives kEmpty, as does one that is there but cannot be read (no
// permission, not a regular file, an I/O error), which the read's own error
// tells apart; text that does not parse gives kDamaged. `not_loaded` is
// set whenever the file is there but its content could not be taken, so that
// no save destroys it; `error`, when given, then says why (else it is
// emptied). On kEmpty with `not_loaded` set, errno is the read's error.
// Bytes equal to `same_as`, when given, give kSame, parsed no further.
// `stamp`, when given, records the file read (utils::ReadFileStart). With
// `keep_loaded`, the levels read are kept as content.loaded, in the file's
// loaded form, and content.levels holds an empty map for each.
FileLoad LoadPrefsFile(const tarnel_ustring& path, int first, int last, bool with_timestamp,
                       internal::PrefsFileContent& content, bool& not_loaded,
                       std::string* error = nullptr, std::string* text = nullptr,
                       const std::string* same_as = nullptr, internal::FileStamp* stamp = nullptr,
                       bool keep_loaded = false) {
  std::string bytes;
  if (error != nullptr) error->clear();
  if (!utils::ReadFileStart(path, std::string::npos, bytes, stamp)) {
    const int err = errno;
    not_loaded = !NothingThere(err);
    if (not_loaded && error != nullptr) *error = ReadFailure(path, err);
    errno = err;
    return FileLoad::kEmpty;
  }
  if (bytes.empty()) {
    not_loaded = false;
    return FileLoad::kEmpty;
  }
  if (same_as != nullptr && bytes == *same_as) return FileLoad::kSame;
  if (text != nullptr) *text = bytes;  // the parse uses `bytes` as scratch space
  if (keep_loaded && internal::LoadedFile::CanHold(bytes.size())) {
    auto loaded = std::make_shared<internal::LoadedFile>();
    not_loaded = !loaded->Read(std::move(bytes), first, last, with_timestamp);
    if (!not_loaded) {
      for (int level = first; level < last; ++level) {
        if (loaded->Holds(level)) content.levels[level].emplace();
      }
      content.timestamp = loaded->timestamp();
      content.loaded = std::move(loaded);
    }
  } else {
    not_loaded = !internal::ReadPrefsText(bytes, first, last, with_timestamp, content);
  }
  if (not_loaded && error != nullptr) *error = ParseFailure(path);
  return not_loaded ? FileLoad::kDamaged : FileLoad::kRead;
}

// Returns whether the two paths lead to one file: the same device and inode,
// or, for files not there yet, the same place once the links of the folders
// are resolved. `known_b`, when given, is the status of the file at `b`.
bool SameFile(const tarnel_ustring& a, const tarnel_ustring& b,
              const struct stat* known_b = nullptr) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const std::string path_a = a.utf8();
  const std::string path_b = b.utf8();
  utils::FileSystem& fs = utils::FileSystem::Current();
  struct stat st_a;
  struct stat st_b;
  if (fs.Stat(path_a.c_str(), &st_a) == 0 &&
      (known_b != nullptr || fs.Stat(path_b.c_str(), &st_b) == 0)) {
    const struct stat& b_st = known_b != nullptr ? *known_b : st_b;
    return st_a.st_dev == b_st.st_dev && st_a.st_ino == b_st.st_ino;
  }
  std::error_code error_a;
  std::error_code error_b;
  const std::filesystem::path place_a = std::filesystem::weakly_canonical(path_a, error_a);
  const std::filesystem::path place_b = std::filesystem::weakly_canonical(path_b, error_b);
  return !error_a && !error_b && place_a == place_b;
}

// Saves `text` as the preference file at `path`; every file of the store is
// written here, once its folder exists (JsonCommon::CreateFolderFor). When the
// file there was not loaded (`not_loaded`), its bytes are first kept as
// `path`.unreadable; if they cannot be read or the copy cannot be made, the
// file is left alone and the save fails. Returns what failed.
utils::FileResult SaveFile(const std::string& text, const tarnel_ustring& path, bool& not_loaded,
                           const std::function<void(const std::string&)>* swapped_out = nullptr) {
  if (not_loaded) {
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
  utils::FileResult written = swapped_out != nullptr
                                  ? utils::WriteBytesSwapping(text, path, *swapped_out)
                                  : utils::WriteBytesToFile(text, path);
  if (written.ok()) not_loaded = false;
  return written;
}

// The levels a file's content holds an object for.
std::array<bool, kShareLevelNone> HeldLevels(const internal::PrefsFileContent& content) {
  std::array<bool, kShareLevelNone> held{};
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    held[level] = content.levels[level].has_value();
  }
  return held;
}

// The levels of file `f` that a load took (`held`) are known by the record
// that their replacement started; an earlier text of the file is stale.
void KnowLoadedByRecord(internal::SyncState& sync, int f,
                        const std::array<bool, kShareLevelNone>& held) {
  sync.DropText(f);
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (held[level]) sync.KnowByRecord(level);
  }
}

// The levels a load replaced (`held`) lose their unsaved changes, and with
// them the categories deleted whole; the others keep theirs.
void ForgetReplaced(internal::SyncState& sync, const std::array<bool, kShareLevelNone>& held) {
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (held[level]) sync.replaced[level].clear();
  }
}

// Moves into memory each level the file held an object for, in place of the one there.
void AssignLevels(internal::PrefsFileContent& content, internal::ValueIndex& prefs) {
  if (content.loaded != nullptr) {
    prefs.AssignLoaded(content.loaded);
    return;
  }
  for (int level = kThisComputerOnly; level < kShareLevelNone; ++level) {
    if (content.levels[level]) prefs.AssignLevel(level, std::move(*content.levels[level]));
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

tarnel_ustring FolderOf(const tarnel_ustring& path) {
  return tarnel_ustring::FromUtf8(utils::DirName(path.utf8()));
}

// Moves the conflict copies merged out of the synced folder, once a save
// holds what they gave; one that cannot be moved stays for the next save.
void MoveConflictCopiesAside(internal::SyncState& sync, const tarnel_ustring& private_path) {
  const std::string folder = internal::ConflictFolder(private_path.utf8());
  if (folder.empty()) return;
  for (const JsonCommon::ConflictCopy& copy : sync.copies) {
    if (copy.readable) (void)internal::MoveConflictCopy(copy.path.utf8(), folder);
  }
}

// Reads the shared base again when its file changed since it was last read
// or written.
void RefreshBase(internal::SyncState& sync, const tarnel_ustring& private_path) {
  const tarnel_ustring path = internal::SharedBasePath(private_path);
  if (path.empty() || sync.base_stamp.Matches(path)) return;
  internal::FileStamp stamp;
  // One that is there but cannot be read is not written over.
  sync.base_read_failed = !internal::ReadSharedBase(path, sync.base, &stamp);
  if (sync.base_read_failed) return;
  sync.base_stamp = stamp;
  for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
    internal::DropMatching(sync.to_drop[level], sync.base.levels[level]);
  }
}

// Keeps `base` as the shared base, in memory and in its file.
void SaveBase(internal::SyncState& sync, internal::SharedBase base,
              const tarnel_ustring& private_path) {
  sync.base = std::move(base);
  sync.base.Cap();
  const tarnel_ustring path = internal::SharedBasePath(private_path);
  if (path.empty() || sync.base_read_failed) return;
  // A base that cannot be written stays in memory; the private file beside
  // it then fails to be written too, and says why.
  if (internal::WriteSharedBase(sync.base, path).ok()) {
    sync.base_stamp.Record(path);
    for (internal::LevelPending& gone : sync.to_drop) gone.clear();
  }
}

// How often a save writes again a version that arrived during its write.
constexpr int kMaxSwapRounds = 3;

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
  internal::PrefsFileContent content;
  // The library's own classes record their changes: what the file held is
  // then memory with them undone, and its text need not be kept.
  const bool recorded = index_->Usable();
  std::string text;
  // Stamped as the read opened it: a replacement after that then only costs
  // one needless re-read at the next save, never a missed one.
  const FileLoad load = LoadPrefsFile(
      shared_path_, kSharedForAllComputers, kShareLevelNone, true, content, shared_not_loaded_,
      &load_errors_[1], recorded ? nullptr : &text, nullptr, &sync_->stamps[1], recorded);
  // A file there that could not be read is read again at the next look.
  if (load == FileLoad::kEmpty && shared_not_loaded_) sync_->stamps[1] = internal::FileStamp();
  dirty_ = load == FileLoad::kEmpty;
  sync_->present[1] = load != FileLoad::kEmpty;
  if (load != FileLoad::kRead) return;
  // The levels the file carries are replaced, and this store's unsaved
  // changes in them with them. What the file held is parsed again from its
  // text when it is first needed, which most loads never see.
  const std::array<bool, kShareLevelNone> held = HeldLevels(content);
  ForgetReplaced(*sync_, held);
  if (!recorded) sync_->KnowText(1, std::move(text), held);
  AssignLevels(content, *index_);
  if (recorded) KnowLoadedByRecord(*sync_, 1, held);
  if (content.timestamp) timestamp_ = *content.timestamp;
  sync_->known_time = content.timestamp;
  // This computer's saved changes that the file lacks (another computer's
  // version replaced it meanwhile) go on top again, to be saved.
  // A file this computer wrote last holds them all; most loads find one, and
  // look no further into the base than the time it last wrote.
  const bool own_file =
      content.timestamp &&
      internal::LastWritten(internal::SharedBasePath(private_path_)) == *content.timestamp;
  if (!own_file) RefreshBase(*sync_, private_path_);
  for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
    const internal::LevelPending& pending = sync_->base.levels[level];
    if (own_file || pending.empty() || !content.levels[level]) continue;
    LevelMap& mine = index_->ForUpdate(level);
    internal::ApplyPendingValues(pending, mine);
    const internal::LevelPending own = internal::PendingOf(pending, mine, {});
    const LevelMap& file = *sync_->Known(level);
    const internal::MergeOutcome outcome =
        internal::MergeLevel(own, mine, {file, content.timestamp.value_or(0), false});
    internal::ApplyOutcome(outcome, mine);
    sync_->adopted[level].clear();
    internal::NoteAdopted(own, mine, file, sync_->adopted[level]);
    // What memory then holds that the file lacks is to be saved.
    if (!(mine == file)) dirty_ = true;
  }
  MergeConflictCopies(nullptr);
  for (const ConflictCopy& copy : sync_->copies) {
    if (!copy.changes.empty()) dirty_ = true;
  }
}

void JsonCommon::LoadPrivatePreferences() {
  internal::PrefsFileContent content;
  // One file for both: it was loaded as the shared file, and no save writes it.
  if (SameFile(private_path_, shared_path_, sync_->stamps[1].Status())) {
    sync_->stamps[0].Record(private_path_);
    private_not_loaded_ = false;
    load_errors_[0] = private_path_.utf8() + " is the same file as the shared file " +
                      shared_path_.utf8() +
                      ". Only the shared levels were loaded from it, and no save writes either "
                      "file while they are one.";
    return;
  }
  const bool recorded = index_->Usable();
  std::string text;
  const FileLoad load = LoadPrefsFile(
      private_path_, kThisComputerOnly, kSharedForAllComputers, false, content, private_not_loaded_,
      &load_errors_[0], recorded ? nullptr : &text, nullptr, &sync_->stamps[0], recorded);
  if (load == FileLoad::kEmpty && private_not_loaded_) sync_->stamps[0] = internal::FileStamp();
  sync_->present[0] = load != FileLoad::kEmpty;
  if (load == FileLoad::kRead) {
    const std::array<bool, kShareLevelNone> held = HeldLevels(content);
    ForgetReplaced(*sync_, held);
    if (!recorded) sync_->KnowText(0, std::move(text), held);
    AssignLevels(content, *index_);
    if (recorded) KnowLoadedByRecord(*sync_, 0, held);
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

bool JsonCommon::DiffersFromFile(PrefsFile file) const {
  const bool shared = file == PrefsFile::kShared;
  if (shared ? shared_not_loaded_ : private_not_loaded_) return true;
  if (!sync_->present[shared ? 1 : 0]) return true;
  const FileLevels levels = LevelsOf(shared);
  bool recorded = true;
  for (int level = levels.first; level < levels.last; ++level) {
    recorded = recorded && sync_->record.Kept(level);
  }
  // A file's text that a load read and nothing parsed since: memory that
  // writes the same text holds what the file does, found without the parse.
  // (Where every change is recorded, the record tells that for less.)
  if (const std::string* read = sync_->WholeText(shared ? 1 : 0); read != nullptr && !recorded) {
    index_->Settle();
    std::string text;
    internal::WritePrefsText(std::as_const(prefs_), levels.first, levels.last,
                             shared ? sync_->known_time : std::nullopt, text);
    if (text == *read) return false;
  }
  for (int level = levels.first; level < levels.last; ++level) {
    // A level still kept as it was loaded is unchanged since.
    if (index_->Keeps(level)) continue;
    if (sync_->LevelDiffers(level, std::as_const(prefs_)[level])) return true;
  }
  return false;
}

utils::FileResult JsonCommon::LockAndSave(PrefsFile file, std::vector<ChangedPreference>& changed) {
  const tarnel_ustring& path = file == PrefsFile::kShared ? shared_path_ : private_path_;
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
  // A file that still is as this store left it, and that memory does not
  // differ from, is not written again: a save that changes nothing writes
  // nothing, and leaves the file, its inode and its times alone.
  if (sync_->stamps[file == PrefsFile::kShared ? 1 : 0].Matches(path) && !DiffersFromFile(file) &&
      (file == PrefsFile::kPrivate || sync_->folder_stamp.Matches(FolderOf(shared_path_)))) {
    return {};
  }
  // What changed is worked out only for someone who listens.
  std::vector<ChangedPreference>* report =
      on_outside_changes_ && internal::HaveChangeListeners() ? &changed : nullptr;
  // The lock file lives in the file's folder.
  utils::FileResult folder = CreateFolderFor(file);
  if (!folder.ok()) return folder;
  const utils::FileLock lock(path);
  if (!lock.ok()) return {lock.error().utf8()};
  return SaveFileLocked(file, report);
}

utils::FileResult JsonCommon::SaveFileLocked(PrefsFile file,
                                             std::vector<ChangedPreference>* changed) {
  return SaveFileLocked(file, changed, 0);
}

utils::FileResult JsonCommon::SaveFileLocked(PrefsFile file,
                                             std::vector<ChangedPreference>* changed, int rounds) {
  const bool shared = file == PrefsFile::kShared;
  if (utils::FileResult read = MergeOutsideChanges(file, changed, true); !read.ok()) return read;
  if (shared) MergeConflictCopies(changed);
  if (!DiffersFromFile(file)) {
    if (shared) MoveConflictCopiesAside(*sync_, private_path_);
    return {};
  }
  const FileLevels levels = LevelsOf(shared);
  const std::uint64_t now = NowInMilliseconds();
  index_->Settle();
  // What this save changes becomes pending until a version from outside
  // shows it. The base is written once the file is in place: a crash between
  // the two leaves this save's values in the file (and in the engine's
  // conflict copy should another computer's version replace it), and a write
  // of the file that fails leaves the base as it was, pending only what a
  // file held. Written first, the base would name a version that may never
  // exist and take for saved what the host must save again.
  internal::PendingLevels changes;
  bool write_base = false;
  if (shared) {
    RefreshBase(*sync_, private_path_);
    changes = sync_->ChangesToAdd(levels.first, levels.last, now);
    // With nothing pending before or after, the base's file stays as it is:
    // a version of this computer's taken for another's then settles nothing.
    write_base = !sync_->base.Empty() || sync_->HasToDrop() || internal::AddsPending(changes);
  }
  std::string text;
  internal::WritePrefsText(std::as_const(prefs_), levels.first, levels.last,
                           shared ? std::optional(now) : std::nullopt, text);
  // The shared file is swapped with the one in place, which is then looked
  // at: a version that a sync engine (or anyone) put there after this save
  // last looked is merged in and saved again, not lost.
  internal::PrefsFileContent arrived;
  bool did_arrive = false;
  const std::function<void(const std::string&)> look = [&](const std::string& old) {
    if (sync_->stamps[1].SameFileAt(tarnel_ustring::FromUtf8(old))) return;
    bool not_loaded = false;
    did_arrive = LoadPrefsFile(tarnel_ustring::FromUtf8(old), levels.first, levels.last, true,
                               arrived, not_loaded) == FileLoad::kRead;
  };
  utils::FileResult result =
      SaveFile(text, shared ? shared_path_ : private_path_,
               shared ? shared_not_loaded_ : private_not_loaded_, shared ? &look : nullptr);
  if (!result.ok()) return result;
  sync_->written = std::move(text);
  NoteFileWritten(file);
  if (shared) {
    sync_->known_time = now;
    if (write_base) {
      internal::SharedBase base = std::move(sync_->base);
      base.Add(std::move(changes));
      base.NoteWritten(now);
      SaveBase(*sync_, std::move(base), private_path_);
    }
    MoveConflictCopiesAside(*sync_, private_path_);
    if (did_arrive && rounds < kMaxSwapRounds) {
      MergeFileContent(file, arrived, changed, true);
      return SaveFileLocked(file, changed, rounds + 1);
    }
  }
  return result;
}

std::vector<ChangedPreference> JsonCommon::ReloadChangedFiles() {
  std::vector<ChangedPreference> changed;
  // A file that cannot be read now stays as memory holds it; the next look
  // reads it again.
  (void)MergeOutsideChanges(PrefsFile::kShared, &changed, false);
  (void)MergeOutsideChanges(PrefsFile::kPrivate, &changed, false);
  if (!changed.empty() && on_outside_changes_) TellOutsideChanges(changed);
  return changed;
}

void JsonCommon::TellOutsideChanges(const std::vector<ChangedPreference>& changed) {
  // Through a copy, and nothing of the store touched after it: a listener
  // may end the store meanwhile.
  const auto tell = on_outside_changes_;
  tell(changed);
}

utils::FileResult JsonCommon::MergeOutsideChanges(PrefsFile file,
                                                  std::vector<ChangedPreference>* changed,
                                                  bool saving) {
  const bool shared = file == PrefsFile::kShared;
  const int f = shared ? 1 : 0;
  const tarnel_ustring& path = shared ? shared_path_ : private_path_;
  internal::FileStamp& stamp = sync_->stamps[f];
  const FileLevels levels = LevelsOf(shared);
  internal::PrefsFileContent content;
  // Conflict copies are looked for when the folder changed.
  if (shared && !saving && !sync_->folder_stamp.Matches(FolderOf(shared_path_))) {
    MergeConflictCopies(changed);
  }
  if (stamp.Matches(path)) {
    // The file is as last read or written. Another process of this computer
    // that saved the shared file writes its base just after it: a base that
    // changed since is merged again with the file as it was read.
    if (!shared || sync_->base_stamp.Matches(internal::SharedBasePath(private_path_))) return {};
    index_->Settle();
    for (int level = levels.first; level < levels.last; ++level)
      content.levels[level] = sync_->Known(level);
    content.timestamp = sync_->known_time;
  } else {
    stamp.Record(path);  // before the read, as at a load
    bool& not_loaded = shared ? shared_not_loaded_ : private_not_loaded_;
    // Missing, empty, not to be read or not parsed: as at a load, memory stays.
    // The very bytes last read or written (another process wrote what it read,
    // a sync engine brought this computer's own version back) hold nothing new.
    const FileLoad load = LoadPrefsFile(path, levels.first, levels.last, shared, content,
                                        not_loaded, &load_errors_[f], nullptr, sync_->WholeText(f));
    if (load == FileLoad::kSame) return {};
    if (load == FileLoad::kEmpty && not_loaded) {
      const int err = errno;
      stamp = internal::FileStamp();
      return {CannotRead(path, err)};
    }
    sync_->present[f] = load != FileLoad::kEmpty;
    if (load != FileLoad::kRead) return {};
  }

  MergeFileContent(file, content, changed, saving);
  return {};
}

void JsonCommon::MergeFileContent(PrefsFile file, internal::PrefsFileContent& content,
                                  std::vector<ChangedPreference>* changed, bool saving) {
  const bool shared = file == PrefsFile::kShared;
  const FileLevels levels = LevelsOf(shared);
  index_->Settle();
  // Memory against what the file holds now, per pair, with the value each of
  // this computer's changes replaced as its base: the changes since the file
  // was last read or written (found by comparing with what it held then, so
  // that a subclass's direct edits count too) and, for the shared file, the
  // saved ones no version from outside has shown yet.
  if (shared) RefreshBase(*sync_, private_path_);
  const bool outside = shared && !(content.timestamp && sync_->base.Wrote(*content.timestamp));
  internal::SharedBase base = shared ? sync_->base : internal::SharedBase();
  const std::uint64_t now = NowInMilliseconds();
  for (int level = levels.first; level < levels.last; ++level) {
    if (!content.levels[level]) continue;
    const LevelMap& mine = std::as_const(prefs_)[level];
    internal::LevelPending pending = sync_->OwnChanges(level, mine, now);
    if (shared) {
      internal::DropAdopted(sync_->adopted[level], pending);
      pending = internal::PendingOf(base.levels[level], mine, std::move(pending));
    }
    const internal::MergeOutcome outcome = internal::MergeLevel(
        pending, mine, {*content.levels[level], content.timestamp.value_or(0), false});
    if (!outcome.changed_categories.empty()) {
      sync_->implicit[level] = false;  // replaced below: not made from the record first
      internal::ApplyOutcome(outcome, index_->ForUpdate(level));
    }
    if (changed != nullptr) {
      for (const auto& [category, name] : outcome.changed) {
        changed->push_back({static_cast<EShareLevel>(level), category, name});
      }
    }
    if (outside) {
      // Kept out of the base from now on, in its file at the next save.
      internal::NoteSettled(outcome.settled, base.levels[level], sync_->to_drop[level]);
      internal::DropSettled(outcome.settled, base.levels[level]);
    }
    if (shared) {
      sync_->adopted[level].clear();
      internal::NoteAdopted(pending, std::as_const(prefs_)[level], *content.levels[level],
                            sync_->adopted[level]);
    }
    sync_->SetKnown(level, std::move(content.levels[level]));
  }
  // Settled changes leave the base's file at a save, which holds the lock.
  if (shared && saving && !(base == sync_->base)) {
    SaveBase(*sync_, std::move(base), private_path_);
  } else if (shared) {
    sync_->base = std::move(base);
  }
  if (shared) sync_->known_time = content.timestamp;
  if (shared && content.timestamp) timestamp_ = *content.timestamp;
}

void JsonCommon::NoteFileWritten(PrefsFile file) {
  const bool shared = file == PrefsFile::kShared;
  load_errors_[shared ? 1 : 0].clear();  // its bytes were kept, if it had to be
  const FileLevels levels = LevelsOf(shared);
  // While every change is recorded, the file's levels are known as memory
  // with the record's changes undone, and its text is kept only to tell the
  // same bytes again (SyncState::WholeText).
  const bool record = index_->Usable();
  const int f = shared ? 1 : 0;
  if (record) {
    sync_->DropText(f);
    sync_->unparsed[f] = std::move(sync_->written);
    sync_->text_whole[f] = true;
  }
  sync_->written.clear();
  for (int level = levels.first; level < levels.last; ++level) {
    if (record) {
      sync_->record.Start(level);
      sync_->KnowByRecord(level);
    } else {
      sync_->SetKnownTo(level, std::as_const(prefs_)[level]);
      sync_->record.Drop(level);
    }
    sync_->adopted[level].clear();
    sync_->replaced[level].clear();
  }
  sync_->present[shared ? 1 : 0] = true;
  sync_->stamps[shared ? 1 : 0].Record(shared ? shared_path_ : private_path_);
  if (shared) sync_->folder_stamp.Record(FolderOf(shared_path_));
}

const std::vector<JsonCommon::ConflictCopy>& JsonCommon::ConflictCopies() const {
  return sync_->copies;
}

void JsonCommon::MergeConflictCopies(std::vector<ChangedPreference>* changed) {
  sync_->copies.clear();
  if (shared_path_.empty()) return;
  sync_->folder_stamp.Record(FolderOf(shared_path_));
  std::vector<std::string> found;
  if (!internal::FindConflictCopies(shared_path_.utf8(), found).ok()) {
    sync_->folder_stamp = internal::FileStamp();  // not listed: looked at again next time
  }
  if (found.empty()) return;
  index_->Settle();
  RefreshBase(*sync_, private_path_);
  const std::uint64_t now = NowInMilliseconds();
  for (const std::string& path : found) {
    ConflictCopy& copy = sync_->copies.emplace_back();
    copy.path = tarnel_ustring::FromUtf8(path);
    internal::PrefsFileContent content;
    bool not_loaded = false;
    if (LoadPrefsFile(copy.path, kSharedForAllComputers, kShareLevelNone, true, content,
                      not_loaded) != FileLoad::kRead) {
      continue;  // left alone
    }
    copy.readable = true;
    for (int level = kSharedForAllComputers; level < kShareLevelNone; ++level) {
      if (!content.levels[level]) continue;
      const LevelMap& mine = std::as_const(prefs_)[level];
      internal::LevelPending pending = sync_->OwnChanges(level, mine, now);
      internal::DropAdopted(sync_->adopted[level], pending);
      pending = internal::PendingOf(sync_->base.levels[level], mine, std::move(pending));
      const internal::MergeOutcome outcome = internal::MergeLevel(
          pending, mine, {*content.levels[level], content.timestamp.value_or(0), true});
      // A pending change the copy's later value won over is settled; the
      // value taken from it is no change of this store's own.
      std::vector<internal::Settled> won;
      for (const internal::Settled& one : outcome.settled) {
        if (one.theirs_won) won.push_back(one);
      }
      internal::NoteSettled(won, sync_->base.levels[level], sync_->to_drop[level]);
      internal::DropSettled(won, sync_->base.levels[level]);
      if (outcome.changed_categories.empty()) continue;
      internal::ApplyOutcome(outcome, index_->ForUpdate(level));
      for (const auto& [category, name] : outcome.changed) {
        copy.changes.push_back({static_cast<EShareLevel>(level), category, name});
        const auto cat = outcome.result.find(category);
        const auto entry = cat != outcome.result.end() ? cat->second.find(name)
                                                       : JsonCommon::NameMap::const_iterator();
        internal::Pending<Variant>& taken = sync_->adopted[level][category].names[name];
        taken.after = cat != outcome.result.end() && entry != cat->second.end()
                          ? std::optional<Variant>(entry->second)
                          : std::nullopt;
      }
    }
    if (changed != nullptr)
      changed->insert(changed->end(), copy.changes.begin(), copy.changes.end());
  }
}

}  // namespace tarnel::prefs
