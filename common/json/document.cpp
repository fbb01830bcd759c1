#include "common/json/document.h"

#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "common/json/jsonreader_internal.h"
#include "common/json/jsontext_internal.h"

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

// Builds the JSON form of a variant in `out`. Levels below kMaxDepth become
// null, which bounds the recursion.
void BuildFromVariant(const Variant& variant, JsonValue& out, Allocator& pool, unsigned depth,
                      std::string& scratch) {
  switch (variant.GetType()) {
    case Variant::kEmpty:
      out.SetNull();
      break;
    case Variant::kBool:
      out.SetBool(static_cast<bool>(variant));
      break;
    case Variant::kInt:
      out.SetInt(static_cast<int>(variant));
      break;
    case Variant::kInt64:
      // Above INT64_MAX the variant keeps the value unsigned; write it so.
      if (variant.IsLargeUnsigned()) {
        out.SetUint64(variant.GetLargeUnsigned());
      } else {
        out.SetInt64(static_cast<long long>(variant));
      }
      break;
    case Variant::kDouble:
      out.SetDouble(static_cast<double>(variant));
      break;
    case Variant::kString: {
      const std::string_view text = ToDocumentText(variant.GetString(), scratch);
      out.SetString(text.data(), static_cast<SizeType>(text.size()), pool);
      break;
    }
    case Variant::kVector: {
      if (depth >= kMaxDepth) {
        out.SetNull();
        break;
      }
      const auto& vector = variant.GetVector();
      out.SetArray();
      out.Reserve(static_cast<SizeType>(vector.size()), pool);
      for (const Variant& element : vector) {
        // Unconvertible kinds stay null, as a new value starts.
        JsonValue item;
        BuildFromVariant(element, item, pool, depth + 1, scratch);
        out.PushBack(item, pool);
      }
      break;
    }
    case Variant::kMap: {
      if (depth >= kMaxDepth) {
        out.SetNull();
        break;
      }
      out.SetObject();
      for (const auto& [key, element] : variant.GetMap()) {
        JsonValue item;
        BuildFromVariant(element, item, pool, depth + 1, scratch);
        const std::string_view name = ToDocumentText(key, scratch);
        JsonValue json_name(name.data(), static_cast<SizeType>(name.size()), pool);
        out.AddMember(json_name, item, pool);
      }
      break;
    }
    default:
      break;  // no JSON form: keep what the value held
  }
}

// Writes `root` without recursion; objects and arrays below kMaxDepth are
// written as null, so that every text written can be loaded again.
void WriteTree(const JsonValue& root, internal::TextWriter& writer) {
  struct Frame {
    const JsonValue* container;
    SizeType next;
  };
  std::vector<Frame> stack;
  auto write = [&](const JsonValue& value) {
    switch (value.GetType()) {
      case rapidjson::kNullType:
        writer.Null();
        break;
      case rapidjson::kFalseType:
        writer.Bool(false);
        break;
      case rapidjson::kTrueType:
        writer.Bool(true);
        break;
      case rapidjson::kStringType:
        writer.String(TextOf(value));
        break;
      case rapidjson::kNumberType:
        if (value.IsDouble()) {
          writer.Double(value.GetDouble());
        } else if (value.IsInt64()) {
          writer.Int64(value.GetInt64());
        } else {
          writer.Uint64(value.GetUint64());
        }
        break;
      case rapidjson::kObjectType:
      case rapidjson::kArrayType:
        if (stack.size() >= kMaxDepth) {
          writer.Null();
        } else {
          value.IsObject() ? writer.StartObject() : writer.StartArray();
          stack.push_back({&value, 0});
        }
        break;
    }
  };
  write(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const JsonValue& container = *frame.container;
    if (container.IsObject()) {
      if (frame.next == container.MemberCount()) {
        writer.EndObject();
        stack.pop_back();
        continue;
      }
      const JsonValue::Member& member = container.MemberBegin()[frame.next++];
      writer.Key(TextOf(member.name));
      write(member.value);  // may grow the stack: `frame` is not used after this
    } else {
      if (frame.next == container.Size()) {
        writer.EndArray();
        stack.pop_back();
        continue;
      }
      write(container[frame.next++]);
    }
  }
}

// Converts a number, a boolean or null to its variant: unsigned kinds first,
// then signed, then double.
Variant ScalarToVariant(const JsonValue& json) {
  if (json.IsUint()) return Variant(json.GetUint());
  if (json.IsInt()) return Variant(json.GetInt());
  if (json.IsUint64()) return Variant(static_cast<unsigned long long>(json.GetUint64()));
  if (json.IsInt64()) return Variant(static_cast<long long>(json.GetInt64()));
  if (json.IsDouble()) return Variant(json.GetDouble());
  if (json.IsBool()) return Variant(json.GetBool());
  return Variant();
}

// Converts a JSON value as ToVariant does, walking the tree itself: going
// through handles would hand out one per element and member, which stay
// with the parent handle for as long as it lives.
Variant JsonToVariant(const JsonValue& json, unsigned depth) {
  if (json.IsNumber() || json.IsBool() || json.IsNull()) return ScalarToVariant(json);
  if (json.IsArray()) {
    // Only a tree built by hand goes deeper than a loaded text may.
    if (depth >= kMaxDepth) return Variant();
    utils::VariantVector vector;
    vector.reserve(json.Size());
    for (const JsonValue& element : json.GetArray()) {
      vector.push_back(JsonToVariant(element, depth + 1));
    }
    return Variant(std::move(vector));
  }
  if (json.IsObject()) {
    if (depth >= kMaxDepth) return Variant();
    utils::VariantMap map;
    for (const auto& member : json.GetObject()) {
      // The library writes members in map order, so a file it wrote comes
      // back sorted and the end is the right place almost every time. An
      // existing name is not replaced: the first of two members wins.
      map.emplace_hint(map.end(), FromDocumentText(TextOf(member.name)),
                       JsonToVariant(member.value, depth + 1));
    }
    return Variant(std::move(map));
  }
  return Variant(FromDocumentText(TextOf(json)));
}

// Passes the parser's events on to `Target` (a document, or an adapter with
// the same handler calls) and rejects what the JSON library would accept but a
// document must not hold: a scalar as the whole text, and nesting deeper than
// kMaxDepth.
template <typename Target>
class LoadHandler {
 public:
  explicit LoadHandler(Target& target) : target_(target) {}

  bool Null() { return depth_ > 0 && target_.Null(); }
  bool Bool(bool b) { return depth_ > 0 && target_.Bool(b); }
  bool Int(int i) { return depth_ > 0 && target_.Int(i); }
  bool Uint(unsigned u) { return depth_ > 0 && target_.Uint(u); }
  bool Int64(int64_t i) { return depth_ > 0 && target_.Int64(i); }
  bool Uint64(uint64_t u) { return depth_ > 0 && target_.Uint64(u); }
  bool Double(double d) { return depth_ > 0 && target_.Double(d); }
  bool RawNumber(const char* s, SizeType n, bool copy) {
    return depth_ > 0 && target_.RawNumber(s, n, copy);
  }
  bool String(const char* s, SizeType n, bool copy) {
    return depth_ > 0 && target_.String(s, n, copy);
  }
  bool Key(const char* s, SizeType n, bool copy) { return target_.Key(s, n, copy); }
  bool StartObject() { return Enter() && target_.StartObject(); }
  bool EndObject(SizeType count) {
    --depth_;
    return target_.EndObject(count);
  }
  bool StartArray() { return Enter() && target_.StartArray(); }
  bool EndArray(SizeType count) {
    --depth_;
    return target_.EndArray(count);
  }

 private:
  bool Enter() {
    if (depth_ == kMaxDepth) return false;
    ++depth_;
    return true;
  }

  Target& target_;
  unsigned depth_ = 0;
};

// Hands the parser's events to an EventSink, scalars converted as ToVariant
// converts them.
class SinkAdapter {
 public:
  explicit SinkAdapter(internal::EventSink& sink) : sink_(sink) {}

  bool Null() { return Scalar(JsonValue()); }
  bool Bool(bool b) { return Scalar(JsonValue(b)); }
  bool Int(int i) { return Scalar(JsonValue(i)); }
  bool Uint(unsigned u) { return Scalar(JsonValue(u)); }
  bool Int64(int64_t i) { return Scalar(JsonValue(i)); }
  bool Uint64(uint64_t u) { return Scalar(JsonValue(u)); }
  bool Double(double d) { return Scalar(JsonValue(d)); }
  bool RawNumber(const char*, SizeType, bool) { return false; }  // not asked for
  bool String(const char* s, SizeType n, bool) { return sink_.String(std::string_view(s, n)); }
  bool Key(const char* s, SizeType n, bool) { return sink_.Key(std::string_view(s, n)); }
  bool StartObject() { return sink_.StartObject(); }
  bool EndObject(SizeType) { return sink_.EndObject(); }
  bool StartArray() { return sink_.StartArray(); }
  bool EndArray(SizeType) { return sink_.EndArray(); }

 private:
  bool Scalar(const JsonValue& json) {
    std::optional<std::uint64_t> as_uint64;
    if (json.IsUint64()) as_uint64 = json.GetUint64();
    return sink_.Scalar(ScalarToVariant(json), as_uint64);
  }

  internal::EventSink& sink_;
};

// Strict JSON, as the default flags accept it, parsed without recursion and
// with every double rounded correctly so that it reads back bit for bit.
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;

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
  return value_ == nullptr ? Variant() : JsonToVariant(*AsJson(value_), 0);
}

void Value::FromVariant(const Variant& value) {
  if (value_ == nullptr || allocator_ == nullptr) return;
  std::string scratch;
  BuildFromVariant(value, *AsJson(value_), *AsPool(allocator_), 0, scratch);
}

// ---------------------------------------------------------------------------
// Document

struct Document::DocumentData {
  DocumentData() : document_(rapidjson::kObjectType) {}

  Allocator* pool() { return &document_.GetAllocator(); }
  Value& HandOut(void* value) { return values_.emplace_back(false, value, pool()); }

  rapidjson::Document document_;
  std::list<Value> values_;
  rapidjson::ParseResult parse_result_;
};

Document::Document() : data_(std::make_unique<DocumentData>()) {}

Document::~Document() {
  // Handles first, then the tree and its pool.
  data_->values_.clear();
}

bool Document::Load(const tarnel_ustring& text) {
  rapidjson::Document& document = data_->document_;
  document.SetNull();
  // The parser stops at the first null byte, as the text ends there.
  const std::string utf8 = text.utf8();
  auto parse = [&](rapidjson::Document& target) {
    LoadHandler<rapidjson::Document> handler(target);
    rapidjson::StringStream stream(utf8.c_str());
    rapidjson::Reader reader;
    data_->parse_result_ = reader.Parse<kParseFlags>(stream, handler);
    return !data_->parse_result_.IsError();
  };
  document.Populate(parse);
  return !data_->parse_result_.IsError();
}

namespace {

void WriteDocument(const JsonValue& root, bool pretty, tarnel_ustring& out) {
  std::string text;
  internal::TextWriter writer(text, pretty);
  WriteTree(root, writer);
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

namespace tarnel::json::internal {

bool ParseEvents(char* text, EventSink& sink) {
  SinkAdapter adapter(sink);
  LoadHandler<SinkAdapter> handler(adapter);
  // In place: strings are decoded where they stand instead of being copied
  // out first; the language accepted is the same.
  rapidjson::InsituStringStream stream(text);
  rapidjson::Reader reader;
  return !reader.Parse<kParseFlags | rapidjson::kParseInsituFlag>(stream, handler).IsError();
}

}  // namespace tarnel::json::internal
