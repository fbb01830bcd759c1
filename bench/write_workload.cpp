// Writes the benchmark workload files of every size into a folder:
//   write_workload DIR   ->  DIR/{typical,large,huge}-{shared,private}.json
// Files already there from the same generator version are kept.
#include <cstdio>

#include "bench/workload.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_workload DIR\n");
    return 2;
  }
  for (bench::Size size : bench::kAllSizes) {
    const bench::WorkloadFiles files = bench::EnsureWorkloadFiles(size, argv[1]);
    std::printf("%s\n%s\n", files.shared_path.c_str(), files.private_path.c_str());
  }
  return 0;
}
