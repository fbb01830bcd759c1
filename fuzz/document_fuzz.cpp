// The JSON document model on outside text: Load, ToVariant, both writers,
// FromVariant and a second load. A text that loads must come back with the
// same values through every path, and no double that loads is NaN or
// infinite; a text that fails leaves a null root.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json/document.h"
#include "fuzz/fuzzsupport.h"

namespace {

using tarnel::fuzz::Describe;
using tarnel::fuzz::Finding;
using tarnel::fuzz::SameVariant;
using tarnel::json::Document;
using tarnel::json::Value;
using tarnel::utils::tarnel_ustring;
using tarnel::utils::Variant;

// Loads `text`, which the library wrote, and checks that it holds `expected`
// and that writing it again gives the same text.
void CheckReload(const tarnel_ustring& text, bool pretty, const Variant& expected,
                 const char* path) {
  Document again;
  if (!again.Load(text)) Finding(std::string(path) + ": written text does not load", text.utf8());
  const Variant back = again.AsValue().ToVariant();
  if (!SameVariant(back, expected)) {
    Finding(std::string(path) + ": values changed",
            "before, then after:\n" +
                tarnel::fuzz::FirstDifference(Describe(expected), Describe(back)));
  }
  tarnel_ustring rewritten;
  if (pretty) {
    again.ToPrettyString(rewritten);
  } else {
    again.ToString(rewritten);
  }
  if (!(rewritten == text)) {
    Finding(std::string(path) + ": a second write differs",
            "first:  " + text.utf8() + "\nsecond: " + rewritten.utf8());
  }
}

// Calls every reader on every value, also those of other kinds and indexes
// one past the end, which must do no harm; visits at most `budget` values.
void ReadEverything(const Value& value, int& budget) {
  if (--budget < 0) return;
  value.IsNull();
  value.IsNumber();
  value.GetInt();
  value.GetUint();
  value.GetInt64();
  value.GetUint64();
  value.GetDouble();
  value.GetBool();
  value.GetString();
  const unsigned size = value.Size();
  const unsigned count = value.MemberCount();
  value[size].GetString();
  value.MemberAt(count).GetString();
  value.MemberNameAt(count);
  for (unsigned i = 0; i < size && budget > 0; ++i) ReadEverything(value[i], budget);
  for (unsigned i = 0; i < count && budget > 0; ++i) {
    const tarnel_ustring name = value.MemberNameAt(i);
    // Not checked: a name cut at a "\u0000" escape, or read with U+FFFD in
    // place of bytes that are not UTF-8, does not find its own member.
    value.HasMember(name);
    value[name].GetString();
    ReadEverything(value.MemberAt(i), budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tarnel_ustring text = tarnel_ustring::FromUtf8(tarnel::fuzz::InputBytes(data, size));
  Document doc;
  if (!doc.Load(text)) {
    if (!doc.AsValue().IsNull()) Finding("a failed load leaves a root that is not null");
    return 0;
  }
  int budget = 20000;
  ReadEverything(doc.AsValue(), budget);
  const Variant value = doc.AsValue().ToVariant();
  if (tarnel::fuzz::HoldsNonFinite(value))
    Finding("a loaded double is not finite", Describe(value));

  tarnel_ustring compact, pretty;
  doc.ToString(compact);
  doc.ToPrettyString(pretty);
  CheckReload(compact, false, value, "compact writer");
  CheckReload(pretty, true, value, "indented writer");

  // The same values through FromVariant into a fresh document.
  Document built;
  built.AsValue().FromVariant(value);
  tarnel_ustring built_text;
  built.ToPrettyString(built_text);
  CheckReload(built_text, true, value, "FromVariant");
  // Every handle of the first document is still usable after all this.
  if (!(doc.AsValue().ToVariant() == value)) Finding("converting twice gives two values");
  return 0;
}
