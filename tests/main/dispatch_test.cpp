/*
 * Runs the built binary to pin its answers to version and help requests: the version line goes to
 * standard output, the usage text to standard error, both with status 0. The usage runs build
 * their expected text from `cli::kUsage`, and a separate test checks the layout of that constant
 * in-process. The last test starts the binary with standard output closed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/dispatch.h"
#include "testlib/process.h"

namespace {

using testing_support::orvel_binary;
using testing_support::run_process;

TEST(Dispatch, VersionSpellingsPrintTheVersionLineOnStdout) {
  for (const char* flag : {"--version", "-V", "version"}) {
    auto r = run_process({orvel_binary(), flag, "ignored"});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, "orvel 0.8.1\n") << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

TEST(Dispatch, UsageGoesToStderrWithStatusZero) {
  const std::string expected = std::string("orvel 0.8.1\n\n") + cli::kUsage;
  for (std::vector<std::string> extra :
       {std::vector<std::string>{}, {"-h"}, {"--help"}, {"--help", "check", "x"}}) {
    std::vector<std::string> argv{orvel_binary()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected);
  }
}

TEST(Dispatch, UsageTextHasSixteenLinesWithAlignedDescriptions) {
  std::string usage = cli::kUsage;
  std::vector<std::string> lines;
  size_t start = 0;
  // Leaves `start` just past the last newline, so it equals the size only if no unfinished line
  // remains.
  for (size_t nl; (nl = usage.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(usage.substr(start, nl - start));
  ASSERT_EQ(start, usage.size()) << "every line ends with a newline";
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "usage:");
  for (size_t i = 1; i < lines.size(); ++i) {
    if (i == 10) continue;  // the `--asset` line overruns the column
    ASSERT_GT(lines[i].size(), 44u) << i;
    EXPECT_EQ(lines[i][43], ' ') << i;
    EXPECT_NE(lines[i][44], ' ') << i;
  }
  EXPECT_NE(lines[10].find("--page <fragment.html>]   on Pyodide"), std::string::npos);
}

TEST(Dispatch, ClosedStandardDescriptorsAreReopened) {
  // With stdout closed the version line goes to /dev/null and nothing fails.
  auto r = run_process({"sh", "-c", "\"$0\" --version >&-; echo status=$?", orvel_binary()});
  // `>&-` closes standard output for the binary alone; the shell's `echo` still has its own and
  // reports the status.
  EXPECT_EQ(r.out, "status=0\n");
}

}  // namespace
