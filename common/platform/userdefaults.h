// The operating system's user defaults, as the user-defaults store and the flat
// defaults functions need them. This is the one seam to the platform: a build
// over real user defaults replaces this module and nothing else.
//
// A domain belongs to an application identifier and lives in the property list
// HomeDirectory() + "/Library/Preferences/" + identifier + ".plist" (read as XML
// or binary, written as XML, replaced atomically). The running application's
// domain is the standard defaults; its changes reach the file at Synchronize
// and at normal process exit, also when they are made while the process exits.
// Other applications' domains are only read, from their files.
//
// An empty application identifier means there is no defaults object. An
// identifier that contains '/' or U+0000, or is "." or "..", names no domain:
// its defaults live in memory only and no file is read or written for it.
//
// A file that cannot be parsed reads as an empty domain; before the next write
// replaces it, its bytes are kept beside it as NAME.unreadable. Files deeper
// than 128 levels, larger than 64 MiB or expanding past 2^21 nodes are refused
// before the parser sees them.
//
// A string ends at its first U+0000 (the property-list nodes hold C strings).
// Control characters other than tab, line feed and carriage return, which XML
// cannot carry, are dropped when the file is written.
//
// Objects are values: a copy never sees later changes of the original, and
// handing one out never lets the receiver change the defaults behind it.
//
// REQUIRES: calls do not overlap; nothing here is locked.
#ifndef COMMON_PLATFORM_USERDEFAULTS_H_
#define COMMON_PLATFORM_USERDEFAULTS_H_

#include <cstddef>
#include <memory>

#include "common/utils/export.h"
#include "common/utils/ustring.h"

namespace tarnel::platform {

using tarnel::utils::tarnel_ustring;

// A property-list object, or nil. Dictionaries are keyed by strings and are
// mutable; a key that contains U+0000 is never stored or found.
class TARNEL_EXPORT Object {
 public:
  // What an object is.
  enum class Kind { kNil, kBool, kInteger, kReal, kString, kDictionary, kOther };

  // The nil object.
  Object() = default;

  // Returns a number holding the value.
  static Object NumberWithInt(int value);
  static Object NumberWithDouble(double value);
  static Object NumberWithBool(bool value);
  // Returns a string with the same characters.
  static Object StringWithUString(const tarnel_ustring& value);
  // Returns a new empty dictionary.
  static Object Dictionary();

  // Returns the kind of object; kOther for arrays, data, dates and the like.
  Kind GetKind() const;
  // Return whether the object is nil, a dictionary, a string.
  bool IsNil() const { return GetKind() == Kind::kNil; }
  bool IsDictionary() const { return GetKind() == Kind::kDictionary; }
  bool IsString() const { return GetKind() == Kind::kString; }
  // True for booleans, integers and reals.
  bool IsNumber() const;

  // Returns a number's value as int (integers wrap to 32 bits, reals are
  // truncated and clamped, a bool is 1 or 0), or the number a string's leading
  // text spells after leading white space (clamped), else 0.
  int IntValue() const;
  // As IntValue, as a double.
  double DoubleValue() const;
  // Returns whether a number is non-zero; a string is true when, after white
  // space, a sign and zeros, it begins with 'Y', 'y', 'T', 't' or a digit 1-9.
  bool BoolValue() const;
  // Returns a string's characters; empty for every other kind.
  tarnel_ustring StringValue() const;

  // Returns the dictionary's object under the key, or nil (also when this is no
  // dictionary).
  Object ObjectForKey(const tarnel_ustring& key) const;
  // Sets the object under the key, replacing an earlier one; a nil object
  // removes the key. Does nothing when this is no dictionary.
  void SetObjectForKey(const Object& value, const tarnel_ustring& key);
  // Removes the key; a missing key is no error.
  void RemoveObjectForKey(const tarnel_ustring& key);
  // Returns the number of entries of a dictionary, else 0.
  std::size_t Count() const;
  // Returns a copy to change; the original stays as it is.
  Object MutableCopy() const { return *this; }

 private:
  friend struct ObjectAccess;
  // The property-list node, shared until one holder changes it (copy on
  // write). It may point into a larger tree that it then keeps alive.
  std::shared_ptr<void> node_;
  // True when node_ is the root of the tree it keeps alive.
  bool root_ = false;
};

// The running application's standard defaults: a dictionary of top-level keys.
class TARNEL_EXPORT UserDefaults {
 public:
  // Returns the running application's defaults, or null when its identifier
  // is empty. The object stays valid for the whole process.
  static UserDefaults* StandardUserDefaults();

  // Returns the object stored under the key, or nil.
  Object ObjectForKey(const tarnel_ustring& key);
  // Returns the string stored under the key, or nil when none is or the object
  // there is no string.
  Object StringForKey(const tarnel_ustring& key);
  // Stores the object under the key, replacing an earlier one; nil removes it.
  void SetObjectForKey(const Object& value, const tarnel_ustring& key);
  // Removes the key; a missing key is no error.
  void RemoveObjectForKey(const tarnel_ustring& key);
  // Writes pending changes to the domain's file and picks up changes that other
  // processes made there; false when the domain could not be written or names
  // no file.
  bool Synchronize();

 private:
  UserDefaults() = default;
};

// Returns a copy of the value of `key` in the preferences of the application
// `application_id`, or nil when it has none or the identifier names no domain.
TARNEL_EXPORT Object CopyAppValue(const tarnel_ustring& key, const tarnel_ustring& application_id);

// Makes `identifier` the running application's identifier (empty: no defaults).
TARNEL_EXPORT void SetApplicationIdentifier(const tarnel_ustring& identifier);
// Returns the running application's identifier: the last one set, else the
// executable's file name.
TARNEL_EXPORT tarnel_ustring GetApplicationIdentifier();
// Returns whether the identifier names a domain (not empty, no '/' or U+0000,
// not "." or "..").
TARNEL_EXPORT bool NamesDomain(const tarnel_ustring& identifier);
// Returns the property-list file of the identifier's domain under the current
// home directory, or empty when the identifier names no domain.
TARNEL_EXPORT tarnel_ustring DomainPath(const tarnel_ustring& identifier);

}  // namespace tarnel::platform

#endif  // COMMON_PLATFORM_USERDEFAULTS_H_
