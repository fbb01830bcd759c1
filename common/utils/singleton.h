// Singleton<T>: the one lazily created instance of a store class.
//
// A store names Singleton of itself as its second base. The instance is made by
// the first Get and destroyed by Destroy or at process exit, whichever comes
// first; after Destroy the next Get makes a fresh one.
//
// REQUIRES: calls do not overlap (no locking). A store's own teardown must not
// call Get: static_instance_ is already null while it runs.
#ifndef COMMON_UTILS_SINGLETON_H_
#define COMMON_UTILS_SINGLETON_H_

#include <cstdlib>

#include "common/utils/export.h"

namespace tarnel::utils {

// The one instance of T, made on first use (see the top of this file).
template <typename T>
class TARNEL_EXPORT Singleton {
 public:
  // Clears static_instance_ when this is the instance; ending any other object
  // of the class leaves the instance (and its exit-time teardown) alone.
  virtual ~Singleton() {
    if (static_cast<Singleton*>(static_instance_) == this) {
      static_instance_ = nullptr;
    }
  }

  // Returns the instance, creating it (and registering its exit-time teardown)
  // on first use. An exception from T's constructor leaves no instance.
  static T* Get() {
    if (static_instance_ == nullptr) {
      T* instance = new T();  // new releases the memory itself if T() throws
      static_instance_ = instance;
      // Registered once for every instance made; a second run finds nothing.
      std::atexit(&Singleton::Destroy);
    }
    return static_instance_;
  }

  // Deletes the instance, if any.
  static void Destroy() {
    if (static_instance_ != nullptr) {
      T* instance = static_instance_;
      delete instance;  // ~Singleton clears static_instance_ before T's own teardown
      static_instance_ = nullptr;
    }
  }

  // The instance; null before the first Get and after Destroy.
  static T* static_instance_;

 protected:
  Singleton() = default;
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;
};

template <typename T>
T* Singleton<T>::static_instance_ = nullptr;

}  // namespace tarnel::utils

#endif  // COMMON_UTILS_SINGLETON_H_
