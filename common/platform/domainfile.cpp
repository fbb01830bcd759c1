#include "common/platform/domainfile_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/platform/plistbinary_internal.h"
#include "common/platform/plistlimits_internal.h"
#include "common/platform/plistxml_internal.h"
#include "common/utils/filesystem_internal.h"
#include "common/utils/fileutils.h"
#include "common/utils/pathname_internal.h"

namespace tarnel::platform::internal {

Object ParseDictionary(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxFileSize) return Object();
  Object root;
  if (bytes.starts_with("bplist")) {
    root = ReadBinaryPlist(bytes);
  } else if (XmlNestingWithinLimit(bytes)) {
    root = ReadXmlPlist(bytes);
  }
  return root.IsDictionary() ? root : Object();
}

FileContent ReadDomainFile(const tarnel_ustring& path) {
  FileContent content;
  std::string bytes;
  if (!tarnel::utils::ReadBytesFromFile(path, bytes)) {
    // The read's own error tells a missing file from one that cannot be read.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return content;
    content.state = FileState::kIoError;
    content.error = "cannot read " + path.utf8() + ": " + std::strerror(err);
    return content;
  }
  if (bytes.empty()) return content;  // an empty file holds nothing to keep
  content.root = ParseDictionary(bytes);
  if (content.root.IsDictionary()) {
    content.state = FileState::kDictionary;
  } else {
    content.state = FileState::kUnreadable;
    content.bytes = std::move(bytes);
  }
  return content;
}

utils::FileResult WriteDomainFile(const Object& root, const tarnel_ustring& path) {
  // XML where it holds every string as it is; else the binary format, which
  // holds any text.
  std::string bytes;
  if (FitsXml(root)) {
    if (!WriteXmlPlist(root, bytes)) {
      return utils::FileResult{"cannot write " + path.utf8() + ": " + std::strerror(ENOMEM)};
    }
  } else {
    bytes = WriteBinaryPlist(root);
  }
  return utils::WriteBytesToFile(bytes, path);
}

utils::FileResult MakeDomainFolder(const tarnel_ustring& path) {
  return utils::CreateFolders(utils::DirName(path.utf8()).c_str());
}

FileStamp StampOf(const tarnel_ustring& path) {
  FileStamp stamp;
  struct stat st;
  if (!path.empty() && utils::FileSystem::Current().Stat(path.utf8().c_str(), &st) == 0) {
    stamp =
        FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  return stamp;
}

}  // namespace tarnel::platform::internal
