// The kernel session engine: its replies to eval and type requests, the
// state it keeps between cells, and its frame protocol on descriptors. Cells
// are compiled by a table of hand-written Python.

#include "kernel/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <unordered_set>

#include "../repl/fake_compiler.h"
#include "../repl/fd_pipe.h"
#include "frames.h"

namespace {

using kernel::Reply;
using kernel_testing::frame;
using repl_testing::Programs;
using Status = Reply::Status;

const Programs kPrograms = {
    {"\nlet x = 1", "import json\n#item\nx = 1\n"},
    {"\nlet x = 1\nprint (x)", "import json\n#item\nx = 1\n#item\nprint(x)\n"},
    {"\nprint 5", "#item\nprint(5)\n"},
    {"\nlet a = 1\nlet b = 2\n", "#item\na = 1\n#item\nb = 2\n"},
    {"\nlet a = 1\nlet b = 2\n\nprint (a + b)",
     "import json\n#item\na = 1\n#item\nb = 2\n#item\nprint(a + b)\n"},
    {"\nlet a = 1\n", "#item\na = 1\n"},
    {"\nlet x = 1\nlet _ov_x_2 = 2\n", "import json\n#item\nx = 1\n#item\n_ov_x_2 = 2\n"},
};

kernel::Engine engine() {
  return kernel::Engine(repl_testing::fake_compiler(std::make_shared<const Programs>(kPrograms)));
}

void expect_reply(const Reply& reply, Status status, const std::string& text,
                  const std::string& python) {
  EXPECT_EQ(reply.status, status) << reply.text;
  EXPECT_EQ(reply.text, text);
  EXPECT_EQ(reply.python, python);
}

TEST(Engine, DefinitionsAreHandedOutOnceExpressionsEveryTime) {
  kernel::Engine e = engine();
  expect_reply(e.eval("let x = 1"), Status::Ok, "x : int\n", "import json\nx = 1\n");
  EXPECT_EQ(e.defs(), "\nlet x = 1");
  for (int round = 0; round < 2; ++round) {
    expect_reply(e.eval("x"), Status::Ok, "", "print(x)\n");
  }
  EXPECT_EQ(e.defs(), "\nlet x = 1");
  EXPECT_EQ(e.executed(), (std::unordered_set<std::string>{"import json"}));
  EXPECT_EQ(e.def_items(), 1u);
}

TEST(Engine, DefinitionsAndATrailingExpressionInOneCell) {
  kernel::Engine e = engine();
  // The definitions' new chunks, then the expression's new ones (its import
  // is new: the definitions' program had none).
  expect_reply(e.eval("let a = 1\nlet b = 2\na + b"), Status::Ok, "a : int\nb : int\n",
               "a = 1\nb = 2\nimport json\nprint(a + b)\n");
  EXPECT_EQ(e.defs(), "\nlet a = 1\nlet b = 2\n");
  EXPECT_EQ(e.executed(), (std::unordered_set<std::string>{"import json"}));
  EXPECT_EQ(e.def_items(), 2u);
}

TEST(Engine, UnitExpressionsAndEmptyCells) {
  kernel::Engine e = engine();
  expect_reply(e.eval("print 5"), Status::Ok, "", "print(5)\n");
  expect_reply(e.eval("print 5"), Status::Ok, "", "print(5)\n");
  expect_reply(e.eval(""), Status::Ok, "", "");
  expect_reply(e.eval("  \n\t\n"), Status::Ok, "", "");
  EXPECT_EQ(e.defs(), "");
  EXPECT_TRUE(e.executed().empty());
}

TEST(Engine, ACellIsAcceptedOrRejectedWhole) {
  kernel::Engine e = engine();
  // The definition would compile, but the expression has a type error: the
  // reply is the error alone, and the definition is not recorded, so the
  // front end is never assumed to have run Python it was not given.
  const Reply rejected = e.eval("let a = 1\na + \"s\"");
  EXPECT_EQ(rejected.status, Status::Error);
  EXPECT_EQ(rejected.text.rfind("error: ", 0), 0u) << rejected.text;
  EXPECT_NE(rejected.text.find(" --> 2:"), std::string::npos) << rejected.text;
  EXPECT_NE(rejected.text.find("2 | a + \"s\"\n"), std::string::npos) << rejected.text;
  EXPECT_EQ(rejected.text.back(), '\n');
  EXPECT_EQ(rejected.python, "");
  EXPECT_EQ(e.defs(), "");
  EXPECT_TRUE(e.executed().empty());
  // The same definitions in a later cell are still new.
  expect_reply(e.eval("let a = 1\n"), Status::Ok, "a : int\n", "a = 1\n");
}

TEST(Engine, ARejectedCellTakesBackItsRebindings) {
  kernel::Engine e = engine();
  expect_reply(e.eval("let x = 1"), Status::Ok, "x : int\n", "import json\nx = 1\n");
  // The definition compiles (as a hidden name of its own), the expression
  // does not type.
  EXPECT_EQ(e.eval("let x = 2\nx + \"s\"").status, Status::Error);
  EXPECT_EQ(e.defs(), "\nlet x = 1");
  EXPECT_EQ(e.def_items(), 1u);
  // `x` is the first binding again, and binding it again is the second.
  expect_reply(e.eval("x"), Status::Ok, "", "print(x)\n");
  expect_reply(e.eval("let x = 2\n"), Status::Ok, "x : int\n", "_ov_x_2 = 2\n");
  EXPECT_EQ(e.defs(), "\nlet x = 1\nlet x = 2\n");
}

TEST(Engine, ErrorReplies) {
  kernel::Engine e = engine();
  // A parse error: one rendered diagnostic against the cell, no newline added.
  const Reply parse = e.eval("let = 2");
  EXPECT_EQ(parse.status, Status::Error);
  EXPECT_EQ(parse.text.rfind("error: ", 0), 0u);
  EXPECT_NE(parse.text.find(" --> 1:5\n"), std::string::npos) << parse.text;
  EXPECT_NE(parse.text.back(), '\n');
  // A lowering error, which has no place of its own, is rendered at the
  // start of the cell.
  expect_reply(e.eval("let y = 2"), Status::Error,
               "error: no Python for this program\n --> 1:1\n  |\n1 | let y = 2\n  | ^", "");
  // Every type error, each followed by a newline.
  const Reply types = e.eval("let p = nope\nlet q = 1 + \"s\"");
  EXPECT_EQ(types.status, Status::Error);
  EXPECT_NE(types.text.find(" --> 1:"), std::string::npos) << types.text;
  EXPECT_NE(types.text.find(" --> 2:"), std::string::npos) << types.text;
  EXPECT_NE(types.text.find("^\nerror: "), std::string::npos) << types.text;
  EXPECT_EQ(types.text.back(), '\n');
  expect_reply(e.handle("Eval", "1"), Status::Error, "unknown op `Eval`", "");
  EXPECT_EQ(e.defs(), "");
}

TEST(Engine, TypeQueries) {
  kernel::Engine e = engine();
  ASSERT_EQ(e.eval("let x = 1").status, Status::Ok);
  expect_reply(e.handle("type", "x"), Status::Ok, "x : int", "");
  expect_reply(e.handle("type", "(x, true)"), Status::Ok, "(x, true) : (int, bool)", "");
  expect_reply(e.handle("type", "let y = 1"), Status::Error,
               "(could not determine a type — is `let y = 1` an expression?)", "");
  const Reply unbound = e.handle("type", "nope");
  EXPECT_EQ(unbound.status, Status::Error);
  EXPECT_NE(unbound.text.find(" --> 1:1\n  |\n1 | nope\n"), std::string::npos) << unbound.text;
  EXPECT_EQ(e.defs(), "\nlet x = 1");
}

// Serves `input` and returns everything written to the output.
std::string serve(const std::string& input) {
  kernel::Engine e = engine();
  repl_testing::InputPipe in(input);
  int out[2];
  if (::pipe(out) != 0) ADD_FAILURE() << "pipe failed";
  kernel::serve(e, in.fd(), out[1]);
  ::close(out[1]);
  std::string written;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) written.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  return written;
}

TEST(Serve, AnswersEachRequestWithThreeFrames) {
  const std::string input =
      "+0000004eval" + frame("let x = 1") + frame("type") + frame("x") + frame("bogus") + frame("");
  EXPECT_EQ(serve(input), frame("ok") + frame("x : int\n") + frame("import json\nx = 1\n") +
                              frame("ok") + frame("x : int") + frame("") + frame("error") +
                              frame("unknown op `bogus`") + frame(""));
}

TEST(Serve, EndsQuietlyOnTheEndOfInputOrAMalformedFrame) {
  const std::string ok_reply = frame("ok") + frame("") + frame("print(5)\n");
  struct Case {
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {frame("eval"), ""},                    // end of input after the operation
      {frame("eval") + "0000", ""},           // inside the cell's header
      {frame("eval") + "00000010print", ""},  // inside the cell's payload
      {"0000 004eval" + frame("1"), ""},      // a space in the header
      {"-0000004eval" + frame("1"), ""},      // a minus sign
      {frame("eval") + frame("print 5") + "00x", ok_reply},
  };
  for (const Case& c : cases) EXPECT_EQ(serve(c.input), c.output) << c.input;
}

TEST(ReadFrame, BadHeadersAndCleanEnds) {
  repl_testing::InputPipe bad("0000004+eval");
  auto error = kernel::read_frame(bad.fd());
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().text, "bad frame header");
  repl_testing::InputPipe empty("");
  auto none = kernel::read_frame(empty.fd());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
