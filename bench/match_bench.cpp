// Exhaustiveness on wide matches, checked as whole programs:
//   match_bench [runs]
// 1. a sum type of 200 constructors (every other one with a payload) and a
//    match of 200 arms over it; 2. the same with the last arm left out, so the
//    check must find the witness; 3. a match of all 256 rows of an 8-tuple of
//    bools; 4. the same with one row left out; 5. eight arms each fixing one
//    column of an 8-tuple to `true` (the rest wildcards) and one all-`false`
//    arm, where every column splits the search in two. Each program is parsed
//    once and checked `runs` times; the best check time is reported.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "types/check/check.h"

namespace {

std::string sum_type_program(int ctors, int arms) {
  std::string src = "type Wide =";
  for (int i = 0; i < ctors; ++i) {
    src += i ? " | C" : " C";
    src += std::to_string(i);
    if (i % 2) src += " int";
  }
  src += "\n\nlet f v =\n  match v:\n";
  for (int i = 0; i < arms; ++i) {
    src += "    case C" + std::to_string(i) + (i % 2 ? " x: x" : ": 0") + "\n";
  }
  return src;
}

std::string bool_tuple_program(unsigned left_out) {
  std::string src = "let g v =\n  match v:\n";
  for (unsigned bits = 0; bits < 256; ++bits) {
    if (bits == left_out) continue;
    src += "    case (";
    for (unsigned i = 0; i < 8; ++i) {
      if (i) src += ", ";
      src += (bits >> (7 - i)) & 1 ? "false" : "true";
    }
    src += "): " + std::to_string(bits) + "\n";
  }
  return src;
}

std::string bool_diagonal_program() {
  std::string src = "let h v =\n  match v:\n";
  for (unsigned row = 0; row <= 8; ++row) {
    src += "    case (";
    for (unsigned i = 0; i < 8; ++i) {
      if (i) src += ", ";
      src += row == 8 ? "false" : i == row ? "true" : "_";
    }
    src += "): " + std::to_string(row) + "\n";
  }
  return src;
}

// Parses `src` and checks it `runs` times; false when it does not parse.
bool measure(const char* name, const std::string& src, int runs, size_t expected_errors) {
  auto tokens = lexer::lex(src);
  if (!tokens) {
    std::fprintf(stderr, "match_bench: %s: %s\n", name, tokens.error().display().c_str());
    return false;
  }
  auto module = parser::parse(std::move(tokens).value());
  if (!module) {
    std::fprintf(stderr, "match_bench: %s: %s\n", name, module.error().display().c_str());
    return false;
  }
  double best = 1e300;
  std::string first_error;
  size_t errors = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = bench::Clock::now();
    types::CheckOutcome out = types::check_collecting(module.value());
    best = std::min(best, bench::seconds(start, bench::Clock::now()));
    errors = out.errors.size();
    first_error = errors ? out.errors.front().message : "";
  }
  std::printf("%-34s %9.3f ms  %zu error(s)%s%s\n", name, best * 1e3, errors, errors ? ": " : "",
              first_error.c_str());
  if (errors != expected_errors) {
    std::fprintf(stderr, "match_bench: %s: expected %zu error(s)\n", name, expected_errors);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = std::max(argc > 1 ? std::atoi(argv[1]) : 5, 1);
  bool ok = true;
  ok &= measure("200 constructors, 200 arms", sum_type_program(200, 200), runs, 0);
  ok &= measure("200 constructors, 199 arms", sum_type_program(200, 199), runs, 1);
  ok &= measure("8-tuple of bools, 256 arms", bool_tuple_program(256), runs, 0);
  ok &= measure("8-tuple of bools, 255 arms", bool_tuple_program(170), runs, 1);
  ok &= measure("8-tuple of bools, 9 diagonal arms", bool_diagonal_program(), runs, 0);
  return ok ? 0 : 1;
}
