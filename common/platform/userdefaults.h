// The operating system's user defaults, as the user-defaults store and the flat
// defaults functions need them. This is the one seam to the platform: a build
// over real user defaults replaces this module and nothing else.
//
// A domain belongs to an application identifier and lives in the property list
// HomeDirectory() + "/Library/Preferences/" + identifier + ".plist" (read as XML
// or binary, written as below, replaced atomically). The running application's
// domain is the standard defaults; its changes reach the file at Synchronize
// and at normal process exit, also when they are made while the process exits.
// Other applications' domains are only read, from their files.
//
// An empty application identifier means there is no defaults object. An
// identifier that contains '/' or U+0000, or is "." or "..", names no domain:
// its defaults live in memory only and no file is read or written for it.
//
// A file that cannot be parsed reads as an empty domain; before the next write
// replaces it, its bytes are kept beside it as NAME.unreadable (so are those
// of an XML text holding a U+0000 byte, which XML forbids). Files that nest
// deeper than 128 levels, are larger than 64 MiB, or hold more than 2^21
// objects (each shared one counted at every reference; a binary file also may
// not pass 64 MiB so counted, nor hold more than 2^20 distinct objects) are
// refused before a parser sees them, however their markup is spelled. A write
// that would make such a file fails (LastWriteError) and leaves the file as
// it was.
//
// Strings and keys are held by their length, whatever characters they hold.
// A domain is written as XML when XML holds every string and key of it as it
// is (a carriage return as "&#13;", -0.0 as "<real>-0.0</real>"). One holding
// a character that XML 1.0 cannot carry (U+0000 and the other control
// characters but tab, line feed and carriage return, U+FFFE, U+FFFF, an
// unpaired surrogate) is written in the binary format, which holds any text,
// and goes back to XML once it holds none; so is one holding a UID, a date
// with a fraction of a second or an integer of 2^63 or more, and one whose
// shared objects would make the XML text too large. Both formats are read
// alike.
//
// Objects are values: a copy never sees later changes of the original, and
// handing one out never lets the receiver change the defaults behind it.
//
// Several processes of one application may share its domain: a write takes
// the file's lock (FILE.lock beside it; after 15 s without it the write goes
// on unlocked), reads the file again and merges it three ways per name inside
// each top-level dictionary, with the value each of this process's changes
// replaced as the base: a name this process set or removed takes its change,
// unless it removed a name another process changed meanwhile; the others'
// names stay. Then this process reads the merged content. A value that is no
// dictionary, and a removed top-level key, count whole.
//
// REQUIRES: calls do not overlap (within the process nothing is locked).
#ifndef COMMON_PLATFORM_USERDEFAULTS_H_
#define COMMON_PLATFORM_USERDEFAULTS_H_

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "common/utils/export.h"
#include "common/utils/ustring.h"

namespace tarnel::platform {

using tarnel::utils::tarnel_ustring;

struct ObjectNode;

// A property-list object, or nil. Dictionaries are keyed by strings and are
// mutable; they keep their keys in the order they were first set. Strings and
// keys are held by their length: any UTF-16 text, U+0000 included.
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
  // Returns a dictionary's keys in the order they were first set; empty for
  // every other kind.
  std::vector<tarnel_ustring> Keys() const;
  // Returns a copy to change; the original stays as it is.
  Object MutableCopy() const { return *this; }

 private:
  friend struct ObjectAccess;
  // The value, shared until one holder changes it (copy on write); null for nil.
  std::shared_ptr<ObjectNode> node_;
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

// Rereads the standard domain's file when another process replaced it since
// this process last read or wrote it (one stat when it did not), keeping this
// process's unsynchronized changes on top, and returns the (category, name)
// pairs whose values as this process reads them another process changed since
// the last call (also those it picked up meanwhile through reads and
// Synchronize). A top-level value that is no dictionary (a flat function's
// key) comes with an empty name. Empty when there is no defaults object.
TARNEL_EXPORT std::vector<std::pair<tarnel_ustring, tarnel_ustring>> ReloadStandardDomain();

// Returns the standard domain's file path, or empty when there is no defaults
// object or its identifier names no file.
TARNEL_EXPORT tarnel_ustring StandardDomainPath();

// Returns a copy of the value of `key` in the preferences of the application
// `application_id`, or nil when it has none or the identifier names no domain.
TARNEL_EXPORT Object CopyAppValue(const tarnel_ustring& key, const tarnel_ustring& application_id);

// Returns the top-level keys of the preferences of the application
// `application_id` in the order they were first set (the running
// application's own with its changes not yet written, also when they live in
// memory only); empty when it has none or the identifier names no domain.
TARNEL_EXPORT std::vector<tarnel_ustring> CopyAppKeys(const tarnel_ustring& application_id);

// Returns why the last write of a domain file failed, as "cannot <step>
// <path>: <reason>" (for example "cannot write
// /home/u/Library/Preferences/app.plist: No space left on device"); empty when
// it succeeded or none was tried. Writes happen at Synchronize, at exit, when
// the identifier or the home directory changes, and for each change made
// after the exit-time flush. A domain whose identifier names no file is never
// written.
TARNEL_EXPORT tarnel_ustring LastWriteError();
// Returns why the last read of the standard domain's file (made now when the
// domain was not read yet) could not take its content: "PATH does not hold
// ..." or "cannot read PATH: REASON", and what the next write does with the
// file; empty when it could, or when the file was missing or empty, and after
// a write of the domain's file worked.
TARNEL_EXPORT tarnel_ustring LastReadError();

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
