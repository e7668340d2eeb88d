// Large and deep program shapes: the checker's shortcuts for them (kind and
// effect links shortened on the way, the free variables of a block's scope
// kept from one binding to the next, constructor rows grouped for
// exhaustiveness) give the results of the plain algorithms, and types nested
// beyond the limit are reported instead of crashing the walks.

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "types/check_harness.h"
#include "types/infer_harness.h"

namespace types::testing {
namespace {

// Infers the program's items as the checker does, with the module
// environment registered before each item (so generalisation takes its
// incremental path) and every scheme compared with the plain algorithm's.
std::unique_ptr<Program> infer_tracked(std::string source) {
  auto p = declare_program(std::move(source));
  if (!p->parse_error.empty()) return p;
  for (const parser::ast::Item& item : p->module.items) {
    const auto* let = std::get_if<parser::ast::LetBinding>(&item);
    if (!let) continue;
    p->inf.use_module_env(p->env);
    auto bound = p->inf.infer_binding(*let, p->env);
    if (!bound.ok()) {
      p->errors.push_back(bound.error());
      p->inf.discard_pending_fields();
      continue;
    }
    for (auto& [name, scheme] : bound->names)
      p->inf.enter_module_name(p->env, name, std::move(scheme));
  }
  return p;
}

std::string n(std::size_t i) { return std::to_string(i); }

TEST(ScaleShapes, BlocksOfManyBindingsGeneraliseAsThePlainAlgorithm) {
  // Independent and chained bindings, a nested block and a lambda inside the
  // chain, a binding that hides an earlier one, a polymorphic local.
  std::string src = "let f p q =\n";
  for (std::size_t i = 0; i < 60; ++i) {
    src += "    let a" + n(i) + " = " + (i == 0 ? "p + 1" : "a" + n(i - 1) + " + 1") + "\n";
    src += "    let b" + n(i) + " = " + n(i) + "\n";
    if (i % 10 == 5) {
      src += "    let inner" + n(i) + " =\n        let c = a" + n(i) + " * 2\n        c + q\n";
      src += "    let id" + n(i) + " = fun x -> x\n";
      src += "    let a" + n(i) + " = id" + n(i) + " a" + n(i) + "\n";
    }
  }
  src += "    (a59, b59, id55 \"s\")\n";
  src += "let g = f 1 2\n";
  auto p = infer_tracked(src);
  ASSERT_EQ(p->first_error(), "");
  EXPECT_EQ(p->type_of("f"), "int -> int -> (int, int, string)");
  EXPECT_EQ(p->type_of("g"), "(int, int, string)");
}

TEST(ScaleShapes, LongKindChainsResolveAsBefore) {
  // A list literal and a sum of many number literals link their kinds in a
  // long chain; one float decides all of them, one string is a mismatch.
  std::string ints = "let xs = [", floats = "let ys = [", sum = "let s = 0";
  for (std::size_t i = 0; i < 3000; ++i) {
    ints += n(i) + ", ";
    floats += n(i) + ", ";
    sum += " + " + n(i);
  }
  ints += "1]\n";
  floats += "2.5]\n";
  sum += " + 0.5\n";
  auto p = infer_tracked(ints + floats + sum + "let zs = [1, 2, 3, \"x\"]\n");
  ASSERT_EQ(p->errors.size(), 1u);
  EXPECT_EQ(p->type_of("xs"), "List int");
  EXPECT_EQ(p->type_of("ys"), "List float");
  EXPECT_EQ(p->type_of("s"), "float");
  EXPECT_NE(p->first_error().find("@ \"x\""), std::string::npos) << p->first_error();
}

TEST(ScaleShapes, ARingOfFunctionsHasTheEffectsOfItsMembers) {
  // Each member performs the next one's effect; one of them prints.
  std::string src;
  for (std::size_t i = 0; i < 300; ++i) {
    const std::string next = "g" + n((i + 1) % 300);
    src += "let g" + n(i) + " k = if k <= 0 then " + (i == 150 ? "print \"x\"" : "()") +
           " else " + next + " (k - 1)\n";
  }
  auto out = check_source(src);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(error_lines(out.value()), std::vector<std::string>{});
  EXPECT_EQ(type_of(out.value(), "g0"), "int ->{io} unit");
  EXPECT_EQ(type_of(out.value(), "g299"), "int ->{io} unit");
}

TEST(ScaleShapes, ManyConstructorsAreCheckedForExhaustiveness) {
  std::string decl = "type U =\n";
  for (std::size_t i = 0; i < 40; ++i) decl += "    | C" + n(i) + (i % 2 ? " int\n" : "\n");
  struct Case {
    std::string arms;
    std::string error;
  };
  auto arms_without = [](std::size_t skip, const std::string& middle) {
    std::string a;
    for (std::size_t i = 0; i < 40; ++i) {
      if (i == 20) a += middle;
      if (i == skip) continue;
      a += "        case C" + n(i) + (i % 2 ? " v" : "") + ": " + n(i) + "\n";
    }
    return a;
  };
  const Case cases[] = {
      {arms_without(99, ""), ""},
      {arms_without(7, ""), "non-exhaustive match: `C7 _` is not matched"},
      {arms_without(12, "        case C13 5: 0\n"), "non-exhaustive match: `C12` is not matched"},
      {arms_without(12, "        case _: 0\n"), ""},
      {arms_without(12, "        case other: 0\n"), ""},
      {arms_without(12, "        case C39 x if x > 0: 0\n"),
       "non-exhaustive match: `C12` is not matched"},
  };
  for (const Case& c : cases) {
    auto p = infer_program(decl + "let code u =\n    match u:\n" + c.arms);
    const std::string err = p->errors.empty() ? "" : p->errors.front().message;
    EXPECT_EQ(err, c.error) << c.arms;
  }
}

// Constructor rows grouped beside rows with no head (a catch-all first
// column): a constructor heading several rows, catch-alls between them, and
// the second column deciding what is left.
TEST(ScaleShapes, GroupedConstructorRowsKeepTheirOrderBesideCatchAlls) {
  std::string decl = "type U =\n";
  for (std::size_t i = 0; i < 40; ++i) decl += "    | C" + n(i) + (i % 2 ? " int\n" : "\n");
  // Every constructor with `true`, except `skip`; `extra` goes before arm `at`.
  auto arms = [](std::size_t skip, std::size_t at, const std::string& extra) {
    std::string a;
    for (std::size_t i = 0; i < 40; ++i) {
      if (i == at) a += extra;
      if (i == skip) continue;
      a += "        case (C" + n(i) + (i % 2 ? " v" : "") + ", true): 1\n";
    }
    return a;
  };
  struct Case {
    std::string arms;
    std::string error;
  };
  const Case cases[] = {
      {arms(99, 5, "        case (_, false): 0\n"), ""},
      {arms(13, 3,
            "        case (C13 1, true): 1\n        case (_, false): 0\n"
            "        case (C13 2, _): 1\n"),
       "non-exhaustive match: `(C13 _, true)` is not matched"},
      {arms(21, 2,
            "        case (C21 4, true): 1\n        case (_, false): 0\n"
            "        case (C21 v, false): 1\n"),
       "non-exhaustive match: `(C21 _, true)` is not matched"},
      {arms(21, 2, "        case (C21 4, true): 1\n        case (C21 _, true): 0\n"),
       "non-exhaustive match: `(C0, false)` is not matched"},
      {arms(21, 2, "        case (C21 4, true): 1\n        case (C21 _, _): 0\n"
                   "        case (_, false): 0\n"),
       ""},
  };
  for (const Case& c : cases) {
    auto p = infer_program(decl + "let code u b =\n    match (u, b):\n" + c.arms);
    const std::string err = p->errors.empty() ? "" : p->errors.front().message;
    EXPECT_EQ(err, c.error) << c.arms;
  }
}

// A record of 5,000 fields: built, half updated, matched by a pattern of
// every field, of one field and of the last one, and decoded; the witness of
// the one incomplete match names every field in declaration order.
TEST(ScaleShapes, WideRecordsAreBuiltUpdatedAndMatched) {
  const std::size_t k = 5000;
  std::string src = "type R = {\n";
  for (std::size_t i = 0; i + 1 < k; ++i) src += "    f" + n(i) + ": int,\n";
  src += "    flag: bool,\n}\nlet r = R {\n";
  for (std::size_t i = 0; i + 1 < k; ++i) src += "    f" + n(i) + " = " + n(i) + ",\n";
  src += "    flag = true,\n}\nlet r2 = { r with\n";
  for (std::size_t i = 0; i + 1 < k; i += 2) src += "    f" + n(i) + " = " + n(i + 1) + ",\n";
  src += "}\nlet one x =\n    match x:\n        case R { f1 = v }: v\n";
  src += "let all x =\n    match x:\n        case R {";
  for (std::size_t i = 0; i + 1 < k; ++i) src += (i ? ", f" : " f") + n(i) + " = v" + n(i);
  src += ", flag = b }: if b then v0 else v4998\n";
  src += "let flagged x =\n    match x:\n        case R { flag = true }: 1\n";
  src += "let back =\n    match Decode.decodeString Decode.auto (Encode.auto r2):\n"
         "        case Ok (R { f3 = v }): v\n        case _: 0\n";
  auto out = check_source(src);
  ASSERT_TRUE(out.ok()) << out.error();
  const std::vector<std::string> errors = error_messages(out.value());
  ASSERT_EQ(errors.size(), 1u);
  std::string witness = "R { ";
  for (std::size_t i = 0; i + 1 < k; ++i) witness += "f" + n(i) + " = _, ";
  witness += "flag = false }";
  EXPECT_EQ(errors[0], "non-exhaustive match: `" + witness + "` is not matched");
  EXPECT_EQ(type_of(out.value(), "r2"), "R");
  EXPECT_EQ(type_of(out.value(), "one"), "R -> int");
  EXPECT_EQ(type_of(out.value(), "all"), "R -> int");
  EXPECT_EQ(type_of(out.value(), "back"), "int");
}

// Many updates at once give the error of the first overlapping pair, as a
// pairwise comparison would: the earlier path, located at the later update.
TEST(ScaleShapes, WideUpdatesReportTheFirstOverlap) {
  std::string decl = "type In = { n: int, m: int }\ntype R = {\n    inner: In,\n";
  for (std::size_t i = 0; i < 40; ++i) decl += "    f" + n(i) + ": int,\n";
  decl += "}\n";
  auto updates = [](const std::string& extra) {
    std::string u = "let g r = { r with ";
    for (std::size_t i = 0; i < 40; ++i) {
      if (i == 30) u += extra;
      u += "f" + n(i) + " = " + n(i) + ", ";
    }
    return u + "inner.m = 1 }\n";
  };
  struct Case {
    std::string extra;
    std::string error;  // "" for none
  };
  const Case cases[] = {
      {"", ""},
      {"inner.n = 2, ", ""},
      {"f7 = 0, ", "field `f7` is updated both directly and through a sub-field"},
      {"inner = In { n = 1, m = 2 }, ",
       "field `inner` is updated both directly and through a sub-field"},
      {"f35 = 1, f3 = 2, ", "field `f3` is updated both directly and through a sub-field"},
      {"inner.m = 2, f9 = 2, ", "field `f9` is updated both directly and through a sub-field"},
  };
  for (const Case& c : cases) {
    auto out = check_source(decl + updates(c.extra));
    ASSERT_TRUE(out.ok()) << out.error();
    const std::vector<std::string> errors = error_messages(out.value());
    EXPECT_EQ(errors.empty() ? "" : errors.front(), c.error) << c.extra;
  }
}

TEST(ScaleShapes, TypesNestedTooDeeplyAreReported) {
  const std::string message =
      "the type of this expression is nested too deeply to check (more than 1000 levels)";
  std::string pipeline = "let w x = Some x\nlet v = 1";
  std::string tries = "let t = ";
  for (std::size_t i = 0; i < 20000; ++i) {
    pipeline += " |> w";
    tries += "try ";
  }
  tries += "1\n";
  auto p = infer_program(pipeline + "\n" + tries);
  ASSERT_EQ(p->errors.size(), 2u);
  EXPECT_EQ(p->errors[0].message, message);
  EXPECT_EQ(p->errors[1].message, message);

  // A function of tens of thousands of parameters, bound by `let` or `fun`,
  // has a type as deep: refused before any walk over it.
  std::string params;
  for (std::size_t i = 0; i < 30000; ++i) params += " a" + std::to_string(i);
  auto wide = infer_program("let f" + params + " = a0\nlet g = fun" + params + " -> a0\n");
  ASSERT_EQ(wide->errors.size(), 2u);
  EXPECT_EQ(wide->errors[0].message, message);
  EXPECT_EQ(wide->errors[1].message, message);
  // A call of 300,000 arguments binds its function's variable through as
  // many small bindings: applied, the type is refused, not walked to its end.
  std::string args;
  for (std::size_t i = 0; i < 300000; ++i) args += " 1";
  auto call = infer_program("let h g = g" + args + "\n");
  ASSERT_EQ(call->errors.size(), 1u);
  EXPECT_EQ(call->errors[0].message, message);

  // Below the limit the types are built as usual.
  std::string shallow = "let w x = Some x\nlet v = 1";
  for (std::size_t i = 0; i < 900; ++i) shallow += " |> w";
  auto q = infer_program(shallow + "\n");
  ASSERT_EQ(q->first_error(), "");
  EXPECT_EQ(q->type_of("v").substr(0, 21), "Option (Option (Optio");
}

TEST(ScaleShapes, PairsOfAValueAndItselfShareTheirVariables) {
  // Each use of a generic value makes its variables anew, so a pair of the
  // line before has twice as many: past the allowance they are made one.
  struct Chain {
    const char* seed;
    std::size_t (*count)(const Scheme&);
  };
  const std::vector<Chain> chains = {
      {"(1, 1)", [](const Scheme& s) { return s.num_vars.size(); }},
      {"fun x -> x", [](const Scheme& s) { return s.vars.size(); }},
      {"fun h -> h ()", [](const Scheme& s) { return s.eff_vars.size(); }},
      {"fun x -> x * 2.0", [](const Scheme& s) { return s.unit_vars.size(); }},
  };
  for (const Chain& c : chains) {
    SCOPED_TRACE(c.seed);
    std::string src = "let p0 = " + std::string(c.seed) + "\n";
    for (std::size_t i = 1; i < 12; ++i)
      src += "let p" + n(i) + " = (p" + n(i - 1) + ", p" + n(i - 1) + ")\n";
    auto p = infer_tracked(src);
    ASSERT_EQ(p->first_error(), "");
    std::vector<std::size_t> counts;
    for (std::size_t i = 0; i < 12; ++i) counts.push_back(c.count(*p->env.lookup("p" + n(i))));
    const std::size_t base = counts[0];
    // Doubling up to 64 (kMaxQuantified), then one, and doubling again.
    for (std::size_t i = 1; i < 12; ++i) {
      const std::size_t doubled = 2 * counts[i - 1];
      EXPECT_EQ(counts[i], doubled > Infer::kMaxQuantified ? 1u : doubled) << "p" << i;
    }
    EXPECT_GE(base, 1u);
  }
  // Functions made one: every pair's halves name the same variable.
  auto f = infer_tracked("let f0 = fun x -> x\nlet f1 = (f0, f0)\nlet f2 = (f1, f1)\n"
                         "let f3 = (f2, f2)\nlet f4 = (f3, f3)\nlet f5 = (f4, f4)\n"
                         "let f6 = (f5, f5)\nlet f7 = (f6, f6)\n");
  EXPECT_EQ(f->type_of("f1"), "('a -> 'a, 'b -> 'b)");
  const std::string f7 = "((((((('a -> 'a, 'a -> 'a), ('a -> 'a, 'a -> 'a)), ";
  EXPECT_EQ(f->type_of("f7").substr(0, f7.size()), f7);

  // A tuple of 300 literals keeps its 300 kinds, and so does a copy of it,
  // as their sources write them out, and a function keeps the variables of
  // its 100 parameters; a pair of the tuple and itself does not.
  std::string wide = "let t = (0", params = "let f (a0";
  for (std::size_t i = 1; i < 300; ++i) wide += ", " + n(i);
  for (std::size_t i = 1; i < 100; ++i) params += ", a" + n(i);
  auto w = infer_tracked(wide + ")\nlet u = t\nlet v = (t, 1)\nlet w = (t, t)\n" + params +
                         ") = 0\n");
  ASSERT_EQ(w->first_error(), "");
  EXPECT_EQ(w->env.lookup("t")->num_vars.size(), 300u);
  EXPECT_EQ(w->env.lookup("u")->num_vars.size(), 300u);
  EXPECT_EQ(w->env.lookup("v")->num_vars.size(), 301u);
  EXPECT_EQ(w->env.lookup("w")->num_vars.size(), 1u);
  EXPECT_EQ(w->env.lookup("f")->vars.size(), 100u);
}

// The distinct nodes of `t`, a shared part counted once.
std::size_t distinct_nodes(const Ty& t) {
  std::unordered_set<const void*> seen;
  std::vector<const Ty*> todo{&t};
  while (!todo.empty()) {
    const Ty& part = *todo.back();
    todo.pop_back();
    if (!seen.insert(part.identity()).second) continue;
    if (const auto* f = part.as<Ty::Fun>()) {
      todo.push_back(&f->param);
      todo.push_back(&f->result);
    } else if (const auto* c = part.as<Ty::Con>()) {
      for (const Ty& a : c->args) todo.push_back(&a);
    } else if (const auto* tu = part.as<Ty::Tuple>()) {
      for (const Ty& a : tu->items) todo.push_back(&a);
    }
  }
  return seen.size();
}

TEST(ScaleShapes, TypesDoublingThroughAFunctionCostWhatTheirSourceCosts) {
  // Each line uses the line before twice through a function, so its type
  // doubles; two instances of one scheme are equal parts, kept as one node.
  struct Chain {
    const char* head;
    const char* line;  // with `{}` for the line before's name
    const char* name;  // the chain's names, numbered
    // The last line's type: `before`, then `open` once per line but the
    // first two, then `leaf`.
    const char* before;
    const char* open;
    const char* leaf;
  };
  const std::vector<Chain> chains = {
      {"let q0 y = y\n", "let q@ y = ({} y, {} y)\n", "q", "'a -> ", "(", "('a, 'a)"},
      {"type Node a = { l: a, r: a }\nlet node a b = Node { l = a, r = b }\nlet t0 = 1\n",
       "let t@ = node {} {}\n", "t", "", "Node (", "Node int)"},
      {"let same x = x\nlet w0 = 1\n", "let w@ = same ({}, {})\n", "w", "", "(", "(int, int)"},
  };
  const std::size_t lines = 40;
  for (const Chain& c : chains) {
    SCOPED_TRACE(c.name);
    std::string src = c.head;
    for (std::size_t i = 1; i < lines; ++i) {
      std::string line = c.line;
      const std::string before = c.name + n(i - 1);
      for (std::size_t at; (at = line.find("{}")) != std::string::npos;) line.replace(at, 2, before);
      line.replace(line.find('@'), 1, n(i));
      src += line;
    }
    auto p = infer_tracked(src);
    ASSERT_EQ(p->first_error(), "");
    const Scheme* last = p->env.lookup(c.name + n(lines - 1));
    ASSERT_NE(last, nullptr);
    // A few nodes per line; written out, the type has 2^39 leaves.
    EXPECT_LE(distinct_nodes(last->ty), 4 * lines);
    std::string want = c.before;
    for (std::size_t i = 2; i < lines; ++i) want += c.open;
    want += c.leaf;
    const std::string shown = p->type_of(c.name + n(lines - 1));
    EXPECT_EQ(shown.substr(0, want.size()), want);
  }
}

}  // namespace
}  // namespace types::testing
