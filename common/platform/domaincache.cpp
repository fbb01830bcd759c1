#include "common/platform/domaincache_internal.h"

#include <optional>
#include <set>
#include <string>

#include "common/platform/domainfile_internal.h"
#include "common/platform/exitflush_internal.h"
#include "common/utils/fileutils.h"

namespace tarnel::platform {
namespace {

using internal::FileContent;
using internal::FileStamp;
using internal::FileState;
using internal::ReadDomainFile;
using internal::StampOf;

// One application's domain as this process sees it.
struct Domain {
  tarnel_ustring identifier;
  tarnel_ustring path;  // empty: the identifier names no domain; memory only
  Object values = Object::Dictionary();
  // Top-level keys changed here since the file was last written.
  std::set<std::u16string> pending;
  FileStamp stamp;
  bool loaded = false;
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

// Lays the domain's pending changes over `base`.
void ApplyPending(const Domain& domain, Object& base) {
  for (const auto& key : domain.pending) {
    const tarnel_ustring k{std::u16string(key)};
    base.SetObjectForKey(domain.values.ObjectForKey(k), k);
  }
}

// Rereads the domain's file when it changed since it was last read, keeping
// the changes not yet written.
void Refresh(Domain& domain) {
  if (domain.path.empty()) return;
  const FileStamp stamp = StampOf(domain.path);
  if (domain.loaded && stamp == domain.stamp) return;
  FileContent content = ReadDomainFile(domain.path);
  Object values = content.state == FileState::kDictionary ? content.root : Object::Dictionary();
  ApplyPending(domain, values);
  domain.values = values;
  domain.stamp = stamp;
  domain.loaded = true;
}

// Writes the domain's pending changes into its file, merged over what the file
// holds now; a file that cannot be parsed is first kept as NAME.unreadable.
// The outcome of a write becomes LastWriteError.
bool Flush(Domain& domain) {
  if (domain.path.empty()) return false;
  if (domain.pending.empty()) return true;
  std::string& error = GetState().last_write_error;
  FileContent content = ReadDomainFile(domain.path);
  if (content.state == FileState::kIoError) {
    error = content.error;
    return false;
  }
  if (content.state == FileState::kUnreadable) {
    if (utils::FileResult kept = utils::KeepUnreadableCopy(content.bytes, domain.path); !kept) {
      error = kept.error;
      return false;
    }
  }
  Object merged = content.state == FileState::kDictionary ? content.root : Object::Dictionary();
  ApplyPending(domain, merged);
  if (utils::FileResult written = internal::WriteDomainFile(merged, domain.path); !written) {
    error = written.error;
    return false;
  }
  error.clear();
  domain.values = merged;
  domain.pending.clear();
  domain.stamp = StampOf(domain.path);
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
    if (state.standard) Flush(*state.standard);
    state.standard.emplace();
    state.standard->identifier = identifier;
    state.standard->path = path;
  }
  Refresh(*state.standard);
  return *state.standard;
}

}  // namespace

namespace internal {

void LeaveStandardDomainUnless(const tarnel_ustring& identifier) {
  State& state = GetState();
  if (state.standard && !(state.standard->identifier == identifier)) {
    Flush(*state.standard);
    state.standard.reset();
  }
}

void FlushStandardDomain() {
  if (g_state != nullptr && g_state->standard) Flush(*g_state->standard);
}

}  // namespace internal

UserDefaults* UserDefaults::StandardUserDefaults() {
  static UserDefaults* const defaults = new UserDefaults;  // lives through exit
  return GetApplicationIdentifier().empty() ? nullptr : defaults;
}

Object UserDefaults::ObjectForKey(const tarnel_ustring& key) {
  return StandardDomain().values.ObjectForKey(key);
}

Object UserDefaults::StringForKey(const tarnel_ustring& key) {
  Object value = ObjectForKey(key);
  return value.IsString() ? value : Object();
}

void UserDefaults::SetObjectForKey(const Object& value, const tarnel_ustring& key) {
  Domain& domain = StandardDomain();
  domain.values.SetObjectForKey(value, key);
  domain.pending.insert(key.units());
  if (internal::ProcessExited()) Flush(domain);
}

void UserDefaults::RemoveObjectForKey(const tarnel_ustring& key) { SetObjectForKey(Object(), key); }

bool UserDefaults::Synchronize() {
  Domain& domain = StandardDomain();
  return Flush(domain);
}

tarnel_ustring LastWriteError() {
  return g_state != nullptr ? tarnel_ustring::FromUtf8(g_state->last_write_error)
                            : tarnel_ustring();
}

Object CopyAppValue(const tarnel_ustring& key, const tarnel_ustring& application_id) {
  if (!NamesDomain(application_id)) return Object();
  // The running application's own domain includes the changes not yet written.
  if (application_id == GetApplicationIdentifier()) {
    return UserDefaults::StandardUserDefaults()->ObjectForKey(key);
  }
  State& state = GetState();
  const tarnel_ustring path = DomainPath(application_id);
  if (!state.other || !(state.other->path == path)) {
    state.other.emplace();
    state.other->identifier = application_id;
    state.other->path = path;
  }
  Refresh(*state.other);
  return state.other->values.ObjectForKey(key);
}

}  // namespace tarnel::platform
