#include "common/json/document.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/json/jsonreader_internal.h"
#include "common/json/jsontext_internal.h"
#include "common/json/jsonvariant_internal.h"

namespace tarnel::json {
namespace {

using JsonValue = rapidjson::Value;
using Allocator = rapidjson::MemoryPoolAllocator<>;
using rapidjson::SizeType;

JsonValue* AsJson(void* value) { return static_cast<JsonValue*>(value); }
Allocator* AsPool(void* allocator) { return static_cast<Allocator*>(allocator); }

using internal::FromDocumentText;
using internal::ToDocumentText;

// A JSON string's bytes, whole.
std::string_view TextOf(const JsonValue& string) {
  return {string.GetString(), string.GetStringLength()};
}

// A name's or string's text as the document stores it.
std::string CText(const tarnel_ustring& text) {
  std::string utf8;
  ToDocumentText(text, utf8);
  return utf8;
}

// Lookups shared by Value and Document; each gives null when the value is not
// an object or array or the member or index is missing.
JsonValue* FindMember(JsonValue* object, const tarnel_ustring& name) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  const std::string key = CText(name);
  for (auto& member : object->GetObject()) {
    if (TextOf(member.name) == key) return &member.value;
  }
  return nullptr;
}

JsonValue::Member* MemberAtIndex(JsonValue* object, unsigned index) {
  if (object == nullptr || !object->IsObject() || index >= object->MemberCount()) return nullptr;
  return &object->MemberBegin()[index];
}

JsonValue* ElementAt(JsonValue* array, unsigned index) {
  if (array == nullptr || !array->IsArray() || index >= array->Size()) return nullptr;
  return &(*array)[index];
}

unsigned MemberCountOf(const JsonValue* value) {
  return value != nullptr && value->IsObject() ? value->MemberCount() : 0;
}

tarnel_ustring MemberNameOf(JsonValue* object, unsigned index) {
  const JsonValue::Member* member = MemberAtIndex(object, index);
  return member != nullptr ? FromDocumentText(TextOf(member->name)) : tarnel_ustring();
}

// Appends a member with a pooled copy of `name`; moves `value` in.
void AddMemberTo(JsonValue* object, const tarnel_ustring& name, JsonValue* value, Allocator* pool) {
  if (object == nullptr || !object->IsObject() || value == nullptr || pool == nullptr) return;
  if (value == object) return;  // moving an object into itself would make a cycle
  const std::string key = CText(name);
  JsonValue json_name(key.data(), static_cast<SizeType>(key.size()), *pool);
  object->AddMember(json_name, *value, *pool);
}

// Builds a tree from events (EmitVariant's) in `target`, with every string,
// element and member taken from `pool`. Always goes on.
class TreeBuilder {
 public:
  TreeBuilder(JsonValue& target, Allocator& pool) : target_(target), pool_(pool) {}

  bool Null() { return Put(JsonValue()); }
  bool Bool(bool value) { return Put(JsonValue(value)); }
  bool Int64(std::int64_t value) { return Put(JsonValue(value)); }
  bool Uint64(std::uint64_t value) { return Put(JsonValue(value)); }
  bool Double(double value, std::string_view) { return Put(JsonValue(value)); }
  bool String(std::string_view utf8) {
    return Put(JsonValue(utf8.data(), static_cast<SizeType>(utf8.size()), pool_));
  }
  bool Key(std::string_view utf8) {
    key_ = JsonValue(utf8.data(), static_cast<SizeType>(utf8.size()), pool_);
    return true;
  }
  bool StartObject() { return Open(rapidjson::kObjectType); }
  bool StartArray() { return Open(rapidjson::kArrayType); }
  bool EndObject(std::size_t) { return Close(); }
  bool EndArray(std::size_t) { return Close(); }

 private:
  // Moves `value` to where the next value goes and returns where it is now.
  // A container's place stays put while it is open: nothing is added to its
  // parent until it is closed.
  JsonValue* Place(JsonValue&& value) {
    if (stack_.empty()) {
      target_ = value;
      return &target_;
    }
    JsonValue& parent = *stack_.back();
    if (parent.IsArray()) {
      parent.PushBack(value, pool_);
      return &parent[parent.Size() - 1];
    }
    parent.AddMember(key_, value, pool_);
    return &(parent.MemberEnd() - 1)->value;
  }
  bool Put(JsonValue&& value) {
    Place(std::move(value));
    return true;
  }
  bool Open(rapidjson::Type type) {
    stack_.push_back(Place(JsonValue(type)));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  JsonValue& target_;
  Allocator& pool_;
  JsonValue key_;
  std::vector<JsonValue*> stack_;
};

// Sends the tree below `root` to `out` as events (a double with no text),
// without recursion, ignoring what they return.
// Objects and arrays that are too deep are sent as null, so that every text
// written can be loaded again and every Variant built is bounded.
template <internal::EventHandler Out>
void WalkTree(const JsonValue& root, Out& out) {
  struct Frame {
    const JsonValue* container;
    SizeType next;
  };
  std::vector<Frame> stack;
  auto send = [&](const JsonValue& value) {
    switch (value.GetType()) {
      case rapidjson::kNullType:
        out.Null();
        break;
      case rapidjson::kFalseType:
        out.Bool(false);
        break;
      case rapidjson::kTrueType:
        out.Bool(true);
        break;
      case rapidjson::kStringType:
        out.String(TextOf(value));
        break;
      case rapidjson::kNumberType:
        if (value.IsDouble()) {
          out.Double(value.GetDouble(), {});
        } else if (value.IsInt64()) {
          out.Int64(value.GetInt64());
        } else {
          out.Uint64(value.GetUint64());
        }
        break;
      case rapidjson::kObjectType:
      case rapidjson::kArrayType:
        if (internal::TooDeep(static_cast<unsigned>(stack.size()))) {
          out.Null();
        } else if (value.IsObject()) {
          out.StartObject();
          stack.push_back({&value, 0});
        } else {
          out.StartArray();
          if constexpr (requires { out.ReserveElements(std::size_t{}); }) {
            out.ReserveElements(value.Size());
          }
          stack.push_back({&value, 0});
        }
        break;
    }
  };
  send(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const JsonValue& container = *frame.container;
    if (container.IsObject()) {
      if (frame.next == container.MemberCount()) {
        out.EndObject(frame.next);
        stack.pop_back();
        continue;
      }
      const JsonValue::Member& member = container.MemberBegin()[frame.next++];
      out.Key(TextOf(member.name));
      send(member.value);  // may grow the stack: `frame` is not used after this
    } else {
      if (frame.next == container.Size()) {
        out.EndArray(frame.next);
        stack.pop_back();
        continue;
      }
      send(container[frame.next++]);
    }
  }
}

// Builds a document's tree from the reader's events, through the document's
// own stack of values: rapidjson::Document takes the same events spelt its
// own way, and makes each object and array in one allocation once its count
// is known, where TreeBuilder grows them member by member.
class DocumentSink {
 public:
  explicit DocumentSink(rapidjson::Document& document) : document_(document) {}

  bool StartObject() { return document_.StartObject(); }
  bool EndObject(std::size_t members) {
    return document_.EndObject(static_cast<SizeType>(members));
  }
  bool StartArray() { return document_.StartArray(); }
  bool EndArray(std::size_t elements) {
    return document_.EndArray(static_cast<SizeType>(elements));
  }
  bool Key(std::string_view utf8) {
    return document_.Key(utf8.data(), static_cast<SizeType>(utf8.size()), true);
  }
  bool String(std::string_view utf8) {
    return document_.String(utf8.data(), static_cast<SizeType>(utf8.size()), true);
  }
  bool Null() { return document_.Null(); }
  bool Bool(bool value) { return document_.Bool(value); }
  bool Int64(std::int64_t value) { return document_.Int64(value); }
  bool Uint64(std::uint64_t value) { return document_.Uint64(value); }
  bool Double(double value, std::string_view) { return document_.Double(value); }

 private:
  rapidjson::Document& document_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Value

Value::Value() : owns_value_(false), value_(nullptr), allocator_(nullptr) {}

Value::Value(bool owns_value, void* value, void* allocator)
    : owns_value_(owns_value), value_(value), allocator_(allocator) {}

Value::Value(const Value& other)
    : owns_value_(other.owns_value_), value_(other.value_), allocator_(other.allocator_) {
  other.owns_value_ = false;
}

Value& Value::operator=(const Value& other) {
  if (&other == this) return *this;
  const bool same_value = value_ == other.value_;
  // When both refer to one value, keep it alive: ownership stays here.
  const bool keep = owns_value_ && same_value;
  if (owns_value_ && !same_value) delete AsJson(value_);
  value_ = other.value_;
  owns_value_ = other.owns_value_ || keep;
  other.owns_value_ = false;
  allocator_ = other.allocator_;
  // `other` may be one of the dropped handles; nothing of it is used below.
  DropChildren();
  return *this;
}

Value::~Value() {
  if (owns_value_) delete AsJson(value_);
  DropChildren();
}

void Value::DropChildren() {
  // Flatten the tree of handed-out handles into one list before destroying
  // them, so that a deep chain of hand-outs does not recurse.
  std::list<Value> doomed;
  doomed.splice(doomed.end(), children_);
  while (!doomed.empty()) {
    doomed.splice(doomed.end(), doomed.front().children_);
    doomed.pop_front();
  }
}

Value& Value::HandOut(void* value) const {
  return children_.emplace_back(false, value, allocator_);
}

#define CP_JSON_PREDICATE(Name) \
  bool Value::Name() const { return value_ != nullptr && AsJson(value_)->Name(); }
CP_JSON_PREDICATE(IsNull)
CP_JSON_PREDICATE(IsFalse)
CP_JSON_PREDICATE(IsTrue)
CP_JSON_PREDICATE(IsBool)
CP_JSON_PREDICATE(IsObject)
CP_JSON_PREDICATE(IsArray)
CP_JSON_PREDICATE(IsString)
CP_JSON_PREDICATE(IsNumber)
CP_JSON_PREDICATE(IsInt)
CP_JSON_PREDICATE(IsUint)
CP_JSON_PREDICATE(IsInt64)
CP_JSON_PREDICATE(IsUint64)
CP_JSON_PREDICATE(IsDouble)
#undef CP_JSON_PREDICATE

int Value::GetInt() const { return IsInt() ? AsJson(value_)->GetInt() : 0; }
unsigned Value::GetUint() const { return IsUint() ? AsJson(value_)->GetUint() : 0; }
long long Value::GetInt64() const { return IsInt64() ? AsJson(value_)->GetInt64() : 0; }
unsigned long long Value::GetUint64() const { return IsUint64() ? AsJson(value_)->GetUint64() : 0; }
double Value::GetDouble() const { return IsNumber() ? AsJson(value_)->GetDouble() : 0.0; }
bool Value::GetBool() const { return IsTrue(); }

tarnel_ustring Value::GetString() const {
  return IsString() ? FromDocumentText(TextOf(*AsJson(value_))) : tarnel_ustring();
}

unsigned Value::Size() const { return IsArray() ? AsJson(value_)->Size() : 0; }
unsigned Value::MemberCount() const { return MemberCountOf(AsJson(value_)); }

tarnel_ustring Value::MemberNameAt(unsigned index) const {
  return MemberNameOf(AsJson(value_), index);
}

bool Value::HasMember(const tarnel_ustring& name) const {
  return FindMember(AsJson(value_), name) != nullptr;
}

Value& Value::operator[](unsigned index) { return HandOut(ElementAt(AsJson(value_), index)); }
const Value& Value::operator[](unsigned index) const {
  return HandOut(ElementAt(AsJson(value_), index));
}

Value& Value::MemberAt(unsigned index) {
  JsonValue::Member* member = MemberAtIndex(AsJson(value_), index);
  return HandOut(member != nullptr ? &member->value : nullptr);
}
const Value& Value::MemberAt(unsigned index) const {
  return const_cast<Value*>(this)->MemberAt(index);
}

Value& Value::operator[](const tarnel_ustring& name) {
  return HandOut(FindMember(AsJson(value_), name));
}
const Value& Value::operator[](const tarnel_ustring& name) const {
  return HandOut(FindMember(AsJson(value_), name));
}

void Value::SetNull() {
  if (value_ != nullptr) AsJson(value_)->SetNull();
}
void Value::SetBool(bool value) {
  if (value_ != nullptr) AsJson(value_)->SetBool(value);
}
void Value::SetInt(int value) {
  if (value_ != nullptr) AsJson(value_)->SetInt(value);
}
void Value::SetUint(unsigned value) {
  if (value_ != nullptr) AsJson(value_)->SetUint(value);
}
void Value::SetInt64(long long value) {
  if (value_ != nullptr) AsJson(value_)->SetInt64(value);
}
void Value::SetUint64(unsigned long long value) {
  if (value_ != nullptr) AsJson(value_)->SetUint64(value);
}
void Value::SetDouble(double value) {
  if (value_ != nullptr) AsJson(value_)->SetDouble(value);
}
void Value::SetString(const tarnel_ustring& value) {
  if (value_ == nullptr || allocator_ == nullptr) return;
  const std::string text = CText(value);
  AsJson(value_)->SetString(text.data(), static_cast<SizeType>(text.size()), *AsPool(allocator_));
}
void Value::SetObject() {
  if (value_ != nullptr) AsJson(value_)->SetObject();
}
void Value::SetArray() {
  if (value_ != nullptr) AsJson(value_)->SetArray();
}
void Value::Clear() {
  if (IsArray()) AsJson(value_)->Clear();
}

void Value::PushBack(const Value& element) {
  if (!IsArray() || element.value_ == nullptr || allocator_ == nullptr) return;
  if (element.value_ == value_) return;  // moving an array into itself would make a cycle
  AsJson(value_)->PushBack(*AsJson(element.value_), *AsPool(allocator_));
}

void Value::AddMember(const tarnel_ustring& name, const Value& value) {
  AddMemberTo(AsJson(value_), name, AsJson(value.value_), AsPool(allocator_));
}

Variant Value::ToVariant() const {
  if (value_ == nullptr) return Variant();
  // Walking the tree itself: going through handles would hand out one per
  // element and member, which stay with this handle for as long as it lives.
  internal::VariantBuilder builder;
  WalkTree(*AsJson(value_), builder);
  return builder.Take();
}

void Value::FromVariant(const Variant& value) {
  if (value_ == nullptr || allocator_ == nullptr || !internal::HasJsonForm(value)) return;
  TreeBuilder builder(*AsJson(value_), *AsPool(allocator_));
  std::string scratch;
  internal::EmitVariant(value, builder, 0, scratch);
}

// ---------------------------------------------------------------------------
// Document

struct Document::DocumentData {
  DocumentData() : document_(rapidjson::kObjectType) {}

  Allocator* pool() { return &document_.GetAllocator(); }
  Value& HandOut(void* value) { return values_.emplace_back(false, value, pool()); }

  rapidjson::Document document_;
  std::list<Value> values_;
  internal::ReadResult read_result_;
};

Document::Document() : data_(std::make_unique<DocumentData>()) {}

Document::~Document() {
  // Handles first, then the tree and its pool.
  data_->values_.clear();
}

bool Document::Load(const tarnel_ustring& text) {
  rapidjson::Document& document = data_->document_;
  document.SetNull();
  // The reader stops at the first null byte, as the text ends there. It
  // decodes strings in place, in this copy; the tree copies them into the pool.
  std::string utf8 = text.utf8();
  auto parse = [&](rapidjson::Document& target) {
    DocumentSink sink(target);
    data_->read_result_ = internal::ReadJson(utf8, sink);
    return data_->read_result_.ok();
  };
  document.Populate(parse);
  return data_->read_result_.ok();
}

namespace {

void WriteDocument(const JsonValue& root, bool pretty, tarnel_ustring& out) {
  std::string text;
  internal::TextWriter writer(text, pretty);
  WalkTree(root, writer);
  out.assign_utf8(std::string_view(text));
}

}  // namespace

void Document::ToString(tarnel_ustring& out) const { WriteDocument(data_->document_, false, out); }

void Document::ToPrettyString(tarnel_ustring& out) const {
  WriteDocument(data_->document_, true, out);
}

Value Document::MakeValue() {
  // The block comes from the general heap, so that its handle can free it.
  return Value(true, new JsonValue(), data_->pool());
}

Value& Document::AsValue() { return data_->HandOut(&data_->document_); }
const Value& Document::AsValue() const { return data_->HandOut(&data_->document_); }

bool Document::HasMember(const tarnel_ustring& name) const {
  return FindMember(&data_->document_, name) != nullptr;
}

void Document::AddMember(const tarnel_ustring& name, const Value& value) {
  // A temporary handle on the root moves the value in with the root's pool.
  Value root(false, &data_->document_, data_->pool());
  root.AddMember(name, value);
}

Value& Document::operator[](const tarnel_ustring& name) {
  return data_->HandOut(FindMember(&data_->document_, name));
}
const Value& Document::operator[](const tarnel_ustring& name) const {
  return data_->HandOut(FindMember(&data_->document_, name));
}

unsigned Document::MemberCount() const { return MemberCountOf(&data_->document_); }

Value& Document::MemberAt(unsigned index) {
  JsonValue::Member* member = MemberAtIndex(&data_->document_, index);
  return data_->HandOut(member != nullptr ? &member->value : nullptr);
}
const Value& Document::MemberAt(unsigned index) const {
  return const_cast<Document*>(this)->MemberAt(index);
}

tarnel_ustring Document::MemberNameAt(unsigned index) const {
  return MemberNameOf(&data_->document_, index);
}

}  // namespace tarnel::json
