#include "common/platform/domaincache_internal.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/platform/domainfile_internal.h"
#include "common/platform/exitflush_internal.h"
#include "common/platform/plistobject_internal.h"
#include "common/utils/filelock_internal.h"
#include "common/utils/filestamp_internal.h"
#include "common/utils/fileutils.h"
#include "common/utils/mergerule_internal.h"

namespace tarnel::platform {
namespace {

using internal::DomainFileContent;
using internal::FileState;
using internal::ReadDomainFile;
using utils::FileStamp;
using utils::internal::MergeUnit;
using utils::internal::Side;

// What this process changed under one top-level key since the domain's file
// was last read or written: the names of a dictionary it set or removed, or
// the whole value when it replaced or removed one that is no dictionary (or
// removed the key).
// Each with the value it replaced (its base), so that what another process
// saved meanwhile merges three ways (utils::internal::MergeUnit).
struct KeyChange {
  bool whole = false;
  Object value;                            // when whole; nil removes the key
  Object whole_base;                       // when whole: the value it replaced
  std::map<std::u16string, Object> names;  // otherwise; nil removes the name
  std::map<std::u16string, Object> bases;  // the value each name replaced
};

// One application's domain as this process sees it.
struct Domain {
  tarnel_ustring identifier;
  tarnel_ustring path;  // empty: the identifier names no domain; memory only
  // The file's content as last read or written, with `changes` on top.
  Object values = Object::Dictionary();
  std::map<std::u16string, KeyChange> changes;
  // The value last handed out or taken under each key: what a caller's next
  // change of that key is based on, even when the file was read again since.
  std::unordered_map<std::u16string, Object> handed_out;
  FileStamp stamp;
  bool loaded = false;
  // Pairs whose visible values another process changed since the last
  // ReloadStandardDomain; a top-level value that is no dictionary has an
  // empty name.
  std::set<std::pair<std::u16string, std::u16string>> outside;
  // Why the last read of the file could not take its content (LastReadError).
  std::string read_error;
};

struct State {
  std::optional<Domain> standard;
  // The last other application's domain read, kept while its file is unchanged.
  std::optional<Domain> other;
  // Why the last write of a domain file failed; empty when it worked.
  std::string last_write_error;
};

// Never destroyed, so that it serves calls made while the process exits.
State* g_state = nullptr;

State& GetState() {
  if (g_state == nullptr) g_state = new State;
  return *g_state;
}

const PlistDictionary* DictionaryOf(const Object& o) {
  const ObjectNode* node = ObjectAccess::Node(o);
  return node != nullptr ? std::get_if<PlistDictionary>(&node->value) : nullptr;
}

// Adds to `change` what replacing `before` by `after` (both under one key)
// changes: the names that differ when both are dictionaries (a nil `before`
// counts as an empty one), else the whole value.
void RecordChange(const Object& before, const Object& after, KeyChange& change) {
  const PlistDictionary* old_names = DictionaryOf(before);
  const PlistDictionary* new_names = DictionaryOf(after);
  if (before.IsNil() && new_names != nullptr && !new_names->entries.empty()) {
    static const PlistDictionary* const kEmpty = new PlistDictionary();  // used at exit
    old_names = kEmpty;
  }
  if (change.whole || old_names == nullptr || new_names == nullptr) {
    if (!change.whole) {
      // The base of the whole: the value before any change of the key.
      change.whole_base = before;
      if (!change.names.empty()) {
        Object base = before.IsDictionary() ? before.MutableCopy() : Object::Dictionary();
        for (const auto& [name, value] : change.bases) {
          base.SetObjectForKey(value, tarnel_ustring(name));
        }
        change.whole_base = base;
      }
    }
    change.whole = true;
    change.value = after;
    change.names.clear();
    change.bases.clear();
    return;
  }
  // Unchanged names keep their node through the copy that was changed.
  const auto note = [&](std::u16string_view name, const Object& value, const Object& was) {
    const std::u16string key(name);
    change.bases.emplace(key, was);  // an earlier change keeps its base
    change.names[key] = value;
  };
  std::unordered_map<std::u16string_view, const Object*> kept;
  for (const auto& [name, value] : old_names->entries) kept.emplace(name, &value);
  for (const auto& [name, value] : new_names->entries) {
    const auto it = kept.find(name);
    if (it == kept.end() || !SameNode(*it->second, value)) {
      note(name, value, it == kept.end() ? Object() : *it->second);
    }
    if (it != kept.end()) kept.erase(it);
  }
  for (const auto& [name, value] : kept) note(name, Object(), *value);
}

// Returns which of this process's value (`ours`, changed from `base`) and
// another's (`theirs`) a merge keeps; nil is a missing value.
const Object& Merged(const Object& base, const Object& ours, const Object& theirs) {
  const auto held = [](const Object& o) { return o.IsNil() ? std::nullopt : std::optional(o); };
  const std::optional<Object> b = held(base);
  const Side side = MergeUnit(&b, held(ours), held(theirs), Side::kTheirs, Side::kOurs,
                              [](const std::optional<Object>& x, const std::optional<Object>& y) {
                                return x.has_value() == y.has_value() && (!x || SameObject(*x, *y));
                              });
  return side == Side::kOurs ? ours : theirs;
}

// Returns `current`, a top-level value, with this process's change merged
// into it: three ways when `current` is what another process saved, laid
// over it when it is this process's own view.
Object ApplyChange(const KeyChange& change, Object current, bool three_way) {
  if (change.whole) {
    return three_way ? Merged(change.whole_base, change.value, current) : change.value;
  }
  if (change.names.empty()) return current;  // written back unchanged
  if (!current.IsDictionary()) current = Object::Dictionary();
  for (const auto& [name, value] : change.names) {
    const tarnel_ustring n(name);
    const auto base = change.bases.find(name);
    if (!three_way) {
      current.SetObjectForKey(value, n);
      continue;
    }
    const Object theirs = current.ObjectForKey(n);
    current.SetObjectForKey(
        Merged(base != change.bases.end() ? base->second : Object(), value, theirs), n);
  }
  return current;
}

// Merges this process's changes into `base`, a domain's top-level dictionary
// as another process left it.
void ApplyChanges(const std::map<std::u16string, KeyChange>& changes, Object& base) {
  for (const auto& [key, change] : changes) {
    const tarnel_ustring k{key};
    base.SetObjectForKey(ApplyChange(change, base.ObjectForKey(k), true), k);
  }
}

// Adds to `out` the pairs whose values differ between two views of a domain.
// The JSON-file store's merge finds its changed pairs on its own walk
// (prefsmerge.cpp): its keys match without regard to letter case and come in
// that order, so it walks both sides at once; a domain's keys match exactly
// and its dictionaries have no order, and a top-level value that is no
// dictionary is one pair. One diff for both would have to hide both kinds of
// key behind an adapter for the few lines the two loops share.
void NoteDifferences(const Object& before, const Object& after,
                     std::set<std::pair<std::u16string, std::u16string>>& out) {
  if (SameNode(before, after)) return;
  std::map<std::u16string_view, std::pair<Object, Object>> keys;
  for (const Object* view : {&before, &after}) {
    if (const PlistDictionary* d = DictionaryOf(*view)) {
      for (const auto& [key, value] : d->entries) {
        (view == &before ? keys[key].first : keys[key].second) = value;
      }
    }
  }
  for (const auto& [key, pair] : keys) {
    const auto& [old_value, new_value] = pair;
    if (SameObject(old_value, new_value)) continue;
    const PlistDictionary* old_names = DictionaryOf(old_value);
    const PlistDictionary* new_names = DictionaryOf(new_value);
    if ((old_names == nullptr && !old_value.IsNil()) ||
        (new_names == nullptr && !new_value.IsNil())) {
      out.emplace(key, u"");
      continue;
    }
    std::set<std::u16string_view> names;
    for (const PlistDictionary* d : {old_names, new_names}) {
      if (d == nullptr) continue;
      for (const auto& entry : d->entries) names.insert(entry.first);
    }
    for (std::u16string_view name : names) {
      const tarnel_ustring n{std::u16string(name)};
      if (!SameObject(old_value.ObjectForKey(n), new_value.ObjectForKey(n))) {
        out.emplace(key, name);
      }
    }
  }
}

// Notes in the domain why the file it read could not be taken, if so.
void NoteRead(Domain& domain, const DomainFileContent& content) {
  domain.read_error.clear();
  if (content.state == FileState::kDamaged) {
    domain.read_error = domain.path.utf8() +
                        " does not hold a property list dictionary. Nothing of it was read; the "
                        "next write keeps its bytes as " +
                        utils::UnreadableCopyPath(domain.path).utf8() + ".";
  } else if (content.state == FileState::kIoError) {
    domain.read_error =
        content.error +
        ". Nothing of it was read, and no write replaces it while it cannot be read.";
  }
}

// Makes `values` the domain's view, noting what another process changed.
void SetView(Domain& domain, Object values, bool note) {
  if (note && domain.loaded) NoteDifferences(domain.values, values, domain.outside);
  domain.values = std::move(values);
}

// Rereads the domain's file when it changed since it was last read or
// written (one stat when it did not), keeping this process's changes on top.
void Refresh(Domain& domain, bool note) {
  if (domain.path.empty()) return;
  if (domain.loaded && domain.stamp.Matches(domain.path)) return;
  // Recorded before the read: a replacement in between costs one needless
  // re-read at the next look, never a missed one.
  domain.stamp.Record(domain.path);
  DomainFileContent content = ReadDomainFile(domain.path);
  NoteRead(domain, content);
  Object values = content.state == FileState::kDictionary ? content.root : Object::Dictionary();
  ApplyChanges(domain.changes, values);
  SetView(domain, std::move(values), note);
  domain.loaded = true;
}

// Writes the domain's changes into its file under the file's lock, merged per
// name over what the file holds now (so another process's names stay); a file
// that cannot be parsed is first kept as NAME.unreadable. The outcome becomes
// LastWriteError. The merged content is what this process then reads.
bool Flush(Domain& domain, bool note) {
  if (domain.path.empty()) return false;
  if (domain.changes.empty()) return true;
  std::string& error = GetState().last_write_error;
  // Library/Preferences is made when it is first written to; the lock file
  // lives there too.
  if (utils::FileResult made = internal::MakeDomainFolder(domain.path); !made) {
    error = made.error;
    return false;
  }
  const utils::FileLock lock(domain.path);
  if (!lock.ok()) {
    error = lock.error().utf8();
    return false;
  }
  DomainFileContent content = ReadDomainFile(domain.path);
  NoteRead(domain, content);
  if (content.state == FileState::kIoError) {
    error = content.error;
    return false;
  }
  if (content.state == FileState::kDamaged) {
    if (utils::FileResult kept = utils::KeepUnreadableCopy(content.bytes, domain.path); !kept) {
      error = kept.error;
      return false;
    }
  }
  Object merged = content.state == FileState::kDictionary ? content.root : Object::Dictionary();
  ApplyChanges(domain.changes, merged);
  if (utils::FileResult written = internal::WriteDomainFile(merged, domain.path); !written) {
    error = written.error;
    return false;
  }
  error.clear();
  domain.read_error.clear();  // its bytes were kept, if they had to be
  SetView(domain, std::move(merged), note);
  domain.changes.clear();
  domain.stamp.Record(domain.path);
  domain.loaded = true;
  return true;
}

// Returns the running application's domain under the current identifier and
// home directory, switching (and writing out the old one) when either changed.
Domain& StandardDomain() {
  State& state = GetState();
  const tarnel_ustring identifier = GetApplicationIdentifier();
  const tarnel_ustring path = DomainPath(identifier);
  if (!state.standard || !(state.standard->identifier == identifier) ||
      !(state.standard->path == path)) {
    if (state.standard) Flush(*state.standard, false);
    state.standard.emplace();
    state.standard->identifier = identifier;
    state.standard->path = path;
  }
  Refresh(*state.standard, true);
  return *state.standard;
}

}  // namespace

namespace internal {

void LeaveStandardDomainUnless(const tarnel_ustring& identifier) {
  State& state = GetState();
  if (state.standard && !(state.standard->identifier == identifier)) {
    Flush(*state.standard, false);
    state.standard.reset();
  }
}

void FlushStandardDomain() {
  if (g_state != nullptr && g_state->standard) Flush(*g_state->standard, false);
}

}  // namespace internal

UserDefaults* UserDefaults::StandardUserDefaults() {
  static UserDefaults* const defaults = new UserDefaults;  // lives through exit
  return GetApplicationIdentifier().empty() ? nullptr : defaults;
}

Object UserDefaults::ObjectForKey(const tarnel_ustring& key) {
  Domain& domain = StandardDomain();
  Object value = domain.values.ObjectForKey(key);
  domain.handed_out[key.units()] = value;
  return value;
}

Object UserDefaults::StringForKey(const tarnel_ustring& key) {
  Object value = ObjectForKey(key);
  return value.IsString() ? value : Object();
}

void UserDefaults::SetObjectForKey(const Object& value, const tarnel_ustring& key) {
  Domain& domain = StandardDomain();
  // The change is what `value` differs in from what the caller read, laid
  // over the current view, which may hold other processes' newer names.
  // A key never read counts as read empty: nothing under it is removed.
  Object& based_on = domain.handed_out[key.units()];
  KeyChange& change = domain.changes[key.units()];
  RecordChange(based_on, value, change);
  based_on = value;
  domain.values.SetObjectForKey(ApplyChange(change, domain.values.ObjectForKey(key), false), key);
  if (internal::ProcessExited()) Flush(domain, false);
}

void UserDefaults::RemoveObjectForKey(const tarnel_ustring& key) { SetObjectForKey(Object(), key); }

bool UserDefaults::Synchronize() { return Flush(StandardDomain(), true); }

std::vector<std::pair<tarnel_ustring, tarnel_ustring>> ReloadStandardDomain() {
  std::vector<std::pair<tarnel_ustring, tarnel_ustring>> changed;
  if (UserDefaults::StandardUserDefaults() == nullptr) return changed;
  Domain& domain = StandardDomain();  // rereads the file when it was replaced
  changed.reserve(domain.outside.size());
  for (const auto& [key, name] : domain.outside) {
    changed.emplace_back(tarnel_ustring(key), tarnel_ustring(name));
  }
  domain.outside.clear();
  return changed;
}

tarnel_ustring StandardDomainPath() {
  const tarnel_ustring identifier = GetApplicationIdentifier();
  return identifier.empty() ? tarnel_ustring() : DomainPath(identifier);
}

tarnel_ustring LastReadError() {
  if (UserDefaults::StandardUserDefaults() == nullptr) return tarnel_ustring();
  return tarnel_ustring::FromUtf8(StandardDomain().read_error);  // reads the file if it is new
}

tarnel_ustring LastWriteError() {
  return g_state != nullptr ? tarnel_ustring::FromUtf8(g_state->last_write_error)
                            : tarnel_ustring();
}

namespace {

// Returns another application's domain, read anew when its file changed.
Domain& OtherDomain(const tarnel_ustring& application_id) {
  State& state = GetState();
  const tarnel_ustring path = DomainPath(application_id);
  if (!state.other || !(state.other->path == path)) {
    state.other.emplace();
    state.other->identifier = application_id;
    state.other->path = path;
  }
  Refresh(*state.other, false);
  return *state.other;
}

}  // namespace

Object CopyAppValue(const tarnel_ustring& key, const tarnel_ustring& application_id) {
  if (!NamesDomain(application_id)) return Object();
  // The running application's own domain includes the changes not yet written.
  if (application_id == GetApplicationIdentifier()) {
    return UserDefaults::StandardUserDefaults()->ObjectForKey(key);
  }
  return OtherDomain(application_id).values.ObjectForKey(key);
}

std::vector<tarnel_ustring> CopyAppKeys(const tarnel_ustring& application_id) {
  // The running application's keys, also those kept in memory only.
  if (!application_id.empty() && application_id == GetApplicationIdentifier()) {
    return StandardDomain().values.Keys();
  }
  if (!NamesDomain(application_id)) return {};
  return OtherDomain(application_id).values.Keys();
}

}  // namespace tarnel::platform
