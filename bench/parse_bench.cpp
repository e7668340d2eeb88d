// Parsing throughput on a generated program (100,000 lines by default):
//   parse_bench [lines] [runs]
// Reports the best and the median of the runs for lexing and parsing together
// and for the parser alone (over a copy of the token list made before the
// clock starts), in lines/s and tokens/s. The syntax tree is destroyed outside
// the timing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "gen_source.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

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

  auto tokens = lexer::lex(src);
  if (!tokens.ok()) {
    std::fprintf(stderr, "parse_bench: generated program has lexical errors: %s\n",
                 tokens.error().display().c_str());
    return 1;
  }
  size_t token_count = tokens->size();
  size_t item_count = 0;

  std::vector<double> both_times, parse_times;
  for (int i = 0; i < runs; ++i) {
    {
      auto start = Clock::now();
      auto lexed = lexer::lex(src);
      auto module = parser::parse(std::move(lexed).value());
      auto stop = Clock::now();
      if (!module.ok()) {
        std::fprintf(stderr, "parse_bench: generated program has a syntax error: %s\n",
                     module.error().display().c_str());
        return 1;
      }
      item_count = module->items.size();
      both_times.push_back(seconds(start, stop));
    }
    {
      std::vector<lexer::token::Token> copy = tokens.value();
      auto start = Clock::now();
      auto module = parser::parse(std::move(copy));
      auto stop = Clock::now();
      parse_times.push_back(seconds(start, stop));
    }
  }

  const double best_both = *std::min_element(both_times.begin(), both_times.end());
  const double best_parse = *std::min_element(parse_times.begin(), parse_times.end());
  std::printf("parsed %zu lines, %zu tokens, %zu items\n", actual_lines, token_count, item_count);
  std::printf("lex+parse, best of %d: %.2f ms  %.0f lines/s\n", runs, best_both * 1e3,
              double(actual_lines) / best_both);
  std::printf("parse only, best of %d: %.2f ms  %.0f lines/s  %.1f Mtokens/s\n", runs,
              best_parse * 1e3, double(actual_lines) / best_parse,
              double(token_count) / best_parse / 1e6);
  std::printf("median of %d: lex+parse %.2f ms  %.0f lines/s; parse only %.2f ms\n", runs,
              median(both_times) * 1e3, double(actual_lines) / median(both_times),
              median(parse_times) * 1e3);
  return 0;
}
