// End-to-end throughput of what `orvel check` does with a generated program
// (100,000 lines by default):
//   pipeline_bench [lines] [runs]
// Each run lexes, parses, type-checks with `types::check_errors` and then
// destroys the outcome and the syntax tree, as the command does before it
// exits; the heap is prepared as the command prepares it. Reports the first
// run (a fresh process's heap, as `orvel check` sees it) and the best of the
// runs, per phase and for the whole, in ms and lines/s; the phase bests need
// not come from the same run.

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "gen_source.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/memory/memory.h"
#include "types/check/check.h"

namespace {

using bench::Clock;
using bench::peak_mb;
using bench::seconds;

struct Phases {
  double lex = 0, parse = 0, check = 0, teardown = 0;
  double lex_mb = 0, parse_mb = 0, check_mb = 0;  // peak resident size after each phase
  double total() const { return lex + parse + check + teardown; }
};

}  // namespace

int main(int argc, char** argv) {
  support::memory::prepare_heap();
  const bench::Input input = bench::generated_input(argc, argv, 5);
  const double lines = double(input.lines);

  std::vector<Phases> runs;
  size_t errors = 0, spans = 0;
  for (int i = 0; i < input.runs; ++i) {
    Phases p;
    auto t0 = Clock::now();
    auto tokens = lexer::lex(input.src);
    auto t1 = Clock::now();
    p.lex_mb = peak_mb();
    if (!tokens) {
      std::fprintf(stderr, "pipeline_bench: generated program has lexical errors: %s\n",
                   tokens.error().display().c_str());
      return 1;
    }
    auto module = parser::parse(std::move(tokens).value());
    auto t2 = Clock::now();
    p.parse_mb = peak_mb();
    if (!module) {
      std::fprintf(stderr, "pipeline_bench: generated program has a syntax error: %s\n",
                   module.error().display().c_str());
      return 1;
    }
    {
      auto outcome = std::make_unique<types::CheckOutcome>(types::check_errors(module.value()));
      auto t3 = Clock::now();
      p.check_mb = peak_mb();
      errors = outcome->errors.size();
      spans = outcome->type_spans.size();
      outcome.reset();
      { auto gone = std::move(module).value(); }
      auto t4 = Clock::now();
      p.check = seconds(t2, t3);
      p.teardown = seconds(t3, t4);
    }
    p.lex = seconds(t0, t1);
    p.parse = seconds(t1, t2);
    runs.push_back(p);
  }

  auto best = [&](double Phases::*phase) { return bench::best_of(runs, phase); };
  const double best_total = bench::best_total(runs);

  std::printf("%zu lines: %zu type errors, %zu hover records\n", input.lines, errors, spans);
  const Phases& first = runs.front();
  std::printf("first run (ms): lex %.1f  parse %.1f  check %.1f  teardown %.1f  whole %.1f  %.0f lines/s\n",
              first.lex * 1e3, first.parse * 1e3, first.check * 1e3, first.teardown * 1e3,
              first.total() * 1e3, lines / first.total());
  std::printf("first run peak resident size (MB): after lex %.0f  parse %.0f  check %.0f\n",
              first.lex_mb, first.parse_mb, first.check_mb);
  std::printf("best of %d (ms): lex %.1f  parse %.1f  check %.1f  teardown %.1f\n", input.runs,
              best(&Phases::lex) * 1e3, best(&Phases::parse) * 1e3, best(&Phases::check) * 1e3,
              best(&Phases::teardown) * 1e3);
  std::printf("whole pipeline, best of %d: %.1f ms  %.0f lines/s\n", input.runs, best_total * 1e3,
              lines / best_total);
  return 0;
}
