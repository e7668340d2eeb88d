// Expressions in value position: literals, operators and their precedence,
// conditionals and `try` with their temporaries, lambdas kept or lifted,
// record literals in declared order, field access, assignment, sections and
// composition; unbounded chains (operators, `elif`, prefix operators, `try`,
// pipelines) lowered on a small stack; and whole programs run under Python
// 3.12 and 3.11.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/parse.h"
#include "lower_helpers.h"
#include "lowering/lowerer.h"
#include "python_emitter/emit.h"
#include "program_runs.h"
#include "run_both.h"
#include "testlib/python.h"
#include "testlib/small_stack.h"

// Named after the file: other files of this test program use the same helper names.
namespace values_test {

using lowering_tests::Program;
using lowering_tests::expect_runs;

using lowering::Lowerer;

std::string text(const python_emitter::PyExpr& e) { return python_emitter::emit_expr(e, 0); }

std::string text(lowering::Stmts stmts) {
  if (stmts.empty()) return "";
  python_emitter::PyModule m;
  m.body = std::move(stmts);
  return python_emitter::emit(m);
}

// The module of `source` and a lowering state for it; the last item must be a
// bare expression, which `lower` lowers in value position with no locals.
struct Direct {
  parser::ast::Module module;
  std::unique_ptr<Lowerer> L;
  lowering::CheckFacts facts;

  explicit Direct(const std::string& source) {
    auto parsed = orvel::parse(source);
    if (!parsed) {
      ADD_FAILURE() << "does not parse: " << source;
      return;
    }
    module = std::move(parsed).value();
    L = std::make_unique<Lowerer>(module);
  }

  const parser::ast::Expr& expr() const { return std::get<parser::ast::Expr>(module.items.back()); }

  // "statements=> value", or "error: message".
  std::string lower() {
    auto out = L->lower_value(expr(), {});
    if (!out) return "error: " + out.error().message;
    return text(std::move(out->stmts)) + "=> " + text(out->value);
  }
};

std::string lower_expr(const std::string& source) {
  Direct d(source);
  if (!d.L) return "no module";
  return d.lower();
}

TEST(Values, LiteralsAndOperators) {
  struct Row {
    std::string source;
    std::string expected;
  };
  std::vector<Row> rows = {
      {"()", "=> None"},
      {"true", "=> True"},
      {"\"a\\\"b\"", "=> \"a\\\"b\""},
      {"2.5", "=> 2.5"},
      {"1 + 2 * 3", "=> 1 + 2 * 3"},
      {"(1 + 2) * 3", "=> (1 + 2) * 3"},
      {"1 - (2 - 3)", "=> 1 - (2 - 3)"},
      {"2 ** 3 ** 2", "=> 2 ** 3 ** 2"},
      {"(2 ** 3) ** 2", "=> (2 ** 3) ** 2"},
      {"7 // 2 % 3 / 1", "=> 7 // 2 % 3 / 1"},
      {"- 5", "=> -5"},
      {"not true and false or true", "=> not True and False or True"},
      {"1 < 2 <= 3", "=> 1 < 2 <= 3"},
      {"1 == 2 != true", "=> 1 == 2 != True"},
      {"[1, 2]", "=> [1, 2]"},
      {"[]", "=> []"},
      {"(1, \"a\")", "=> (1, \"a\")"},
      {"if true then 1 else 2", "=> 1 if True else 2"},
      {"if true then 1 elif false then 2 else 3", "=> 1 if True else 2 if False else 3"},
      {"5<m>", "=> 5"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(lower_expr("measure m\n" + row.source), row.expected) << row.source;
}

TEST(Values, HolesAreErrors) {
  EXPECT_EQ(lower_expr("?"), "error: cannot compile: unfilled hole `?`");
  EXPECT_EQ(lower_expr("1 + ?total"), "error: cannot compile: unfilled hole `?total`");
}

TEST(Values, IntegerLiteralsTypedFloat) {
  Direct d("1 + 2");
  const auto& bin = std::get<parser::ast::ExprKind::BinOp>(d.expr().kind);
  d.facts.floats.insert(bin.rhs->id);
  d.L->facts = &d.facts;
  EXPECT_EQ(d.lower(), "=> 1 + 2.0");
}

TEST(Values, TryTakesTwoTemporariesAroundItsOperand) {
  EXPECT_EQ(lower_expr("try 1"),
            "try:\n"
            "    _ov_t0 = Ok(1)\n"
            "except Exception as _ov_t1:\n"
            "    _ov_t0 = Error(_Exception(type(_ov_t1).__name__, str(_ov_t1)))\n"
            "=> _ov_t0");
  // A branch with statements makes the `if` a statement; its temporary is
  // taken after those of the `try`.
  EXPECT_EQ(lower_expr("if true then 1 else try 2"),
            "if True:\n"
            "    _ov_t2 = 1\n"
            "else:\n"
            "    try:\n"
            "        _ov_t0 = Ok(2)\n"
            "    except Exception as _ov_t1:\n"
            "        _ov_t0 = Error(_Exception(type(_ov_t1).__name__, str(_ov_t1)))\n"
            "    _ov_t2 = _ov_t0\n"
            "=> _ov_t2");
}

// The right operand's statements of `and`/`or` run only when the left
// operand does not decide; of any other operator, before the operator, with
// an earlier operand that has an effect taken first.
TEST(Values, RightOperandStatementsRunOnlyWhenNeeded) {
  EXPECT_EQ(lower_expr("true and (try 1) == (try 2)"),
            "_ov_t4 = True\n"
            "if _ov_t4:\n"
            "    try:\n"
            "        _ov_t0 = Ok(1)\n"
            "    except Exception as _ov_t1:\n"
            "        _ov_t0 = Error(_Exception(type(_ov_t1).__name__, str(_ov_t1)))\n"
            "    try:\n"
            "        _ov_t2 = Ok(2)\n"
            "    except Exception as _ov_t3:\n"
            "        _ov_t2 = Error(_Exception(type(_ov_t3).__name__, str(_ov_t3)))\n"
            "    _ov_t4 = _ov_t0 == _ov_t2\n"
            "=> _ov_t4");
  EXPECT_EQ(lower_expr("false or (try 1) == (try 2)"),
            "_ov_t4 = False\n"
            "if not _ov_t4:\n"
            "    try:\n"
            "        _ov_t0 = Ok(1)\n"
            "    except Exception as _ov_t1:\n"
            "        _ov_t0 = Error(_Exception(type(_ov_t1).__name__, str(_ov_t1)))\n"
            "    try:\n"
            "        _ov_t2 = Ok(2)\n"
            "    except Exception as _ov_t3:\n"
            "        _ov_t2 = Error(_Exception(type(_ov_t3).__name__, str(_ov_t3)))\n"
            "    _ov_t4 = _ov_t0 == _ov_t2\n"
            "=> _ov_t4");
  EXPECT_EQ(lower_expr("print 1 == (try 2)"),
            "_ov_t2 = print(1)\n"
            "try:\n"
            "    _ov_t0 = Ok(2)\n"
            "except Exception as _ov_t1:\n"
            "    _ov_t0 = Error(_Exception(type(_ov_t1).__name__, str(_ov_t1)))\n"
            "=> _ov_t2 == _ov_t0");
  // A lifted lambda defines a function and runs nothing: nothing is taken
  // before it.
  EXPECT_EQ(lower_expr("(print 1, fun (a, b) -> a)"),
            "def _ov_fn0(_ov_arg0):\n"
            "    a, b = _ov_arg0\n"
            "    return a\n"
            "=> (print(1), _ov_fn0)");
}

TEST(Values, Lambdas) {
  EXPECT_EQ(lower_expr("fun x y -> x + y"), "=> lambda x, y: x + y");
  EXPECT_EQ(lower_expr("fun x -> if x then 1 else 2"), "=> lambda x: (1 if x else 2)");
  EXPECT_EQ(lower_expr("fun len -> len"), "=> lambda len_: len_");
  EXPECT_EQ(lower_expr("(+)"), "=> lambda a, b: a + b");
  EXPECT_EQ(lower_expr("(+) 1"), "=> lambda b: 1 + b");
}

// ---- Unbounded chains.

// Runs `body` on a thread with a 1 MiB stack, so that a walk that recursed
// once per link of a chain would overflow.
void on_small_stack(const std::function<void()>& body) {
  testing_support::on_small_stack(1024 * 1024, body);
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kLong = 20000;
#else
constexpr std::size_t kLong = 100000;
#endif

TEST(ValueChains, LongChainsLowerWithoutRecursion) {
  struct Row {
    std::string name;
    std::string source;
    std::string prefix;  // of the printed value
  };
  std::vector<Row> rows = {
      {"+", "1" + repeat(" + 1", kLong), "1 + 1 + 1"},
      {"**", "2" + repeat(" ** 2", kLong), "2 ** 2 ** 2"},
      {"and", "true" + repeat(" and true", kLong), "True and True"},
      {"not", repeat("not ", kLong) + "true", "not not not"},
      {"neg", repeat("- ", kLong) + "1", "---"},
      {"elif", "if true then 0" + repeat(" elif false then 1", kLong) + " else 2",
       "0 if True else 1 if False else 1"},
      {"|>", "x" + repeat(" |> f", kLong), "f(f(f("},
      {"<|", repeat("f <| ", kLong) + "x", "f(f(f("},
      {"app", "f" + repeat(" 1", kLong), "_ov_apply(f, 0, 1, 1, 1"},
      {"try", repeat("try ", 2000) + "1", "_ov_t"},
  };
  for (const Row& row : rows) {
    Direct d(row.source);
    ASSERT_TRUE(d.L) << row.name;
    std::string printed;
    bool ok = false;
    on_small_stack([&] {
      auto out = d.L->lower_value(d.expr(), {});
      ok = out.ok();
      if (ok) printed = text(out->value).substr(0, 40);
    });
    EXPECT_TRUE(ok) << row.name;
    EXPECT_EQ(printed.substr(0, row.prefix.size()), row.prefix) << row.name;
  }
}

// ---- Whole programs.

TEST(ValuePrograms, Run) {
  expect_runs({
      {"arithmetic and floats",
       "measure m\nlet half x = x / 2.0\nprint (half 3)\nprint (7 // 2, 7 % 3, 2 ** 10)\n"
       "print (5<m> + 2.5<m>)\n",
       "1.5\n(3, 1, 1024.0)\n7.5\n"},
      {"conditionals",
       "let sign x = if x > 0 then \"+\" elif x < 0 then \"-\" else \"0\"\n"
       "print (sign 3, sign (-2), sign 0)\n",
       "('+', '-', '0')\n"},
      {"try", "print (try (1 // 0))\nprint (try (10 // 3))\n",
       "Error(Exception(errorKind='ZeroDivisionError', "
       "errorMessage='integer division or modulo by zero'))\nOk(3)\n"},
      {"records in declared order",
       "type P = { x: int, y: int, class: string }\n"
       "let mk a = P { class = \"c\", y = a * 2, x = a }\n"
       "let p = mk 4\nprint (p.x, p.y, p.class)\nprint p\n",
       "(4, 8, 'c')\nP(x=4, y=8, class='c')\n"},
      {"lambdas and sections",
       "let twice f x = f (f x)\nprint (twice (fun x -> x * 3) 2)\n"
       "print (List.map ((+) 10) [1, 2])\nprint ((fun (a, b) -> a - b) (5, 2))\n"
       "let inc = (+) 1\nprint ((inc >> inc) 1, (inc << (fun x -> x * 2)) 5)\n",
       "18\n[11, 12]\n3\n(3, 11)\n"},
      {"assignment",
       "let bump k =\n    let mut n = k\n    n <- n + 1\n    n <- n * 10\n    n\nprint (bump 1)\n",
       "20\n"},
  });
}

// A partial application reads its arguments when it is made: rebinding a
// name afterwards does not change what the function adds.
TEST(ValuePrograms, PartialApplicationKeepsTheValueOfItsArgument) {
  expect_runs({
      {"rebinding after a partial application",
       "let f k =\n    let x = k\n    let g = (fun a b -> a + b) x\n    let x = 10\n    g x\n"
       "print (f 1)\n",
       "11\n"},
  });
}

}  // namespace values_test

namespace values_test {

// Lambdas nested deeply, each lifted because the innermost body needs
// statements (also as the continuations of a user-defined builder): the
// lowering stays linear in the depth and the program runs.
TEST(ValuePrograms, DeeplyNestedLiftedLambdas) {
  std::string curried = "let f = ";
  std::string call = "print (f true";
  for (int k = 0; k < 40; ++k) curried += "fun a" + std::to_string(k) + " -> ";
  for (int k = 1; k < 40; ++k) call += " 0";
  curried += "if a0 then (try 1) else (try 2)\n";
  call += ")\n";

  std::string ce =
      "type IdB = { bind: int -> (int -> int) -> int, return_: int -> int }\n"
      "let Id = IdB { bind = fun m k -> k m, return_ = fun x -> x }\n"
      "let v = Id {\n    let! a0 = 1\n";
  for (int k = 1; k < 40; ++k) {
    ce += "    let! a" + std::to_string(k) + " = a" + std::to_string(k - 1) + " + 1\n";
  }
  ce += "    return (match a39: case 0: 0 case n: n * 2)\n}\nprint v\n";

  expect_runs({{"curried", curried + call, "Ok(1)\n"}, {"builder", ce, "80\n"}});
}

}  // namespace values_test
