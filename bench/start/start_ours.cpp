// A typical start through libCommonPreferences.so: set the two paths (which
// loads both files) and read the keys.
// Usage: start_ours PRIVATE SHARED KEYS
#include "bench/start/startkeys.h"
#include "common/preferences/prefs.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::vector<start::StartKey> keys = start::ReadKeys(argv[3]);
  using tarnel::utils::tarnel_ustring;
  tarnel::prefs::SetPaths(argv[1], argv[2], "");
  tarnel::prefs::IPreferences* prefs = tarnel::prefs::Get();
  long long sum = 0;
  for (const start::StartKey& key : keys) {
    const tarnel_ustring category = tarnel_ustring::FromUtf8(key.category);
    const tarnel_ustring name = tarnel_ustring::FromUtf8(key.name);
    // A key the built-in table does not list is read the way its caller
    // writes it, under its level.
    const tarnel::prefs::ShareLevelOverride level(
        key.builtin ? tarnel::prefs::GetDefaultShareLevel()
                    : static_cast<tarnel::prefs::EShareLevel>(key.level));
    if (key.is_int) {
      sum += prefs->ReadInt(category, name, -1);
    } else {
      sum += static_cast<long long>(prefs->ReadString(category, name, tarnel_ustring()).size());
    }
  }
  return sum == 0 ? 4 : 0;
}
