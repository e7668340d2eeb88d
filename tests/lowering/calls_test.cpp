// The call builders: exact calls, partial and over-application, substitution
// into lambda heads, keyword arguments of externs, `unit` parameters, thunk
// arguments and the lambdas that stand for externs used as values; and the
// question they ask before leaving a value to be read later.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lowering/lowerer.h"
#include "parser/ast/ast.h"
#include "python_emitter/builders.h"  // the emitter tests' tree builders

// Named after the file: other files of this test program use the same helper
// names, and the using-directive below stays within this file.
namespace calls_test {

using namespace pyb;
using lowering::KwList;
using lowering::KwSource;
using lowering::Lowerer;
using lowering::Stmts;

std::string text(const PyExpr& e) { return python_emitter::emit_expr(e, 0); }

std::string text(Stmts stmts) {
  PyModule m;
  m.body = std::move(stmts);
  return python_emitter::emit(m);
}

template <class... P>
KwList kwargs(P... entries) {
  KwList out;
  (out.push_back(std::move(entries)), ...);
  return out;
}
KwSource literal(PyExpr e) { return KwSource{KwSource::Literal{std::move(e)}}; }
KwSource pass() { return KwSource{KwSource::Arg{}}; }
std::pair<std::string, KwSource> kwp(std::string name, KwSource source) {
  return {std::move(name), std::move(source)};
}

class Calls : public ::testing::Test {
 protected:
  parser::ast::Module module;
  Lowerer L{module};
};

TEST_F(Calls, BuildCallByArity) {
  struct Row {
    bool known;
    unsigned arity;
    int args;
    std::string expected;
  };
  std::vector<Row> rows = {
      {false, 0, 3, "f(a0, a1, a2)"},
      {true, 2, 2, "f(a0, a1)"},
      {true, 2, 3, "f(a0, a1)(a2)"},
      {true, 1, 4, "f(a0)(a1)(a2)(a3)"},
      {true, 0, 1, "f()(a0)"},
      {true, 0, 0, "f()"},
      {true, 2, 1, "_ov_partial1_1(f, a0)"},
      {true, 3, 2, "_ov_partial2_1(f, a0, a1)"},
      {true, 3, 1, "_ov_partial1_2(f, a0)"},
  };
  for (const Row& row : rows) {
    std::vector<PyExpr> args;
    for (int i = 0; i < row.args; ++i) args.push_back(n("a" + std::to_string(i)));
    EXPECT_EQ(text(L.build_call(n("f"), row.known, row.arity, std::move(args))), row.expected)
        << row.expected;
  }
  // Each shape of partial application has its definition recorded.
  EXPECT_EQ(L.combinator_helpers,
            (std::set<std::string>{"_ov_partial1_1", "_ov_partial1_2", "_ov_partial2_1"}));
}

TEST_F(Calls, ExactCallsNeedNoHelper) {
  EXPECT_EQ(text(L.build_call(n("f"), true, 1, exprs(n("x")))), "f(x)");
  EXPECT_TRUE(L.combinator_helpers.empty());
}

TEST_F(Calls, LambdaHeadTakesLiteralArgumentsIntoItsBody) {
  auto head = [] { return lambda({"a", "b"}, add(n("a"), n("b"))); };
  EXPECT_EQ(text(L.build_call(head(), true, 2, exprs(i(1)))), "lambda b: 1 + b");
  EXPECT_EQ(text(L.build_call(head(), true, 2, exprs(s("x")))), "lambda b: \"x\" + b");
  EXPECT_TRUE(L.combinator_helpers.empty());
  auto three = lambda({"a", "b", "c"}, add(add(n("a"), n("b")), n("c")));
  EXPECT_EQ(text(L.build_call(std::move(three), true, 3, exprs(i(1), f(2.5)))),
            "lambda c: 1 + 2.5 + c");
}

// A name is not substituted: the lambda would read the variable when it is
// called, after the program may have bound the name again.
TEST_F(Calls, LambdaHeadWithANameOrACallIsAPartial) {
  auto head = [] { return lambda({"a", "b"}, add(n("a"), n("b"))); };
  EXPECT_EQ(text(L.build_call(head(), true, 2, exprs(n("x")))),
            "_ov_partial1_1(lambda a, b: a + b, x)");
  EXPECT_EQ(text(L.build_call(head(), true, 2, exprs(call(n("f"), exprs(n("y")))))),
            "_ov_partial1_1(lambda a, b: a + b, f(y))");
  EXPECT_EQ(L.combinator_helpers, std::set<std::string>{"_ov_partial1_1"});
}

TEST(SubstName, ReplacesFreeOccurrencesOnly) {
  struct Row {
    PyExpr in;
    std::string expected;
  };
  std::vector<Row> rows;
  rows.push_back({add(n("a"), n("b")), "z + b"});
  rows.push_back({lambda({"a"}, add(n("a"), i(1))), "lambda a: a + 1"});
  rows.push_back({lambda({"y"}, add(n("a"), n("y"))), "lambda y: z + y"});
  rows.push_back({attr(n("a"), "a"), "z.a"});
  rows.push_back({call_kw(n("f"), exprs(n("a")), kw("a", n("a"))), "f(z, a=z)"});
  rows.push_back({fstr(lit("a="), hole(n("a"))), "f\"a={z}\""});
  rows.push_back({compare(n("a"), {PyBinOp::Lt}, exprs(n("a"))), "z < z"});
  rows.push_back({dict1(n("a"), tuple(exprs(n("a"), n("c")))), "{z: (z, c)}"});
  rows.push_back({if_exp(n("a"), not_(n("a")), slice(n("a"), n("a"), neg(n("a")))),
                  "z if not z else z[z:-z]"});
  rows.push_back({call(n("a"), exprs(star(n("a")), list(exprs(n("a"))))), "z(*z, [z])"});
  for (Row& row : rows) {
    EXPECT_EQ(text(lowering::subst_name(std::move(row.in), "a", n("z"))), row.expected);
  }
}

TEST(SubstName, LongChainsDoNotRecurse) {
  PyExpr chain = n("a");
  for (int k = 0; k < 100000; ++k) chain = add(std::move(chain), n("a"));
  PyExpr out = lowering::subst_name(std::move(chain), "a", n("z"));
  const PyExpr* cur = &out;
  int depth = 0;
  while (const auto* b = std::get_if<PyExpr::BinOp>(&cur->node)) {
    EXPECT_EQ(text(*b->right), "z");
    cur = b->left.get();
    ++depth;
  }
  EXPECT_EQ(depth, 100000);
  EXPECT_EQ(text(*cur), "z");
}

TEST(BindKwargs, PassThroughTakesTheLastArgumentsInDeclarationOrder) {
  KwList kws = kwargs(kwp("sep", literal(s(","))), kwp("a", pass()), kwp("b", pass()),
                      kwp("flag", literal(b(true))));
  auto [positional, pairs] = lowering::bind_kwargs(kws, exprs(n("x"), n("y"), n("z")));
  ASSERT_EQ(positional.size(), 1u);
  EXPECT_EQ(text(positional[0]), "x");
  std::vector<std::string> got;
  for (const auto& [k, v] : pairs) got.push_back(k + "=" + text(v));
  EXPECT_EQ(got, (std::vector<std::string>{"sep=\",\"", "a=y", "b=z", "flag=True"}));
}

TEST_F(Calls, BuildCallKw) {
  KwList one_pass = kwargs(kwp("k", pass()));
  Stmts out;
  // An extern of two parameters with `k = ...`, given one argument.
  PyExpr v = L.build_call_kw(attr(n("m"), "f"), true, 2, exprs(n("xs")), one_pass, out);
  EXPECT_EQ(text(std::move(out)), "_ov_t0 = xs\n");
  EXPECT_EQ(text(v), "lambda _ov_k0: m.f(_ov_t0, k=_ov_k0)");

  Stmts quiet;
  EXPECT_EQ(text(L.build_call_kw(n("f"), true, 2, exprs(n("a"), n("b")), one_pass, quiet)),
            "f(a, k=b)");
  EXPECT_EQ(text(L.build_call_kw(n("f"), true, 1, exprs(n("a"), n("b")), one_pass, quiet)),
            "f(k=a)(b)");
  KwList lit = kwargs(kwp("k", literal(i(1))));
  EXPECT_EQ(text(L.build_call_kw(attr(n("m"), "f"), true, 2, exprs(n("a")), lit, quiet)),
            "_ov_partial1_1_kw(m.f, {\"k\": 1}, a)");
  // Without a known arity every supplied argument is taken.
  EXPECT_EQ(text(L.build_call_kw(n("f"), false, 0, exprs(n("a"), n("b")), lit, quiet)),
            "f(a, b, k=1)");
  EXPECT_TRUE(quiet.empty());
  EXPECT_EQ(L.combinator_helpers, std::set<std::string>{"_ov_partial1_1_kw"});
}

TEST_F(Calls, BuildCallKwBare) {
  EXPECT_EQ(text(L.build_call_kw_bare(n("f"), true, 0, kwargs(kwp("k", literal(i(1)))))), "f(k=1)");
  EXPECT_EQ(text(L.build_call_kw_bare(n("f"), true, 1, kwargs(kwp("k", pass())))),
            "lambda _ov_k0: f(k=_ov_k0)");
  EXPECT_EQ(text(L.build_call_kw_bare(n("f"), true, 1, kwargs(kwp("k", literal(b(false)))))),
            "_ov_partial0_1_kw(f, {\"k\": False})");
}

TEST_F(Calls, BuildCallUnits) {
  // `f : unit -> float` applied to `()`.
  Stmts out;
  EXPECT_EQ(text(L.build_call_units(attr(n("m"), "f"), 1, {0}, exprs(none()), {}, out)), "m.f()");
  EXPECT_TRUE(out.empty());

  // `g : string -> unit -> unit` applied to two calls: the first is evaluated
  // before the effect of the second.
  PyExpr v =
      L.build_call_units(attr(n("m"), "g"), 2, {1},
                         exprs(call(n("h"), exprs(n("x"))), call(n("k"), exprs(n("y")))), {}, out);
  EXPECT_EQ(text(std::move(out)), "_ov_t0 = h(x)\nk(y)\n");
  EXPECT_EQ(text(v), "m.g(_ov_t0)");
  // So is a `let mut` variable, which the second may assign.
  L.mutable_reads.insert("w");
  Stmts read_first;
  v = L.build_call_units(attr(n("m"), "g"), 2, {1}, exprs(n("w"), call(n("k"), exprs(n("y")))), {},
                         read_first);
  EXPECT_EQ(text(std::move(read_first)), "_ov_t1 = w\nk(y)\n");
  EXPECT_EQ(text(v), "m.g(_ov_t1)");

  // `f : int -> unit -> int` given one literal: a lambda that ignores the unit.
  Stmts quiet;
  EXPECT_EQ(text(L.build_call_units(attr(n("m"), "f"), 2, {1}, exprs(i(3)), {}, quiet)),
            "lambda _ov_k0: m.f(3)");
  EXPECT_TRUE(quiet.empty());
  // Over-application calls the result.
  EXPECT_EQ(text(L.build_call_units(n("f"), 1, {}, exprs(n("a"), n("b")), {}, quiet)), "f(a)(b)");
  // Keywords bind after the passed arguments.
  EXPECT_EQ(text(L.build_call_units(n("f"), 2, {1}, exprs(n("a"), none()),
                                    kwargs(kwp("k", literal(i(-1)))), quiet)),
            "f(a, k=-1)");
}

// A name given to a call that becomes a lambda is read at the application.
TEST_F(Calls, BuildCallUnitsShortCallHoistsNames) {
  Stmts out;
  PyExpr v = L.build_call_units(attr(n("m"), "f"), 2, {1}, exprs(n("x")), {}, out);
  EXPECT_EQ(text(std::move(out)), "_ov_t0 = x\n");
  EXPECT_EQ(text(v), "lambda _ov_k0: m.f(_ov_t0)");
}

// In a loop pass the next pass assigns the temporaries again: the lambda
// takes the values it reads (the assignments from the mark on) as it is made.
TEST_F(Calls, BindPassValues) {
  Stmts out = stmts(expr_stmt(call(n("before"))));
  PyExpr v = L.build_call_units(attr(n("m"), "g"), 3, {1},
                                exprs(call(n("h"), exprs(n("x"))), call(n("k"), exprs(n("y")))),
                                {}, out);
  const std::string lambda = "lambda _ov_k0: m.g(_ov_t0, _ov_k0)";
  EXPECT_EQ(text(L.bind_pass_values(python_emitter::deep_copy(v), out, 1)), lambda);
  lowering::LoopPass pass(L, true);
  EXPECT_EQ(text(L.bind_pass_values(python_emitter::deep_copy(v), out, 1)),
            "(lambda _ov_t0: " + lambda + ")(_ov_t0)");
  // Nothing assigned from the mark on, or no lambda: nothing to take.
  EXPECT_EQ(text(L.bind_pass_values(python_emitter::deep_copy(v), out, out.size())), lambda);
  EXPECT_EQ(text(L.bind_pass_values(n("_ov_t0"), out, 1)), "_ov_t0");
}

TEST_F(Calls, WrapThunkArgs) {
  L.extern_thunk_slots["run"] = {0, 2, 5};
  std::vector<PyExpr> args = exprs(lambda({"_"}, i(0)), n("x"), n("g"));
  L.wrap_thunk_args("run", args);
  EXPECT_EQ(text(args[0]), "lambda: 0");
  EXPECT_EQ(text(args[1]), "x");
  EXPECT_EQ(text(args[2]), "lambda: g(None)");
  std::vector<PyExpr> other = exprs(n("g"));
  L.wrap_thunk_args("other", other);
  EXPECT_EQ(text(other[0]), "g");
  // A thunk may run many times and late: a value that is not a name, and a
  // name that may change by then, are evaluated at the application.
  const std::string bound = "(lambda _ov_f: lambda: _ov_f(None))";
  std::vector<PyExpr> made = exprs(call(n("mk"), exprs(n("x"))));
  L.wrap_thunk_args("run", made);
  EXPECT_EQ(text(made[0]), bound + "(mk(x))");
  L.mutable_reads.insert("m");
  std::vector<PyExpr> assigned = exprs(n("m"));
  L.wrap_thunk_args("run", assigned);
  EXPECT_EQ(text(assigned[0]), bound + "(m)");
  lowering::LoopPass pass(L, true);
  std::vector<PyExpr> looped = exprs(n("g"));
  L.wrap_thunk_args("run", looped);
  EXPECT_EQ(text(looped[0]), bound + "(g)");
}

// Only what no call can change may be read later than the source reads it:
// not a `let mut` variable, by its name or as an imported module's member.
TEST(ReadLater, WhatNoCallChanges) {
  const lowering::AssignedByCalls assigned{"count", "counter.n"};
  struct Row {
    PyExpr value;
    bool later;
  };
  std::vector<Row> rows;
  rows.push_back({i(1), true});
  rows.push_back({s("a"), true});
  rows.push_back({none(), true});
  rows.push_back({n("x"), true});
  rows.push_back({n("count"), false});
  rows.push_back({attr(n("p"), "x"), true});
  rows.push_back({attr(n("count"), "x"), false});
  rows.push_back({attr(n("counter"), "size"), true});
  rows.push_back({attr(n("counter"), "n"), false});
  rows.push_back({attr(attr(n("counter"), "n"), "real"), false});
  rows.push_back({attr(s(""), "join"), true});
  rows.push_back({call(n("f")), false});
  rows.push_back({add(n("x"), i(1)), false});
  for (const Row& row : rows)
    EXPECT_EQ(lowering::may_read_later(row.value, assigned), row.later) << text(row.value);
}

TEST(ExternLambdas, StandForExternsUsedAsValues) {
  using parser::ast::Receiver;
  EXPECT_EQ(text(lowering::receiver_lambda({"name"}, 1, Receiver::Method, {}, {})),
            "lambda _ov_recv: _ov_recv.name()");
  EXPECT_EQ(text(lowering::receiver_lambda({"append"}, 2, Receiver::Method, {}, {})),
            "lambda _ov_recv, _ov_a1: _ov_recv.append(_ov_a1)");
  EXPECT_EQ(text(lowering::receiver_lambda({"size"}, 1, Receiver::Attribute, {}, {})),
            "lambda _ov_recv: _ov_recv.size");
  EXPECT_EQ(text(lowering::receiver_lambda({"a", "b"}, 3, Receiver::Method,
                                           kwargs(kwp("k", literal(s("v")))), {1})),
            "lambda _ov_recv, _ov_a1, _ov_a2: _ov_recv.a.b(_ov_a2, k=\"v\")");
  EXPECT_EQ(text(lowering::nullary_lambda({"m", "f"}, {})), "lambda *_ov_a: m.f()");
  EXPECT_EQ(text(lowering::nullary_lambda({"f"}, kwargs(kwp("k", literal(i(1)))))),
            "lambda *_ov_a: f(k=1)");
  EXPECT_EQ(text(lowering::unit_dropping_lambda({"m", "f"}, 2, {1}, {})),
            "lambda _ov_a0, _ov_a1: m.f(_ov_a0)");
  EXPECT_EQ(text(lowering::unit_dropping_lambda({"f"}, 2, {0}, kwargs(kwp("k", pass())))),
            "lambda _ov_a0, _ov_a1: f(k=_ov_a1)");
}

TEST(ExternArgs, LiteralDefaultsKeepTheirType) {
  using parser::ast::ExternArg;
  struct Row {
    ExternArg arg;
    std::string expected;
  };
  std::vector<Row> rows = {
      {ExternArg::Str{"a\"b"}, "\"a\\\"b\""},
      {ExternArg::Int{5}, "5"},
      {ExternArg::Int{-5}, "-5"},
      {ExternArg::Int{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {ExternArg::Float{-2.5}, "-2.5"},
      {ExternArg::Float{-0.0}, "-0.0"},
      {ExternArg::Bool{true}, "True"},
  };
  for (const Row& row : rows) {
    KwSource source = lowering::lower_extern_arg(row.arg);
    const auto* lit = std::get_if<KwSource::Literal>(&source.source);
    ASSERT_NE(lit, nullptr) << row.expected;
    EXPECT_EQ(text(lit->value), row.expected);
  }
  EXPECT_TRUE(lowering::lower_extern_arg(ExternArg::Int{-5}).source.index() == 0);
  auto neg = lowering::lower_extern_arg(ExternArg::Int{-5});
  EXPECT_TRUE(std::get<KwSource::Literal>(neg.source).value.is<PyExpr::Neg>());
  EXPECT_TRUE(std::holds_alternative<KwSource::Arg>(
      lowering::lower_extern_arg(ExternArg::PassThrough{}).source));
}

TEST(UnitParamSlots, PositionsOfUnitParameters) {
  using parser::ast::TypeExpr;
  auto named = [](std::string name) { return TypeExpr(TypeExpr::Named{std::move(name), {}, {}}); };
  auto fun = [](TypeExpr p, TypeExpr r) {
    return TypeExpr(TypeExpr::Fun{
        std::make_unique<TypeExpr>(std::move(p)), std::make_unique<TypeExpr>(std::move(r)), {}});
  };
  // int -> (unit -> int) -> unit -> int
  TypeExpr t =
      fun(named("int"), fun(fun(named("unit"), named("int")), fun(named("unit"), named("int"))));
  EXPECT_EQ(lowering::unit_param_slots(t), (std::vector<unsigned>{2}));
  EXPECT_TRUE(lowering::unit_param_slots(named("unit")).empty());
  EXPECT_EQ(lowering::unit_param_slots(fun(named("unit"), named("float"))),
            (std::vector<unsigned>{0}));
}

TEST(CallBuilders, TinyCalls) {
  EXPECT_EQ(text(lowering::call0("f")), "f()");
  EXPECT_EQ(text(lowering::call1("Ok", i(1))), "Ok(1)");
}

}  // namespace calls_test
