// Program shapes past CPython's own limits (200 nested brackets, about 3,000
// levels of compiler recursion, 100 levels of indentation): each compiles, for
// both targets, to Python that both interpreters accept and that prints what
// the program says; a shape with no sound rewrite is a located error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_helpers.h"
#include "lib/compile.h"
#include "lowering/python_limits.h"

namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// `if n == 0 then 0 elif n == 1 then 10 ... else -1` with `links` elifs.
std::string ladder(size_t links) {
  std::string src = "if n == 0 then 0";
  for (size_t i = 1; i <= links; ++i) {
    src += " elif n == " + std::to_string(i) + " then " + std::to_string(i * 10);
  }
  return src + " else -1";
}

// The same ladder in layout form, one branch per line.
std::string layout_ladder(size_t links, const std::string& pad) {
  std::string src = pad + "if n == 0 then\n" + pad + "    0\n";
  for (size_t i = 1; i <= links; ++i) {
    src += pad + "elif n == " + std::to_string(i) + " then\n" + pad + "    " +
           std::to_string(i * 10) + "\n";
  }
  return src + pad + "else\n" + pad + "    -1\n";
}

std::string nested_ifs(size_t depth) {
  std::string src = "let nest u =\n";
  for (size_t d = 0; d < depth; ++d) src += std::string(4 * (d + 1), ' ') + "if u then\n";
  src += std::string(4 * (depth + 1), ' ') + "1\n";
  for (size_t d = depth; d-- > 0;) {
    src += std::string(4 * (d + 1), ' ') + "else\n" + std::string(4 * (d + 2), ' ') + "2\n";
  }
  return src;
}

// `let f u = try (try (... u))`, `depth` deep.
std::string nested_trys(size_t depth, const std::string& inner = "u") {
  return repeat("try (", depth) + inner + repeat(")", depth);
}

// A `seq` of `depth` nested `for` items over `[1]`, yielding `last`.
std::string nested_fors(size_t depth, const std::string& last) {
  std::string src = "let s =\n    seq {\n";
  std::string pad = "        ";
  for (size_t d = 0; d < depth; ++d) {
    src += pad + "for a" + std::to_string(d) + " in [1]:\n";
    pad += "    ";
  }
  return src + pad + "yield " + last + "\n    }\n";
}

struct Shape {
  std::string name;
  std::string source;
  std::string output;
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  out.push_back({"10000 elifs in tail position",
                 "let pick n = " + ladder(10000) + "\nprint (pick 9999, pick 0, pick 20000)\n",
                 "(99990, 0, -1)\n"});
  out.push_back({"5000 elifs in layout form",
                 "let pick n =\n" + layout_ladder(5000, "    ") + "print (pick 4321)\n",
                 "43210\n"});
  out.push_back({"5000 elifs in value position",
                 "let n = 4999\nlet v = " + ladder(5000) + "\nprint v\n", "49990\n"});
  out.push_back({"5000 elifs inside a lambda",
                 "let f = fun n -> " + ladder(5000) + "\nprint (f 7)\n", "70\n"});
  out.push_back({"5000 elifs as an argument",
                 "let n = 12\nprint (1 + (" + ladder(5000) + "))\n", "121\n"});
  out.push_back({"201 pipeline stages",
                 "let inc x = x + 1\nprint (0" + repeat(" |> inc", 201) + ")\n", "201\n"});
  out.push_back({"3000 pipeline stages",
                 "let inc x = x + 1\nprint (0" + repeat(" |> inc", 3000) + ")\n", "3000\n"});
  out.push_back({"a list nested 201 deep",
                 "let xs = " + repeat("[", 201) + "1" + repeat("]", 201) +
                     "\nprint (List.len xs)\n",
                 "1\n"});
  out.push_back({"a sum of 3001 terms", "print (1" + repeat(" + 1", 3000) + ")\n", "3001\n"});
  out.push_back({"a sum inside a call",
                 "let twice x = 2 * x\nprint (twice (1" + repeat(" + 1", 4000) + "))\n",
                 "8002\n"});
  out.push_back({"5000 unary minuses", "print (" + repeat("- ", 5000) + "7)\n", "7\n"});
  out.push_back({"3000 nots", "print (" + repeat("not ", 3001) + "true)\n", "False\n"});
  out.push_back({"a power chain", "print (2" + repeat(" ** 1", 4000) + ")\n", "2.0\n"});
  out.push_back({"an and chain",
                 "let t = true\nprint (t" + repeat(" and t", 4000) + ")\n", "True\n"});
  out.push_back({"an or chain written to the right",
                 "let f = false\nprint (f or " + repeat("(f or ", 240) + "true" +
                     repeat(")", 240) + ")\n",
                 "True\n"});
  out.push_back({"250 nested calls",
                 "let inc x = x + 1\nprint (" + repeat("inc (", 250) + "0" + repeat(")", 250) +
                     ")\n",
                 "250\n"});
  out.push_back({"a long application chain in a function",
                 "let add a b = a + b\nlet go u =\n    let s = 0" + repeat(" |> add 1", 2500) +
                     "\n    s + u\nprint (go 1)\n",
                 "2501\n"});
  out.push_back({"a pipeline of 1000 over-applied heads",
                 "let mk u = fun a b -> a + b\nprint (0" +
                     repeat(" |> mk () (Result.withDefault 0 (try 1))", 1000) + ")\n",
                 "1000\n"});
  out.push_back({"90 nested if blocks", nested_ifs(90) + "print (nest true)\n", "1\n"});
  // Python nests at most 20 loops and `try` blocks in one function, the
  // handler of a `try` counting as two.
  out.push_back({"19 nested trys, and 12 in a function inside 12",
                 "let f u = " + nested_trys(19) + "\nlet g u = " +
                     nested_trys(12, "(fun v -> " + nested_trys(12, "v") + ") u") +
                     "\nprint (f 1)\nprint (Result.isOk (g 1))\n",
                 repeat("Ok(", 19) + "1" + repeat(")", 19) + "\nTrue\n"});
  out.push_back({"20 nested for items", nested_fors(20, "(a0 + a19)") + "print (Seq.toList s)\n",
                 "[2]\n"});
  out.push_back({"a fold whose folder nests 19 trys",
                 "let f xs = List.fold (fun acc x -> List.concat acc [" + nested_trys(19, "x") +
                     "]) [] xs\nprint (List.len (f [1, 2]))\n",
                 "2\n"});
  // A rewrite that would open blocks past the limit where it stands keeps
  // the form that Python accepts there.
  out.push_back({"a fold inside 20 for items",
                 nested_fors(20, "(List.fold (fun acc x -> List.concat acc [x]) [] [a0])") +
                     "print (Seq.toList s)\n",
                 "[[1]]\n"});
  out.push_back({"a fold inside 18 trys whose folder holds a try",
                 "let f u = " +
                     nested_trys(18, "(List.fold (fun acc x -> List.concat acc [try x]) [] [u])") +
                     "\nprint (Result.isOk (f 1))\n",
                 "True\n"});
  out.push_back({"a decoder inside 19 for items",
                 nested_fors(19, "(Decode.decodeString (Decode.list Decode.int) \"[1]\")") +
                     "print (Seq.toList s)\n",
                 "[Ok([1])]\n"});
  // CPython binds a `*rest` after at most 255 elements; `*_` after any number.
  out.push_back({"255 elements before a named rest, 300 before `*_`",
                 "let f xs =\n    match xs:\n        case [" + repeat("_, ", 255) +
                     "*rest]: List.len rest\n        case _: 0\n"
                     "let g xs =\n    match xs:\n        case [" + repeat("_, ", 300) +
                     "*_]: 1\n        case _: 0\n"
                     "print (f (List.range 0 300), g (List.range 0 300), g [1])\n",
                 "(45, 1, 0)\n"});
  // A codec descriptor nests as deeply as its type, in the module's codec
  // table and at a decoder site alike, inside lambdas too.
  const std::string deep_list = repeat("List (", 249) + "List int" + repeat(")", 249);
  out.push_back({"a type 250 deep decoded by Decode.auto",
                 "type T = C (" + deep_list + ")\n"
                 "let read = fun u -> fun s ->\n    match Decode.decodeString Decode.auto s:\n"
                 "        case Ok xs: C xs\n        case Error e: C []\n"
                 "let size t =\n    match t:\n        case C xs: List.len xs\n"
                 "print (match Decode.decodeString Decode.auto "
                 "\"{\\\"type\\\": \\\"C\\\", \\\"fields\\\": [[[[]], []]]}\":\n"
                 "    case Ok t: size t\n    case Error e: -1)\n"
                 "print (size (read 0 \"[[[]]]\"), size (read 0 \"[[[1]]]\"))\n",
                 "2\n(1, 0)\n"});
  out.push_back({"a self tail call beside 19 nested trys",
                 "let f n = if n == 0 then " + nested_trys(19, "n") +
                     " else f (n - 1)\nprint (f 1000)\n",
                 repeat("Ok(", 19) + "0" + repeat(")", 19) + "\n"});
  return out;
}

// The lowering of each shape for both targets: the compiler's own part, which
// the sanitizer build checks.
TEST(PythonLimits, DeepShapesLowerForBothTargets) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    for (bool py311 : {false, true}) {
      auto lowered = lowering_tests::lower_source(shape.source, py311);
      ASSERT_TRUE(lowered) << lowered.error();
    }
  }
}

// Each interpreter runs the Python of its target and prints what the program
// says; 3.12 also accepts the 3.11 target's Python.
TEST(PythonLimits, RunsUnderBothPythons) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    auto py312 = lowering_tests::lower_source(shape.source, false);
    ASSERT_TRUE(py312) << py312.error();
    auto py311 = lowering_tests::lower_source(shape.source, true);
    ASSERT_TRUE(py311) << py311.error();
    EXPECT_TRUE(testing_support::py_compiles("3.12", py311->python));
    for (const auto& [version, python] :
         {std::pair{"3.12", &py312->python}, std::pair{"3.11", &py311->python}}) {
      auto run = testing_support::run_python(version, *python);
      ASSERT_TRUE(run) << version << ": " << run.error();
      EXPECT_EQ(run->status, 0) << version << ": " << run->err;
      EXPECT_EQ(run->out, shape.output) << version;
    }
  }
}

TEST(PythonLimits, ShallowProgramsKeepTheirPython) {
  // Below the limits nothing is split: no temporaries, no flags.
  auto out = lowering_tests::lower_source("let n = 3\nlet v = " + ladder(60) +
                                          "\nprint (0" + repeat(" + 1", 90) + ")\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->python.find("_ov_t"), std::string::npos) << out->python;
}

TEST(PythonLimits, BlocksTooDeepForPythonAreALocatedError) {
  const std::string too_many =
      " is nested too deeply for Python (more than 20 loops and `try` blocks inside one another "
      "in one function) — move inner blocks into functions of their own";
  struct Row {
    std::string name;
    std::string source;
    std::string message;
    lexer::token::Span span;
  };
  const std::vector<Row> rows = {
      {"120 nested if blocks", "let a = 1\n" + nested_ifs(120),
       "`nest` is nested too deeply for Python (its blocks need more than 99 levels of "
       "indentation) — move inner blocks into functions of their own",
       {14, 18}},
      {"20 nested trys", "let a = 1\nlet f u = " + nested_trys(20) + "\n", "`f`" + too_many,
       {14, 15}},
      {"21 nested for items", nested_fors(21, "a0"), "`s`" + too_many, {4, 5}},
      {"a try inside 19 for items", nested_fors(19, "(try a0)"), "`s`" + too_many, {4, 5}},
      {"256 elements before a named rest",
       "let a = 1\nlet f xs =\n    match xs:\n        case [" + repeat("_, ", 256) +
           "*rest]: rest\n        case _: xs\n",
       "`f` has a list pattern with more than 255 elements before its `*rest`, more than "
       "Python unpacks — match the list in shorter parts",
       {14, 15}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto compiled = orvel::compile_collecting(row.source, false);
    ASSERT_FALSE(compiled);
    const orvel::CompileError& error = compiled.error();
    EXPECT_EQ(orvel::CompileError::message(error), row.message);
    EXPECT_EQ(error.span(), row.span);
  }
}

// The check lowers a clean module only when its nesting might reach Python's
// limits: every shape that compile refuses is one it lowers, with the same
// error as compile, and ordinary programs are answered from the tree alone.
TEST(PythonLimits, TheCheckLowersOnlyWhatMightNotFit) {
  const std::vector<std::string> refused = {
      "let a = 1\n" + nested_ifs(120),
      nested_ifs(100),
      "let f x =\n    match x:\n        case n if n == " + repeat("(1 + ", 200) + "0" +
          repeat(")", 200) + ": 1\n        case _: 0\n",
      "let f u = " + nested_trys(20) + "\n",
      nested_fors(21, "a0"),
      "let f xs =\n    match xs:\n        case [" + repeat("x, ", 1) + repeat("_, ", 300) +
          "*rest]: rest\n        case _: xs\n",
  };
  for (const std::string& source : refused) {
    const parser::ast::Module module = lowering_tests::parse_module(source);
    EXPECT_TRUE(lowering::may_exceed_python_limits(module)) << source.substr(0, 60);
    auto compiled = orvel::compile_parsed(module, false);
    ASSERT_FALSE(compiled) << source.substr(0, 60);
    std::optional<orvel::CompileError> refusal = orvel::lowering_refusal(module);
    ASSERT_TRUE(refusal) << source.substr(0, 60);
    EXPECT_EQ(*refusal, compiled.error());
  }
  // Deep enough that the check lowers them, and accepted: the fold keeps
  // its call where its loop, taking in the blocks of its named folder,
  // would pass the limit.
  const std::vector<std::string> accepted = {
      "let step acc x = List.concat acc [" + nested_trys(9, "x") + "]\n" +
          nested_fors(10, "(List.fold step [] [a0])"),
      nested_fors(20, "(List.fold (fun acc x -> List.concat acc [x]) [] [a0])"),
  };
  for (const std::string& source : accepted) {
    const parser::ast::Module module = lowering_tests::parse_module(source);
    EXPECT_TRUE(lowering::may_exceed_python_limits(module)) << source.substr(0, 60);
    EXPECT_TRUE(orvel::compile_parsed(module, false)) << source.substr(0, 60);
    EXPECT_FALSE(orvel::lowering_refusal(module)) << source.substr(0, 60);
  }
  const std::vector<std::string> shallow = {
      "let twice x = 2 * x\nprint (twice 21)\n",
      "type Shape = Circle float | Rect float float\nlet area s =\n    match s:\n"
      "        case Circle r: 3.14 * r * r\n        case Rect w h: w * h\n"
      "let total shapes = shapes |> List.map area |> List.fold (fun a b -> a + b) 0.0\n"
      "print (total [Circle 1.0, Rect 2.0 3.0])\n",
      "let main u =\n" + repeat("    print \"line\"\n", 300) + "    0\n",
      nested_ifs(20) + "print (nest true)\n",
      "let f u = " + nested_trys(5) + "\nprint (f 1)\n",
  };
  for (const std::string& source : shallow) {
    const parser::ast::Module module = lowering_tests::parse_module(source);
    EXPECT_FALSE(lowering::may_exceed_python_limits(module)) << source.substr(0, 60);
    EXPECT_FALSE(orvel::lowering_refusal(module));
  }
}

}  // namespace
