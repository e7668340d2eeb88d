#pragma once
// What the REPL and kernel session tables share: the interpreters they run
// under, a PATH on which `python` and `python3` are the interpreter of one
// version, and matching of output lines against expected lines in which a
// line "..." stands for any number of lines (tracebacks differ between
// versions).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace repl_testing {

// The sessions' C++ side is the same for both versions but for the 3.11
// rewrite, which the emitter's tests check under the sanitizers too.
inline const std::vector<const char*> kVersions = testing_support::python_versions();

// A directory whose `python` and `python3` are the interpreter of `version`.
class PythonOnPath {
 public:
  explicit PythonOnPath(const std::string& version)
      : dir_("orvel_session_python_" + version) {
    std::optional<std::string> python = testing_support::python_for(version);
    if (!python) {
      ADD_FAILURE() << testing_support::python_missing_message(version);
      return;
    }
    for (const char* name : {"python", "python3"}) {
      std::error_code ignored;
      std::filesystem::create_symlink(*python, dir_.path() / name, ignored);
    }
    interpreter_ = *python;
  }

  // "PATH=..." with this directory first, then the system's commands.
  std::string path_entry() const { return "PATH=" + dir_.path().string() + ":/usr/bin:/bin"; }
  const std::string& interpreter() const { return interpreter_; }

 private:
  testing_support::ScratchDir dir_;
  std::string interpreter_;
};

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Whether `actual` matches `expected`, where a line "..." in `expected`
// matches any run of lines (the shortest that lets the rest match).
inline bool lines_match(const std::vector<std::string>& actual, size_t a,
                        const std::vector<std::string>& expected, size_t e) {
  if (e == expected.size()) return a == actual.size();
  if (expected[e] == "...") {
    for (size_t skip = a; skip <= actual.size(); ++skip) {
      if (lines_match(actual, skip, expected, e + 1)) return true;
    }
    return false;
  }
  return a < actual.size() && actual[a] == expected[e] && lines_match(actual, a + 1, expected, e + 1);
}

inline ::testing::AssertionResult matches(const std::string& actual,
                                          const std::vector<std::string>& expected) {
  if (lines_match(split_lines(actual), 0, expected, 0)) return ::testing::AssertionSuccess();
  std::string wanted;
  for (const std::string& line : expected) wanted += line + "\n";
  return ::testing::AssertionFailure() << "actual:\n" << actual << "\nexpected lines:\n" << wanted;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace repl_testing
