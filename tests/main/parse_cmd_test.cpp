/*
 * Runs `orvel parse` as a child process on small sources and compares exit status, standard output
 * and standard error exactly. The fixture writes each source to a scratch directory and returns
 * its path, which goes straight into the command's arguments. A successful parse puts the
 * reprinted program on standard output and nothing on standard error; a failing one exits with 1,
 * leaves standard output empty and explains itself on standard error.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testlib/process.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

class ParseCommand : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    return scratch_.write(name, bytes);
  }

  testing_support::ScratchDir scratch_{"orvel_parse_cmd"};
  // Refers into `scratch_`, so it must stay declared after it: members are initialised in
  // declaration order.
  const fs::path& dir_ = scratch_.path();
};

TEST_F(ParseCommand, PrintsTheCanonicalSource) {
  const std::string path =
      write("ok.orvel", "## doubles\nlet double x = x * 2   # comment\n\nprint (double 21)\n");
  auto r = run_process({orvel_binary(), "parse", path, "ignored"});
  EXPECT_EQ(r.status, 0);
  // The `##` line survives, while the `#` comment and the blank line are dropped and each
  // application or operator gains its parentheses. The extra argument `ignored` changes nothing.
  EXPECT_EQ(r.out, "## doubles\nlet double x = (x * 2)\n(print (double 21))\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ParseCommand, EmptyFilePrintsNothing) {
  auto r = run_process({orvel_binary(), "parse", write("empty.orvel", "")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(ParseCommand, Failures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string syntax_error = write("syntax.orvel", "let a = 1\nlet b = (1 + )\n");
  // The bad escape's backslash is the tenth character of its line, hence 2:10. With CRLF endings
  // the quoted line must still come out without a carriage return.
  const std::string lex_error = write("lex.orvel", "let a = 1\r\nlet s = \"\\q\"\r\n");
  const std::string crlf = write("crlf.orvel", "let a = 1\r\nlet b = ]\r\n");
  // A lone E9 byte followed by a quote is an incomplete UTF-8 sequence.
  const std::string not_utf8 = write("latin1.orvel", "let s = \"caf\xE9\"\n");
  const std::string missing = (dir_ / "missing.orvel").string();
  const std::vector<Case> cases = {
      {"no file", {"parse"}, "error: `parse` needs a file path\n"},
      {"missing file", {"parse", missing},
       "error: cannot read " + missing + ": No such file or directory\n"},
      {"directory", {"parse", dir_.string()},
       "error: cannot read " + dir_.string() + ": Is a directory\n"},
      {"invalid UTF-8", {"parse", not_utf8}, "error: cannot read " + not_utf8 + ": not valid UTF-8\n"},
      {"syntax error", {"parse", syntax_error},
       "error: expected an expression, found `)` \u2014 write `(fun x -> 1 + x)`; `(+)` alone "
       "is the operator as a function\n"
       " --> 2:14\n"
       "  |\n"
       "2 | let b = (1 + )\n"
       "  |              ^\n"},
      {"lexical error", {"parse", lex_error},
       "error: invalid escape sequence\n"
       " --> 2:10\n"
       "  |\n"
       "2 | let s = \"\\q\"\n"
       "  |          ^\n"},
      {"CRLF source", {"parse", crlf},
       "error: expected an expression, found `]`\n"
       " --> 2:9\n"
       "  |\n"
       "2 | let b = ]\n"
       "  |         ^\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{orvel_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

}  // namespace
