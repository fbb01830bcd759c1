// libplist, loaded when the first XML domain file is read or written rather
// than when the library is: most hosts never touch the user defaults, and a
// library in DT_NEEDED costs every start. Callers reach libplist only through
// the functions this table holds.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_PLISTLIB_INTERNAL_H_
#define COMMON_PLATFORM_PLISTLIB_INTERNAL_H_

#include <plist/plist.h>

#include <string>

namespace tarnel::platform::internal {

// The libplist functions the XML format uses, by their names without
// "plist_".
struct PlistLib {
  decltype(&::plist_array_append_item) array_append_item = nullptr;
  decltype(&::plist_array_get_item) array_get_item = nullptr;
  decltype(&::plist_array_get_size) array_get_size = nullptr;
  decltype(&::plist_dict_new_iter) dict_new_iter = nullptr;
  decltype(&::plist_dict_next_item) dict_next_item = nullptr;
  decltype(&::plist_dict_set_item) dict_set_item = nullptr;
  decltype(&::plist_free) free = nullptr;
  decltype(&::plist_from_xml) from_xml = nullptr;
  decltype(&::plist_get_bool_val) get_bool_val = nullptr;
  decltype(&::plist_get_data_ptr) get_data_ptr = nullptr;
  decltype(&::plist_get_date_val) get_date_val = nullptr;
  decltype(&::plist_get_node_type) get_node_type = nullptr;
  decltype(&::plist_get_real_val) get_real_val = nullptr;
  decltype(&::plist_get_string_ptr) get_string_ptr = nullptr;
  decltype(&::plist_get_uid_val) get_uid_val = nullptr;
  decltype(&::plist_get_uint_val) get_uint_val = nullptr;
  decltype(&::plist_new_array) new_array = nullptr;
  decltype(&::plist_new_bool) new_bool = nullptr;
  decltype(&::plist_new_data) new_data = nullptr;
  decltype(&::plist_new_date) new_date = nullptr;
  decltype(&::plist_new_dict) new_dict = nullptr;
  decltype(&::plist_new_real) new_real = nullptr;
  decltype(&::plist_new_string) new_string = nullptr;
  decltype(&::plist_new_uid) new_uid = nullptr;
  decltype(&::plist_new_uint) new_uint = nullptr;
  decltype(&::plist_to_xml) to_xml = nullptr;
  decltype(&::plist_to_xml_free) to_xml_free = nullptr;
};

// Returns libplist's functions, loading the library on the first call; null
// when it cannot be loaded or lacks one of them (PlistLibError says why).
// Thread-safe.
const PlistLib* LoadPlistLib();

// Returns why LoadPlistLib returned null, as "cannot load libplist (FILE):
// REASON"; empty when it did not.
std::string PlistLibError();

// Makes the next LoadPlistLib load `file` instead of the library the build
// found (empty: that one again), as if none had been loaded yet. Only for
// tests.
void SetPlistLibFileForTesting(const std::string& file);

}  // namespace tarnel::platform::internal

#endif  // COMMON_PLATFORM_PLISTLIB_INTERNAL_H_
