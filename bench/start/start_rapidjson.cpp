// The same start with a plain RapidJSON DOM of each file.
// Usage: start_rapidjson PRIVATE SHARED KEYS
#include <rapidjson/document.h>

#include "bench/start/startkeys.h"

// Builds one DOM per file, then walks level, category and name for every key, skipping those
// absent and adding up integer values and string lengths. The sum decides the exit code, so a run
// that reads nothing fails.
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::vector<start::StartKey> keys = start::ReadKeys(argv[3]);
  rapidjson::Document files[2];
  for (int i = 0; i < 2; ++i) {
    const std::string text = start::ReadFile(argv[1 + i]);
    // This Parse copies strings into the document's allocator, so text may go out of scope after
    // each pass.
    if (files[i].Parse(text.data(), text.size()).HasParseError()) return 3;
  }
  long long sum = 0;
  for (const start::StartKey& key : keys) {
    const rapidjson::Document& doc = files[key.level == 0 ? 0 : 1];
    // FindMember compares names one after another by default, so lookup cost grows with the member
    // count.
    const auto level = doc.FindMember(start::kLevelNames[key.level]);
    if (level == doc.MemberEnd() || !level->value.IsObject()) continue;
    const auto category = level->value.FindMember(key.category.c_str());
    if (category == level->value.MemberEnd() || !category->value.IsObject()) continue;
    const auto value = category->value.FindMember(key.name.c_str());
    if (value == category->value.MemberEnd()) continue;
    if (key.is_int) {
      sum += value->value.IsInt() ? value->value.GetInt() : -1;
    } else {
      sum += value->value.IsString() ? value->value.GetStringLength() : 0;
    }
  }
  return sum == 0 ? 4 : 0;
}
