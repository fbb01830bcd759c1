// Dictionary: named variants, kept in name order (tarnel_ustring::compare).
#ifndef COMMON_UTILS_DICTIONARY_H_
#define COMMON_UTILS_DICTIONARY_H_

#include "common/utils/export.h"
#include "common/utils/variant.h"

namespace tarnel::utils {

// Named variants, in name order; a subclass may watch SetValue.
class TARNEL_EXPORT Dictionary {
 public:
  // Makes an empty dictionary.
  Dictionary() = default;
  // Ends the dictionary and its entries.
  virtual ~Dictionary();
  // Copies every entry.
  Dictionary(const Dictionary&) = default;
  Dictionary& operator=(const Dictionary&) = default;

  // Returns the entries as a map, walked in name order.
  const VariantMap& Entries() const { return entries_; }
  // Stores `value` under `name`, replacing an entry of that exact name.
  virtual void SetValue(const tarnel_ustring& name, const Variant& value);

 private:
  VariantMap entries_;
};

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_DICTIONARY_H_
