#pragma once
// A generator of large, varied Orvel programs for the throughput programs.
// They are syntactically valid and type-check without errors: records, sum
// types, exhaustive matches, active patterns, lambdas and pipes, strings and
// f-strings, units of measure, computation expressions, externs, nested
// modules, recursive groups and random typed expressions. Output is
// deterministic for a seed.

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// A program of at least `lines` lines (it stops at the first item boundary
// at or past that count). Identifiers are numbered so that items never clash;
// later items call functions of earlier ones.
std::string generate_source(size_t lines, uint64_t seed = 1);

// The input every throughput program starts from: `prog [lines] [runs]`
// (100,000 lines and `default_runs` runs unless given), the generated source
// and its actual line count.
struct Input {
  int runs = 1;
  std::string src;
  size_t lines = 0;
};
Input generated_input(int argc, char** argv, int default_runs);

}  // namespace bench
