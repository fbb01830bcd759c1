// Runs the start programs for start_bench: every program once per round, in
// an order shuffled per round, and writes each one's median wall time and
// peak RSS as JSON.
//
// A child's peak RSS (wait4's ru_maxrss) counts the memory of the process it
// was spawned from, up to its exec. start_bench itself holds the workload,
// so it hands the runs to this program, which is linked statically and uses
// nothing but the C library: what it occupies is far below what any of the
// programs it runs needs.
//
// Usage: start_runner ROUNDS OUT.json {NAME LABEL ARGC PROGRAM ARG...}...
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

constexpr int kMaxPrograms = 16;

struct Run {
  const char* name;
  const char* label;
  char** argv;  // null-terminated
  double* ms;
  double* rss_kib;
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

bool RunOnce(char** argv, double& ms, double& rss_kib) {
  const double start = Now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  ms = Now() - start;
  rss_kib = static_cast<double>(usage.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "start_runner: %s ended with status %d\n", argv[0], status);
    return false;
  }
  return true;
}

int Less(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a);
  const double y = *static_cast<const double*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

double Median(const double* values, int n, double* scratch) {
  std::memcpy(scratch, values, sizeof(double) * static_cast<std::size_t>(n));
  std::qsort(scratch, static_cast<std::size_t>(n), sizeof(double), Less);
  return n % 2 ? scratch[n / 2] : (scratch[n / 2 - 1] + scratch[n / 2]) / 2;
}

// Returns the median of the rounds' differences between two programs, which
// ran in the same rounds.
double MedianDifference(const Run& a, const Run& b, int rounds, double* scratch) {
  for (int r = 0; r < rounds; ++r) scratch[r] = a.ms[r] - b.ms[r];
  std::qsort(scratch, static_cast<std::size_t>(rounds), sizeof(double), Less);
  return rounds % 2 ? scratch[rounds / 2] : (scratch[rounds / 2 - 1] + scratch[rounds / 2]) / 2;
}

// Writes `s` as a JSON string (the names and labels hold no control
// characters).
void Quote(std::FILE* out, const char* s) {
  std::fputc('"', out);
  for (; *s; ++s) {
    if (*s == '"' || *s == '\\') std::fputc('\\', out);
    std::fputc(*s, out);
  }
  std::fputc('"', out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int rounds = std::atoi(argv[1]);
  const char* out_path = argv[2];
  Run runs[kMaxPrograms];
  int count = 0;
  for (int i = 3; i < argc;) {
    if (count == kMaxPrograms || i + 3 >= argc) return 2;
    Run& run = runs[count++];
    run.name = argv[i];
    run.label = argv[i + 1];
    const int n = std::atoi(argv[i + 2]);
    if (n < 1 || i + 3 + n > argc) return 2;
    // A copy, null-terminated as posix_spawn wants it.
    run.argv = static_cast<char**>(std::calloc(static_cast<std::size_t>(n) + 1, sizeof(char*)));
    std::memcpy(run.argv, argv + i + 3, sizeof(char*) * static_cast<std::size_t>(n));
    i += 3 + n;
  }
  if (rounds < 1 || count == 0) return 2;
  for (int p = 0; p < count; ++p) {
    runs[p].ms = static_cast<double*>(std::calloc(rounds, sizeof(double)));
    runs[p].rss_kib = static_cast<double*>(std::calloc(rounds, sizeof(double)));
  }
  double* scratch = static_cast<double*>(std::calloc(rounds, sizeof(double)));
  int order[kMaxPrograms];
  for (int p = 0; p < count; ++p) order[p] = p;
  unsigned long long seed = 20261225;
  // One round first, untimed, brings every file into the page cache.
  for (int round = -1; round < rounds; ++round) {
    for (int p = count - 1; p > 0; --p) {  // Fisher-Yates with a fixed LCG
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const int q = static_cast<int>((seed >> 33) % static_cast<unsigned>(p + 1));
      const int t = order[p];
      order[p] = order[q];
      order[q] = t;
    }
    for (int k = 0; k < count; ++k) {
      Run& run = runs[order[k]];
      double ms, rss;
      if (!RunOnce(run.argv, ms, rss)) return 1;
      if (round < 0) continue;
      run.ms[round] = ms;
      run.rss_kib[round] = rss;
    }
  }

  std::FILE* out = std::fopen(out_path, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "{\n  \"rounds\": %d,\n  \"processes\": [\n", rounds);
  const Run* empty = nullptr;
  const Run* linked = nullptr;
  const Run* one_function = nullptr;
  for (int p = 0; p < count; ++p) {
    const Run& run = runs[p];
    if (std::strcmp(run.name, "empty") == 0) empty = &run;
    if (std::strcmp(run.name, "empty-linked") == 0) linked = &run;
    if (std::strcmp(run.name, "empty-onefunction") == 0) one_function = &run;
    const double ms = Median(run.ms, rounds, scratch);
    const double rss = Median(run.rss_kib, rounds, scratch);
    std::fprintf(out, "    {\"name\": ");
    Quote(out, run.name);
    std::fprintf(out, ", \"label\": ");
    Quote(out, run.label);
    std::fprintf(out, ", \"median_ms\": %.4f, \"peak_rss_kib\": %.0f}%s\n", ms, rss,
                 p + 1 < count ? "," : "");
    std::printf("%-14s %8.3f ms  %6.0f KiB\n", run.name, ms, rss);
  }
  std::fprintf(out, "  ]");
  if (empty != nullptr && linked != nullptr) {
    // The cost of linking the library: the median of the rounds' differences
    // between the two empty processes.
    const double cost = MedianDifference(*linked, *empty, rounds, scratch);
    std::fprintf(out, ",\n  \"link_cost_ms\": %.4f", cost);
    std::printf("link cost      %8.3f ms (median of the rounds' differences)\n", cost);
  }
  if (empty != nullptr && one_function != nullptr) {
    // The same for a library of one function: what any library costs.
    const double cost = MedianDifference(*one_function, *empty, rounds, scratch);
    std::fprintf(out, ",\n  \"one_function_link_cost_ms\": %.4f", cost);
    std::printf("one function   %8.3f ms (the same for a library of one function)\n", cost);
  }
  std::fprintf(out, "\n}\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
