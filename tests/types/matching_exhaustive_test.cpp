// The usefulness check on its own: the arms of a parsed `match`, declaration
// tables built by the declaration pass from a few type declarations (active
// patterns entered by hand), and a scrutinee type written here, so that no
// expression inference takes part.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check_harness.h"
#include "types/check/decl_pass.h"
#include "types/infer.h"
#include "types/show.h"

namespace types::testing {
namespace {

namespace ast = parser::ast;

// Runs the exhaustiveness check over tables of match arms, each paired with a scrutinee type and
// the exact verdict expected. run_cases hands a row to check_arms, which wraps the arms in a small
// program, parses it, builds the declarations and calls check_exhaustive on the parsed arms.
// Verdicts are compared as whole strings, so the tables pin which missing value is reported as
// well as whether one exists. A new Infer is made for every check, so rows share no state. The
// last test skips parsing and feeds hand-built witnesses straight to render_witness.
const char* const kMatchDecls =
    "type Color = Red | Green | Blue\n"
    "type Shape = Circle float | Rect float float\n"
    "type P = { x: bool }\n"
    "type Pair = { left: bool, right: Color }\n"
    "type Tree = Leaf | Node Tree int Tree\n";

// These two nest as the source types do: opt(lst(int_ty())) is an Option of a List of int.
Ty opt(Ty t) { return con("Option", {std::move(t)}); }
Ty lst(Ty t) { return con("List", {std::move(t)}); }

// A total active pattern (|Even|Odd|) over int, another one (|Small|Big|),
// and a predicate case Positive, as their declarations would register them.
void add_active_patterns(Decls& decls) {
  // The key is the pattern's full text, and type_ctors lists the cases under it just as a sum type
  // lists its constructors. A case therefore has to be entered in three tables that agree on the
  // key.
  auto total = [&](const std::string& key, std::vector<std::string> cases) {
    decls.type_ctors[key] = cases;
    for (const std::string& c : cases) {
      // The case's type is the pattern's key, not int, so nothing in this entry ties the case to
      // one scrutinee type. The rows that match Even and Odd against a string depend on that.
      decls.ctors[c] = CtorInfo{Scheme::mono(con(key)), 0};
      decls.active_patterns[c] = ApInfo{key, cases, 0, ApKind::Total};
    }
  };
  total("(|Even|Odd|)", {"Even", "Odd"});
  total("(|Small|Big|)", {"Small", "Big"});
  // (|Pos|Neg|) carries one int in each case.
  for (const std::string c : {"Pos", "Neg"}) {
    // A case with a payload is a function from the payload to the pattern's type, and the 1 counts
    // that argument where Even and Odd have 0.
    decls.ctors[c] = CtorInfo{Scheme::mono(fun(int_ty(), con("(|Pos|Neg|)"))), 1};
    decls.active_patterns[c] = ApInfo{"(|Pos|Neg|)", {"Pos", "Neg"}, 0, ApKind::Total};
  }
  decls.type_ctors["(|Pos|Neg|)"] = {"Pos", "Neg"};
  // Positive gets no entry in ctors or type_ctors, so there is no list of cases that arms could
  // complete. A match on it alone is expected to ask for a wildcard.
  decls.active_patterns["Positive"] = ApInfo{"(|Positive|_|)", {"Positive"}, 0, ApKind::Predicate};
}

// When parsing or the declarations fail, the module is empty and the verdict carries the failure
// text. Such a row then shows up as a mismatch and cannot pass for a covered match.
struct Checked {
  ast::Module module;  // owns the arms' patterns
  std::string verdict;
};

// Parses the declarations and `match v:` with the given arms, then checks the
// arms against `scrutinee`; the verdict is "" or the error message.
Checked check_arms(const std::string& arms, const std::function<Ty()>& scrutinee,
                   bool with_active_patterns = false) {
  // The match must come last in the source, because the lookup below takes the final item of the
  // module as the binding to check.
  std::string src = std::string(kMatchDecls) + "let f v =\n  match v:\n";
  std::size_t start = 0;
  // The bound is `<=` so that the last line, which has no newline after it, is handled and the
  // loop still ends. For "a\nb" of size 3, start goes 0, 2, 4, and 4 stops it.
  while (start <= arms.size()) {
    std::size_t end = arms.find('\n', start);
    if (end == std::string::npos) end = arms.size();
    // Four spaces put the arm deeper than `match v:`, which sits at two, so the tables can write
    // their arms flush left.
    src += "    " + arms.substr(start, end - start) + "\n";
    start = end + 1;
  }
  auto parsed = parse_source(src);
  if (!parsed.ok()) return Checked{{}, "parse failed: " + parsed.error()};
  // The module moves into the result before anything refers to it, so the references taken below
  // point into out.module and not into the spent parse result.
  Checked out{std::move(parsed).value(), ""};

  std::vector<TypeError> errors;
  Infer inf;
  inf.decls = build_decls(out.module.items, {}, errors).decls;
  if (!errors.empty()) return Checked{{}, "declarations failed: " + errors.front().message};
  // This has to follow build_decls, since the assignment above replaces inf.decls as a whole and
  // would drop entries made earlier.
  if (with_active_patterns) add_active_patterns(inf.decls);

  // std::get throws if the last item is not a let binding or its body is not a match, so a change
  // to the wrapper text fails loudly here.
  const auto& let = std::get<ast::LetBinding>(out.module.items.back());
  const auto& match = std::get<ast::ExprKind::Match>(let.body.kind);
  auto r = inf.check_exhaustive(scrutinee(), match.arms, let.body.span);
  if (!r.ok()) {
    // The body of `f` is the match itself, so its span is the span of the whole match and the
    // error has to carry exactly that.
    EXPECT_EQ(r.error().span, let.body.span) << arms;
    out.verdict = r.error().message;
  }
  // This line is reached after a covered match and after a failing one, so an entry left behind on
  // either way out fails the test.
  EXPECT_TRUE(inf.expanding.empty()) << "the recursion guard must be empty after a check";
  return out;
}

std::string missing(const std::string& witness) {
  return "non-exhaustive match: `" + witness + "` is not matched";
}
// Expected when the scrutinee itself has no finite set of tags to pick a missing one from, as with
// int or string. Inside a tuple or constructor the same gap is shown as `_` in a witness instead.
const char* const kWildcard = "non-exhaustive match: add a wildcard `_` arm";

// The scrutinee is a function, not a type, so that the check and the failure message can each call
// it for a type of their own.
struct ExhaustiveCase {
  std::string arms;
  std::function<Ty()> scrutinee;
  std::string verdict;  // "" when the arms cover every value
};

// EXPECT_EQ lets the later rows run after a mismatch. The active patterns are switched on for a
// whole table, not for a single row.
void run_cases(const std::vector<ExhaustiveCase>& cases, bool with_active_patterns = false) {
  for (const ExhaustiveCase& c : cases) {
    Checked got = check_arms(c.arms, c.scrutinee, with_active_patterns);
    EXPECT_EQ(got.verdict, c.verdict) << "arms:\n" << c.arms << "\nat " << show(c.scrutinee());
  }
}

// The missing constructor named is the first in declaration order: Green and Blue leave Red, while
// Red alone leaves Green. In the first Tree row the arms take Leaf and any Node whose left child
// is Leaf, so the witness has a Node on the left, and its right child, which no arm constrains,
// takes the first tag, Leaf. Once `Node _ _ Leaf` is also covered, the right child has to be a
// Node too.
TEST(MatchingExhaustive, BooleansOptionsResultsAndSumTypes) {
  auto b = [] { return bool_ty(); };
  auto oi = [] { return opt(int_ty()); };
  auto ooi = [] { return opt(opt(int_ty())); };
  auto color = [] { return con("Color"); };
  run_cases({
      {"case true: 1", b, missing("false")},
      {"case false: 1", b, missing("true")},
      {"case true: 1\ncase false: 2", b, ""},
      {"case Some x: 1", oi, missing("None")},
      {"case None: 1", oi, missing("Some _")},
      {"case Some _: 1\ncase None: 2", oi, ""},
      {"case Some (Some _): 1\ncase None: 2", ooi, missing("Some None")},
      {"case Some None: 1\ncase None: 2", ooi, missing("Some (Some _)")},
      {"case Some (Some 1): 1\ncase Some None: 2\ncase None: 3", ooi, missing("Some (Some _)")},
      {"case Ok x: 1",
       [] {
         return con("Result", {int_ty(), str_ty()});
       },
       missing("Error _")},
      {"case Green: 1\ncase Blue: 2", color, missing("Red")},
      {"case Red: 1", color, missing("Green")},
      {"case Blue: 1\ncase Red: 2\ncase Green: 3", color, ""},
      {"case Circle _: 1", [] { return con("Shape"); }, missing("Rect _ _")},
      {"case Leaf: 1\ncase Node Leaf _ _: 2", [] { return con("Tree"); },
       missing("Node (Node _ _ _) _ Leaf")},
      {"case Leaf: 1\ncase Node _ _ Leaf: 2\ncase Node Leaf _ (Node _ _ _): 3",
       [] { return con("Tree"); }, missing("Node (Node _ _ _) _ (Node _ _ _)")},
  });
}

// An or-pattern of literals still names a finite number of values, so `1 | 2` leaves int open just
// as two arms do. A variable closes the column as well as `_` does.
TEST(MatchingExhaustive, LiteralsAreCoveredOnlyByCatchAlls) {
  auto i = [] { return int_ty(); };
  run_cases({
      {"case 1: 1\ncase 2: 2", i, kWildcard},
      {"case 1 | 2: 1", i, kWildcard},
      {"case \"a\": 1", [] { return str_ty(); }, kWildcard},
      {"case 1: 1\ncase n: 2", i, ""},
      {"case (1, _): 1",
       [] {
         // The literal 1 leaves the other ints of the first column open. Because the gap lies
         // inside a tuple, it is reported as a witness, `(_, _)`, and not as the wildcard advice.
         return tuple({int_ty(), int_ty()});
       },
       missing("(_, _)")},
      {"case Some 0: 1\ncase None: 2", [] { return opt(int_ty()); }, missing("Some _")},
      {"case -1: 1\ncase _: 2", i, ""},
  });
}

// For bools, true comes before false. With (Red, true) and (_, false), the first tag that no row
// names in column one is Green; of the two rows just the second applies there, and it leaves true,
// hence (Green, true).
TEST(MatchingExhaustive, TuplesTakeTheFirstMissingTagOfEachColumn) {
  auto bb = [] { return tuple({bool_ty(), bool_ty()}); };
  auto cb = [] { return tuple({con("Color"), bool_ty()}); };
  run_cases({
      {"case (true, _): 1", bb, missing("(false, true)")},
      {"case (true, _): 1\ncase (_, false): 2", bb, missing("(false, true)")},
      {"case (true, _): 1\ncase (false, true): 2\ncase (false, false): 3", bb, ""},
      {"case (Red, true): 1\ncase (_, false): 2", cb, missing("(Green, true)")},
      {"case (_, true): 1\ncase (Red, _): 2\ncase (Green, false): 3", cb, missing("(Blue, false)")},
  });
}

// A list is either empty or a first element followed by a list, so the witness grows by one
// element at a time: [] and [x] leave [_, _, *_]. What counts for an arm with a rest is its
// minimum length, wherever the rest stands. `[a, *r, b]` needs two elements, so without further
// arms both [] and [_] escape it.
TEST(MatchingExhaustive, ListsWithRestPatterns) {
  auto li = [] { return lst(int_ty()); };
  run_cases({
      {"case []: 1", li, missing("[_, *_]")},
      {"case [x]: 1", li, missing("[]")},
      {"case []: 1\ncase [x]: 2", li, missing("[_, _, *_]")},
      {"case []: 1\ncase [x]: 2\ncase [x, y, *rest]: 3", li, ""},
      {"case []: 1\ncase [x, *rest]: 2", li, ""},
      {"case [*r, x]: 1", li, missing("[]")},
      {"case []: 1\ncase [*r, x]: 2", li, ""},
      {"case [*r]: 1", li, ""},
      {"case [a, *r, b]: 1", li, missing("[]")},
      {"case []: 1\ncase [a, *r, b]: 2", li, missing("[_]")},
      {"case []: 1\ncase [x]: 2\ncase [a, *r, b]: 3", li, ""},
      {"case []: 1\ncase [*r, 0]: 2", li, missing("[_]")},
      {"case [true, *_]: 1\ncase []: 2", [] { return lst(bool_ty()); }, missing("[false]")},
      {"case [Some _, *_]: 1\ncase [None]: 2\ncase []: 3", [] { return lst(opt(int_ty())); },
       missing("[None, _, *_]")},
  });
}

// The Pair row shows a gap in the second field: left = false is covered whole and left = true just
// with Red, so the witness is true with Green. In the suffix rows, `[x, *r, 0]` needs two elements
// and so leaves [_], and `[true, *r, false]` beside [_] and [] leaves the longer lists that begin
// with false.
TEST(MatchingExhaustive, NestedWitnessesAndSuffixPatterns) {
  auto li = [] { return lst(int_ty()); };
  run_cases({
      // Compound arguments of a constructor are parenthesised, a record's and a
      // tuple's elements are not; columns no row constrains take their first tag.
      {"case Some (P { x = true }): 1\ncase None: 2", [] { return opt(con("P")); },
       missing("Some P { x = false }")},
      {"case Some []: 1\ncase None: 2", [] { return opt(lst(int_ty())); }, missing("Some [_, *_]")},
      {"case Some (true, _): 1\ncase None: 2",
       [] {
         return opt(tuple({bool_ty(), bool_ty()}));
       },
       missing("Some (false, true)")},
      {"case [(true, _), *_]: 1\ncase []: 2",
       [] {
         // The arm covers non-empty lists whose first pair begins with true. The witness begins
         // its pair with false, takes Color's first tag, Red, and ends the list there, giving one
         // element.
         return lst(tuple({bool_ty(), con("Color")}));
       },
       missing("[(false, Red)]")},
      {"case Pair { left = true, right = Red }: 1\ncase Pair { left = false }: 2",
       [] { return con("Pair"); }, missing("Pair { left = true, right = Green }")},
      // Elements after the rest: the recursion guard ends the search on
      // patterns that specialise into themselves.
      {"case []: 1\ncase [x]: 2\ncase [*r, a, b]: 3", li, ""},
      {"case []: 1\ncase [*r, a, b]: 2", li, missing("[_]")},
      {"case [*r, a, b]: 1\ncase [x]: 2", li, missing("[]")},
      {"case [x, *r, 0]: 1\ncase []: 2", li, missing("[_]")},
      {"case [true, *r, false]: 1\ncase [_]: 2\ncase []: 3", [] { return lst(bool_ty()); },
       missing("[false, _, *_]")},
      {"case Some [*r, x]: 1\ncase Some []: 2\ncase None: 3", [] { return opt(lst(int_ty())); }, ""},
      // A column whose type inference left open has no signature.
      {"case x: 1", [] { return var(90); }, ""},
      {"case (a, b): 1", [] { return tuple({var(90), var(91)}); }, ""},
  });
}

// A pattern may leave fields out, while the witness lists them all in declaration order. `right =
// Red` and `left = true` leave left = false with a colour other than Red, of which Green comes
// first. `P { x }` binds the field and so covers both of its values.
TEST(MatchingExhaustive, RecordsFillUnmentionedFieldsWithWildcards) {
  auto p = [] { return con("P"); };
  auto pair = [] { return con("Pair"); };
  run_cases({
      {"case P { x = true }: 1", p, missing("P { x = false }")},
      {"case P { x = true }: 1\ncase P { x = false }: 2", p, ""},
      {"case P { x }: 1", p, ""},
      {"case Pair { right = Red }: 1\ncase Pair { left = true }: 2", pair,
       missing("Pair { left = false, right = Green }")},
      {"case Pair { left = false, right = _ }: 1\ncase Pair { left = true }: 2", pair, ""},
  });
}

// A guard can fail when the program runs, so its arm is not counted, even when the guard is the
// literal true. With no arm left to count, a bool scrutinee reports its first tag, true, and an
// int asks for a wildcard.
TEST(MatchingExhaustive, GuardedArmsCoverNothing) {
  auto oi = [] { return opt(int_ty()); };
  run_cases({
      {"case Some x if x > 0: 1\ncase None: 2", oi, missing("Some _")},
      {"case Some x if x > 0: 1\ncase None: 2\ncase Some _: 3", oi, ""},
      {"case x if x: 1", [] { return bool_ty(); }, missing("true")},
      {"case None if true: 1", oi, missing("Some _")},
      {"case n if n > 0: 1", [] { return int_ty(); }, kWildcard},
  });
}

// An or-pattern covers what its alternatives cover together, and an `as` name changes nothing.
// Literals keep their limits inside both, so `Some (1 | 2) as o` still leaves `Some _`.
TEST(MatchingExhaustive, OrAndAsPatterns) {
  auto oi = [] { return opt(int_ty()); };
  run_cases({
      {"case Some _ | None: 1", oi, ""},
      {"case (Some _ as o): 1", oi, missing("None")},
      {"case (Some _ as o) | None: 1", oi, ""},
      {"case Some (1 | 2) as o: 1\ncase None: 2", oi, missing("Some _")},
      {"case Red | Blue: 1", [] { return con("Color"); }, missing("Green")},
      {"case (Red | Green) as c: 1\ncase Blue: 2", [] { return con("Color"); }, ""},
      {"case (true, _) | (_, true): 1",
       [] {
         // The first alternative takes the pairs that begin with true and the second those that
         // end with true, so (false, false) is the one pair left.
         return tuple({bool_ty(), bool_ty()});
       },
       missing("(false, false)")},
  });
}

// A guarded case does not count towards completing a pattern, so 0, a guarded Even and Odd still
// ask for a wildcard. When the cases are complete, a gap in a payload is named instead: 0, `Pos 0`
// and `Neg _` leave `Pos _`.
TEST(MatchingExhaustive, TotalActivePatternCasesAreEnumerated) {
  auto i = [] { return int_ty(); };
  run_cases(
      {
          {"case Even: 1", i, missing("Odd")},
          {"case Odd: 1", i, missing("Even")},
          {"case Even: 1\ncase Odd: 2", i, ""},
          {"case Even | Odd: 1", i, ""},
          // Whatever the scrutinee's type, the cases of one pattern are its signature.
          {"case Even: 1\ncase Odd: 2", [] { return str_ty(); }, ""},
          {"case (Even, true): 1\ncase (Odd, _): 2",
           [] {
             // Odd is covered with either bool and Even just with true, so the gap is Even with
             // false.
             return tuple({int_ty(), bool_ty()});
           },
           missing("(Even, false)")},
          // A partial case never covers anything. Short of every case of one total
          // pattern, arms mixing its cases with anything else are not enumerated.
          {"case Positive: 1", i, kWildcard},
          {"case Even: 1\ncase Small: 2", i, kWildcard},
          {"case 0: 0\ncase Even: 1", i, kWildcard},
          {"case Positive: 0\ncase Odd: 1", i, kWildcard},
          {"case 0: 0\ncase Even if v > 0: 1\ncase Odd: 2", i, kWildcard},
          // Every case of one total pattern covers the scrutinee, whatever other arms
          // come before, between or after them.
          {"case 0: 0\ncase Even: 1\ncase Odd: 2", i, ""},
          {"case Even: 1\ncase 0: 0\ncase Odd: 2", i, ""},
          {"case 1 | 3: 0\ncase Odd | Even: 1", i, ""},
          {"case \"\": 0\ncase Even: 1\ncase Odd: 2", [] { return str_ty(); }, ""},
          {"case Positive: 0\ncase Even: 1\ncase Odd: 2", i, ""},
          {"case Even: 1\ncase Odd: 2\ncase Positive: 3", i, ""},
          {"case Small: 0\ncase Even: 1\ncase Odd: 2", i, ""},
          {"case Even: 1\ncase Odd: 2\ncase Small: 3\ncase Big: 4", i, ""},
          {"case 7: 0\ncase Neg n: 1\ncase Pos n: 2", i, ""},
          {"case 0: 0\ncase Pos 0: 1\ncase Neg _: 2", i, missing("Pos _")},
          {"case (0, true): 0\ncase (Even, _): 1\ncase (Odd, false): 2",
           [] {
             // The literal row does not stop the cases from being enumerated. Even is covered
             // whole and Odd just with false, which leaves (Odd, true).
             return tuple({int_ty(), bool_ty()});
           },
           missing("(Odd, true)")},
          // Payloads are columns like any constructor's.
          {"case Pos _: 1", i, missing("Neg _")},
          {"case Pos 0: 1\ncase Neg _: 2", i, missing("Pos _")},
          {"case Neg n: 1\ncase Pos n: 2", i, ""},
          {"case Some Even: 1\ncase Some Odd: 2\ncase None: 3", [] { return opt(int_ty()); }, ""},
      },
      true);
}

TEST(MatchingExhaustive, EveryRowOfEightBools) {
  // All 256 rows of an 8-tuple of bools are exhaustive; leaving one out makes
  // exactly that row the witness.
  auto ty = [] { return tuple(std::vector<Ty>(8, bool_ty())); };
  // The highest of the eight bits is the first column, and a set bit means false, so counting up
  // lists the rows with true before false. 37 is 00100101 and gives (true, true, false, true,
  // true, false, true, false).
  auto row_text = [](unsigned bits) {
    std::string s = "(";
    for (unsigned i = 0; i < 8; ++i) {
      if (i) s += ", ";
      s += (bits >> (7 - i)) & 1 ? "false" : "true";
    }
    return s + ")";
  };
  // 256 lies past the last row, so nothing is skipped and the arms are complete. 0 and 255 drop
  // the all-true and all-false rows, and 37 drops one in between.
  for (unsigned left_out : {256u, 0u, 37u, 255u}) {
    std::string arms;
    for (unsigned bits = 0; bits < 256; ++bits) {
      if (bits == left_out) continue;
      if (!arms.empty()) arms += "\n";
      arms += "case " + row_text(bits) + ": " + std::to_string(bits);
    }
    Checked got = check_arms(arms, ty);
    EXPECT_EQ(got.verdict, left_out == 256 ? "" : missing(row_text(left_out))) << left_out;
  }
}

TEST(MatchingExhaustive, WideTuples) {
  // Each column of a tuple pattern is one level of the search, however many.
  auto vars = [](std::size_t n) {
    std::string s = "(";
    for (std::size_t i = 0; i < n; ++i) s += (i ? ", x" : "x") + std::to_string(i);
    return s + ")";
  };
  // The inner lambda copies n, so the function it returns stays valid after the outer call has
  // ended.
  auto ints = [](std::size_t n) { return [n] { return tuple(std::vector<Ty>(n, int_ty())); }; };
  EXPECT_EQ(check_arms("case " + vars(1500) + ": 1", ints(1500)).verdict, "");
  EXPECT_EQ(check_arms("case " + vars(5000) + ": 1", ints(5000)).verdict, "");
  // Booleans in every column: the witness is decided at the last column, or
  // at the first; a column that no row constrains takes its first tag.
  auto bools = [](std::size_t n) { return [n] { return tuple(std::vector<Ty>(n, bool_ty())); }; };
  // The loop below fills 3999 of the 4000 columns in each string, so that every use can close the
  // tuple with its own last column.
  std::string last = "(", last_witness = "(", first = "(", first_witness = "(false";
  for (std::size_t i = 0; i + 1 < 4000; ++i) {
    last += "x" + std::to_string(i) + ", ";
    last_witness += "true, ";
    first += "true, ";
    // Column 0 already stands in first_witness as false, so it is skipped here. The 3998 columns
    // added and the closing `true` bring it to 4000.
    if (i) first_witness += ", true";
  }
  // No arm constrains the first 3999 columns, so they take true, and the last column needs the tag
  // the arm does not name, false.
  EXPECT_EQ(check_arms("case " + last + "true): 1", bools(4000)).verdict,
            missing(last_witness + "false)"));
  // The second arm takes every tuple that ends in false, so a witness must end in true and differ
  // from all true somewhere. No arm names false in the first column, so the difference falls
  // there.
  EXPECT_EQ(check_arms("case " + first + "true): 1\ncase " + last + "false): 2", bools(4000))
                .verdict,
            missing(first_witness + ", true)"));
  // A long list pattern that leaves a short list out is answered without going deep.
  std::string list = "[";
  for (std::size_t i = 0; i < 3000; ++i) list += (i ? ", x" : "x") + std::to_string(i);
  // The arms cover the empty list and lists of exactly 3000 elements, so the shortest list left
  // out has one.
  EXPECT_EQ(check_arms("case []: 1\ncase " + list + "]: 2", [] { return lst(int_ty()); }).verdict,
            missing("[_]"));
}

TEST(MatchingExhaustive, WitnessRendering) {
  Infer inf;
  // The witness for a record holds its name and arguments, while the field names come from this
  // entry. The field types play no part in the text: x is a bool here, yet the row below fills it
  // with `Some _`.
  inf.decls.records["P"] = RecordInfo{{{"x", bool_ty()}, {"y", int_ty()}}, 0};
  // Setting paren asks for the text as it would stand as a constructor's argument. `Some _` then
  // gains parentheses, while None, a record and a tuple stay bare.
  struct Row {
    Wit w;
    bool paren;
    std::string text;
  };
  // This holds the function, not a witness, so each w() makes a new wildcard.
  auto w = Wit::wild;
  std::vector<Row> rows;
  rows.push_back({Wit::head(Tag{Tag::Int{-42}}), false, "-42"});
  // The quote, the backslash and the newline must come back escaped, as they would be written in a
  // source string.
  rows.push_back({Wit::head(Tag{Tag::Str{"a\"b\\c\n"}}), false, "\"a\\\"b\\\\c\\n\""});
  rows.push_back({Wit::head(Tag::ctor("Some"), {w()}), true, "(Some _)"});
  rows.push_back({Wit::head(Tag::ctor("Some"), {w()}), false, "Some _"});
  rows.push_back({Wit::head(Tag::ctor("None")), true, "None"});
  rows.push_back({Wit::head(Tag::record("P"), {Wit::head(Tag::ctor("Some"), {w()}), w()}), true,
                  "P { x = Some _, y = _ }"});
  rows.push_back(
      {Wit::head(Tag::tuple(2), {Wit::head(Tag::ctor("Some"), {w()}), Wit::head(Tag::nil())}), true,
       "(Some _, [])"});
  // Two cons cells closed by nil print as a list of fixed length. The next row ends in a wildcard
  // tail instead, which prints as the rest `*_`.
  rows.push_back(
      {Wit::head(Tag::cons(), {w(), Wit::head(Tag::cons(), {w(), Wit::head(Tag::nil())})}), false,
       "[_, _]"});
  rows.push_back(
      {Wit::head(Tag::cons(), {Wit::head(Tag::boolean(true)), w()}), false, "[true, *_]"});
  for (const Row& r : rows) EXPECT_EQ(inf.render_witness(r.w, r.paren), r.text);
}

}  // namespace
}  // namespace types::testing
