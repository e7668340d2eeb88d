// The benchmark source generator (bench/gen_source.h) must produce programs
// that `orvel check` accepts without a single type error, for any seed and
// size, since the checker benchmark times exactly those programs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "gen_source.h"
#include "testlib/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

class GeneratedProgram : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel_gen_check_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  testing_support::ProcessResult check(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return run_process({orvel_binary(), "check", path.string()});
  }

  fs::path dir_;
};

size_t count_lines(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(GeneratedProgram, TypeChecksCleanlyForSeveralSeedsAndSizes) {
  struct Row {
    size_t lines;
    uint64_t seed;
  };
  const std::vector<Row> rows = {{40, 1}, {2000, 1}, {3000, 2}, {4000, 3}, {2500, 11}};
  for (const Row& row : rows) {
    SCOPED_TRACE("lines " + std::to_string(row.lines) + ", seed " + std::to_string(row.seed));
    std::string text = bench::generate_source(row.lines, row.seed);
    EXPECT_GE(count_lines(text), row.lines);
    auto r = check("gen_" + std::to_string(row.seed) + ".orvel", text);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "ok: no type errors\n") << r.err.substr(0, 2000);
    EXPECT_EQ(r.out, "");
  }
}

// A clean report above means something only if the same pipeline rejects a
// generated program with one bad item appended.
TEST_F(GeneratedProgram, AnAppendedTypeErrorIsReported) {
  std::string text = bench::generate_source(500, 5) + "let broken = List.len 3\n";
  auto r = check("broken.orvel", text);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("type mismatch"), std::string::npos) << r.err;
}

TEST_F(GeneratedProgram, DeterministicPerSeedAndVariedAcrossSeeds) {
  EXPECT_EQ(bench::generate_source(1500, 9), bench::generate_source(1500, 9));
  EXPECT_NE(bench::generate_source(1500, 9), bench::generate_source(1500, 10));
}

// The lexer, parser and checker benchmarks rely on every kind of construct
// being present in a program of a few thousand lines.
TEST_F(GeneratedProgram, CoversTheLanguage) {
  const std::string text = bench::generate_source(4000, 2);
  const std::vector<std::string_view> constructs = {
      "type Point",    " with ",         "match ",        "case [",       "let (|",
      "|_|)",          "fun ",           "|>",            " >> ",         "f\"",
      "\"\"\"",        "r\"",            "<m/s^2>",       "measure N",    "async {",
      "seq {",         "option {",       "result {",      "let! ",        "do! ",
      "yield! ",       "extern ",        "->{io}",        "opaque type",  "module Maths",
      "let mut ",      " <- ",           "let pure ",     "try ",         "Decode.auto",
      "0b1010_1010",   "isOdd",          "## ",           "Map.ofList",   "(match ",
  };
  for (std::string_view c : constructs)
    EXPECT_NE(text.find(c), std::string::npos) << "missing construct: " << c;
}

}  // namespace
