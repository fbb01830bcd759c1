/*
 * Defines the version constants, the display names of the share levels and two process-wide
 * defaults. The defaults change only through the scoped override objects, which record the old
 * value when made and restore it when destroyed.
 */
#include "common/preferences/prefs.h"

#include <array>
#include <cstddef>

#include "common/preferences/levelnames_internal.h"

extern "C" {
const unsigned char CommonPreferencesVersionString[] =
    "@(#)PROGRAM:CommonPreferences  PROJECT:common_preferences-22.1.204\n";
const double CommonPreferencesVersionNumber = 22.1;
}

namespace tarnel::prefs {

const tarnel_ustring& LevelNameTable::operator[](int level) const {
  // The index must be 0 to 6, as nothing checks it, and the order must follow EShareLevel. The
  // array is never freed, so returned references stay valid during exit.
  static const auto* const names = new std::array<tarnel_ustring, kShareLevelNone>{
      "This Computer Only", "Shared for All Computers",
      "Windows Only",       "Mac Only",
      "Web Only",           "iOS Only",
      "Android Only",
  };
  return (*names)[static_cast<std::size_t>(level)];
}

namespace {
EShareLevel s_default_share_level = kShareLevelNone;
bool s_default_overwrite_flag = true;
}  // namespace

IPreferences::~IPreferences() = default;

EShareLevel GetDefaultShareLevel() { return s_default_share_level; }

bool GetDefaultOverwriteFlag() { return s_default_overwrite_flag; }

// Nesting levels 1 and 3 takes the default from 7 to 1 to 3, then back to 1 and 7.
ShareLevelOverride::ShareLevelOverride(EShareLevel level) : previous_(s_default_share_level) {
  s_default_share_level = level;
}

ShareLevelOverride::~ShareLevelOverride() { s_default_share_level = previous_; }

OverwriteOverride::OverwriteOverride(bool overwrite) : previous_(s_default_overwrite_flag) {
  s_default_overwrite_flag = overwrite;
}

OverwriteOverride::~OverwriteOverride() { s_default_overwrite_flag = previous_; }

}  // namespace tarnel::prefs
