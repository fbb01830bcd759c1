// Symbol visibility for the shared library. Everything is hidden by default;
// names that form the library's boundary carry TARNEL_EXPORT.
#ifndef COMMON_UTILS_EXPORT_H_
#define COMMON_UTILS_EXPORT_H_

// Marks a name that the shared library exports.
#define TARNEL_EXPORT __attribute__((visibility("default")))
// For members of an exported class that only the library itself calls.
#define TARNEL_LOCAL __attribute__((visibility("hidden")))

#endif  // COMMON_UTILS_EXPORT_H_
