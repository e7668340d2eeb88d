// Set elements and Map keys that Python must hash, judged through generic
// functions: a function that builds a set or a map from its argument carries
// the requirement in its scheme, and each use of it is judged where the
// argument's type is known, with the message of a direct use of a member.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_harness.h"

namespace types::testing {
namespace {

// The definition takes occurrence 0 of "count", so a use after it starts at occurrence 1. The line
// is 39 bytes long with its newline, which puts the use in `let n = count [[1]]` right behind it
// at 47..52.
const std::string kCount = "let count xs = Set.len (Set.ofList xs)\n";
// The declared type is the only source of the requirement here, since an extern has no body to
// infer it from. As in `kCount`, the name's first occurrence is the declaration.
const std::string kMk = "extern mk : List a -> Set a = set\n";

// `type` is the whole element type and `part` the piece inside it that cannot be hashed. They are
// equal when the element itself is the culprit, as with `List int`, and differ for `(int, List
// int)`, whose part is `List int`.
std::string set_element(const std::string& type, const std::string& part) {
  return "type " + type + " cannot be a `Set` element: it holds " + part +
         ", which Python cannot hash";
}

// Same split as in `set_element`; only the wording of the place differs, so a row also pins
// whether the checker blamed a set or a map.
std::string map_key(const std::string& type, const std::string& part) {
  return "type " + type + " cannot be a `Map` key: it holds " + part + ", which Python cannot hash";
}

// One program that must yield exactly one error. `needle` and `occurrence` go to `error_at`, which
// computes the span from `source`, so a row's text can be edited without recounting offsets as
// long as the occurrence still picks the right use.
struct Rejected {
  std::string name;
  std::string source;
  std::string message;
  std::string needle;  // the text of the use the one error stands at
  int occurrence;
};

// The error has to stand at the outermost use, where the type becomes known, and not inside the
// helper. For `twice [[1]]` that is the second "twice" in the text, although the set is built two
// calls down in `count`.
TEST(CheckHashing, GenericUsesAtUnhashableTypesAreReportedAtTheUse) {
  // Most rows use occurrence 1 because occurrence 0 is the helper's own definition. The rows for
  // externs refused at their declaration use 0 and take the whole declaration as needle, since the
  // error covers all of it.
  const std::vector<Rejected> rows = {
      {"a generic helper", kCount + "let n = count [[1]]\n", set_element("List int", "List int"),
       "count", 1},
      {"a helper of a helper", kCount + "let twice ys = count ys + count ys\nlet n = twice [[1]]\n",
       set_element("List int", "List int"), "twice", 1},
      {"a helper of a helper of a helper",
       kCount + "let twice ys = count ys + count ys\nlet thrice zs = twice zs + count zs\n"
                "let n = thrice [[1]]\n",
       set_element("List int", "List int"), "thrice", 1},
      {"a record holding a list used as a key",
       "type R = { xs: List int }\nlet index k = Map.ofList [(k, 1)]\n"
       "let m = index (R { xs = [1] })\n",
       map_key("R", "List int"), "index", 1},
      {"a map used as a key", "let keys m = Map.ofList [(m, true)]\nlet k = keys (Map.ofList [(1, 2)])\n",
       map_key("Map int int", "Map int int"), "keys", 1},
      {"inside an option and a tuple",
       "let tag x = Set.ofList [(Some x, 1)]\nlet s = tag (Set.ofList [1])\n",
       set_element("Set int", "Set int"), "tag", 1},
      {"through a generic record's field",
       "type Box a = { v: a }\nlet boxed b = Set.ofList [Box { v = b }]\nlet s = boxed [1]\n",
       set_element("List int", "List int"), "boxed", 1},
      {"an element holding a list", kCount + "let n = count [(1, [2])]\n",
       set_element("(int, List int)", "List int"), "count", 1},
      {"the helper passed to another function",
       kCount + "let apply f x = f x\nlet n = apply count [[1]]\n",
       set_element("List int", "List int"), "count", 1},
      {"the helper at the end of a pipe", kCount + "let n = [[1]] |> count\n",
       set_element("List int", "List int"), "count", 1},
      {"a local helper", "let f n =\n    let distinct xs = Set.ofList xs\n    distinct [[1]]\n",
       set_element("List int", "List int"), "distinct", 1},
      {"a helper bound to a lambda", "let mk = fun xs -> Set.ofList xs\nlet s = mk [[1]]\n",
       set_element("List int", "List int"), "mk", 1},
      {"a recursive helper",
       "let build xs acc =\n    match xs:\n        case []: acc\n"
       "        case [x, *rest]: build rest (Set.add x acc)\n"
       "let distinct xs = build xs Set.empty\nlet s = distinct [[1]]\n",
       set_element("List int", "List int"), "distinct", 1},
      {"mutually recursive helpers",
       "let evens xs acc =\n    match xs:\n        case []: acc\n"
       "        case [x, *rest]: odds rest (Set.add x acc)\n"
       "let odds xs acc =\n    match xs:\n        case []: acc\n"
       "        case [_, *rest]: evens rest acc\n"
       "let distinct xs = odds xs Set.empty\nlet s = distinct [[1]]\n",
       set_element("List int", "List int"), "distinct", 1},
      // An extern's declared type holds it to the rule, wherever a set or a
      // map stands in it: the result, inside an option and a tuple, a
      // callback's parameter.
      {"an extern that returns a set", kMk + "let s = mk [[1], [2]]\n",
       set_element("List int", "List int"), "mk", 1},
      {"an extern whose result holds a map keyed by a tuple",
       "extern keyed : a -> Option (Map (a, int) string) = f\nlet k = keyed [1]\n",
       map_key("List int", "List int"), "keyed", 1},
      {"an extern that hands a set to its callback",
       "extern withSet : (Set a -> int) -> a -> int = f\nlet n = withSet (fun s -> 0) [1]\n",
       set_element("List int", "List int"), "withSet", 1},
      {"a generic function over such an extern", kMk + "let g xs = mk xs\nlet s = g [[1]]\n",
       set_element("List int", "List int"), "g", 1},
      // A declared part that can never hash is refused at the declaration.
      {"an extern declared with a set of lists",
       "extern lists : unit -> Set (List int) = set\n", set_element("List int", "List int"),
       "extern lists : unit -> Set (List int) = set", 0},
      {"an extern whose parameter is a map keyed by maps",
       "extern size : Map (Map int int) int -> int = len\n",
       map_key("Map int int", "Map int int"), "extern size : Map (Map int int) int -> int = len", 0},
      // Each use is one site: its first unhashable variable is the one reported.
      {"two hashed parameters", "let both a b = (Set.ofList [a], Map.ofList [(b, 0)])\n"
                                "let x = both [1] [2]\n",
       set_element("List int", "List int"), "both", 1},
      {"a key alone unhashable", "let both a b = (Set.ofList [a], Map.ofList [(b, 0)])\n"
                                 "let x = both 1 [2]\n",
       map_key("List int", "List int"), "both", 1},
  };
  // Both entry points are run on each row, so a difference between the full driver and the
  // single-file check shows up here.
  for (const Rejected& row : rows) {
    // Names the row in any failure below; without it the rows would be hard to tell apart, as they
    // share the same assertions.
    SCOPED_TRACE(row.name);
    auto out = check_source(row.source);
    // A row that does not parse ends the whole test, because `value()` below needs a successful
    // result. The EXPECT checks let the later rows run on.
    ASSERT_TRUE(out.ok()) << out.error();
    // Comparing the full list also rules out duplicates: `twice` calls `count` two times, yet
    // `twice [[1]]` must give one error, and `both [1] [2]` must name only the set element.
    EXPECT_EQ(error_lines(out.value()),
              std::vector<std::string>{
                  error_at(row.source, row.message, row.needle, row.occurrence)});
    // `orvel check` sees the same.
    auto collecting = check_collecting_source(row.source);
    ASSERT_TRUE(collecting.ok()) << collecting.error();
    // Compared with the first run and not with the expected line, so this check is purely about
    // the two entry points agreeing, in text, span and order.
    EXPECT_EQ(error_lines(collecting.value()), error_lines(out.value()));
  }
}

// The counterpart of the rejected rows: the same helper shapes at types Python can hash must give
// no error at all. It guards against a requirement that is applied too widely, for instance to map
// values or to function types.
TEST(CheckHashing, GenericUsesAtHashableTypesCheck) {
  // Each pair is a row name and its source. No message or span is needed, as the expected error
  // list is empty for all of them.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"primitives, options and tuples",
       kCount + "let a = count [1, 1]\nlet b = count [\"a\"]\nlet c = count [(1, \"a\")]\n"
                "let d = count [Some 1.5]\nlet e = count [true]\nlet f = count [()]\n"},
      {"records and sums of hashable fields",
       "type P = { a: int, b: (string, bool) }\ntype Color = Red | Green int\n" + kCount +
           "let n = count [P { a = 1, b = (\"x\", true) }] + count [Red, Green 2]\n"},
      {"functions hash by identity", kCount + "let n = count [fun x -> x + 1]\n"},
      {"helpers of helpers", kCount + "let twice ys = count ys + count ys\n"
                                      "let a = twice [1]\nlet b = twice [(\"a\", Some 2)]\n"},
      {"a generic record at a hashable type",
       "type Box a = { v: a }\nlet boxed b = Set.ofList [Box { v = b }]\n"
       "let s = boxed (1, \"a\")\n"},
      {"map values may be lists", "let index k v = Map.ofList [(k, v)]\nlet m = index 1 [2]\n"},
      {"externs at hashable types",
       kMk + "extern keyed : a -> Map (a, int) (List a) = f\n"
             "extern byFun : Set (int -> int) -> int = len\n"
             "let a = mk [1]\nlet b = mk [(1, Some \"a\")]\nlet c = keyed 2\n"},
      {"the helper passed on", kCount + "let apply f x = f x\nlet n = apply count [1]\n"},
      // The requirement is on the variable, not on what shares its name
      // elsewhere: each use is instantiated afresh.
      {"one use does not bind another", kCount + "let a = count [1]\nlet b = count [\"b\"]\n"},
  };
  for (const auto& [name, source] : rows) {
    SCOPED_TRACE(name);
    auto out = check_source(source);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(error_lines(out.value()), std::vector<std::string>{});
  }
}

// The requirement lives beside the type in the scheme, so `show` prints `count` as an ordinary
// function over lists. The test checks both halves: the printed text stays free of it, and
// `hash_vars` holds it.
TEST(CheckHashing, PrintedTypesDoNotShowTheRequirement) {
  auto out = check_source(kCount + "let twice ys = count ys + count ys\n"
                                   "let index k v = Map.ofList [(k, v)]\n");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(error_lines(out.value()), std::vector<std::string>{});
  EXPECT_EQ(type_of(out.value(), "count"), "(List 'a) -> int");
  EXPECT_EQ(type_of(out.value(), "twice"), "(List 'a) -> int");
  EXPECT_EQ(type_of(out.value(), "index"), "'a -> 'b -> Map 'a 'b");
  // The schemes carry it, each variable with the place it is hashed in.
  const Scheme& count = out.value().exports.values.at("count");
  // Has to be an ASSERT, since the next check indexes `vars[0]`.
  ASSERT_EQ(count.vars.size(), 1u);
  // The expected id is read from the scheme itself, because the number a generalized variable ends
  // up with is not what this test is about.
  EXPECT_EQ(count.hash_vars, (std::vector<std::pair<uint32_t, HashUse>>{
                                 {count.vars[0], HashUse::SetElement}}));
  const Scheme& index = out.value().exports.values.at("index");
  ASSERT_EQ(index.vars.size(), 2u);
  // Two variables but one entry: `k` is hashed as a key, while `v` is only stored and must stay
  // unconstrained.
  EXPECT_EQ(index.hash_vars,
            (std::vector<std::pair<uint32_t, HashUse>>{{index.vars[0], HashUse::MapKey}}));
}

// Exports one checked module into another and repeats the judgement there. The requirement has to
// survive the export, the renaming of scheme variables on import, and one more generalization, in
// `mine`.
TEST(CheckHashing, ImportedHelpersCarryTheRequirement) {
  auto lib = check_source(kCount + "let index k v = Map.ofList [(k, v)]\n" + kMk);
  ASSERT_TRUE(lib.ok()) << lib.error();
  // The library must be free of errors first, or a failure in the importing program could really
  // come from its exports.
  ASSERT_EQ(error_lines(lib.value()), std::vector<std::string>{});
  Imports imports;
  // The key becomes the qualifier in the program below, so it has to match both `import Lib` and
  // the `Lib.` prefixes.
  imports.emplace("Lib", lib.value().exports);
  const std::string source =
      "import Lib\nlet a = Lib.count [1]\nlet b = Lib.count [[1]]\n"
      "let c = Lib.index [2] 0\nlet mine xs = Lib.count xs\nlet d = mine [[3]]\n"
      "let e = Lib.mk [1]\nlet f = Lib.mk [[4]]\n";
  auto out = check_source(source, imports);
  ASSERT_TRUE(out.ok()) << out.error();
  // Four of the uses fail, listed in source order: `b`, `c`, `d` and `f`. Occurrence 1 of
  // "Lib.count" is the one in `b`, as `a` holds occurrence 0; the one inside `mine` is generic and
  // gives no error, which moves on to the call `mine [[3]]`.
  EXPECT_EQ(error_lines(out.value()),
            (std::vector<std::string>{
                error_at(source, set_element("List int", "List int"), "Lib.count", 1),
                error_at(source, map_key("List int", "List int"), "Lib.index"),
                error_at(source, set_element("List int", "List int"), "mine", 1),
                error_at(source, set_element("List int", "List int"), "Lib.mk", 1)}));
}

}  // namespace
}  // namespace types::testing
