// Programs whose types double with every line (each line a pair of the line
// before: of numbers, of functions, in records, lists and options) and types
// whose parts are shared (`dup` applied in itself, pairs of pairs in a
// block): `check`, `compile` and the language server's hover cost what the
// source costs, messages and hover texts show such a type cut, and a decoder
// is refused for it.
//
// Each run is a child under a limit of CPU time (and, but under the
// sanitizers, of memory), so that a regression fails the test instead of
// hanging it or exhausting the machine.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

using testing_support::orvel_binary;
using testing_support::ProcessResult;
using testing_support::ScratchDir;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory is far larger than any limit a run needs.
const char* const kLimits = "ulimit -t 20";
#else
const char* const kLimits = "ulimit -t 20 && ulimit -v 2000000";
#endif

ProcessResult run_limited(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv = {"/bin/sh", "-c", std::string(kLimits) + " && exec \"$@\"", "sh",
                                   orvel_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::run_process(argv, input);
}

std::string n(std::size_t i) { return std::to_string(i); }

// `lines` bindings: `p0` (or `{name}0`) is `seed`, and each next one `wrap`
// applied to the pair of the one before ("{}" in `wrap` stands for the pair).
std::string chain(const std::string& seed, const std::string& wrap, std::size_t lines,
                  const std::string& name = "p") {
  std::string src = "let " + name + "0 = " + seed + "\n";
  for (std::size_t i = 1; i < lines; ++i) {
    const std::string before = name + n(i - 1);
    std::string line = wrap;
    line.replace(line.find("{}"), 2, "(" + before + ", " + before + ")");
    src += "let " + name + n(i) + " = " + line + "\n";
  }
  return src;
}

const std::size_t kLines = 40;
const std::string kLast = "p" + n(kLines - 1);

TEST(DoublingTypes, CheckAndCompile) {
  std::string dup = "let dup x = (x, x)\nlet v = ";
  for (std::size_t i = 0; i < 60; ++i) dup += "dup (";
  dup += "1" + std::string(60, ')') + "\n";
  std::string block = "let f x =\n    let a0 = (x, x)\n";
  for (std::size_t i = 1; i < kLines; ++i)
    block += "    let a" + n(i) + " = (a" + n(i - 1) + ", a" + n(i - 1) + ")\n";
  block += "    a" + n(kLines - 1) + "\nlet v = f 1\nlet w = f 2.5\n";
  const std::string pairs = chain("(1, 1)", "{}", kLines);
  std::string through = "let q0 y = y\n";
  for (std::size_t i = 1; i < kLines; ++i)
    through += "let q" + n(i) + " y = (q" + n(i - 1) + " y, q" + n(i - 1) + " y)\n";
  std::string node = "type Node a = { l: a, r: a }\nlet node a b = Node { l = a, r = b }\n"
                     "let t0 = 1\n";
  for (std::size_t i = 1; i < kLines; ++i)
    node += "let t" + n(i) + " = node t" + n(i - 1) + " t" + n(i - 1) + "\n";
  struct Case {
    std::string name;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"pairs of numbers", pairs},
      {"pairs of functions", chain("fun x -> x", "{}", kLines)},
      {"pairs of functions with effects", chain("fun h -> h ()", "{}", kLines)},
      {"pairs of functions over units", chain("fun x -> x * 2.0", "{}", kLines)},
      {"records", "type Box a = { v: a, w: int }\n" +
                      chain("Box { v = (1, 1), w = 0 }", "Box { v = {}, w = 1 }", kLines)},
      {"lists", chain("[(1, 1)]", "[{}]", kLines)},
      {"options", chain("Some (1, 1)", "Some {}", kLines)},
      {"dup applied in itself", dup},
      {"pairs through a function", through},
      {"a generic record's constructor function", node},
      {"a wrapper applied to a pair", "let same x = x\n" + chain("1", "same {}", kLines)},
      {"pairs of pairs in a block", block},
      {"ordered, hashed and encoded",
       pairs + "print (" + kLast + " < " + kLast + ")\nprint (Set.len (Set.ofList [" + kLast +
           "]))\nprint (Map.len (Map.ofList [(" + kLast + ", 1)]))\nlet e = Encode.auto " +
           kLast + "\n"},
  };
  ScratchDir scratch{"orvel_doubling_types"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = scratch.write("doubling.orvel", c.source + "print 1\n");
    ProcessResult checked = run_limited({"check", file});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "ok: no type errors\n");
    const std::string py = (scratch.path() / "doubling.py").string();
    ProcessResult compiled = run_limited({"compile", file, "-o", py});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    std::ifstream in(py);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(testing_support::py_compiles("3.12", text.str()));
  }
}

TEST(DoublingTypes, MessagesShowTheTypeCut) {
  const std::string pairs = chain("(1, 1)", "{}", kLines);
  struct Case {
    std::string name;
    std::string tail;
    std::string message;  // the first line of the diagnostic, up to the type
  };
  const std::vector<Case> cases = {
      {"a mismatch", "let m = String.len " + kLast + "\n",
       "error: type mismatch: expected string, found ((((((((((((((((((((((((((((((((((((((((int, "
       "int), (int, int)), "},
      {"a decoder", "let d = match Decode.decodeString Decode.auto \"[]\":\n    case Ok x: x == " +
                        kLast + "\n    case Error e: false\n",
       "error: cannot derive a decoder for `((((((((((((((((((((((((((((((((((((((((int, int), "},
      {"a hole", "let h = " + kLast + " == ?\n", "note: hole `?` has type `(((((((((((("},
  };
  ScratchDir scratch{"orvel_doubling_messages"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = scratch.write("doubling.orvel", pairs + c.tail);
    ProcessResult r = run_limited({"check", file});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first.substr(0, c.message.size()), c.message) << first;
    // Cut after 1000 bytes of the type, whatever follows it in the message.
    EXPECT_NE(first.find("\u2026"), std::string::npos) << first;
    EXPECT_LT(first.size(), 1200u) << first;
  }
  const std::string file = scratch.write(
      "decoder.orvel", pairs + "let d = match Decode.decodeString Decode.auto \"[]\":\n"
                               "    case Ok x: x == " + kLast + "\n    case Error e: false\n");
  ProcessResult r = run_limited({"check", file});
  EXPECT_NE(r.err.find("\u2026`: written out, its type has more than 100000 parts\n"),
            std::string::npos)
      << r.err;
}

TEST(DoublingTypes, RunsUnderBothPythons) {
  // A number of the last pair's first leaf used at int, and the first
  // function of the last pair of functions applied. The leaves' kinds were
  // made one past the allowance: a use at float would turn them all to
  // float, so it is refused, naming the binding whose kinds were made one.
  std::string first = kLast, first_f = "f" + n(kLines - 1);
  for (std::size_t i = 0; i < kLines; ++i) {
    first = "fst (" + first + ")";
    if (i + 1 < kLines) first_f = "fst (" + first_f + ")";
  }
  const std::string functions = chain("fun x -> x", "{}", kLines, "f");
  const std::string source = "let fst p =\n    match p:\n        case (a, _): a\n" +
                             chain("(1, 2)", "{}", kLines) + functions + "print (" + first +
                             " + 1)\nprint (" + first_f + " 5)\n";
  ScratchDir scratch{"orvel_doubling_runs"};
  const std::string file = scratch.write("doubling.orvel", source);
  for (const char* version : {"3.12", "3.11"}) {
    SCOPED_TRACE(version);
    const std::string py = (scratch.path() / "doubling.py").string();
    ProcessResult compiled = run_limited({"compile", file, "--target", version, "-o", py});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    std::ifstream in(py);
    std::stringstream text;
    text << in.rdbuf();
    auto ran = testing_support::run_python(version, text.str());
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->out, "2\n5\n") << ran->err;
  }
  const std::string at_float =
      scratch.write("at_float.orvel", source + "print (" + first + " + 0.5)\n");
  ProcessResult refused = run_limited({"compile", at_float, "-o", "-"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(" has 128 number kinds, more than the checker keeps apart in one "
                             "binding (67 here), so they were made one: using it here at float"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(" --> " + n(kLines * 2 + 6) + ":"), std::string::npos)
      << refused.err;
  // The functions' type variables were made one too: the two of one leaf
  // pair used at two types are refused by every command, naming the binding.
  std::string pair_f = "f" + n(kLines - 1);
  for (std::size_t i = 0; i + 2 < kLines; ++i) pair_f = "fst (" + pair_f + ")";
  const std::string apart = scratch.write(
      "apart.orvel", source + "print ((fun (g, h) -> (g 1, h \"a\")) (" + pair_f + "))\n");
  for (const char* command : {"check", "compile", "run"}) {
    SCOPED_TRACE(command);
    ProcessResult apart_refused = run_limited({command, apart});
    EXPECT_EQ(apart_refused.status, 1);
    EXPECT_NE(apart_refused.err.find(
                  "`f7` has 128 type variables, more than the checker keeps apart in one binding "
                  "(67 here), so they were made one: using it here at `string` and elsewhere at "
                  "`int` needs them apart"),
              std::string::npos)
        << apart_refused.err;
    EXPECT_NE(apart_refused.err.find(" --> " + n(kLines * 2 + 6) + ":"), std::string::npos)
        << apart_refused.err;
  }
}

std::string frame(const std::string& body) {
  return "Content-Length: " + n(body.size()) + "\r\n\r\n" + body;
}

// The text as a JSON string: the sources here have only newlines to escape.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '\n' ? std::string("\\n") : c == '"' ? "\\\"" : std::string(1, c);
  return out + "\"";
}

TEST(DoublingTypes, HoverShowsTheTypeCut) {
  const std::string source = chain("(1, 1)", "{}", kLines) + "print 1\n";
  const std::string document = R"({"textDocument":{"uri":"file:///doubling.orvel")";
  const std::string input =
      frame(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})") +
      frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":)" + document +
            R"(,"languageId":"orvel","version":1,"text":)" + quoted(source) + "}}}") +
      frame(R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover","params":)" + document +
            R"(},"position":{"line":)" + n(kLines - 1) + R"(,"character":5}}})") +
      frame(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})") +
      frame(R"({"jsonrpc":"2.0","method":"exit"})");
  ProcessResult r = run_limited({"lsp"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t hover = r.out.find(R"({"jsonrpc":"2.0","id":1,"result":)");
  ASSERT_NE(hover, std::string::npos) << r.out;
  const std::string reply = r.out.substr(hover, r.out.find("Content-Length", hover) - hover);
  EXPECT_NE(reply.find(R"("value":"```orvel\n((((((((((((((((((((((((((((((((((((((((int, int), )"),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find("\u2026\\n```"), std::string::npos) << reply;
  EXPECT_LT(reply.size(), 1300u);
}

}  // namespace
