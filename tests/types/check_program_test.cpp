// Whole modules through the checker: the types of their top-level names, the
// errors of the checking loop in discovery order, the recovery after a failed
// item, recursive groups, nested modules and active-pattern declarations.

#include <gtest/gtest.h>

#include "check_harness.h"

namespace types::testing {
namespace {

using Types = std::map<std::string, std::string>;

struct TypedCase {
  std::string source;
  Types types;
};

TEST(CheckProgram, WellTypedModulesAndTheirTopLevelTypes) {
  const std::vector<TypedCase> cases = {
      {"let id x = x\nlet pair = (id 1, id \"s\")\n",
       {{"id", "'a -> 'a"}, {"pair", "(int, string)"}}},
      // No value restriction: a value bound to a lambda is generalised too.
      {"let id = fun x -> x\nlet a = id 1\nlet b = id true\n",
       {{"id", "'a -> 'a"}, {"a", "int"}, {"b", "bool"}}},
      // Mutually recursive functions, in either order of use.
      {"let even n = if n == 0 then true else odd (n - 1)\n"
       "let odd n = if n == 0 then false else even (n - 1)\n",
       {{"even", "int -> bool"}, {"odd", "int -> bool"}}},
      // Each member of a group is generic after the group.
      {"let f x = g x\nlet g y = f y\nlet a = f 1\nlet b = f \"s\"\n",
       {{"f", "'a -> 'b"}, {"g", "'a -> 'b"}, {"a", "'a"}, {"b", "'a"}}},
      {"type Shape a = Circle float | Tagged a\nlet tag = Tagged \"x\"\nlet c = Circle 1.5\n",
       {{"tag", "Shape string"}, {"c", "Shape 'a"}}},
      {"extern now : unit -> float = time.time\nlet later = now ()\n",
       {{"now", "unit ->{io} float"}, {"later", "float"}}},
      {"module M =\n    let x = 1\n    let y = x + M.x\nlet z = M.y\n", {{"z", "int"}}},
      // A later definition of a name replaces the extern in the exports.
      {"extern e : int = m.e\nlet e = \"now a string\"\n", {{"e", "string"}}},
      {"let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
       "let parity n =\n    match n:\n        case Even: \"even\"\n        case Odd: \"odd\"\n",
       {{"parity", "int -> string"}}},
      {"let (|Pos|_|) n = if n > 0 then Some n else None\n"
       "let sign n =\n    match n:\n        case Pos m: m\n        case _: 0\n",
       {{"sign", "int -> int"}}},
      {"", {}},
  };
  for (const TypedCase& c : cases) {
    auto out = check_source(c.source);
    ASSERT_TRUE(out.ok()) << c.source << out.error();
    EXPECT_EQ(error_lines(out.value()), std::vector<std::string>{}) << c.source;
    EXPECT_EQ(top_level_types(out.value()), c.types) << c.source;
  }
}

struct ProgramErrorCase {
  std::string source;
  // (message, text its span covers, occurrence of that text)
  std::vector<std::tuple<std::string, std::string, int>> errors;
};

void expect_program_errors(const std::vector<ProgramErrorCase>& cases) {
  for (const ProgramErrorCase& c : cases) {
    auto out = check_source(c.source);
    ASSERT_TRUE(out.ok()) << c.source << out.error();
    std::vector<std::string> expected;
    for (const auto& [message, text, nth] : c.errors)
      expected.push_back(error_at(c.source, message, text, nth));
    EXPECT_EQ(error_lines(out.value()), expected) << c.source;
  }
}

// Eight lines, each a pair of the line before, named `{name}0` to `{name}7`,
// then a leaf of the last used at float.
std::string doubling_used_at_float(const std::string& name) {
  std::string src = "let fst (a, _) = a\nlet " + name + "0 = (1, 2)\n";
  for (int i = 1; i < 8; ++i)
    src += "let " + name + std::to_string(i) + " = (" + name + std::to_string(i - 1) + ", " +
           name + std::to_string(i - 1) + ")\n";
  return src + "let x = fst (fst (fst (fst (fst (fst (fst (fst " + name + "7))))))) + 0.5\n";
}

std::string kinds_made_one(const std::string& name, int count = 128, int allowance = 67) {
  return "`" + name + "` has " + std::to_string(count) +
         " number kinds, more than the checker keeps apart in one binding (" +
         std::to_string(allowance) + " here), so "
         "they were made one: using it here at float would make every number of `" +
         name +
         "` a float \u2014 write its numbers with their kind where it is defined (`1.0` for a "
         "float), or build it from fewer copies of generic values";
}

// Eight lines, each a pair of the line before, from a pair of empty lists;
// then `use` is given the two lists of one leaf pair of the last line (in a
// pair with `beside`, when given). The source, and the text of the call.
std::pair<std::string, std::string> doubling_used_apart(const std::string& name,
                                                        const std::string& use,
                                                        const std::string& beside = "") {
  std::string src = "let fst (a, _) = a\nlet snd (_, b) = b\nlet " + name + "0 = ([], [])\n";
  for (int i = 1; i < 8; ++i)
    src += "let " + name + std::to_string(i) + " = (" + name + std::to_string(i - 1) + ", " +
           name + std::to_string(i - 1) + ")\n";
  const std::string call =
      "use (fst (fst (fst (fst (fst (fst (fst " + name + "7)))))))";
  const std::string item = beside.empty() ? call : "(" + call + ", " + beside + ")";
  return {src + use + "\nlet x = " + item + "\n", call};
}

// The lines of doubling_used_apart named `p` up to the last, then `tail`
// with each `LEAF` standing for one leaf pair of the last line.
std::string doubling_then(std::string tail) {
  std::string src = "let fst (a, _) = a\nlet snd (_, b) = b\nlet p0 = ([], [])\n";
  for (int i = 1; i < 8; ++i)
    src += "let p" + std::to_string(i) + " = (p" + std::to_string(i - 1) + ", p" +
           std::to_string(i - 1) + ")\n";
  const std::string leaf = "fst (fst (fst (fst (fst (fst (fst p7))))))";
  for (std::size_t at = tail.find("LEAF"); at != std::string::npos; at = tail.find("LEAF", at))
    tail.replace(at, 4, leaf);
  return src + tail;
}

// A 40-number tuple made twice: 80 number kinds, made one in `both`; its
// first half taken apart (`a0` to `a39`), then `tail`.
std::string both_of_wide_tuples(const std::string& tail) {
  std::string nums;
  std::string names;
  for (int i = 0; i < 40; ++i) {
    nums += (i > 0 ? ", " : "") + std::to_string(i + 1);
    names += (i > 0 ? ", a" : "a") + std::to_string(i);
  }
  return "let mk u = (" + nums + ")\nlet both = (mk (), mk ())\nlet (x, y) = both\nlet (" +
         names + ") = x\n" + tail;
}

std::string variables_made_one(const std::string& name, const std::string& here,
                               const std::string& elsewhere) {
  return "`" + name +
         "` has 128 type variables, more than the checker keeps apart in one binding (67 here), "
         "so they were made one: using it here at `" +
         here + "` and elsewhere at `" + elsewhere + "` needs them apart \u2014 build `" + name +
         "` from fewer copies of generic values";
}

std::string merged_type_note(const std::string& name) {
  return " \u2014 `" + name +
         "` has 128 type variables, more than the checker keeps apart in one binding (67 here), "
         "so they were made one: a type of one of its copies is every copy's; build `" +
         name + "` from fewer copies of generic values";
}

// Eight lines of pairs of a function with a callback (`ap`): past the
// allowance the type variables, then the effect variables, are made one.
// `use` takes the two functions of one leaf pair of the last line.
std::string effects_doubling(const std::string& use) {
  std::string src = "let fst (a, _) = a\nlet snd (_, b) = b\nlet ap g x = g x\nlet f0 = (ap, ap)\n";
  for (int i = 1; i < 8; ++i)
    src += "let f" + std::to_string(i) + " = (f" + std::to_string(i - 1) + ", f" +
           std::to_string(i - 1) + ")\n";
  return src + use + "\nlet r = use (fst (fst (fst (fst (fst (fst (fst f7)))))))\n";
}

TEST(CheckProgram, OneErrorPerFailingItemAndCheckingGoesOn) {
  const auto apart = doubling_used_apart(
      "p", "let use p = (List.concat [1] (fst p), List.concat [\"x\"] (snd p))");
  const auto apart_long = doubling_used_apart(
      "pairOfPairsOfLists", "let use p = (List.concat [1] (fst p), List.concat [\"x\"] (snd p))");
  const auto float_beside = doubling_used_apart(
      "p", "let use p = (List.concat [1] (fst p), List.concat [2.5] (snd p))");
  const auto mapped_beside = doubling_used_apart(
      "p", "let use p = (List.concat [1] (fst p), List.map (fun x -> x + 0.5) (snd p))");
  const auto one_type = doubling_used_apart(
      "p", "let use p = (List.concat [1] (fst p), List.concat [2] (snd p))");
  const auto float_alone =
      doubling_used_apart("p", "let use p = List.concat [1.5] (fst p)", "1 + 0.5");
  const auto other_clash = doubling_used_apart("p", "let use p = List.concat [\"s\"] (fst p)",
                                               "List.concat [1] [\"a\"]");
  const std::string one_copy_twice = effects_doubling("let use p = (fst p) (fun x -> print x) 1");
  const std::string one_copy_float = effects_doubling("let use p = (fst p) (fun x -> 0.5) 1");
  const std::string io_beside = effects_doubling(
      "extern useit: (unit -> unit) -> unit = useit\n"
      "let use p = (useit (fun u -> (snd p) (fun x -> x) u), (fst p) (fun x -> print x) ())");
  expect_program_errors({
      // Type variables made one under the allowance, used here at two types
      // (or at float beside an int): refused at the use, naming the binding,
      // however long the names. At one type nothing is refused.
      {apart.first, {{variables_made_one("p6", "string", "int"), apart.second, 0}}},
      {apart_long.first,
       {{variables_made_one("pairOfPairsOfLists6", "string", "int"), apart_long.second, 0}}},
      {float_beside.first, {{variables_made_one("p6", "float", "int"), float_beside.second, 0}}},
      {mapped_beside.first,
       {{variables_made_one("p6", "float", "int"), mapped_beside.second, 0}}},
      {one_type.first, {}},
      // A float beside one leaf used at float is its own; a clash of the
      // item's own is told as it is.
      {float_alone.first, {}},
      {other_clash.first,
       {{"type mismatch: expected int, found string", "List.concat [1] [\"a\"]", 0}}},
      // Within one copy: `ap`'s two variables were made one too.
      {one_copy_twice,
       {{variables_made_one("f5", "int", "unit"),
         "use (fst (fst (fst (fst (fst (fst (fst f7)))))))", 0}}},
      {one_copy_float,
       {{variables_made_one("f5", "float", "int"),
         "use (fst (fst (fst (fst (fst (fst (fst f7)))))))", 0}}},
      // The copies reached through a match arm, `let!` or `let` in a
      // computation expression, or `for` in `seq`: the first use binds the
      // variable made one and the second meets it, as through a parameter.
      {doubling_then("let x =\n    match LEAF:\n        case q: (List.concat [1] (fst q), "
                     "List.concat [\"x\"] (snd q))\n"),
       {{variables_made_one("p6", "string", "int"), "List.concat [\"x\"] (snd q)", 0}}},
      {doubling_then("let x =\n    option {\n        let! q = Some (LEAF)\n        return "
                     "(List.concat [1] (fst q), List.concat [\"x\"] (snd q))\n    }\n"),
       {{variables_made_one("p6", "string", "int"), "List.concat [\"x\"] (snd q)", 0}}},
      {doubling_then("let x =\n    option {\n        let q = LEAF\n        return "
                     "(List.concat [1] (fst q), List.concat [\"x\"] (snd q))\n    }\n"),
       {{variables_made_one("p6", "string", "int"), "List.concat [\"x\"] (snd q)", 0}}},
      {doubling_then("let x = seq { for q in [LEAF]: yield (List.concat [1] (fst q), "
                     "List.concat [\"x\"] (snd q)) }\n"),
       {{variables_made_one("p6", "string", "int"), "List.concat [\"x\"] (snd q)", 0}}},
      // A binding of its own in a block is generic again: nothing to refuse;
      // a clash of the item's own beside a first use is told as it is.
      {doubling_then("let x =\n    let q = LEAF\n    (List.concat [1] (fst q), "
                     "List.concat [\"x\"] (snd q))\n"),
       {}},
      {doubling_then("let x =\n    match LEAF:\n        case q: (List.concat [\"s\"] (fst q), "
                     "List.concat [1] [\"a\"])\n"),
       {{"type mismatch: expected int, found string", "List.concat [1] [\"a\"]", 0}}},
      // A comparison refused for a type another copy gave the variables made
      // one ends with a note naming the binding, whichever use comes first.
      {doubling_then("let x =\n    match LEAF:\n        case q: (List.concat [fun x -> x + 1] "
                     "(fst q), (snd q) < (snd q))\n"),
       {{"type int -> int does not support comparison (`<`)" + merged_type_note("p6"),
         "(snd q) < (snd q)", 0}}},
      {doubling_then("let use p = ((fst p) < (fst p), List.concat [fun x -> x + 1] (snd p))\n"
                     "let x = use (LEAF)\n"),
       {{"type int -> int does not support comparison (`<`)" + merged_type_note("p6"),
         "use (fst (fst (fst (fst (fst (fst (fst p7)))))))", 0}}},
      // An effect row made one: the effect error ends with a note naming it.
      {io_beside,
       {{"effect mismatch: cannot unify 'a -> 'a with unit ->{io} unit \u2014 `f6` has 128 effect "
         "variables, more than the checker keeps apart in one binding (67 here), so they were "
         "made one: an effect of one of its copies is every copy's; build `f6` from fewer copies "
         "of generic values",
         "use (fst (fst (fst (fst (fst (fst (fst f7)))))))", 0}}},
      // Number kinds made one under the allowance are refused at a use that
      // would turn them all to float, however long the names.
      {doubling_used_at_float("p"), {{kinds_made_one("p6"), "p7", 1}}},
      {doubling_used_at_float("pairOfPairsNumber"),
       {{kinds_made_one("pairOfPairsNumber6"), "pairOfPairsNumber7", 1}}},
      // Watched at the definition only (no instance of it is used): the
      // refusal is placed at the use that makes it a float.
      {both_of_wide_tuples("let z = a0 + 0.5\n"),
       {{kinds_made_one("both", 80, 64), "a0 + 0.5", 0}}},
      // Names of a failed binding are defined afterwards, so later uses are quiet.
      {"let (a, b) = (nothere, 2)\nlet c = a + 1\nlet d = b\n",
       {{"unbound name `nothere`", "nothere", 0}}},
      {"let x = 1 + \"s\"\nprint (x + 1)\nlet y = nope\n",
       {{"`+` is numeric and does not concatenate strings \u2014 use `String.concat a b`", "\"s\"",
         0},
        {"unbound name `nope`", "nope", 0}}},
      // A top-level expression is inferred and its type dropped.
      {"print 1 + \"x\"\n", {{"expected int, found unit", "print 1", 0}}},
      // A value binding does not see itself; a function does.
      {"let x = x + 1\nlet f n = f n\n", {{"unbound name `x`", "x", 1}}},
      // A binding sees only what is above it.
      {"let u = later 1\nlet later n = n\n", {{"unbound name `later`", "later", 0}}},
      {"let pure p x = print x\n", {{"`p` is declared `pure` but performs `io`", "print x", 0}}},
      {"let mut f x = x\n",
       {{"a mutable binding cannot take parameters (`f` is `let mut`)", "x", 1}}},
      {"let n = M.x\nmodule M =\n    let x = 1\nlet outside = x\n",
       {{"`x` is not a member of `M`", "M.x", 0}, {"unbound name `x`", "x", 2}}},
      // Bindings of a nested module are checked one by one.
      {"module M =\n    let f n = g n\n    let g n = f n\n", {{"unbound name `g`", "g", 0}}},
      // A failed binding of a nested module leaves placeholders under the
      // qualified name (and, inside the module, the bare one) only.
      {"module M =\n    let (a, b) = nothere\n    let c = a + 1\nlet d = M.b\nlet e = b\n",
       {{"unbound name `nothere`", "nothere", 0}, {"unbound name `b`", "b", 2}}},
  });
}

// The members of a recursive group perform the effects of the whole group
// (their rows are bound to one another as they stand, and the applier walks
// the cycles that makes); errors about them stay where and what they were.
TEST(CheckProgram, RecursiveGroupEffects) {
  const std::string three =
      "let a x = if x > 0 then b (x - 1) else ()\n"
      "let b x = if x > 1 then c (x - 1) else if x > 0 then a (x - 2) else print x\n"
      "let c x =\n    let t = async { return x }\n    if x > 0 then a (x - 1) else b x\n";
  const std::string poly =
      "let f cb x = if x > 0 then g cb (x - 1) else cb x\n"
      "let g cb x = if x > 0 then f cb (x - 1) else cb x\n";
  expect_program_errors({
      // Members declaring no effect, `io` and `async`: each performs both.
      {three + "let pure p = a 1\nlet pure q = c\nlet r = (a, b, c)\n",
       {{"`p` is declared `pure` but performs `io, async`", "a 1", 0}}},
      // A `pure` member fails at its own body, with what the group performs.
      {"let pure f x = g x\nlet g x = if x > 0 then h (x - 1) else print x\n"
       "let h x = if x > 1 then f (x - 1) else g (x - 2)\n",
       {{"`f` is declared `pure` but performs `io`", "g x", 0}}},
      // An effect error inside a group is reported where the rows meet.
      {"extern useit: (int -> unit) -> unit = useit\n"
       "extern useio: (int ->{io} unit) -> unit = useio\n"
       "let f x = if x > 0 then useit g else g x\n"
       "let g x = if x > 0 then f (x - 1) else print \"b\"\n"
       "let h x = if x > 0 then useio k else k x\n"
       "let k x = if x > 0 then h (x - 1) else print \"c\"\n",
       {{"effect mismatch: cannot unify int -> unit with int ->{io} unit",
         "if x > 0 then f (x - 1) else print \"b\"", 0}}},
      // Members effect-polymorphic in a callback serve at several effects.
      {poly + "let pure a = f (fun y -> ()) 1\nlet b = f (fun y -> print y) 1\n"
              "let c = g (fun y -> async { return () }) 1\nlet pure d = g (fun y -> print y) 1\n"
              "let pure e = g (fun y -> ()) 2\n",
       {{"`d` is declared `pure` but performs `io`", "g (fun y -> print y) 1", 0}}},
      // A star: the first member calls all the others, each calls it back.
      // Its row is bound to the later calls as it stands (they share it),
      // and it narrows to no unbound variable once the last member is in:
      // every member still performs what one of them does.
      {"let h0 k = if k <= 0 then 0 else h1 (k - 1) + h2 (k - 1) + h3 (k - 1) + h4 (k - 1)\n"
       "let h1 k = if k <= 0 then 1 else h0 (k - 1)\n"
       "let h2 k = if k <= 0 then 2 else h0 (k - 1)\n"
       "let h3 k = if k <= 0 then 3 else h0 (k - 1)\n"
       "let h4 k =\n    let t = async { return k }\n    if k <= 0 then 4 else h0 (k - 1)\n"
       "let pure p = h1 1\nlet pure q = h4\nlet pure r = h2 2\n",
       {{"`p` is declared `pure` but performs `async`", "h1 1", 0},
        {"`r` is declared `pure` but performs `async`", "h2 2", 0}}},
      {"let h0 k = if k <= 0 then 0 else h1 (k - 1) + h2 (k - 1) + h3 (k - 1)\n"
       "let h1 k = if k <= 0 then 1 else h0 (k - 1)\n"
       "let h2 k = if k <= 0 then 2 else h0 (k - 1)\n"
       "let h3 k = if k <= 0 then 3 else h0 (k - 1)\n"
       "let pure p = h1 1\nlet pure q = h3\n",
       {}},
      // Local bindings of a member are generalised against the group's
      // placeholders (whose variables stay free) and their own scope.
      {"let f x =\n    let call = g\n    let id z = z\n    let s = id \"s\"\n"
       "    let a = call (id 1)\n    let b = call \"s\"\n    a\n"
       "let g y = if y > 0 then f (y - 1) else y\n",
       {{"type mismatch: expected int, found string", "call \"s\"", 0}}},
      {"let f x =\n    let id z = z\n    let s = id \"s\"\n    let call = g\n"
       "    let a = call (id 1)\n    print a\n    a\n"
       "let g y =\n    let w = async { return y }\n    if y > 0 then f (y - 1) else y\n"
       "let pure p = g 2\n",
       {{"`p` is declared `pure` but performs `io, async`", "g 2", 0}}},
      // A member chosen among others by a branch.
      {"let f x = if x > 0 then (if true then g else h) (x - 1) else ()\n"
       "let g x = if x > 0 then f (x - 1) else print \"g\"\n"
       "let h x = if x > 0 then f (x - 2) else ()\nlet pure p = h 1\n",
       {{"`p` is declared `pure` but performs `io`", "h 1", 0}}},
  });
}

TEST(CheckProgram, RecursiveGroupsAreCheckedAtTheirFirstMember) {
  expect_program_errors({
      // The group's errors come before those of the items between its members.
      {"let pure f x = g x\nlet between = nothere\nlet g y =\n    print y\n    f y\n",
       {{"`f` is declared `pure` but performs `io`", "g x", 0},
        {"unbound name `nothere`", "nothere", 0}}},
      // Every parameter of a member is bound; the first failure is its error.
      {"type P = { x: int }\nlet f (P { zz }) (Q { yy }) = g zz\nlet g x = f x 1\n",
       {{"record `P` has no field `zz`", "zz", 0}}},
      // Members see each other monomorphically while the group is inferred.
      {"let g y = h y\nlet h x = if x then g 1 else g \"s\"\n",
       {{"type mismatch: expected int, found string", "g \"s\"", 0}}},
  });
  // A failed member is still defined afterwards, by a placeholder that later
  // uses shape.
  auto out = check_source("let pure f x = g x\nlet g y =\n    print y\n    f y\nlet k = f 1\n");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().errors.size(), 1u);
  EXPECT_EQ(type_of(out.value(), "f"), "int -> 'a");
  EXPECT_EQ(type_of(out.value(), "g"), "'a ->{io} 'b");
}

TEST(CheckProgram, ActivePatternDeclarations) {
  const std::string partial_body =
      "a partial active pattern's body must return `Option a` (a binding case) or `bool` (a "
      "predicate), found ";
  expect_program_errors({
      {"let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
       "let (|Even|Two|) n = if n % 2 == 0 then Even else Two\n",
       {{"active-pattern case `Even` clashes with an existing constructor or active pattern",
         "Even", 2}}},
      {"type T = Red | Blue\nlet (|Red|Green|) n = if n then Red else Green\n",
       {{"active-pattern case `Red` clashes with an existing constructor or active pattern", "Red",
         1}}},
      {"let (|Some|_|) n = if n > 0 then Some n else None\n",
       {{"active-pattern case `Some` clashes with an existing constructor or active pattern",
         "Some", 0}}},
      {"let (|Digit|_|) n = 1\n", {{partial_body + "int", "1", 0}}},
      {"let (|Any|_|) n = n\n", {{partial_body + "'a", "n", 2}}},
      {"let (|Wrap|Nope|) n = Wrap n\n",
       {{"active-pattern case `Nope` is never constructed in the body, so its shape cannot be "
         "inferred",
         "let (|Wrap|Nope|) n = Wrap n", 0}}},
  });
  // Active patterns and nested modules are not exported as values.
  auto out = check_source("let (|Small|_|) n = n < 10\nmodule M =\n    let x = 1\nlet top = M.x\n");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(top_level_types(out.value()), (Types{{"top", "int"}}));
}

// A field access that several records share waits for its receiver's type
// until the end of its item; each kind of item settles its own.
TEST(CheckProgram, DeferredFieldAccessesAreSettledAtTheEndOfEveryItem) {
  const std::string records =
      "type A = { name: string, a: int }\ntype B = { name: string, b: int }\n";
  const std::string ambiguous =
      "field `name` is ambiguous here: nothing says what this value is, and `name` is declared "
      "by records `A` and `B`. Name the record where the value arrives \u2014 in a parameter "
      "(`fun (A { name }) -> \u2026`) or in a pattern (`case A { name }:`) \u2014 or give it a "
      "type some other way";
  expect_program_errors({
      {records + "fun p -> p.name\n", {{ambiguous, "p.name", 0}}},
      {records + "fun p -> p.name\nlet k = 1\n", {{ambiguous, "p.name", 0}}},
      {records + "let f p = g p\nlet g p = if true then p.name else f p\nlet k = 1\n",
       {{ambiguous, "p.name", 0}}},
      {records + "let (|Named|) p = Named p.name\nlet k = 1\n", {{ambiguous, "p.name", 0}}},
      // Known by the end of the expression: nothing to report.
      {records + "(fun p -> p.name) (A { name = \"n\", a = 1 })\n", {}},
      // A failed item keeps its one error; its accesses are not charged to the next.
      {records + "let f p = p.name + nothere\nlet g q = q.a\n",
       {{"unbound name `nothere`", "nothere", 0}}},
  });
}

// Declared types and externs number their variables from 0, in the range of
// the inference's own fresh variables; however many they have, their schemes
// keep their meaning.
TEST(CheckProgram, DeclaredVariablesStayApartFromInferenceVariables) {
  auto out = check_source(
      "type Six a b c d e f = Mk a b c d e f\n"
      "extern seven : a -> b -> c -> d -> e -> f -> g -> a = m.seven\n"
      "let id x = x\n"
      "let s = seven 1 \"x\" 2 3 4 5 6\n"
      "let mk = Mk 1 \"a\" true 2 3 4\n"
      "let again = id (id 2)\n");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(error_lines(out.value()), std::vector<std::string>{});
  EXPECT_EQ(top_level_types(out.value()),
            (Types{{"id", "'a -> 'a"},
                   {"seven", "'a -> 'b -> 'c -> 'd -> 'e -> 'f -> 'g ->{io} 'a"},
                   {"s", "int"},
                   {"mk", "Six int string bool int int int"},
                   {"again", "int"}}));
  const ExportedType& six = out.value().exports.types.at(0);
  EXPECT_EQ(six.ctors.at(0).second.scheme.vars, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace types::testing
