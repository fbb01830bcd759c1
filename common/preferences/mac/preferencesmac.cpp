// The flat defaults functions over the standard user defaults.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "common/platform/userdefaults.h"
#include "common/preferences/keyrules_internal.h"
#include "common/preferences/preferences.h"

namespace tarnel::preferences {
namespace {

using platform::Object;
using platform::UserDefaults;

// Returns "location.category.name", or "category.name" when the location is
// empty; nothing is escaped or trimmed. No key results from a text with an
// unpaired surrogate, which the domain's file cannot hold as written.
std::optional<tarnel_ustring> KeyFromNames(const unsigned short* location,
                                           const unsigned short* category,
                                           const unsigned short* name) {
  tarnel_ustring key;
  if (location != nullptr && location[0] != 0) {
    key = tarnel_ustring(location);
    key += ".";
  }
  key += tarnel_ustring(category);
  key += ".";
  key += tarnel_ustring(name);
  if (!prefs::internal::FileCanHold(key)) return std::nullopt;
  return key;
}

std::optional<tarnel_ustring> Key(const unsigned short* category, const unsigned short* name) {
  return KeyFromNames(GetLocation(), category, name);
}

// Returns the defaults object, or null after printing the message when asked to.
UserDefaults* Defaults(bool report_missing) {
  UserDefaults* defaults = UserDefaults::StandardUserDefaults();
  if (defaults == nullptr && report_missing) {
    std::fputs("User defaults not found\n", stderr);
  }
  return defaults;
}

// Returns the string stored under the pair's key, or nil.
Object ReadText(const unsigned short* category, const unsigned short* name, bool report_missing) {
  const std::optional<tarnel_ustring> key = Key(category, name);
  if (!key) return Object();
  UserDefaults* defaults = Defaults(report_missing);
  if (defaults == nullptr) return Object();
  return defaults->StringForKey(*key);
}

// Stores the text under the pair's key; false when no key results or there is
// no defaults object.
bool WriteText(const unsigned short* category, const unsigned short* name, const Object& text,
               bool report_missing) {
  const std::optional<tarnel_ustring> key = Key(category, name);
  if (!key) return false;
  UserDefaults* defaults = Defaults(report_missing);
  if (defaults == nullptr) return false;
  defaults->SetObjectForKey(text, *key);
  return true;
}

// "%d" and "%.15g" as printf gives them in the C locale: the host's locale
// must not change the decimal point of stored texts.
Object IntText(int value) {
  char buf[16];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return Object::StringWithUString(
      tarnel_ustring::FromUtf8(std::string_view(buf, result.ptr - buf)));
}

Object DoubleText(double value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return Object::StringWithUString(
      tarnel_ustring::FromUtf8(std::string_view(buf, result.ptr - buf)));
}

}  // namespace

bool IsDefaultSet(const unsigned short* category, const unsigned short* name) {
  return !ReadText(category, name, false).IsNil();
}

int ReadDefaultInt(const unsigned short* category, const unsigned short* name, int def) {
  const Object text = ReadText(category, name, true);
  return text.IsNil() ? def : text.IntValue();
}

bool WriteDefaultInt(const unsigned short* category, const unsigned short* name, int value) {
  const Object text = IntText(value);  // made before the key, as every write does
  return WriteText(category, name, text, true);
}

double ReadDefaultDouble(const unsigned short* category, const unsigned short* name, double def) {
  const Object text = ReadText(category, name, false);
  return text.IsNil() ? def : text.DoubleValue();
}

bool WriteDefaultDouble(const unsigned short* category, const unsigned short* name, double value) {
  const Object text = DoubleText(value);
  return WriteText(category, name, text, false);
}

tarnel_ustring ReadDefaultString(const unsigned short* category, const unsigned short* name,
                                 const unsigned short* def) {
  tarnel_ustring result(def);
  const Object text = ReadText(category, name, false);
  if (!text.IsNil()) result = text.StringValue();
  return result;
}

bool WriteDefaultString(const unsigned short* category, const unsigned short* name,
                        const unsigned short* value) {
  const tarnel_ustring string(value);
  if (utils::HasUnpairedSurrogate(string.units())) return false;
  const Object text = Object::StringWithUString(string);
  return WriteText(category, name, text, false);
}

bool ReadDefaultBool(const unsigned short* category, const unsigned short* name, bool def) {
  const Object text = ReadText(category, name, false);
  if (text.IsNil()) return def;
  const tarnel_ustring value = text.StringValue();
  if (value.compare_nocase("YES") == 0) return true;
  if (value.compare_nocase("NO") == 0) return false;
  return text.IntValue() != 0;
}

bool WriteDefaultBool(const unsigned short* category, const unsigned short* name, bool value) {
  const Object text = Object::StringWithUString(value ? "YES" : "NO");
  return WriteText(category, name, text, false);
}

}  // namespace tarnel::preferences
