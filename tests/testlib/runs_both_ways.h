#pragma once
// Runs Orvel programs the two ways a user does: `orvel run` (with only the
// interpreter of one version on PATH) and `orvel compile` followed by that
// interpreter, under Python 3.12 and 3.11, and compares what they print.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

// Creates `bin<version>` under `dir` holding only `python`, a link to
// `interpreter`, and returns it: `orvel run` given it as PATH starts that
// interpreter.
std::filesystem::path python_only_bin(const std::filesystem::path& dir,
                                      const std::string& interpreter, std::string_view version);

struct RunCase {
  std::string name;
  // The entry module first, then the modules it imports.
  std::vector<std::pair<std::string, std::string>> files;
  std::string output;
};

// A one-file program: its name, source and output.
struct SourceCase {
  std::string name;
  std::string source;
  std::string output;
};

// Each case in a directory of its own, so that a project's modules sit beside
// its entry; a one-file program compiles to a file, a project to a directory.
// Both ways must succeed and print exactly the case's output.
void expect_runs_both_ways(const std::string& suite, const std::vector<RunCase>& cases);
void expect_sources_run_both_ways(const std::string& suite, const std::vector<SourceCase>& cases);

}  // namespace testing_support
