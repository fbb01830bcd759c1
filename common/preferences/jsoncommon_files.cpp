// Placeholder until the JSON document model lands: the store loads its key
// table only and saves nothing.
#include "common/preferences/jsoncommon.h"
namespace tarnel::prefs {
std::uint64_t JsonCommon::ReadTimestamp() { return timestamp_; }
void JsonCommon::LoadPreferences() { LoadLevelData(); }
void JsonCommon::SavePreferences() {}
void JsonCommon::Synchronize() {}
}
