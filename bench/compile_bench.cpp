// End-to-end throughput of what `orvel compile` does with a generated program
// (100,000 lines by default):
//   compile_bench [lines] [runs]
// Each run parses, type-checks for compilation, lowers and emits Python text
// with the steps `orvel::compile_parsed` takes (lowering prints each item as
// it goes), then frees everything. Reports the first
// run (a fresh process's heap, as the command sees it) and the best of the
// runs, per phase and for the whole, with the peak resident size after each
// phase of the first run.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "gen_source.h"
#include "lib/check.h"
#include "lib/compile.h"
#include "lib/parse.h"
#include "python_emitter/emit.h"
#include "support/memory/memory.h"

namespace {

using bench::Clock;
using bench::peak_mb;
using bench::seconds;

struct Phases {
  double parse = 0, check = 0, lower = 0, emit = 0;
  double parse_mb = 0, check_mb = 0, lower_mb = 0, emit_mb = 0;
  double total() const { return parse + check + lower + emit; }
};

}  // namespace

int main(int argc, char** argv) {
  support::memory::prepare_heap();
  const bench::Input input = bench::generated_input(argc, argv, 3);
  const double lines = double(input.lines);

  std::vector<Phases> runs;
  std::size_t python_bytes = 0;
  for (int i = 0; i < input.runs; ++i) {
    Phases p;
    auto t0 = Clock::now();
    auto module = orvel::parse(input.src);
    auto t1 = Clock::now();
    p.parse_mb = peak_mb();
    if (!module) {
      std::fprintf(stderr, "compile_bench: generated program does not parse: %s\n",
                   module.error().display().c_str());
      return 1;
    }
    auto checked = orvel::check_for_compile(module.value());
    auto t2 = Clock::now();
    p.check_mb = peak_mb();
    if (!checked) {
      std::fprintf(stderr, "compile_bench: generated program has type errors: %s\n",
                   checked.error().display().c_str());
      return 1;
    }
    // Each item is printed as it is lowered, as `compile_parsed` does; the
    // emit phase is the header and the assembly of the text.
    python_emitter::ModuleWriter writer(false);
    auto lowered = orvel::lower_checked(
        module.value(), checked.value(),
        [&writer](lowering::Stmts stmts) { writer.add(std::move(stmts)); });
    auto t3 = Clock::now();
    p.lower_mb = peak_mb();
    if (!lowered) {
      std::fprintf(stderr, "compile_bench: lowering failed: %s\n",
                   lowered.error().display().c_str());
      return 1;
    }
    std::string python = writer.finish(std::move(lowered->stmts));
    auto t4 = Clock::now();
    p.emit_mb = peak_mb();
    python_bytes = python.size();
    p.parse = seconds(t0, t1);
    p.check = seconds(t1, t2);
    p.lower = seconds(t2, t3);
    p.emit = seconds(t3, t4);
    runs.push_back(p);
  }

  auto best = [&](double Phases::*phase) { return bench::best_of(runs, phase); };
  const double best_total = bench::best_total(runs);

  std::printf("%zu lines: %zu bytes of Python\n", input.lines, python_bytes);
  const Phases& first = runs.front();
  std::printf("first run (ms): parse %.1f  check %.1f  lower %.1f  emit %.1f  whole %.1f  %.0f lines/s\n",
              first.parse * 1e3, first.check * 1e3, first.lower * 1e3, first.emit * 1e3,
              first.total() * 1e3, lines / first.total());
  std::printf("first run peak resident size (MB): after parse %.0f  check %.0f  lower %.0f  emit %.0f\n",
              first.parse_mb, first.check_mb, first.lower_mb, first.emit_mb);
  std::printf("best of %d (ms): parse %.1f  check %.1f  lower %.1f  emit %.1f\n", input.runs,
              best(&Phases::parse) * 1e3, best(&Phases::check) * 1e3, best(&Phases::lower) * 1e3,
              best(&Phases::emit) * 1e3);
  std::printf("whole compile, best of %d: %.1f ms  %.0f lines/s\n", input.runs, best_total * 1e3,
              lines / best_total);
  return 0;
}
