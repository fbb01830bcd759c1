// The property-list node behind an Object, for the stand-in's own modules.
// Not installed; not part of the library's boundary.
#ifndef COMMON_PLATFORM_PLISTOBJECT_INTERNAL_H_
#define COMMON_PLATFORM_PLISTOBJECT_INTERNAL_H_

#include <plist/plist.h>

#include <memory>

#include "common/platform/userdefaults.h"

namespace tarnel::platform {

// Reaches the private node of an Object.
struct ObjectAccess {
  static plist_t Node(const Object& o) { return o.node_.get(); }

  // Wraps a freshly made node (owned by nobody else); null gives nil.
  static Object Adopt(plist_t node) {
    Object o;
    if (node != nullptr) {
      o.node_ = std::shared_ptr<void>(node, [](void* n) { plist_free(n); });
      o.root_ = true;
    }
    return o;
  }

  // Returns an object that points at `child` inside `parent`'s tree and keeps
  // that tree alive.
  static Object Alias(const Object& parent, plist_t child) {
    Object o;
    if (child != nullptr) o.node_ = std::shared_ptr<void>(parent.node_, child);
    return o;
  }

  // Makes the object the only holder of its tree, copying it when it is shared
  // or part of another tree, so that it can be changed in place.
  static plist_t Unique(Object& o) {
    if (!o.node_) return nullptr;
    if (!o.root_ || o.node_.use_count() > 1) o = Adopt(plist_copy(o.node_.get()));
    return o.node_.get();
  }
};

}  // namespace tarnel::platform

#endif  // COMMON_PLATFORM_PLISTOBJECT_INTERNAL_H_
