#include "common/platform/plistlib_internal.h"

#include <dlfcn.h>

#include <mutex>

namespace tarnel::platform::internal {
namespace {

struct Loaded {
  std::string file = CP_PLIST_SONAME;  // the soname the build linked against
  bool tried = false;
  void* handle = nullptr;
  PlistLib lib;
  std::string error;
};

// Both are never destroyed: the exit-time flush of the defaults writes a
// domain file after the function statics made later are gone.
std::mutex& LoadMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

Loaded& State() {
  static Loaded* const state = new Loaded;
  return *state;
}

// Sets `out` to the function `name` of the library; notes the name when the
// library lacks it.
template <typename Function>
bool Resolve(void* handle, const char* name, Function& out, const char*& missing) {
  out = reinterpret_cast<Function>(dlsym(handle, name));
  if (out == nullptr) missing = name;
  return out != nullptr;
}

// Fills `state` from the library named by state.file; leaves the handle null
// and says why when that fails.
void Load(Loaded& state) {
  state.tried = true;
  state.handle = dlopen(state.file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (state.handle == nullptr) {
    const char* why = dlerror();
    state.error = "cannot load libplist (" + state.file + "): " + (why ? why : "unknown error");
    return;
  }
  PlistLib& lib = state.lib;
  const char* missing = nullptr;
  const bool complete =
      Resolve(state.handle, "plist_array_append_item", lib.array_append_item, missing) &&
      Resolve(state.handle, "plist_array_get_item", lib.array_get_item, missing) &&
      Resolve(state.handle, "plist_array_get_size", lib.array_get_size, missing) &&
      Resolve(state.handle, "plist_dict_new_iter", lib.dict_new_iter, missing) &&
      Resolve(state.handle, "plist_dict_next_item", lib.dict_next_item, missing) &&
      Resolve(state.handle, "plist_dict_set_item", lib.dict_set_item, missing) &&
      Resolve(state.handle, "plist_free", lib.free, missing) &&
      Resolve(state.handle, "plist_from_xml", lib.from_xml, missing) &&
      Resolve(state.handle, "plist_get_bool_val", lib.get_bool_val, missing) &&
      Resolve(state.handle, "plist_get_data_ptr", lib.get_data_ptr, missing) &&
      Resolve(state.handle, "plist_get_date_val", lib.get_date_val, missing) &&
      Resolve(state.handle, "plist_get_node_type", lib.get_node_type, missing) &&
      Resolve(state.handle, "plist_get_real_val", lib.get_real_val, missing) &&
      Resolve(state.handle, "plist_get_string_ptr", lib.get_string_ptr, missing) &&
      Resolve(state.handle, "plist_get_uid_val", lib.get_uid_val, missing) &&
      Resolve(state.handle, "plist_get_uint_val", lib.get_uint_val, missing) &&
      Resolve(state.handle, "plist_new_array", lib.new_array, missing) &&
      Resolve(state.handle, "plist_new_bool", lib.new_bool, missing) &&
      Resolve(state.handle, "plist_new_data", lib.new_data, missing) &&
      Resolve(state.handle, "plist_new_date", lib.new_date, missing) &&
      Resolve(state.handle, "plist_new_dict", lib.new_dict, missing) &&
      Resolve(state.handle, "plist_new_real", lib.new_real, missing) &&
      Resolve(state.handle, "plist_new_string", lib.new_string, missing) &&
      Resolve(state.handle, "plist_new_uid", lib.new_uid, missing) &&
      Resolve(state.handle, "plist_new_uint", lib.new_uint, missing) &&
      Resolve(state.handle, "plist_to_xml", lib.to_xml, missing) &&
      Resolve(state.handle, "plist_to_xml_free", lib.to_xml_free, missing);
  if (!complete) {
    state.error = "cannot load libplist (" + state.file + "): it lacks " + missing;
    dlclose(state.handle);
    state.handle = nullptr;
  }
}

}  // namespace

const PlistLib* LoadPlistLib() {
  const std::lock_guard<std::mutex> lock(LoadMutex());
  Loaded& state = State();
  if (!state.tried) Load(state);
  return state.handle != nullptr ? &state.lib : nullptr;
}

std::string PlistLibError() {
  const std::lock_guard<std::mutex> lock(LoadMutex());
  return State().handle != nullptr ? std::string() : State().error;
}

void SetPlistLibFileForTesting(const std::string& file) {
  const std::lock_guard<std::mutex> lock(LoadMutex());
  Loaded& state = State();
  // A handle loaded before stays open: functions it gave out may still be in use.
  state = Loaded();
  if (!file.empty()) state.file = file;
}

}  // namespace tarnel::platform::internal
