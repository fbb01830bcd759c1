// Comparing and showing Variants for tests and fuzz targets: kind by kind,
// element by element and entry by entry, doubles by their bits.
//
// Header only, without GoogleTest, so that the fuzz targets build it too.
#ifndef TESTS_SUPPORT_VARIANTCHECK_H_
#define TESTS_SUPPORT_VARIANTCHECK_H_

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/utils/variant.h"

namespace tarnel::testing {

// How SameVariant takes the two zeros of a double.
enum class Zeros {
  kAlike,     // equal: the writers give both as "0.0", so a file cannot tell them apart
  kDistinct,  // by their bits, as everything else: two readings of one text
};

// Returns whether two variants hold the same kinds and values, element by
// element and entry by entry (keys exactly as spelled). Doubles compare by
// their bits, but for the two zeros under Zeros::kAlike.
inline bool SameVariant(const utils::Variant& a, const utils::Variant& b,
                        Zeros zeros = Zeros::kAlike) {
  using utils::Variant;
  if (a.GetType() != b.GetType() || a.IsLargeUnsigned() != b.IsLargeUnsigned()) return false;
  switch (a.GetType()) {
    case Variant::kDouble: {
      const double x = static_cast<double>(a);
      const double y = static_cast<double>(b);
      return (zeros == Zeros::kAlike && x == 0 && y == 0) ||
             std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    }
    case Variant::kVector: {
      const auto& u = a.GetVector();
      const auto& v = b.GetVector();
      if (u.size() != v.size()) return false;
      for (std::size_t i = 0; i < u.size(); ++i) {
        if (!SameVariant(u[i], v[i], zeros)) return false;
      }
      return true;
    }
    case Variant::kMap: {
      const auto& u = a.GetMap();
      const auto& v = b.GetMap();
      if (u.size() != v.size()) return false;
      for (auto i = u.begin(), j = v.begin(); i != u.end(); ++i, ++j) {
        if (!(i->first == j->first) || !SameVariant(i->second, j->second, zeros)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// Returns a short readable text of the value, for failure reports: integers
// of 64 bits marked "L" (signed) or "u" (unsigned above the signed range).
inline std::string Describe(const utils::Variant& value) {
  using utils::Variant;
  switch (value.GetType()) {
    case Variant::kEmpty:
      return "null";
    case Variant::kBool:
      return static_cast<bool>(value) ? "true" : "false";
    case Variant::kInt:
      return std::to_string(static_cast<int>(value));
    case Variant::kInt64:
      return value.IsLargeUnsigned() ? std::to_string(value.GetLargeUnsigned()) + "u"
                                     : std::to_string(static_cast<long long>(value)) + "L";
    case Variant::kDouble: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", static_cast<double>(value));
      return text;
    }
    case Variant::kString:
      return "\"" + value.GetString().utf8() + "\"";
    case Variant::kVector: {
      std::string out = "[";
      for (const auto& element : value.GetVector()) {
        if (out.size() > 1) out += ",";
        out += Describe(element);
      }
      return out + "]";
    }
    case Variant::kMap: {
      std::string out = "{";
      for (const auto& [key, element] : value.GetMap()) {
        if (out.size() > 1) out += ",";
        out += "\"" + key.utf8() + "\":" + Describe(element);
      }
      return out + "}";
    }
    default:
      return "code " + std::to_string(value.GetType());
  }
}

}  // namespace tarnel::testing

#endif  // TESTS_SUPPORT_VARIANTCHECK_H_
