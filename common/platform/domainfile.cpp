#include "common/platform/domainfile_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/platform/plistbinary_internal.h"
#include "common/platform/plistlib_internal.h"
#include "common/platform/plistlimits_internal.h"
#include "common/platform/plistxml_internal.h"
#include "common/utils/filesystem_internal.h"
#include "common/utils/fileutils.h"
#include "common/utils/fileutils_internal.h"
#include "common/utils/pathname_internal.h"

namespace tarnel::platform::internal {

Object ParseDictionary(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > Limits().bytes) return Object();
  const Object root = bytes.starts_with("bplist") ? ReadBinaryPlist(bytes) : ReadXmlPlist(bytes);
  return root.IsDictionary() ? root : Object();
}

namespace {

// Returns whether the reader takes `bytes` as they are, as far as its limits
// go. An XML text holds one element per node and one around them, so that
// ObjectLimitBroken has already measured its nesting and elements; a binary
// file keeps shared objects once, which only the file tells.
bool ReadsBack(const std::string& bytes, bool binary) {
  if (bytes.size() > Limits().bytes) return false;
  return !binary || BinaryStructureWithinLimits(bytes);
}

utils::FileResult Refused(const tarnel_ustring& path, const std::string& why) {
  return utils::FileResult{"cannot write " + path.utf8() + ": " + why};
}

}  // namespace

DomainFileContent ReadDomainFile(const tarnel_ustring& path) {
  DomainFileContent content;
  std::string bytes;
  if (!tarnel::utils::ReadBytesFromFile(path, bytes)) {
    // The read's own error tells a missing file from one that cannot be read.
    const int err = errno;
    if (utils::NothingThere(err)) return content;
    content.state = FileState::kIoError;
    content.error = "cannot read " + path.utf8() + ": " + std::strerror(err);
    return content;
  }
  if (bytes.empty()) return content;  // an empty file holds nothing to keep
  if (!bytes.starts_with("bplist") && LoadPlistLib() == nullptr) {
    // Not damaged: the file stays as it is until the library can read it.
    content.state = FileState::kIoError;
    content.error = "cannot read " + path.utf8() + ": " + PlistLibError();
    return content;
  }
  content.root = ParseDictionary(bytes);
  if (content.root.IsDictionary()) {
    content.state = FileState::kDictionary;
  } else {
    content.state = FileState::kDamaged;
    content.bytes = std::move(bytes);
  }
  return content;
}

utils::FileResult WriteDomainFile(const Object& root, const tarnel_ustring& path) {
  // Nothing is written that the reader would refuse: the next process would
  // take the domain for an empty one.
  if (const std::string broken = ObjectLimitBroken(root); !broken.empty()) {
    return Refused(path, broken);
  }
  // XML where it holds every string as it is; else (or when shared objects
  // make the XML text too large) the binary format, which holds any text and
  // keeps shared objects once.
  std::string bytes;
  if (FitsXml(root)) {
    if (LoadPlistLib() == nullptr) return Refused(path, PlistLibError());
    if (!WriteXmlPlist(root, bytes)) return Refused(path, std::strerror(ENOMEM));
    if (ReadsBack(bytes, false)) return utils::WriteBytesToFile(bytes, path);
  }
  bytes = WriteBinaryPlist(root);
  if (!ReadsBack(bytes, true)) {
    return Refused(path, "the file would be larger than " + std::to_string(Limits().bytes) +
                             " bytes or hold more than " + std::to_string(Limits().objects) +
                             " objects");
  }
  return utils::WriteBytesToFile(bytes, path);
}

utils::FileResult MakeDomainFolder(const tarnel_ustring& path) {
  return utils::CreateFolders(utils::DirName(path.utf8()).c_str());
}

}  // namespace tarnel::platform::internal
