// Type-checking throughput on a generated program (100,000 lines by default):
//   check_bench [lines] [runs]
// Parses the program once, then reports the best of the runs of
// `types::check_collecting` (what `orvel check` runs) in lines/s, with the
// number of type errors and holes it found (the generated program is
// syntactically valid but not meant to be well typed).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_timing.h"
#include "gen_source.h"
#include "lib/parse.h"
#include "types/check/check.h"

namespace {

using bench::Clock;
using bench::median;
using bench::seconds;

}  // namespace

int main(int argc, char** argv) {
  const bench::Input input = bench::generated_input(argc, argv, 5);
  const int runs = input.runs;
  const std::string& src = input.src;
  const size_t actual_lines = input.lines;

  auto module = orvel::parse(src);
  if (!module) {
    std::fprintf(stderr, "check_bench: generated program does not parse: %s\n",
                 orvel::CompileError::message(module.error()).c_str());
    return 1;
  }

  double best = 1e300;
  size_t errors = 0, holes = 0, spans = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    types::CheckOutcome out = types::check_collecting(module.value());
    auto stop = Clock::now();
    errors = out.errors.size();
    holes = out.holes.size();
    spans = out.type_spans.size();
    best = std::min(best, seconds(start, stop));
  }

  std::printf("checked %zu lines, %zu items: %zu type errors, %zu holes, %zu hover records\n",
              actual_lines, module.value().items.size(), errors, holes, spans);
  std::printf("best of %d: %.2f ms  %.0f lines/s\n", runs, best * 1e3, double(actual_lines) / best);
  return 0;
}
