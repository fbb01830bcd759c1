// What every start program reads: the keys of a typical start, one a line,
//   LEVEL TAB BUILTIN TAB TYPE TAB CATEGORY TAB NAME
// (LEVEL 0..6, BUILTIN 0 or 1, TYPE i or s), in UTF-8. Kept free of the
// library and of iostreams, so that each program pays only for what it reads
// with.
#ifndef BENCH_START_STARTKEYS_H_
#define BENCH_START_STARTKEYS_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace start {

// The member names of the seven levels in the preference files.
inline constexpr const char* kLevelNames[] = {"This Computer Only", "Shared for All Computers",
                                              "Windows Only",       "Mac Only",
                                              "Web Only",           "iOS Only",
                                              "Android Only"};

struct StartKey {
  int level;
  bool builtin;
  bool is_int;
  std::string category;
  std::string name;
};

// Returns the whole file at `path`; exits the process when it cannot be read.
inline std::string ReadFile(const char* path) {
  std::string text;
  if (std::FILE* f = std::fopen(path, "rb")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
  }
  std::fprintf(stderr, "cannot read %s\n", path);
  std::exit(3);
}

// Takes a text apart into fields, each ended by a given character.
class Fields {
 public:
  explicit Fields(const std::string& text) : text_(text) {}
  bool done() const { return at_ >= text_.size(); }
  std::string Next(char end) {
    const std::size_t stop = text_.find(end, at_);
    std::string out = text_.substr(at_, stop - at_);
    at_ = stop == std::string::npos ? text_.size() : stop + 1;
    return out;
  }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
};

inline std::vector<StartKey> ReadKeys(const char* path) {
  const std::string text = ReadFile(path);
  Fields fields(text);
  std::vector<StartKey> keys;
  while (!fields.done()) {
    StartKey key;
    key.level = std::atoi(fields.Next('\t').c_str());
    key.builtin = fields.Next('\t') == "1";
    key.is_int = fields.Next('\t') == "i";
    key.category = fields.Next('\t');
    key.name = fields.Next('\n');
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace start

#endif  // BENCH_START_STARTKEYS_H_
