/*
 * Assigns through the map's operator[]; the destructor defined here anchors the vtable.
 */
#include "common/utils/dictionary.h"

namespace tarnel::utils {

Dictionary::~Dictionary() = default;

void Dictionary::SetValue(const tarnel_ustring& name, const Variant& value) {
  entries_[name] = value;
}

}  // namespace tarnel::utils
