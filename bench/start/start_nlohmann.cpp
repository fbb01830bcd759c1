// The same start with nlohmann::json.
// Usage: start_nlohmann PRIVATE SHARED KEYS
#include <nlohmann/json.hpp>

#include "bench/start/startkeys.h"

// Parses the private and shared files into DOMs, then finds every key by level, category and name,
// summing integers and string byte lengths. A zero sum, as when no key is found, exits with 4,
// which start_runner treats as a failed run.
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::vector<start::StartKey> keys = start::ReadKeys(argv[3]);
  nlohmann::json files[2];
  for (int i = 0; i < 2; ++i) {
    // With exceptions off, malformed text yields a discarded value, caught below.
    files[i] = nlohmann::json::parse(start::ReadFile(argv[1 + i]), nullptr, false);
    if (files[i].is_discarded()) return 3;
  }
  long long sum = 0;
  for (const start::StartKey& key : keys) {
    // Level 0 is in the private file; level 3, say, is "Mac Only" in the shared one.
    const nlohmann::json& doc = files[key.level == 0 ? 0 : 1];
    const auto level = doc.find(start::kLevelNames[key.level]);
    if (level == doc.end() || !level->is_object()) continue;
    const auto category = level->find(key.category);
    if (category == level->end() || !category->is_object()) continue;
    const auto value = category->find(key.name);
    if (value == category->end()) continue;
    if (key.is_int) {
      sum += value->is_number_integer() ? value->get<int>() : -1;
    } else {
      sum += value->is_string()
                 ? static_cast<long long>(value->get_ref<const std::string&>().size())
                 : 0;
    }
  }
  return sum == 0 ? 4 : 0;
}
