// A user-defaults domain file from outside (XML or binary property list),
// through the stand-in. The input is both the running application's domain
// file and another application's, in a scratch home. Every category is read
// through the other application's name and the standard defaults, written
// back as the user-defaults store writes (a copy of the category with each
// value made anew from its typed read), synchronized, and read again from a
// fresh start: the file must give back what memory held.
#include <plist/plist.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/platform/userdefaults.h"
#include "fuzz/fuzzsupport.h"

namespace {

using tarnel::fuzz::Finding;
using tarnel::platform::Object;
using tarnel::platform::UserDefaults;
using tarnel::utils::tarnel_ustring;

const tarnel_ustring kApp = tarnel_ustring::FromUtf8("fuzz.app");
const tarnel_ustring kOther = tarnel_ustring::FromUtf8("fuzz.other");
const tarnel_ustring kNone = tarnel_ustring::FromUtf8("fuzz.none");
const tarnel_ustring kMarker = tarnel_ustring::FromUtf8("fuzz.marker");
const tarnel_ustring kNameKey = tarnel_ustring::FromUtf8("fuzz.name");

// The keys of a dictionary and of the dictionaries inside it.
struct KeyTree {
  struct Child;
  std::vector<Child> children;
};
struct KeyTree::Child {
  tarnel_ustring key;
  KeyTree tree;
};

// Fills `tree` with the keys of the libplist dictionary `node`, visiting at
// most `budget` nodes in all.
void CollectKeys(plist_t node, KeyTree& tree, int& budget) {
  if (plist_get_node_type(node) != PLIST_DICT) return;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node, &iter);
  while (iter != nullptr && budget > 0) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node, iter, &key, &value);
    if (key == nullptr) break;
    --budget;
    tree.children.push_back({tarnel_ustring::FromUtf8(key), KeyTree()});
    ::free(key);
    CollectKeys(value, tree.children.back().tree, budget);
  }
  ::free(iter);
}

std::string Bits(double value) {
  if (std::isnan(value)) return "nan";
  return std::to_string(std::bit_cast<std::uint64_t>(value));
}

// A text of everything a reader can learn of the object through the stand-in.
std::string Describe(const Object& object, const KeyTree& keys) {
  switch (object.GetKind()) {
    case Object::Kind::kNil:
      return "nil";
    case Object::Kind::kBool:
      return std::string("bool ") + (object.BoolValue() ? "1" : "0");
    case Object::Kind::kInteger:
      return "int " + std::to_string(object.IntValue()) + " " + Bits(object.DoubleValue());
    case Object::Kind::kReal:
      return "real " + Bits(object.DoubleValue()) + " " + std::to_string(object.IntValue());
    case Object::Kind::kString:
      return "string \"" + object.StringValue().utf8() + "\" " +
             std::to_string(object.StringValue().size());
    case Object::Kind::kDictionary: {
      std::string out = "dict " + std::to_string(object.Count()) + " {";
      for (const auto& [key, child] : keys.children) {
        out += "\"" + key.utf8() + "\": " + Describe(object.ObjectForKey(key), child) + ", ";
      }
      return out + "}";
    }
    default:
      return "other";
  }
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

// Parses a domain file that the stand-in wrote (XML or binary), or nothing.
plist_t ParseWrittenFile(const std::string& bytes) {
  plist_t node = nullptr;
  if (bytes.empty()) return node;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (plist_is_binary(bytes.data(), length)) {
    plist_from_bin(bytes.data(), length, &node);
  } else {
    plist_from_xml(bytes.data(), length, &node);
  }
  return node;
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
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string app_file = folder + "/fuzz.app.plist";
  tarnel::fuzz::WriteFile(app_file, bytes);
  tarnel::fuzz::WriteFile(folder + "/fuzz.other.plist", bytes);

  tarnel::platform::SetApplicationIdentifier(kApp);
  UserDefaults* defaults = UserDefaults::StandardUserDefaults();
  if (defaults == nullptr) Finding("no standard defaults for a plain identifier");
  // A first write and synchronize: the domain file then holds what the
  // stand-in took from the input (nothing of an unreadable one) and the
  // marker, written by the stand-in itself. Its keys are the ones to look up.
  defaults->SetObjectForKey(Object::NumberWithInt(1), kMarker);
  if (!defaults->Synchronize()) Finding("the first synchronize fails");
  KeyTree keys;
  if (plist_t root = ParseWrittenFile(tarnel::fuzz::ReadFile(app_file))) {
    int budget = 4096;
    CollectKeys(root, keys, budget);
    plist_free(root);
  }

  for (auto& [key, tree] : keys.children) {
    const Object theirs = tarnel::platform::CopyAppValue(key, kOther);
    const Object ours = defaults->ObjectForKey(key);
    if (key == kMarker) continue;
    if (Describe(theirs, tree) != Describe(ours, tree)) {
      Finding("one file reads differently as two domains",
              Describe(theirs, tree) + "\n" + Describe(ours, tree));
    }
    if (theirs.IsDictionary()) {
      Object copy = theirs.MutableCopy();
      for (const auto& [name, unused] : tree.children) {
        copy.SetObjectForKey(Rewritten(theirs.ObjectForKey(name)), name);
      }
      copy.SetObjectForKey(Object::StringWithUString(key), kNameKey);
      defaults->SetObjectForKey(copy, key);
      tree.children.push_back({kNameKey, KeyTree()});
    } else {
      defaults->SetObjectForKey(theirs, key);
    }
  }
  keys.children.push_back({kMarker, KeyTree()});

  std::vector<std::string> expected;
  for (const auto& [key, tree] : keys.children) {
    expected.push_back(Describe(defaults->ObjectForKey(key), tree));
  }
  if (!defaults->Synchronize()) Finding("synchronize fails");
  // What was written must be readable by strict readers too: XML 1.0 holds
  // no control character but tab, line feed and carriage return.
  const std::string written = tarnel::fuzz::ReadFile(app_file);
  if (written.rfind("bplist", 0) != 0) {
    for (const char c : written) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        Finding("the domain file is XML with a control character in it", written);
      }
    }
  }

  StartAfresh();
  tarnel::platform::SetApplicationIdentifier(kApp);
  defaults = UserDefaults::StandardUserDefaults();
  for (std::size_t i = 0; i < keys.children.size(); ++i) {
    const auto& [key, tree] = keys.children[i];
    const std::string back = Describe(defaults->ObjectForKey(key), tree);
    if (back != expected[i]) {
      Finding("the domain file gives back other values than memory held",
              "key \"" + key.utf8() + "\" (memory, then file)\n" +
                  tarnel::fuzz::FirstDifference(expected[i], back));
    }
  }
  return 0;
}
