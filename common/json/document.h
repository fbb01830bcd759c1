// Value and Document: a small JSON object model for the preference files.
//
// A Document owns one JSON tree and the memory pool that every string, array
// and member of the tree comes from; the pool is freed only as a whole, with
// the document. A Value is a handle on one JSON value inside a document: it
// refers to the value and to the document's pool, and copying a handle never
// copies JSON content.
//
// Ownership:
// - At most one handle owns the small block that holds a value made by
//   Document::MakeValue. Copying or assigning a handle passes that ownership
//   on to the new handle; the source keeps referring to the same value.
// - Handles handed out by reference (operator[], MemberAt, AsValue) stay in
//   the list of the handle or document that gave them out until that one is
//   destroyed or assigned to. Every call appends a new one, so a reference
//   returned earlier never moves.
//
// A caller must not:
// - use a handle, or a value made by MakeValue, after its document is gone;
// - use a handle on an element or member after its container was changed
//   (growing, clearing or replacing it may move or reuse the element);
// - use a document or its handles from two threads at once.
//
// Operations used on the wrong kind of value (a missing member, an index out
// of range, an unbound handle) do no harm: readers return zero, false or an
// empty string, setters change nothing, and handed-out handles are unbound.
//
// Nesting: Load rejects texts nested deeper than kMaxDepth objects and arrays;
// the writers, ToVariant and FromVariant write null (or give an empty variant)
// for the levels below that depth, so no text or tree exhausts the stack.
//
// Numbers: Load reads an integer that fits 64 bits exactly and converts every
// other number correctly rounded (std::from_chars, in every locale); a number
// too large for a double fails the load, one too small for it reads as zero.
#ifndef COMMON_JSON_DOCUMENT_H_
#define COMMON_JSON_DOCUMENT_H_

#include <list>
#include <memory>

#include "common/utils/export.h"
#include "common/utils/ustring.h"
#include "common/utils/variant.h"

namespace tarnel::json {

using utils::tarnel_ustring;
using utils::Variant;

// The deepest nesting of objects and arrays that a loaded text may have.
inline constexpr unsigned kMaxDepth = 512;

// A handle on one JSON value of a Document (see the top of this file).
class TARNEL_EXPORT Value {
 public:
  // Makes a handle bound to nothing; only assignment and destruction apply.
  Value();
  // Binds the handle to a JSON value and a document's memory pool; when
  // `owns_value` is set, the handle frees the value's block when destroyed.
  Value(bool owns_value, void* value, void* allocator);
  // Refers to `other`'s value and pool and takes over its ownership.
  Value(const Value& other);
  // Takes over `other`'s value, pool and ownership, and drops the handles this
  // one has handed out. Returns this handle.
  Value& operator=(const Value& other);
  // Frees the owned block, if any, then the handed-out handles.
  ~Value();

  // Returns whether the value is of the kind, or carries the number kind.
  bool IsNull() const;
  bool IsFalse() const;
  bool IsTrue() const;
  bool IsBool() const;
  bool IsObject() const;
  bool IsArray() const;
  bool IsString() const;
  bool IsNumber() const;
  bool IsInt() const;
  bool IsUint() const;
  bool IsInt64() const;
  bool IsUint64() const;
  bool IsDouble() const;

  // Returns the integer; 0 when the value does not carry that number kind.
  int GetInt() const;
  unsigned GetUint() const;
  long long GetInt64() const;
  unsigned long long GetUint64() const;
  // Returns the number as a double (integers converted); 0 for non-numbers.
  double GetDouble() const;
  // Returns true for true; false for anything else.
  bool GetBool() const;
  // Returns the string's text up to its first null character.
  tarnel_ustring GetString() const;
  // Returns the number of elements of an array (0 for other kinds).
  unsigned Size() const;
  // Returns the number of members of an object (0 for other kinds).
  unsigned MemberCount() const;
  // Returns the name of the member at `index`, in member order.
  tarnel_ustring MemberNameAt(unsigned index) const;
  // Returns whether a member has exactly this name (case-sensitive).
  bool HasMember(const tarnel_ustring& name) const;

  // Returns a new handle on the element at `index`.
  Value& operator[](unsigned index);
  const Value& operator[](unsigned index) const;
  // Returns a new handle on the value of the member at `index`.
  Value& MemberAt(unsigned index);
  const Value& MemberAt(unsigned index) const;
  // Returns a new handle on the value of the first member named `name`.
  Value& operator[](const tarnel_ustring& name);
  const Value& operator[](const tarnel_ustring& name) const;

  // Replace the value in place; its former content stays in the pool.
  void SetNull();
  void SetBool(bool value);
  void SetInt(int value);
  void SetUint(unsigned value);
  void SetInt64(long long value);
  void SetUint64(unsigned long long value);
  // Makes a number that is a double only, also when it is whole.
  void SetDouble(double value);
  // Makes a string of a copy of the text up to its first null character.
  void SetString(const tarnel_ustring& value);
  // Makes an empty object.
  void SetObject();
  // Makes an empty array.
  void SetArray();
  // Removes every element of an array.
  void Clear();
  // Moves `element`'s content to the end of this array; `element` becomes null.
  void PushBack(const Value& element);
  // Appends a member named `name` (copied up to its first null character)
  // holding `value`'s content; `value` becomes null. Existing members of that
  // name are kept, and lookups keep finding the first.
  void AddMember(const tarnel_ustring& name, const Value& value);

  // Returns the value as a Variant: integers unsigned first (0 to 4294967295
  // become unsigned int), arrays as vectors, objects as maps (the first of two
  // members with one name wins).
  Variant ToVariant() const;
  // Replaces the value by the JSON form of `value`. A variant kind without a
  // JSON form leaves the value as it is (or null inside arrays and objects).
  void FromVariant(const Variant& value);

 private:
  Value& HandOut(void* value) const;
  void DropChildren();

  mutable bool owns_value_;
  void* value_;
  void* allocator_;
  mutable std::list<Value> children_;
};

// One JSON tree with the memory pool its values come from.
class TARNEL_EXPORT Document {
 public:
  // Makes a document whose root is an empty object.
  Document();
  // Destroys the handed-out handles, then the tree and its pool.
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses `text` into the root. Returns true when it is one object or array,
  // with nothing but whitespace around it and at most kMaxDepth levels deep;
  // otherwise the root becomes null and it returns false.
  bool Load(const tarnel_ustring& text);
  // Replaces `out` by the compact text of the root.
  void ToString(tarnel_ustring& out) const;
  // Replaces `out` by the text of the root, indented by four spaces per level.
  void ToPrettyString(tarnel_ustring& out) const;

  // Returns a handle that owns a new null value bound to this document's
  // pool; the value joins the tree only through AddMember or PushBack.
  Value MakeValue();
  // Returns a new handle on the root.
  Value& AsValue();
  const Value& AsValue() const;

  // The root's members, as Value's member operations do.
  // Returns whether the root has a member with exactly this name.
  bool HasMember(const tarnel_ustring& name) const;
  // Appends a member to the root; `value` is moved and becomes null.
  void AddMember(const tarnel_ustring& name, const Value& value);
  // Returns a new handle on the value of the root's first member named `name`.
  Value& operator[](const tarnel_ustring& name);
  const Value& operator[](const tarnel_ustring& name) const;
  // Returns the number of the root's members.
  unsigned MemberCount() const;
  // Returns a new handle on the value of the root's member at `index`.
  Value& MemberAt(unsigned index);
  const Value& MemberAt(unsigned index) const;
  // Returns the name of the root's member at `index`.
  tarnel_ustring MemberNameAt(unsigned index) const;

 private:
  struct DocumentData;
  std::unique_ptr<DocumentData> data_;
};

}  // namespace tarnel::json

#endif  // COMMON_JSON_DOCUMENT_H_
