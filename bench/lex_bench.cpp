// Lexing throughput on a generated program (100,000 lines by default):
//   lex_bench [lines] [runs]
// Reports the best of the runs in MB/s and lines/s, and their median. Each run writes a fresh
// token array, so the time includes the page faults of first touching it; the
// bench also times filling an equally large array with empty tokens (reserved
// as the lexer reserves its own), which is the floor that any lexer with this
// token representation pays, and reports the lexing work above that floor
// separately.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "gen_source.h"
#include "lexer/lexer.h"

namespace {

using bench::Clock;
using bench::median;
using bench::seconds;

}  // namespace

int main(int argc, char** argv) {
  const bench::Input input = bench::generated_input(argc, argv, 10);
  const int runs = input.runs;
  const std::string& src = input.src;
  const size_t actual_lines = input.lines;

  std::vector<double> times;
  size_t tokens = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    lexer::LexOutput out = lexer::Lexer(src).run();
    auto stop = Clock::now();
    if (!out.errors.empty()) {
      std::fprintf(stderr, "lex_bench: generated program has lexical errors: %s\n",
                   out.errors.front().display().c_str());
      return 1;
    }
    tokens = out.tokens.size();
    times.push_back(seconds(start, stop));
  }
  const double best = *std::min_element(times.begin(), times.end());

  double floor = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    std::vector<lexer::token::Token> filled;
    lexer::reserve_tokens(filled, src.size() / 3 + 4);
    for (size_t t = 0; t < tokens; ++t) filled.emplace_back();
    auto stop = Clock::now();
    floor = std::min(floor, seconds(start, stop));
  }

  double mb = double(src.size()) / 1e6;
  std::printf("lexed %zu lines, %.2f MB, %zu tokens of %zu bytes\n", actual_lines, mb, tokens,
              sizeof(lexer::token::Token));
  std::printf("best of %d: %.2f ms  %.1f MB/s  %.0f lines/s  %.1f Mtokens/s\n", runs,
              best * 1e3, mb / best, double(actual_lines) / best, double(tokens) / best / 1e6);
  double work = std::max(best - floor, 1e-9);
  std::printf("of which %.2f ms fill a fresh token array; the lexing work above it: %.1f MB/s\n",
              floor * 1e3, mb / work);
  std::printf("median of %d: %.2f ms  %.1f MB/s\n", runs, median(times) * 1e3,
              mb / median(times));
  return 0;
}
