/*
 * Keeps one scratch folder per process, fills it with the preference files of each input, and
 * reports what a target finds wrong. WriteScratchFiles empties the folder first, so that files of
 * one input do not carry over to the next. Setup and write failures go through Finding, which
 * never returns, so callers need no error path.
 */
#include "fuzz/fuzzsupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarnel::fuzz {
namespace {

using utils::Variant;

// Null until ScratchFolder first runs; the string is never deleted, so the exit handler can still
// read it.
std::string* s_scratch = nullptr;

void RemoveScratch() {
  if (s_scratch == nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(*s_scratch, ec);
}

}  // namespace

const std::string& ScratchFolder() {
  if (s_scratch == nullptr) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cpfuzz-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so afterwards `pattern` holds the
    // real path.
    if (::mkdtemp(pattern.data()) == nullptr) Finding("cannot make a scratch folder", pattern);
    s_scratch = new std::string(pattern);
    // Runs once, with the folder's creation. abort skips exit handlers, so the folder outlives a
    // Finding.
    std::atexit(RemoveScratch);
  }
  return *s_scratch;
}

std::string InputBytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

ScratchFiles WriteScratchFiles(const std::string& bytes) {
  const std::string& folder = ScratchFolder();
  EmptyFolder(folder);
  ScratchFiles files{folder + "/shared.json", folder + "/private.json"};
  WriteFile(files.shared, bytes);
  WriteFile(files.priv, bytes);
  return files;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late failure such as a full disk shows in the check below.
  out.close();
  if (!out) Finding("cannot write the scratch file", path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void EmptyFolder(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link with a missing target counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void Finding(const std::string& what, const std::string& detail) {
  // Long values are cut: the input that libFuzzer keeps shows the rest.
  const std::string shown = detail.size() > 4000 ? detail.substr(0, 4000) + "..." : detail;
  std::fprintf(stderr, "\n==== finding: %s\n%s\n", what.c_str(), shown.c_str());
  std::fflush(stderr);
  std::abort();
}

bool HoldsNonFinite(const Variant& value) {
  switch (value.GetType()) {
    case Variant::kDouble:
      return !std::isfinite(static_cast<double>(value));
    case Variant::kVector:
      for (const auto& element : value.GetVector()) {
        if (HoldsNonFinite(element)) return true;
      }
      return false;
    case Variant::kMap:
      for (const auto& [key, element] : value.GetMap()) {
        if (HoldsNonFinite(element)) return true;
      }
      return false;
    default:
      return false;
  }
}

std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // `from` never exceeds either length, so substr cannot throw. A difference at 1000 shows
  // characters 800 to 1199; one at 50 shows the text from 0.
  const std::size_t from = at > 200 ? at - 200 : 0;
  return "first difference at " + std::to_string(at) + ":\n  " + a.substr(from, 400) + "\n  " +
         b.substr(from, 400);
}

}  // namespace tarnel::fuzz
