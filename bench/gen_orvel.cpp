// Writes a generated Orvel program of at least N lines to standard output:
//   gen_orvel [lines] [seed]        (defaults: 100000 lines, seed 1)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gen_source.h"

int main(int argc, char** argv) {
  size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  std::string src = bench::generate_source(lines, seed);
  std::fwrite(src.data(), 1, src.size(), stdout);
  return 0;
}
