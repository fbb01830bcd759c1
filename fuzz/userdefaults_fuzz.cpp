// A user-defaults domain file from outside (XML or binary property list),
// through the stand-in. The input is both the running application's domain
// file and another application's, in a scratch home. Every category is read
// through the other application's name and the standard defaults, written
// back as the user-defaults store writes (a copy of the category with each
// value made anew from its typed read), synchronized, and read again from a
// fresh start: the file must give back what memory held, and an XML file must
// hold nothing XML 1.0 forbids.
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "common/platform/domainfile_internal.h"
#include "common/platform/plistobject_internal.h"
#include "common/platform/userdefaults.h"
#include "fuzz/fuzzsupport.h"

namespace {

using tarnel::fuzz::Finding;
using tarnel::platform::Object;
using tarnel::platform::ObjectAccess;
using tarnel::platform::UserDefaults;
using tarnel::utils::tarnel_ustring;

const tarnel_ustring kApp = tarnel_ustring::FromUtf8("fuzz.app");
const tarnel_ustring kOther = tarnel_ustring::FromUtf8("fuzz.other");
const tarnel_ustring kNone = tarnel_ustring::FromUtf8("fuzz.none");
const tarnel_ustring kMarker = tarnel_ustring::FromUtf8("fuzz.marker");
const tarnel_ustring kNameKey = tarnel_ustring::FromUtf8("fuzz.name");

std::string Bits(double value) {
  if (std::isnan(value)) return "nan";
  return std::to_string(std::bit_cast<std::uint64_t>(value));
}

// Returns the keys of a dictionary in its order; none for other objects.
std::vector<tarnel_ustring> KeysOf(const Object& object) {
  std::vector<tarnel_ustring> keys;
  if (const auto* node = ObjectAccess::Node(object)) {
    if (const auto* dict = std::get_if<tarnel::platform::PlistDictionary>(&node->value)) {
      for (const auto& [key, value] : dict->entries) keys.emplace_back(key);
    }
  }
  return keys;
}

// A text of the whole object: what a reader learns of it through the typed
// reads, and the content of every kind the files hold. At most `budget`
// objects are described.
std::string Describe(const Object& object, int& budget) {
  if (--budget < 0) return "...";
  const auto* node = ObjectAccess::Node(object);
  if (node == nullptr) return "nil";
  std::string typed = " (" + std::to_string(object.IntValue()) + " " + Bits(object.DoubleValue()) +
                      " " + (object.BoolValue() ? "yes" : "no") + ")";
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return std::string("bool ") + (v ? "1" : "0") + typed;
        } else if constexpr (std::is_same_v<T, tarnel::platform::PlistInteger>) {
          return "int " + std::to_string(v.bits) + (v.is_unsigned ? "u" : "") + typed;
        } else if constexpr (std::is_same_v<T, double>) {
          return "real " + Bits(v) + typed;
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          const tarnel_ustring s = object.StringValue();
          return "string \"" + s.utf8() + "\" " + std::to_string(s.size()) + typed;
        } else if constexpr (std::is_same_v<T, tarnel::platform::PlistDictionary>) {
          std::string out = "dict " + std::to_string(object.Count()) + " {";
          for (const auto& key : KeysOf(object)) {
            out += "\"" + key.utf8() + "\": " + Describe(object.ObjectForKey(key), budget) + ", ";
          }
          return out + "}";
        } else if constexpr (std::is_same_v<T, tarnel::platform::PlistArray>) {
          std::string out = "array [";
          for (const auto& item : v.items) out += Describe(item, budget) + ", ";
          return out + "]";
        } else if constexpr (std::is_same_v<T, tarnel::platform::PlistData>) {
          return "data " + std::to_string(v.bytes.size()) + " " +
                 std::to_string(std::hash<std::string>()(v.bytes));
        } else if constexpr (std::is_same_v<T, tarnel::platform::PlistDate>) {
          return "date " + Bits(v.seconds);
        } else {
          return "uid " + std::to_string(v.value);
        }
      },
      node->value);
}

std::string Describe(const Object& object) {
  int budget = 20000;
  return Describe(object, budget);
}

// The value as the user-defaults store writes it after reading it typed.
Object Rewritten(const Object& value) {
  switch (value.GetKind()) {
    case Object::Kind::kBool:
      return Object::NumberWithBool(value.BoolValue());
    case Object::Kind::kInteger:
      return Object::NumberWithInt(value.IntValue());
    case Object::Kind::kReal:
      return Object::NumberWithDouble(value.DoubleValue());
    case Object::Kind::kString:
      return Object::StringWithUString(value.StringValue());
    default:
      return value;
  }
}

// Synchronizes and returns whether the file was written. A domain that the
// input brought to the limits of the files may be refused, once the target
// adds to it: then the reason must be those limits, and the file stays.
bool Synchronized(UserDefaults* defaults, const std::string& file) {
  const std::string before = tarnel::fuzz::ReadFile(file);
  if (defaults->Synchronize()) return true;
  const std::string error = tarnel::platform::LastWriteError().utf8();
  const std::string refused = "cannot write " + file + ": ";
  if (error.rfind(refused + "values nest deeper", 0) != 0 &&
      error.rfind(refused + "the file would be larger", 0) != 0) {
    Finding("synchronize fails", error);
  }
  if (tarnel::fuzz::ReadFile(file) != before) Finding("a refused write changed the file", error);
  return false;
}

void StartAfresh() {
  // Leaving the identifier empty drops the standard domain (nothing is
  // pending, so nothing is written); a lookup in a domain without a file
  // drops the other application's cached domain.
  tarnel::platform::SetApplicationIdentifier(tarnel_ustring());
  tarnel::platform::CopyAppValue(kMarker, kNone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& home = tarnel::fuzz::ScratchFolder();
  ::setenv("HOME", home.c_str(), 1);
  StartAfresh();
  tarnel::fuzz::EmptyFolder(home);
  const std::string folder = home + "/Library/Preferences";
  std::filesystem::create_directories(folder);
  const std::string bytes = tarnel::fuzz::InputBytes(data, size);
  const std::string app_file = folder + "/fuzz.app.plist";
  tarnel::fuzz::WriteFile(app_file, bytes);
  tarnel::fuzz::WriteFile(folder + "/fuzz.other.plist", bytes);

  tarnel::platform::SetApplicationIdentifier(kApp);
  UserDefaults* defaults = UserDefaults::StandardUserDefaults();
  if (defaults == nullptr) Finding("no standard defaults for a plain identifier");
  // A first write and synchronize: the domain file then holds what the
  // stand-in took from the input (nothing of a damaged one) and the
  // marker. Its top-level keys are the ones to look up.
  defaults->SetObjectForKey(Object::NumberWithInt(1), kMarker);
  if (!Synchronized(defaults, app_file)) return 0;
  std::vector<tarnel_ustring> keys =
      KeysOf(tarnel::platform::internal::ParseDictionary(tarnel::fuzz::ReadFile(app_file)));

  for (const auto& key : keys) {
    if (key == kMarker) continue;
    const Object theirs = tarnel::platform::CopyAppValue(key, kOther);
    const Object ours = defaults->ObjectForKey(key);
    if (Describe(theirs) != Describe(ours)) {
      Finding("one file reads differently as two domains",
              tarnel::fuzz::FirstDifference(Describe(theirs), Describe(ours)));
    }
    if (theirs.IsDictionary()) {
      Object copy = theirs.MutableCopy();
      for (const auto& name : KeysOf(theirs)) {
        copy.SetObjectForKey(Rewritten(theirs.ObjectForKey(name)), name);
      }
      copy.SetObjectForKey(Object::StringWithUString(key), kNameKey);
      defaults->SetObjectForKey(copy, key);
    } else {
      defaults->SetObjectForKey(theirs, key);
    }
  }

  std::vector<std::string> expected;
  for (const auto& key : keys) expected.push_back(Describe(defaults->ObjectForKey(key)));
  if (!Synchronized(defaults, app_file)) return 0;
  // What was written must be readable by strict readers too: XML 1.0 holds
  // no control character but tab, line feed and carriage return, and a bare
  // carriage return would reach them as a line feed.
  const std::string written = tarnel::fuzz::ReadFile(app_file);
  if (written.rfind("bplist", 0) != 0) {
    for (const char c : written) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
        Finding("the domain file is XML with a control character in it", written);
      }
    }
  }

  StartAfresh();
  tarnel::platform::SetApplicationIdentifier(kApp);
  defaults = UserDefaults::StandardUserDefaults();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string back = Describe(defaults->ObjectForKey(keys[i]));
    if (back != expected[i]) {
      Finding("the domain file gives back other values than memory held",
              "key \"" + keys[i].utf8() + "\" (memory, then file)\n" +
                  tarnel::fuzz::FirstDifference(expected[i], back));
    }
  }
  return 0;
}
