// The running application's identifier and where a domain's file lives.
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/domaincache_internal.h"
#include "common/platform/userdefaults.h"
#include "common/utils/filesystem_internal.h"
#include "common/utils/fileutils.h"
#include "common/utils/pathname_internal.h"

namespace tarnel::platform {
namespace {

struct Identity {
  bool set = false;
  tarnel_ustring identifier;
  std::optional<tarnel_ustring> executable_name;
};

// Never destroyed, so that it serves calls made while the process exits.
Identity& GetIdentity() {
  static Identity* const identity = new Identity;
  return *identity;
}

std::string ExecutableName() {
  std::vector<char> buf(4096);
  const ssize_t n = utils::FileSystem::Current().ReadLink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::string();
  std::string path(buf.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return utils::BaseName(path);
}

}  // namespace

void SetApplicationIdentifier(const tarnel_ustring& identifier) {
  // The old domain's changes are written out now, while its home is the same.
  internal::LeaveStandardDomainUnless(identifier);
  Identity& identity = GetIdentity();
  identity.set = true;
  identity.identifier = identifier;
}

tarnel_ustring GetApplicationIdentifier() {
  Identity& identity = GetIdentity();
  if (identity.set) return identity.identifier;
  if (!identity.executable_name) {
    identity.executable_name = tarnel_ustring(ExecutableName().c_str());
  }
  return *identity.executable_name;
}

bool NamesDomain(const tarnel_ustring& identifier) {
  const std::u16string& units = identifier.units();
  return !units.empty() && units != u"." && units != u".." &&
         units.find_first_of(std::u16string_view(u"/\0", 2)) == std::u16string::npos;
}

tarnel_ustring DomainPath(const tarnel_ustring& identifier) {
  if (!NamesDomain(identifier)) return tarnel_ustring();
  tarnel_ustring path = utils::HomeDirectory();
  if (path.empty()) return tarnel_ustring();  // never fall back to the root folder
  path += "/Library/Preferences/";
  path += identifier;
  path += ".plist";
  return path;
}

}  // namespace tarnel::platform
