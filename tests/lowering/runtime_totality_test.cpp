// Runtime library functions on the inputs their types and documentation allow:
// JSON round trips, negative counts, strings, elements Python cannot hash and
// equality searches. Every row is a whole program run under 3.12 and 3.11.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_helpers.h"
#include "run_both.h"

namespace {

// A whole program and its exact standard output, last newline included. `print` of several values
// shows a Python tuple, so strings within it carry Python's quotes and escapes.
struct Row {
  std::string name;
  std::string source;
  std::string expected;
};

// A program that does not lower ends the whole call, because ASSERT_TRUE returns from this
// function and the rows after it do not run. A wrong output is only recorded, and the loop goes
// on.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto out = lowering_tests::lower_source(row.source);
    ASSERT_TRUE(out) << out.error();
    // run_both reports a failed run, or a difference between the two interpreters, as text in
    // place of the output, so such a failure shows up here as a mismatch that explains itself.
    EXPECT_EQ(lowering_tests::run_both(out->python), row.expected) << out->python;
  }
}

// A program that encodes `value`, decodes the text at the value's type and
// prints the text and whether the decoded value equals the original. The
// value's type must be closed (an empty collection is written so that its
// element type is known).
Row round_trip(std::string name, std::string decls, std::string value, std::string json) {
  // The raw string starts with the line break that ends the `let x` line, so `value` must be an
  // expression that fits there. Comparing `y` with `x` is what gives Decode.auto its type: both
  // sides must have the same one. A failed decode prints its message with False, so the mismatch
  // tells the reason.
  std::string source = decls + "\nlet x = " + value + R"(
let s = Encode.auto x
let back =
    match Decode.decodeString Decode.auto s:
        case Ok y: (s, y == x)
        case Error e: (e.errorMessage, false)
print back
)";
  // The JSON text is printed inside a tuple, so `json` must be spelled as Python's repr shows it,
  // with backslashes doubled and apostrophes escaped. The outer quotes can be fixed as single
  // ones: a JSON text with an apostrophe also has double quotes around its strings, and for a
  // string with both kinds repr picks single quotes.
  return Row{std::move(name), std::move(source), "('" + json + "', True)\n"};
}

// The text alone does not always tell the type, so decoding leans on the type of `x`. Some 3 is
// written as a bare 3 and None as null; Some (Some 1) is just 1, and both layers come back from
// the type. Maps with string keys become objects and other maps lists of pairs, yet an empty map
// of either sort is {}. Sets become lists without duplicates.
TEST(RuntimeTotality, JsonRoundTrips) {
  const std::string tree = "type Tree = Leaf | Node Tree int Tree";
  // Python keywords as field names: the JSON keys must be the source names, not whatever spelling
  // the Python attributes need.
  const std::string kw = "type Kw = { class: int, def: string }";
  // A trailing underscore is the usual Python way round a keyword, so a field really named
  // `class_` must keep its underscore in the JSON instead of being taken for a renamed `class`.
  const std::string kw_ = "type Kw_ = { class_: int, x: int }";
  const std::string hidden = "type Hidden = { _a: int, _b: string }";
  // Constructors that share their names with Python's booleans must be written as tagged objects,
  // {"type": "True"}, and not as JSON true. One without a payload has no "fields" entry.
  const std::string flags = "type Flag = True | False int | Plain";
  const std::string color = "type Color = Red | Green | Rgb int int int";
  // Generic types are decoded at the arguments the value gives them: in the row below `a` is List
  // int, so "value" has to be read back as a list of ints.
  const std::string box = "type Box a = { value: a, label: string }";
  const std::string pair = "type Pair a b = Two a b | NoPair";
  // Empty collections and empty options are built from full ones, so that
  // their element types are known.
  run_rows({
      round_trip("int", "", "-42", "-42"),
      round_trip("big int", "", "1000000000 * 1000000000 * 1000000000 * 7",
                 "7000000000000000000000000000"),
      round_trip("float", "", "2.5", "2.5"),
      round_trip("whole float", "", "1.0", "1.0"),
      round_trip("bool", "", "false", "false"),
      round_trip("string", "", "\"a\U0001F600 'q'\"", "\"a\\\\ud83d\\\\ude00 \\'q\\'\""),
      round_trip("empty string", "", "\"\"", "\"\""),
      round_trip("unit", "", "()", "null"),
      round_trip("tuple", "", "(1, \"a\", true)", "[1, \"a\", true]"),
      round_trip("list", "", "[1, 2, 3]", "[1, 2, 3]"),
      round_trip("empty list", "", "List.filter (fun n -> n > 5) [1]", "[]"),
      round_trip("some", "", "Some 3", "3"),
      round_trip("none", "", "List.find (fun n -> n > 5) [1]", "null"),
      round_trip("nested some", "", "Some (Some 1)", "1"),
      round_trip("ok", "", "[Ok 1, Error \"bad\"]",
                 "[{\"type\": \"Ok\", \"fields\": [1]}, {\"type\": \"Error\", \"fields\": "
                 "[\"bad\"]}]"),
      round_trip("string map", "", "Map.ofList [(\"a\", 1), (\"b\", 2)]", "{\"a\": 1, \"b\": 2}"),
      round_trip("empty string map", "", "Map.remove \"a\" (Map.ofList [(\"a\", 1)])", "{}"),
      round_trip("int map", "", "Map.ofList [(1, \"a\"), (2, \"b\")]",
                 "[[1, \"a\"], [2, \"b\"]]"),
      round_trip("empty int map", "", "Map.remove 1 (Map.ofList [(1, \"a\")])", "{}"),
      round_trip("empty tuple-keyed map in a map", "",
                 "Map.ofList [(\"m\", Map.remove (1, 2) (Map.ofList [((1, 2), true)]))]",
                 "{\"m\": {}}"),
      round_trip("tuple-keyed map", "", "Map.ofList [((1, 2), true)]", "[[[1, 2], true]]"),
      round_trip("set", "", "Set.ofList [3, 1, 3]", "[1, 3]"),
      round_trip("empty set", "", "Set.remove 1 (Set.ofList [1])", "[]"),
      round_trip("record", "type Point = { x: float, y: float }", "Point { x = 1.0, y = 2.5 }",
                 "{\"x\": 1.0, \"y\": 2.5}"),
      round_trip("underscore fields", hidden, "Hidden { _a = 1, _b = \"b\" }",
                 "{\"_a\": 1, \"_b\": \"b\"}"),
      round_trip("keyword fields", kw, "Kw { class = 1, def = \"d\" }",
                 "{\"class\": 1, \"def\": \"d\"}"),
      round_trip("keyword_ field", kw_, "Kw_ { class_ = 1, x = 2 }", "{\"class_\": 1, \"x\": 2}"),
      round_trip("constructors True and False", flags, "[True, False 3, Plain]",
                 "[{\"type\": \"True\"}, {\"type\": \"False\", \"fields\": [3]}, {\"type\": "
                 "\"Plain\"}]"),
      round_trip("constants and payloads", color, "[Red, Rgb 1 2 3]",
                 "[{\"type\": \"Red\"}, {\"type\": \"Rgb\", \"fields\": [1, 2, 3]}]"),
      round_trip("recursive", tree, "Node Leaf 7 (Node Leaf 8 Leaf)",
                 "{\"type\": \"Node\", \"fields\": [{\"type\": \"Leaf\"}, 7, {\"type\": "
                 "\"Node\", \"fields\": [{\"type\": \"Leaf\"}, 8, {\"type\": \"Leaf\"}]}]}"),
      round_trip("generic record", box, "Box { value = [1], label = \"l\" }",
                 "{\"value\": [1], \"label\": \"l\"}"),
      round_trip("generic union", pair, "[Two \"a\" 1, NoPair]",
                 "[{\"type\": \"Two\", \"fields\": [\"a\", 1]}, {\"type\": \"NoPair\"}]"),
      round_trip("everything nested", hidden + "\n" + kw,
                 "Map.ofList [(1, ([Some (Hidden { _a = 2, _b = \"\" }), None], Set.ofList "
                 "[\"s\"], Kw { class = 3, def = \"\" }))]",
                 "[[1, [[{\"_a\": 2, \"_b\": \"\"}, null], [\"s\"], {\"class\": 3, \"def\": "
                 "\"\"}]]]"),
  });
}

// A negative count means none, not Python's counting from the end: the slice xs[:-1] of [1, 2, 3]
// would give [1, 2], where `List.take (-1)` must give []. Dropping a negative number drops
// nothing, and a negative index finds None rather than the last element.
TEST(RuntimeTotality, NegativeCounts) {
  // Negative decimals act as zero decimals, so 3.75 becomes '4' and 0.256 becomes '26%'. 1234.5
  // becomes '$1,234' because Python formats an exact half to the even neighbour.
  run_rows({
      {"Seq.get", "print (Seq.get (-1) (Seq.ofList [1, 2]), Seq.get 1 (Seq.ofList [1, 2]))\n",
       "(None, Some(2))\n"},
      {"Seq counts",
       "let xs = Seq.ofList [1, 2, 3]\n"
       "print (Seq.toList (Seq.take (-1) xs), Seq.toList (Seq.drop (-1) (Seq.ofList [1, 2])))\n"
       "print (Seq.toList (Seq.replicate (-2) 7), Seq.toList (Seq.init (-3) (fun i -> i)))\n",
       "([], [1, 2])\n([], [])\n"},
      {"List counts",
       "let xs = [1, 2, 3]\n"
       "print (List.take (-1) xs, List.drop (-1) xs, List.replicate (-1) 0, List.init (-1) (fun i -> i))\n"
       "print (List.splitAt (-1) xs, List.chunkBySize (-2) xs, List.windowed (-2) xs)\n"
       "print (List.chunkBySize 2 xs, List.windowed 2 xs)\n",
       "([], [1, 2, 3], [], [])\n(([], [1, 2, 3]), [], [])\n([[1, 2], [3]], [[1, 2], [2, 3]])\n"},
      {"String.repeat", "print (String.repeat (-2) \"ab\", String.repeat 2 \"ab\")\n",
       "('', 'abab')\n"},
      // Past 2^63 - 1, what CPython cannot index: a sequence still gives its
      // copies lazily, a list is refused with a message of its own.
      {"replicate past CPython's index range",
       "let big = 9223372036854775807 + 1\n"
       "print (Seq.toList (Seq.take 2 (Seq.replicate big 7)), Seq.toList (Seq.replicate 2 7))\n"
       "let r = match try (List.replicate big 0):\n"
       "    case Ok xs: \"built\"\n    case Error e: e.errorMessage\n"
       "print r\n",
       "([7, 7], [7, 7])\nList.replicate: more copies than a Python list can hold\n"},
      {"Format decimals",
       "print (Format.fixed (-1) 3.75, Format.thousands (-2) 12345.25)\n"
       "print (Format.percent (-1) 0.256, Format.currency \"$\" (-3) 1234.5)\n"
       "print (Format.fixed 2 3.14159, Format.percent 1 0.256)\n",
       "('4', '12,345')\n('26%', '$1,234')\n('3.14', '25.6%')\n"},
  });
}

// Padding repeats the pad text and cuts it to the missing width: `padLeft 5 "**" "ab"` lacks three
// characters and adds "***", and `padRight 6 "xy" "ab"` adds "xyxy". An empty pad can never fill
// the width, so the text comes back unchanged.
TEST(RuntimeTotality, Strings) {
  // Lengths and positions count code points, so "a\U0001F600b" has length 3 and its `b` is at
  // index 2; UTF-16 units would give 4 and 3. Python's own split raises an error on an empty
  // separator, where these programs expect the single characters. Repeating "" a huge number of
  // times needs care as well, since Python refuses a repeat count past its index range even when
  // the result would be empty.
  run_rows({
      {"padding with several characters",
       "print (Format.padLeft 5 \"**\" \"ab\", Format.padRight 6 \"xy\" \"ab\")\n"
       "print (Format.padLeft 4 \"-\" \"ab\", Format.padRight 4 \"-\" \"ab\")\n",
       "('***ab', 'abxyxy')\n('--ab', 'ab--')\n"},
      {"padding that changes nothing",
       "print (Format.padLeft 5 \"\" \"ab\", Format.padRight 5 \"\" \"ab\")\n"
       "print (Format.padLeft 1 \"*\" \"abc\", Format.padLeft (-4) \"*\" \"ab\")\n",
       "('ab', 'ab')\n('abc', 'ab')\n"},
      {"padding counts characters",
       "print (Format.padLeft 3 \"\U0001F600\" \"a\", Format.padRight 3 \"\" \"\U0001F600\")\n",
       "('\U0001F600\U0001F600a', '\U0001F600')\n"},
      {"split on the empty separator",
       "print (String.split \"\" \"abc\", String.split \"\" \"\", String.split \",\" \"\")\n"
       "print (String.split \"\" \"a\U0001F600\", String.split \", \" \"a, b\")\n",
       "(['a', 'b', 'c'], [], [''])\n(['a', '\U0001F600'], ['a', 'b'])\n"},
      {"characters beyond the basic plane",
       "let s = \"a\U0001F600b\"\n"
       "print (String.len s, String.get 1 s, String.rev s, String.toList s)\n"
       "print (String.slice (-5) 100 s, String.slice 2 1 s, String.tryIndexOf \"b\" s)\n",
       "(3, Some('\U0001F600'), 'b\U0001F600a', ['a', '\U0001F600', 'b'])\n"
       "('a\U0001F600b', '', Some(2))\n"},
      {"empty strings",
       "print (String.get 0 \"\", String.tryIndexOf \"\" \"\", String.toInt \"\", String.toFloat \"\")\n"
       "print (String.rev \"\", String.splitLines \"\", String.join \"\" [], String.strip \"\")\n",
       "(None, Some(0), None, None)\n('', [], '', '')\n"},
      {"huge and negative numbers",
       "let huge = 1000000000 * 1000000000 * 1000000000\n"
       "print (String.repeat huge \"\", String.get (-1) \"ab\", String.get huge \"ab\")\n"
       "print (String.slice (-huge) huge \"ab\", Format.padLeft (-huge) \"*\" \"ab\")\n"
       "print (Format.grouped (-1234567), Format.fixed 1 (-0.04))\n",
       "('', None, None)\n('ab', 'ab')\n('-1,234,567', '-0.0')\n"},
  });
}

// Lists, sets and maps cannot go into a Python set or serve as dict keys, so a lookup by hash
// alone would raise an error here. One list may mix both sorts: None can be hashed, while Some [1]
// cannot because of the list it holds. Either way the results keep the order of first appearance,
// as [3, 1, 3] giving [3, 1] shows.
TEST(RuntimeTotality, UnhashableElements) {
  // The keys only decide what counts as equal, and `distinctBy` returns the elements: 1, 2, 3, 4
  // have the keys [1], [0], [1], [0], so 1 and 2 stay. `countBy` and `groupBy` do return the keys,
  // with key 1 before key 0 because the element 1 comes first.
  run_rows({
      {"List.distinct", "print (List.distinct [[1, 2], [1, 2], [3]], List.distinct [3, 1, 3])\n",
       "([[1, 2], [3]], [3, 1])\n"},
      {"mixed hashable and unhashable elements",
       "print (List.distinct [Some [1], None, Some [1], None, Some [2]])\n",
       "[Some([1]), None, Some([2])]\n"},
      {"List.distinctBy",
       "print (List.distinctBy (fun x -> [x % 2]) [1, 2, 3, 4])\n"
       "print (List.distinctBy (fun x -> Set.ofList [x % 2]) [1, 2, 3, 4])\n",
       "[1, 2]\n[1, 2]\n"},
      {"List.countBy",
       "print (List.countBy (fun x -> [x % 2]) [1, 2, 3])\n"
       "print (List.countBy (fun x -> x % 2) [1, 2, 3])\n",
       "[([1], 2), ([0], 1)]\n[(1, 2), (0, 1)]\n"},
      {"List.groupBy",
       "print (List.groupBy (fun x -> Map.ofList [(x % 2, true)]) [1, 2, 3])\n"
       "print (List.groupBy (fun x -> x % 2) [1, 2, 3])\n",
       "[({1: True}, [1, 3]), ({0: True}, [2])]\n[(1, [1, 3]), (0, [2])]\n"},
      {"Seq.distinct and Seq.distinctBy",
       "print (Seq.toList (Seq.distinct (Seq.ofList [[1], [1], [2]])))\n"
       "print (Seq.toList (Seq.distinctBy (fun x -> [x % 2]) (Seq.ofList [1, 2, 3])))\n",
       "[[1], [2]]\n[1, 2]\n"},
  });
}

// Python's `in` and list.index accept an element that is the same object before they try ==, so
// they would find a nan in a list that holds it, although nan == nan is false. A search for an
// equal element must give the predicate's answer, however that is spelled: an inline lambda, a
// named function or a partly applied operator.
TEST(RuntimeTotality, EqualitySearchesAgreeWithThePredicate) {
  // The list and the predicates use the same `nan` object, which is the case where identity and
  // equality disagree. The default 0.0 is not meant to be used: if it were, 0.0 == 0.0 would hold
  // and the first expected result would be True instead of False.
  const std::string nan = "let nan = Option.withDefault 0.0 (String.toFloat \"nan\")\nlet xs = [1.0, nan]\n";
  run_rows({
      {"List.exists",
       nan + "let p = fun y -> y == nan\n"
             "print (List.exists (fun y -> y == nan) xs, List.exists p xs, List.exists ((==) nan) xs)\n"
             "print (List.exists (fun y -> 1.0 == y) xs)\n",
       "(False, False, False)\nTrue\n"},
      {"List.find",
       nan + "let p = fun y -> y == nan\n"
             "print (List.find (fun y -> y == nan) xs, List.find p xs, List.find ((==) 1.0) xs)\n",
       "(None, None, Some(1.0))\n"},
      {"List.findIndex",
       nan + "let p = fun y -> y == nan\n"
             "print (List.findIndex ((==) nan) xs, List.findIndex p xs, List.findIndex (fun y -> y == 1.0) xs)\n",
       "(None, None, Some(0))\n"},
  });
}

// Python hashes set elements and map keys: a type that holds a list, a set or a
// map cannot be one, and the check says so at the use.
TEST(RuntimeTotality, SetsAndMapsOfUnhashableTypesAreCheckErrors) {
  struct Bad {
    std::string source;
    // Looked for anywhere in the error text, so a row may give only the part that matters to it.
    std::string message;
  };
  // The message names the type at the use and then the type inside it that cannot be hashed: R is
  // refused for its List int field. Types are judged, not values, so R { xs = [] } is refused
  // although its list is empty. In the first Decode row nothing but the later `Set.add [1] s`
  // tells what the set's elements are.
  const std::vector<Bad> bad = {
      {"let s = Set.ofList [[1, 2]]\n",
       "type List int cannot be a `Set` element: it holds List int, which Python cannot hash"},
      {"let m = Map.ofList [([1], 2)]\n",
       "type List int cannot be a `Map` key: it holds List int, which Python cannot hash"},
      {"type R = { xs: List int }\nlet s = Set.add (R { xs = [] }) Set.empty\n",
       "type R cannot be a `Set` element: it holds List int, which Python cannot hash"},
      {"let s = Set.ofList [Some (Set.ofList [1])]\n",
       "type Option (Set int) cannot be a `Set` element: it holds Set int, which Python cannot "
       "hash"},
      {"let m = Map.add (Map.ofList [(1, 1)]) 0 Map.empty\n",
       "type Map int int cannot be a `Map` key: it holds Map int int, which Python cannot hash"},
      {"let d =\n    match Decode.decodeString Decode.auto \"[]\":\n"
       "        case Ok s: Set.isEmpty (Set.add [1] s)\n"
       "        case Error _: false\n",
       "type List int cannot be a `Set` element"},
      {"type Wrap = Wrap (List int)\nlet d = Decode.decodeString Decode.auto \"[]\" == Ok (Set.ofList [Wrap []])\n",
       "type Wrap cannot be a `Set` element: it holds List int"},
  };
  for (const Bad& row : bad) {
    SCOPED_TRACE(row.source);
    auto out = lowering_tests::lower_source(row.source);
    // The text after << is evaluated only when the assertion fails, which is when `out` does hold
    // a program to show.
    ASSERT_FALSE(out) << out->python;
    EXPECT_NE(out.error().find(row.message), std::string::npos) << out.error();
  }
  // The rule covers keys and elements only, so a map may hold lists as values. Records whose
  // fields can all be hashed may be set elements and are compared by content: the two equal P
  // records count as one.
  run_rows({
      {"hashable elements and keys, unhashable values",
       "type P = { a: int, b: (string, bool) }\n"
       "let m = Map.ofList [((1, \"a\"), [1]), ((2, \"b\"), [])]\n"
       "let s = Set.ofList [P { a = 1, b = (\"x\", true) }, P { a = 1, b = (\"x\", true) }]\n"
       "print (Map.len m, Set.len s, Set.ofList [Some 1, None, Some 1] |> Set.len)\n",
       "(2, 1, 2)\n"},
  });
}

// A generic function that builds a set or a map is judged at each use, at the
// types it is used at there: the unhashable uses are check errors, the others
// run.
TEST(RuntimeTotality, GenericSetAndMapBuildersAreJudgedAtEachUse) {
  // Each helper reaches a set or a map by its own path: `twice` through another function, `boxed`
  // through the type parameter of a record, `build` through its accumulator and `apply` through a
  // function passed as a value. None of them fixes the element type, so the helpers must be
  // accepted as they stand; the same text heads the refused and the running programs.
  const std::string helpers =
      "type Key = { name: string, parts: List int }\n"
      "type Box a = { v: a }\n"
      "let count xs = Set.len (Set.ofList xs)\n"
      "let twice ys = count ys + count ys\n"
      "let index k v = Map.ofList [(k, v)]\n"
      "let boxed b = Set.ofList [Box { v = b }, Box { v = b }]\n"
      "let build xs acc =\n    match xs:\n        case []: acc\n"
      "        case [x, *rest]: build rest (Set.add x acc)\n"
      "let apply f x = f x\n";
  // The unhashable type appears only in the added lines, so the error has to be carried from the
  // helper to the call. `distinct` adds one more generic step between the use and `Set.add`, and
  // in `apply count [[1]]` the requirement has to travel with `count` as a value.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"print (count [[1]])\n",
       "type List int cannot be a `Set` element: it holds List int, which Python cannot hash"},
      {"print (twice [[1]])\n",
       "type List int cannot be a `Set` element: it holds List int, which Python cannot hash"},
      {"print (Map.len (index (Key { name = \"k\", parts = [1] }) 0))\n",
       "type Key cannot be a `Map` key: it holds List int, which Python cannot hash"},
      {"let s = boxed (Map.ofList [(1, 2)])\n",
       "type Map int int cannot be a `Set` element: it holds Map int int, which Python cannot hash"},
      {"let distinct xs = build xs Set.empty\nprint (Set.len (distinct [[1]]))\n",
       "type List int cannot be a `Set` element: it holds List int, which Python cannot hash"},
      {"print (apply count [[1]])\n",
       "type List int cannot be a `Set` element: it holds List int, which Python cannot hash"},
  };
  for (const auto& [source, message] : bad) {
    SCOPED_TRACE(source);
    auto out = lowering_tests::lower_source(helpers + source);
    ASSERT_FALSE(out) << out->python;
    EXPECT_NE(out.error().find(message), std::string::npos) << out.error();
  }
  // Worked results: `twice [Some 1.5, None, Some 1.5]` has two distinct elements, so 2 + 2 = 4,
  // and `boxed` puts two equal boxes into a set of one. `index (1, "k") [2]` is allowed because
  // the list is the value, not the key. In the last line the outer list holds lists, but `count`
  // sees one inner list at a time, whose elements are ints, hence [1, 1].
  run_rows({
      {"hashable uses of generic builders",
       helpers +
           "type P = { a: int, b: (string, bool) }\ntype Color = Red | Green int\n"
           "print (count [1, 1, 2], count [\"a\", \"a\"], count [(1, \"a\"), (1, \"a\"), (2, \"a\")])\n"
           "print (twice [Some 1.5, None, Some 1.5], count [Red, Green 2, Green 2, Red])\n"
           "print (count [P { a = 1, b = (\"x\", true) }, P { a = 1, b = (\"x\", true) }])\n"
           "print (Map.len (index (1, \"k\") [2]), Set.len (boxed (1, \"a\")))\n"
           "print (Set.len (build [(1, Some \"a\"), (1, Some \"a\")] Set.empty), apply count [3, 3, 4])\n"
           "print ([[1], [2]] |> List.map (fun xs -> count xs))\n",
       "(2, 1, 2)\n(4, 2)\n1\n(1, 1)\n(1, 2)\n[1, 1]\n"},
  });
}

}  // namespace
