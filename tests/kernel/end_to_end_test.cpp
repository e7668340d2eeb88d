// The engine over the library's real compile entry point: the Python it hands
// out across cells, executed in order in one namespace as a front end would,
// reproduces what the cells mean.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/engine.h"
#include "repl/program.h"
#include "testlib/python.h"

namespace {

TEST(RealEngine, HandedOutPythonRunsAsOneSession) {
  kernel::Engine engine(repl::session_compiler());
  const std::vector<std::string> cells = {
      "let x = 20\nlet add a b = a + b",
      "add x 22",
      "add x 22",
      "let y = add x 1\ny",
      "print \"done\"",
      "let z = 3 # three\nz + 1 # four",
      "z\n# a closing remark",
  };
  std::string session_python;
  std::string type_lines;
  for (const std::string& cell : cells) {
    const kernel::Reply reply = engine.handle("eval", cell);
    ASSERT_EQ(reply.status, kernel::Reply::Status::Ok) << cell << "\n" << reply.text;
    type_lines += reply.text;
    session_python += reply.python;
  }
  EXPECT_EQ(type_lines, "x : int\nadd : int<'a> -> int<'a> -> int<'a>\ny : int\nz : int\n");
  EXPECT_TRUE(testing_support::py_compiles("3.12", session_python));
  auto ran = testing_support::run_python("3.12", session_python);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran->err, "");
  EXPECT_EQ(ran->out, "42\n42\n21\ndone\n4\n3\n") << session_python;
}

}  // namespace
