/*
 * Checks a table of programs through the `orvel` binary, going through all cases under one Python
 * version before starting the next. For each case it first runs the entry module directly, then
 * compiles the same sources and starts the resulting script, holding both outputs to the same
 * expected text. One scratch directory serves the whole call, with a bin directory per version and
 * a source directory per case and version, so that rounds do not mix. Single-source cases are
 * wrapped as one-file projects and take the same path.
 */
#include "testlib/runs_both_ways.h"

#include <gtest/gtest.h>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace testing_support {

namespace fs = std::filesystem;

fs::path python_only_bin(const fs::path& dir, const std::string& interpreter,
                         std::string_view version) {
  const fs::path bin = dir / ("bin" + std::string(version));
  fs::create_directories(bin);
  // Throws when the link already exists, so a given `dir` can take each version only once.
  fs::create_symlink(interpreter, bin / "python");
  return bin;
}

void expect_runs_both_ways(const std::string& suite, const std::vector<RunCase>& cases) {
  ScratchDir scratch{"orvel_runs_" + suite};
  for (const char* version : {"3.12", "3.11"}) {
    auto python = python_for(version);
    // A failed ASSERT returns from this function, so the remaining versions and cases are not
    // tried.
    ASSERT_TRUE(python) << python_missing_message(version);
    const std::vector<std::string> env{
        "PATH=" + python_only_bin(scratch.path(), *python, version).string()};
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const RunCase& c = cases[i];
      ASSERT_FALSE(c.files.empty()) << c.name;
      const fs::path dir = scratch.path() / ("p" + std::to_string(i) + "_" + version);
      fs::create_directories(dir);
      for (const auto& [name, source] : c.files) scratch.write((dir / name).string(), source);
      const std::string entry = (dir / c.files.front().first).string();
      auto run = run_process({orvel_binary(), "run", entry}, "", env);
      EXPECT_EQ(run.status, 0) << c.name << " (run, " << version << "): " << run.err;
      EXPECT_EQ(run.out, c.output) << c.name << " (run, " << version << ")";

      // With several files `-o` names a directory, and the script to start takes the entry's stem:
      // `app.orvel` gives `out/app.py`.
      const bool project = c.files.size() > 1;
      const fs::path out = dir / (project ? "out" : "main.py");
      auto compiled =
          run_process({orvel_binary(), "compile", entry, "--target", version, "-o", out.string()});
      ASSERT_EQ(compiled.status, 0) << c.name << ": " << compiled.err;
      const fs::path main = project ? out / (fs::path(entry).stem().string() + ".py") : out;
      auto ran = run_process({*python, main.string()});
      EXPECT_EQ(ran.status, 0) << c.name << " (compile, " << version << "): " << ran.err;
      EXPECT_EQ(ran.out, c.output) << c.name << " (compile, " << version << ")";
    }
  }
}

void expect_sources_run_both_ways(const std::string& suite,
                                  const std::vector<SourceCase>& cases) {
  std::vector<RunCase> runs;
  for (const SourceCase& c : cases) runs.push_back({c.name, {{"main.orvel", c.source}}, c.output});
  expect_runs_both_ways(suite, runs);
}

}  // namespace testing_support
