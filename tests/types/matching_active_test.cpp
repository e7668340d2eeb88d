// Active patterns: what a declaration registers (cases, kinds, the function
// and its hover records), read straight from the inference state, and the
// declaration and use errors of whole programs as the module checker reports
// them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_harness.h"
#include "types/check/decl_pass.h"
#include "types/infer.h"
#include "types/show.h"

namespace types::testing {
// Named after the file: other files of this test program use the same helper names.
namespace matching_active_test {

namespace ast = parser::ast;

// The declaration pass over a source, then every active-pattern item typed
// in order on one state; the messages of the declarations that failed.
struct Declared {
  // Tests index into `module.items` after the pass, so the parsed source is kept beside the
  // inference state. It also supplies the case spans that the hover test compares with.
  ast::Module module;
  Infer inf;
  Env env;
  std::vector<std::string> errors;
};

// Types only the active-pattern items. Ordinary `let` functions in the source stay in `module`
// untyped, which lets a test put arms there that would not check together. Each call starts from a
// fresh state, so nothing carries over between rows or tests.
Declared declare(const std::string& src) {
  Declared d;
  auto parsed = parse_source(src);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  // A function that returns a value cannot use ASSERT, so after a parse failure the EXPECT above
  // records it and an empty result goes back to the caller.
  if (!parsed.ok()) return d;
  d.module = std::move(parsed).value();
  // Messages of the declaration pass itself end up in this local vector. `d.errors` receives only
  // what `infer_active_pattern` reports.
  std::vector<TypeError> errors;
  DeclPassResult pass = build_decls(d.module.items, {}, errors);
  d.inf.decls = std::move(pass.decls);
  d.env = std::move(pass.env);
  // Has to be on before the loop below types the bodies, because the hover test reads `expr_types`
  // afterwards.
  d.inf.record_types = true;
  // Source order matters: a later pattern is checked against the cases the earlier ones
  // registered, which is how the clash on a repeated `Even` arises. A failed item does not end the
  // loop, so one source can yield several messages.
  for (const ast::Item& item : d.module.items) {
    if (const auto* ap = std::get_if<ast::Item::ActivePattern>(&item)) {
      auto r = d.inf.infer_active_pattern(*ap, d.env);
      if (!r.ok()) d.errors.push_back(r.error().message);
    }
  }
  return d;
}

std::string env_type(const Declared& d, const std::string& key) {
  auto it = d.env.find(key);
  return it == d.env.end() ? "<none>" : show(d.inf.apply(it->second.ty));
}

TEST(MatchingActive, ATotalPatternRegistersItsCasesAsConstructors) {
  Declared d = declare("let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n");
  ASSERT_EQ(d.errors, std::vector<std::string>{});
  // The fields are the function's key, the cases in declared order, the number of parameters
  // before the matched value, and the kind. Here `n` is the matched value itself, so the count is
  // 0. Both cases map to the same record.
  const ApInfo want{"(|Even|Odd|)", {"Even", "Odd"}, 0, ApKind::Total};
  EXPECT_EQ(d.inf.decls.active_patterns.at("Even"), want);
  EXPECT_EQ(d.inf.decls.active_patterns.at("Odd"), want);
  // The type that the function returns is named by the function's own key and lists the cases as
  // its constructors, just as a declared sum type would.
  EXPECT_EQ(d.inf.decls.type_ctors.at("(|Even|Odd|)"), (std::vector<std::string>{"Even", "Odd"}));
  EXPECT_EQ(d.inf.decls.ctors.at("Even").arity, 0u);
  EXPECT_EQ(show(d.inf.decls.ctors.at("Odd").scheme.ty), "(|Even|Odd|)");
  EXPECT_EQ(env_type(d, "(|Even|Odd|)"), "int -> (|Even|Odd|)");
  // The cases' hover records, at the case names.
  std::vector<std::string> hovers;
  // The outer loop runs over the recorded types, so the expected list follows their order and not
  // that of the cases. A case without a record at its name's span would leave the list short.
  for (const auto& [span, ty] : d.inf.expr_types) {
    for (const ast::ApCase& c : std::get<ast::Item::ActivePattern>(d.module.items[0]).cases)
      if (c.span == span) hovers.push_back(c.name + ": " + show(ty));
  }
  EXPECT_EQ(hovers, (std::vector<std::string>{"Even: (|Even|Odd|)", "Odd: (|Even|Odd|)"}));
}

// The declaration names cases but not their payloads. Arity and payload type come from how the
// body builds them: `Pos n` and `Neg (0 - n)` each take one argument, and the arithmetic on `n`
// makes both int.
TEST(MatchingActive, PayloadsArePinnedByTheBody) {
  Declared d = declare("let (|Pos|Neg|) n = if n >= 0 then Pos n else Neg (0 - n)\n");
  ASSERT_EQ(d.errors, std::vector<std::string>{});
  EXPECT_EQ(d.inf.decls.ctors.at("Pos").arity, 1u);
  // The substitution is applied here because a payload type is settled only while the body is
  // typed. The payload-free `Odd` in the previous test could be printed directly.
  EXPECT_EQ(show(d.inf.apply(d.inf.decls.ctors.at("Neg").scheme.ty)), "int -> (|Pos|Neg|)");
  EXPECT_EQ(env_type(d, "(|Pos|Neg|)"), "int -> (|Pos|Neg|)");
}

// The body's result type picks the kind of a partial pattern: `n > 0` is a bool and gives a
// Predicate, while `Some ...` or `None` is an Option and gives a Binding whose payload a use can
// name.
TEST(MatchingActive, PartialPatternKinds) {
  Declared d = declare(
      "let (|Positive|_|) n = n > 0\n"
      "let (|Prefix|_|) p s = if String.startsWith p s then Some (String.slice (String.len p) "
      "(String.len s) s) else None\n"
      "let (|Loud|_|) n =\n"
      "  print n\n"
      "  Some n\n");
  ASSERT_EQ(d.errors, std::vector<std::string>{});
  EXPECT_EQ(d.inf.decls.active_patterns.at("Positive"),
            (ApInfo{"(|Positive|_|)", {"Positive"}, 0, ApKind::Predicate}));
  // `Prefix` takes `p` and `s`, but the last parameter is the matched value, so only `p` is
  // counted and the number is 1.
  EXPECT_EQ(d.inf.decls.active_patterns.at("Prefix"),
            (ApInfo{"(|Prefix|_|)", {"Prefix"}, 1, ApKind::Binding}));
  EXPECT_EQ(env_type(d, "(|Prefix|_|)"), "string -> string -> Option string");
  // The body's effect is on the innermost arrow; a partial case is no constructor.
  EXPECT_EQ(env_type(d, "(|Loud|_|)"), "'a ->{io} Option 'a");
  // Failing to match is a result of its own for a partial pattern, so it has no closed set of
  // cases to register as a type. Both tables must stay without it.
  EXPECT_EQ(d.inf.decls.ctors.count("Positive"), 0u);
  EXPECT_EQ(d.inf.decls.type_ctors.count("(|Positive|_|)"), 0u);
}

TEST(MatchingActive, DeclarationErrors) {
  struct Row {
    std::string src;
    std::string error;
  };
  // A row may hold several declarations and still expect exactly one message. In the repeated
  // `Even` row this also shows that the first declaration is accepted. In the `Wrap` row the use
  // with one argument comes first, so the later bare `Wrap` is the one that disagrees.
  const std::vector<Row> rows = {
      {"let (|Some|Other|) n = if n > 0 then Some else Other\n",
       "active-pattern case `Some` clashes with an existing constructor or active pattern"},
      {"type Color = Red | Blue\nlet (|Red|Other|) n = if n > 0 then Red else Other\n",
       "active-pattern case `Red` clashes with an existing constructor or active pattern"},
      {"let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
       "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n",
       "active-pattern case `Even` clashes with an existing constructor or active pattern"},
      {"let (|Wrap|Bare|) n = if n > 0 then Wrap 1 else if n < 0 then Wrap else Bare\n",
       "active-pattern case `Wrap` is constructed with 1 argument(s) in one place and 0 in "
       "another"},
      {"let (|Even|Odd|) n = Odd\n",
       "active-pattern case `Even` is never constructed in the body, so its shape cannot be "
       "inferred"},
      {"let (|Num|_|) n = n + 1\n",
       "a partial active pattern's body must return `Option a` (a binding case) or `bool` (a "
       "predicate), found int"},
      {"let (|Same|_|) n = n\n",
       "a partial active pattern's body must return `Option a` (a binding case) or `bool` (a "
       "predicate), found 'a"},
      {"let (|A|B|) n = (A, B)\n", "type mismatch: expected ((|A|B|), (|A|B|)), found (|A|B|)"},
      // Inside its own body a partial case is not a case yet.
      {"let (|Digit|_|) s =\n  match s:\n    case Digit: Some 1\n    case _: None\n",
       "unknown constructor `Digit`"},
  };
  for (const Row& r : rows) {
    Declared d = declare(r.src);
    EXPECT_EQ(d.errors, std::vector<std::string>{r.error}) << r.src;
  }
}

// The failure here comes late. `(A, B)` builds both cases, so their shapes are known and the
// constructors are registered, and only then does the tuple fail to fit the pattern's type. The
// case entries and the function itself never appear, so no arm can use them.
TEST(MatchingActive, AFailedDeclarationKeepsItsConstructorsOnly) {
  Declared d = declare("let (|A|B|) n = (A, B)\n");
  EXPECT_EQ(d.inf.decls.ctors.count("A"), 1u);
  EXPECT_EQ(d.inf.decls.type_ctors.count("(|A|B|)"), 1u);
  EXPECT_EQ(d.inf.decls.active_patterns.count("A"), 0u);
  EXPECT_EQ(env_type(d, "(|A|B|)"), "<none>");
}

TEST(MatchingActive, WhatAFailedDeclarationLeavesBehind) {
  // A case that is never built: nothing at all is registered.
  Declared never = declare("let (|Even|Odd|) n = Odd\n");
  // Counts cannot be negative, so a sum of zero proves that both constructors are absent. `Odd` is
  // missing too, although the body does build it: one case without a known shape holds back the
  // whole group.
  EXPECT_EQ(never.inf.decls.ctors.count("Even") + never.inf.decls.ctors.count("Odd"), 0u);
  EXPECT_EQ(never.inf.decls.type_ctors.count("(|Even|Odd|)"), 0u);
  EXPECT_TRUE(never.inf.decls.active_patterns.empty());

  // A second declaration of the same cases registers nothing over the first.
  Declared twice = declare(
      "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
      "let (|Odd|Even|) s = if s == \"\" then Even else Odd\n");
  ASSERT_EQ(twice.errors,
            std::vector<std::string>{
                "active-pattern case `Odd` clashes with an existing constructor or active pattern"});
  // The second declaration swaps the cases, which gives it a different key. Any entry it had
  // overwritten would show `(|Odd|Even|)` here. The swap also explains why the clash is reported
  // for `Odd`, its first case.
  EXPECT_EQ(twice.inf.decls.active_patterns.at("Even").fn_key, "(|Even|Odd|)");
  EXPECT_EQ(twice.inf.decls.type_ctors.count("(|Odd|Even|)"), 0u);
  EXPECT_EQ(env_type(twice, "(|Even|Odd|)"), "int -> (|Even|Odd|)");
  EXPECT_EQ(env_type(twice, "(|Odd|Even|)"), "<none>");
}

TEST(MatchingActive, InsideItsOwnBodyATotalCaseIsAPlainConstructor) {
  // The pattern's own type is an ordinary sum type there, whose constructors
  // are enumerated like any other.
  Declared d = declare(
      "let (|Big|Small|) n =\n"
      "  match (if n > 10 then Big else Small):\n"
      "    case Big: Small\n"
      "    case Small: Big\n");
  EXPECT_EQ(d.errors, std::vector<std::string>{});
  EXPECT_EQ(env_type(d, "(|Big|Small|)"), "int -> (|Big|Small|)");
  Declared missing = declare(
      "let (|Big|Small|) n =\n"
      "  match (if n > 10 then Big else Small):\n"
      "    case Big: Small\n");
  // The inner match yields the pattern's own type, so the missing constructor is named as for a
  // declared sum type, with no wildcard asked for.
  EXPECT_EQ(missing.errors, std::vector<std::string>{"non-exhaustive match: `Small` is not matched"});
}

TEST(MatchingActive, UseBeforeTheFunctionIsKnown) {
  // Only a case whose function never reached the environment can meet this.
  Declared d = declare("let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n");
  // An empty environment stands for the moment before the function is known, while the case entry
  // taken from `d` is complete. That combination is what reaches the error.
  Env env;
  auto r = d.inf.bind_ap_pattern("Even", {4, 8}, d.inf.decls.active_patterns.at("Even"), {},
                                 int_ty(), env);
  ASSERT_FALSE(r.ok());
  // The span handed in comes back unchanged in the error.
  EXPECT_EQ(r.error(), (TypeError{"active pattern `Even` cannot be used before its declaration "
                                  "completes",
                                  {4, 8}}));
}

// `declare` leaves `f` untyped, so its arms can mix option, tuple, list and record patterns, even
// with a record `P` that is not declared. Only the shape of each pattern and the registered cases
// count.
TEST(MatchingActive, PatternMentionsAnActivePatternCase) {
  Declared d = declare(
      "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
      "let f x =\n  match x:\n"
      "    case Some (Even): 1\n    case (Even, _): 2\n    case [*_, Even]: 3\n"
      "    case P { a = Odd }: 4\n    case Some y as z: 5\n    case Some (Some _) | None: 6\n");
  // A state with no active patterns answers for the very same arms. It shows that the result
  // depends on the registered cases and not on how a name looks in the pattern.
  Declared plain = declare("let f x = 1\n");
  const auto& let = std::get<ast::LetBinding>(d.module.items[1]);
  const auto& arms = std::get<ast::ExprKind::Match>(let.body.kind).arms;
  std::vector<bool> got, without;
  for (const ast::MatchArm& a : arms) {
    got.push_back(d.inf.pattern_mentions_ap(a.pattern));
    without.push_back(plain.inf.pattern_mentions_ap(a.pattern));
  }
  // The four true arms hide a case in a constructor payload, a tuple, a list after a rest pattern
  // and a record field. The two false ones have an `as` and an or-pattern without any case in
  // them.
  EXPECT_EQ(got, (std::vector<bool>{true, true, true, true, false, false}));
  EXPECT_EQ(without, std::vector<bool>(6, false));
}

// ---- whole programs ----

const char* const kPatterns =
    "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
    "let (|Positive|_|) n = n > 0\n"
    "let (|Prefix|_|) p s = if String.startsWith p s then Some (String.slice (String.len p) "
    "(String.len s) s) else None\n";

// An empty `errors` means the whole program must check without a message, the shared declarations
// included.
struct Program {
  std::string body;  // appended after the declarations above
  std::vector<std::string> errors;
};

void run_programs(const std::vector<Program>& rows) {
  for (const Program& p : rows) {
    auto out = check_source(std::string(kPatterns) + p.body);
    // Type errors do not make `out` fail; they are listed in its value. A failed ASSERT leaves
    // only this helper, so the remaining rows are skipped, whereas a mismatch in the EXPECT below
    // lets the loop go on.
    ASSERT_TRUE(out.ok()) << out.error() << "\n" << p.body;
    EXPECT_EQ(error_messages(out.value()), p.errors) << p.body;
  }
}

// A total pattern is covered once all its cases appear, be it in separate arms or in one
// or-pattern. A partial one may refuse any value, so it needs a wildcard. In `Prefix p rest` the
// first name is read from the scope and the second is bound.
TEST(MatchingActive, UsesInMatchArms) {
  run_programs({
      {"let f x =\n  match x:\n    case Even: 1\n    case Odd: 2\n", {}},
      {"let f x =\n  match x:\n    case Even | Odd: 1\n", {}},
      {"let f x =\n  match x:\n    case Positive: 1\n    case _: 2\n", {}},
      {"let f s =\n  match s:\n    case Prefix \"ab\" rest: rest\n    case _: s\n", {}},
      {"let f p s =\n  match s:\n    case Prefix p rest: rest\n    case _: s\n", {}},
      {"let f x =\n  match x:\n    case Even: 1\n", {"non-exhaustive match: `Odd` is not matched"}},
      {"let f x =\n  match x:\n    case Positive: 1\n",
       {"non-exhaustive match: add a wildcard `_` arm"}},
      {"let f s =\n  match s:\n    case Prefix \"a\" r: 1\n",
       {"non-exhaustive match: add a wildcard `_` arm"}},
      {"let (|Pos|Neg|) n = if n >= 0 then Pos n else Neg n\n"
       "let f x =\n  match x:\n    case Pos a: a\n",
       {"non-exhaustive match: `Neg _` is not matched"}},
  });
}

// The expected number is the parameter count plus one binder for an Option pattern. `Prefix` has
// one parameter, so 1 + 1 = 2, and `Prefix "ab"` is one short; `Positive` has none and binds
// nothing, so 0. In the last row `Even` has already fixed `x` as int, so the error belongs to the
// arm's body and lacks the `in active pattern` prefix.
TEST(MatchingActive, UseErrors) {
  run_programs({
      {"let f x =\n  match x:\n    case Positive y: 1\n    case _: 2\n",
       {"active pattern `Positive` expects 0 argument(s) here, found 1 (a bool active pattern is "
        "a predicate and binds nothing)"}},
      {"let f s =\n  match s:\n    case Prefix \"ab\": 1\n    case _: 2\n",
       {"active pattern `Prefix` expects 2 argument(s) here, found 1 (an Option active pattern "
        "binds its payload — add a binder)"}},
      {"let f s =\n  match s:\n    case Prefix \"a\" x y: 1\n    case _: 2\n",
       {"active pattern `Prefix` expects 2 argument(s) here, found 3"}},
      {"let f x =\n  match x:\n    case Even y: 1\n    case _: 2\n",
       {"active pattern `Even` expects 0 argument(s) here, found 1"}},
      {"let f s =\n  match s:\n    case Prefix (Some x) rest: 1\n    case _: 2\n",
       {"an active-pattern parameter argument must be a literal or a variable (in `Prefix`)"}},
      {"let f s =\n  match s:\n    case Prefix \"ab\" (Some r): 1\n    case _: 2\n",
       {"an active-pattern case argument must be a variable or `_` (in `Prefix`)"}},
      {"let f s =\n  match s:\n    case Prefix 1 rest: 1\n    case _: 2\n",
       {"in active pattern `Prefix`: type mismatch: expected string, found int"}},
      {"let f s =\n  match s:\n    case Prefix q rest: 1\n    case _: 2\n", {"unbound name `q`"}},
      {"let f x =\n  match x:\n    case Even: x + 1\n    case Odd: String.len x\n",
       {"type mismatch: expected string, found int"}},
  });
}

TEST(MatchingActive, PlacementInMatchArms) {
  // The short form is expected for a case that sits among another case's arguments, as in `Pos
  // Even`; other nested places get the longer text built from it.
  const std::string only_whole =
      "an active pattern may only appear as the whole pattern of a `case` arm";
  const std::string only_whole_or_alt =
      only_whole + " (or as an alternative in an or-pattern of cases)";
  // Concerns mixing cases with ordinary patterns. Cases of different active patterns may be
  // combined, so `Positive | Even` passes.
  const std::string mixed_or =
      "an or-pattern using active-pattern cases may combine only active-pattern cases";
  run_programs({
      {"let f x =\n  match x:\n    case Some (Even): 1\n    case _: 2\n", {only_whole_or_alt}},
      {"let f x =\n  match x:\n    case (Even, _): 1\n    case _: 2\n", {only_whole_or_alt}},
      {"let f x =\n  match x:\n    case [*_, Odd]: 1\n    case _: 2\n", {only_whole_or_alt}},
      {"let f x =\n  match x:\n    case Even as e: 1\n    case _: 2\n", {only_whole_or_alt}},
      {"let f x =\n  match x:\n    case Even | Some _: 1\n    case _: 2\n", {mixed_or}},
      {"let f s =\n  match s:\n    case Prefix \"a\" r | Prefix \"b\" _: 1\n    case _: 2\n",
       {"an active-pattern case in an or-pattern cannot bind — use `_` for `Prefix`'s fields"}},
      {"let f s =\n  match s:\n    case Prefix \"a\" _ | Prefix \"b\" _: 1\n    case _: 2\n", {}},
      {"let f x =\n  match x:\n    case Positive | Even: 1\n    case _: 2\n", {}},
      // The placement of every arm is checked before any arm is typed.
      {"let f x =\n  match x:\n    case Even: missing\n    case Some (Odd): 2\n",
       {only_whole_or_alt}},
  });
  // A case among the payloads of another case.
  auto out = check_source(
      "let (|Pos|Neg|) n = if n >= 0 then Pos n else Neg n\n"
      "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
      "let f x =\n  match x:\n    case Pos Even: 1\n    case _: 2\n"
      "let g x =\n  match x:\n    case Pos a | Neg _: 1\n");
  // This source brings its own `Even` and does not go through `run_programs`, where the shared
  // declarations would clash with it. Two messages are expected, so the error in `f` must not keep
  // `g` from being checked.
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(error_messages(out.value()),
            (std::vector<std::string>{
                only_whole,
                "an active-pattern case in an or-pattern cannot bind — use `_` for `Pos`'s fields"}));
}

// Arguments before the binder are passed to the function, so they must be values: `_` is refused
// there but accepted as the binder. The matched value is checked against the function's last
// parameter, which is why a text or a list fails for a pattern over int.
TEST(MatchingActive, ParameterArgumentsAndTheMatchedValue) {
  run_programs({
      {"let (|Between|_|) lo hi n = lo <= n and n <= hi\n"
       "let f lo x =\n  match x:\n    case Between lo 10: 1\n    case Between 20 30: 2\n"
       "    case _: 3\n",
       {}},
      {"let f s =\n  match s:\n    case Prefix _ rest: 1\n    case _: 2\n",
       {"an active-pattern parameter argument must be a literal or a variable (in `Prefix`)"}},
      {"let f s =\n  match s:\n    case Prefix (\"a\", \"b\") rest: 1\n    case _: 2\n",
       {"an active-pattern parameter argument must be a literal or a variable (in `Prefix`)"}},
      {"let f s =\n  match s:\n    case Prefix \"a\" _: 1\n    case _: 2\n", {}},
      {"let f =\n  match \"text\":\n    case Even: 1\n    case Odd: 2\n",
       {"in active pattern `Even`: type mismatch: expected int, found string"}},
      {"let f =\n  match [1]:\n    case Positive: 1\n    case _: 2\n",
       {"in active pattern `Positive`: type mismatch: expected int, found List int"}},
      // The function is not generalised: every use shares its types.
      {"let (|Same|_|) x = Some x\n"
       "let f n =\n  match n + 1:\n    case Same m: m\n    case _: 0\n"
       "let g s =\n  match String.concat s \"!\":\n    case Same t: t\n    case _: s\n",
       {"in active pattern `Same`: type mismatch: expected int, found string"}},
  });
}

TEST(MatchingActive, ErrorsPointAtTheCaseName) {
  const std::string body = "let f x =\n  match x:\n    case Positive y: 1\n    case _: 2\n";
  const std::string src = std::string(kPatterns) + body;
  auto out = check_source(src);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out.value().errors.size(), 1u);
  // The `y` in the search text matters: the shared declarations contain `Positive` too, but
  // followed by a bar, so this finds the use and not the declaration.
  const std::size_t at = src.find("Positive y");
  // `Positive` has 8 letters and the end is exclusive, so the span covers the name alone and
  // leaves out the surplus argument. Offsets count from the start of the joined source.
  EXPECT_EQ(out.value().errors[0].span, (lexer::token::Span{at, at + 8}));
}

TEST(MatchingActive, TypesAndEffectsFlowThroughUses) {
  auto out = check_source(
      "let (|Pos|Neg|) n = if n >= 0 then Pos n else Neg (0 - n)\n"
      "let (|Loud|_|) n =\n  print n\n  Some n\n"
      "let size x =\n  match x:\n    case Pos a: a\n    case Neg b: b\n"
      "let shout x =\n  match x:\n    case Loud y: y + 1\n    case _: 0\n");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(error_messages(out.value()), std::vector<std::string>{});
  EXPECT_EQ(type_of(out.value(), "size"), "int -> int");
  // `shout` prints nothing itself; the `io` comes from calling the function behind `Loud` to test
  // the arm. `y + 1` fixes the payload, and with it the matched value, as int.
  EXPECT_EQ(type_of(out.value(), "shout"), "int ->{io} int");
  // Active patterns are not exported as values.
  EXPECT_EQ(type_of(out.value(), "(|Pos|Neg|)"), "<none>");
}

}  // namespace matching_active_test
}  // namespace types::testing
