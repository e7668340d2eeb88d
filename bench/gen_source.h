#pragma once
// A generator of large, varied and syntactically valid Orvel sources for the
// throughput programs: records, sum types, matches, pipelines, lambdas,
// strings and f-strings, computation expressions, externs, units of measure,
// active patterns and doc comments. Output is deterministic for a seed.

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// A program of at least `lines` lines (it stops at the first item boundary
// at or past that count). Identifiers are numbered so that items never clash.
std::string generate_source(size_t lines, uint64_t seed = 1);

}  // namespace bench
