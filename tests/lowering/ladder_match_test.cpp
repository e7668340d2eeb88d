// Ladder matches (isinstance chains over Ok/Error and Some/None) and lookup
// matches (List.get, List.head, Map.tryFind with Some/None arms).
#include <gtest/gtest.h>

#include "lowering/lowerer.h"
#include "match_helpers.h"
#include "runtime/print_helpers.h"

namespace {

using match_tests::expect_program;
using match_tests::match_body;
using match_tests::parse_ok;
using match_tests::MatchProgram;

// The scrutinee is a complete List.get call in each row, so the arms alone decide both answers and
// the two flags agree. Accepted are exactly two unguarded arms, one for Some and one for a plain
// None, in either order, where the Some payload is a name, a wildcard or a nested tuple of these.
TEST(LadderShapes, SimplePayloadsAndOptionArms) {
  struct Row {
    std::string arms;  // the arms of `let m o = match o: ...`
    bool option_arms;
    bool lookup;  // with `List.get i xs` as the scrutinee
  };
  const std::vector<Row> rows = {
      {"case Some x: 1\n    case None: 0", true, true},
      {"case None: 0\n    case Some (a, (b, _)): 1", true, true},
      {"case Some _: 1\n    case None: 0", true, true},
      {"case Some 0: 1\n    case None: 0", false, false},           // a literal payload
      {"case Some [x]: 1\n    case None: 0", false, false},         // a list payload
      {"case Some x if x > 0: 1\n    case None: 0", false, false},  // a guard
      {"case Some x: 1\n    case _: 0", false, false},              // not exactly None
      {"case Some x: 1\n    case None: 0\n    case _: 2", false, false},
      {"case Option.Some x: 1\n    case None: 0", false, false},  // qualified
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arms);
    // The second and later arms carry their own four spaces in the row text, which line them up
    // with the first arm; a different indent here would break the rows that have several arms.
    auto m = parse_ok("let m o i xs =\n  match List.get i xs:\n    " + row.arms + "\n");
    const auto* match = match_body(m, "m");
    ASSERT_NE(match, nullptr);
    auto shape = lowering::option_arms(match->arms);
    EXPECT_EQ(shape.has_value(), row.option_arms);
    EXPECT_EQ(lowering::is_lookup_match(*match->scrutinee, match->arms), row.lookup);
    // The shape tells the two arms apart by role, not by position, so the row that lists None
    // first must still give the Some arm as `some_arm`.
    if (shape) {
      EXPECT_TRUE(lowering::simple_irrefutable(*shape->payload));
      EXPECT_NE(shape->some_arm, shape->none_arm);
      // std::get_if yields null when the pattern is another alternative of the variant, so the
      // pointer is checked before the name is read.
      const auto* some = std::get_if<parser::ast::Pattern::Ctor>(&shape->some_arm->pattern);
      ASSERT_NE(some, nullptr);
      EXPECT_EQ(some->name, "Some");
    }
  }
}

// Here the arms are fixed to an accepted pair and the scrutinee decides.
TEST(LadderShapes, LookupHeads) {
  struct Row {
    std::string scrutinee;
    bool lookup;
  };
  // The call must have exactly its full number of arguments, counting one that arrives through
  // `|>` or `<|`: two for List.get and Map.tryFind, one for List.head. `List.get i` has too few
  // and `List.head xs ys` too many. Other functions, such as List.last and Seq.head, and a bare
  // name are not lookups.
  const std::vector<Row> rows = {
      {"List.get i xs", true},     {"xs |> List.get i", true},  {"List.head xs", true},
      {"xs |> List.head", true},   {"List.head <| xs", true},   {"Map.tryFind k d", true},
      {"List.get i", false},       {"List.head xs ys", false},  {"List.last xs", false},
      {"Map.tryFind k", false},    {"Seq.head xs", false},      {"xs", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scrutinee);
    auto m = parse_ok("let m i xs k d =\n  match " + row.scrutinee +
                      ":\n    case Some x: 1\n    case None: 0\n");
    const auto* match = match_body(m, "m");
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(lowering::is_lookup_match(*match->scrutinee, match->arms), row.lookup);
  }
}

// A ladder whose arms do not cover the family ends in the raise; this cannot
// come from a checked program, so the lowering is called directly.
TEST(LadderForms, UncoveredLadderRaises) {
  auto m = parse_ok("let m o =\n  match o:\n    case Some x: x\n");
  const auto* match = match_body(m, "m");
  ASSERT_NE(match, nullptr);
  lowering::Lowerer L(m);
  // The lowerer is entered below the level of a whole program, so the test itself supplies the
  // frame built from the module's items before it asks for the match.
  L.frames.push_back(lowering::captures::Frame::of_items(m.items, {}));
  auto stmts = L.lower_match_return(*match->scrutinee, match->arms, {"o"});
  ASSERT_TRUE(stmts) << stmts.error().message;
  // Without the final `else`, a None would run off the end of the function and Python would return
  // its own None silently. The statements are moved into the printer, so `stmts` must not be used
  // after this.
  EXPECT_EQ(lowering_tests::print(std::move(*stmts)),
            "if isinstance(o, Some):\n"
            "    x = o._0\n"
            "    return x\n"
            "else:\n"
            "    raise RuntimeError(\"non-exhaustive match\")\n");
  // The printed ladder names the class Some, and this flag records that use. The declined ladder
  // in the next test has to leave it false.
  EXPECT_TRUE(L.uses_option);
}

// A declined ladder leaves no trace: not its temporary, not a flag.
TEST(LadderForms, DeclinedLadderLeavesNoTrace) {
  // The guard is declined because of the target `_ov_t0`. In tail position a taken arm returns, so
  // a failed guard can simply fall through to the tests below; an arm that only assigns would fall
  // through as well and have its value overwritten.
  auto m = parse_ok("let m o =\n  match o:\n    case Some x if x > 0: x\n    case _: 0\n");
  const auto* match = match_body(m, "m");
  ASSERT_NE(match, nullptr);
  lowering::Lowerer L(m);
  L.frames.push_back(lowering::captures::Frame::of_items(m.items, {}));
  auto declined = L.try_lower_ladder_match(*match->scrutinee, match->arms, {"o"}, "_ov_t0");
  // The result has two layers: the outer one tells success from error, the inner optional is empty
  // when the form is declined. Declining is therefore not an error.
  ASSERT_TRUE(declined);
  EXPECT_FALSE(declined->has_value());
  // Had the counter moved, the Python `match` written instead would number its temporary from
  // _ov_t1.
  EXPECT_EQ(L.tmp_counter, 0u);
  EXPECT_FALSE(L.uses_option);
  // No target is given this time, so only the shape can refuse: `o` is not a lookup call, and the
  // arms hold a guard and a wildcard.
  auto lookup = L.try_lower_lookup_match(*match->scrutinee, match->arms, {"o"}, std::nullopt);
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->has_value());
}

// Each entry gives a title, the source, texts that must occur in the generated Python, and the
// printed output. The indentation inside the texts matters: the first entry matches at module
// level and starts at column zero, the others sit inside a function.
TEST(LadderPrograms, ResultAndOptionLadders) {
  // An arm that covers all that is left becomes a plain `else` without a test. After a guarded arm
  // there is no `else`: Some (-3) passes isinstance, fails `x > 0` and must still reach `return
  // 0`. Nested tuples are unpacked one level at a time, so Ok (1, (2, 3)) gives a = 1, r_1 = (2,
  // 3), b = 2 and the sum 3. A computed scrutinee such as `half n` is stored first, so it runs
  // once. With the mutable subject, `bump` sets `cur` to Some 2, yet the second arm prints 1 from
  // the stored value.
  const std::vector<MatchProgram> programs = {
      {"result in value position",
       "let r = Ok 5\n"
       "let v =\n"
       "    match r:\n"
       "        case Ok x: x\n"
       "        case Error e: 0\n"
       "print v\n",
       {"if isinstance(r, Ok):\n"
        "    x = r._0\n"
        "    _ov_t0 = x\n"
        "else:\n"
        "    e = r._0\n"
        "    _ov_t0 = 0\n"},
       "5\n"},
      {"guarded arm in tail position",
       "let f o =\n"
       "    match o:\n"
       "        case Some x if x > 0: 1\n"
       "        case _: 0\n"
       "print (f (Some 3))\n"
       "print (f (Some (-3)))\n"
       "print (f None)\n",
       {"    if isinstance(o, Some):\n"
        "        x = o._0\n"
        "        if x > 0:\n"
        "            return 1\n"
        "    return 0\n"},
       "1\n0\n0\n"},
      {"None first, Some as the final else",
       "let f o =\n"
       "    match o:\n"
       "        case None: 0\n"
       "        case Some x: x + 1\n"
       "print (f (Some 3))\n"
       "print (f None)\n",
       {"    if isinstance(o, None_):\n"
        "        return 0\n"
        "    else:\n"
        "        x = o._0\n"
        "        return x + 1\n"},
       "4\n0\n"},
      {"wildcard payload and wildcard arm",
       "let f o =\n"
       "    match o:\n"
       "        case Some _: \"some\"\n"
       "        case _: \"none\"\n"
       "print (f (Some 3))\n"
       "print (f None)\n",
       {"    if isinstance(o, Some):\n"
        "        return \"some\"\n"
        "    else:\n"
        "        return \"none\"\n"},
       "some\nnone\n"},
      {"tuple payload and a variable catch-all",
       "let f r =\n"
       "    match r:\n"
       "        case Ok (a, (b, _)): a + b\n"
       "        case other: 0\n"
       "print (f (Ok (1, (2, 3))))\n"
       "print (f (Error \"no\"))\n",
       {"    if isinstance(r, Ok):\n"
        "        a, r_1 = r._0\n"
        "        b, _ = r_1\n"
        "        return a + b\n"
        "    else:\n"
        "        other = r\n"
        "        return 0\n"},
       "3\n0\n"},
      {"a scrutinee that is not a name",
       "let half n = if n % 2 == 0 then Ok (n // 2) else Error n\n"
       "let f n =\n"
       "    match half n:\n"
       "        case Ok h: h\n"
       "        case Error e: -e\n"
       "print (f 8)\n"
       "print (f 3)\n",
       {"    _ov_t0 = half(n)\n"
        "    if isinstance(_ov_t0, Ok):\n"
        "        h = _ov_t0._0\n"
        "        return h\n"},
       "4\n-3\n"},
      {"a literal payload is a Python match",
       "let f o =\n"
       "    match o:\n"
       "        case Some 0: \"zero\"\n"
       "        case None: \"none\"\n"
       "        case Some _: \"other\"\n"
       "print (f (Some 0))\n"
       "print (f None)\n"
       "print (f (Some 2))\n",
       {"    match o:\n"
        "        case Some(0):\n"
        "            return \"zero\"\n"
        "        case None_():\n"
        "            return \"none\"\n"
        "        case Some(_):\n"
        "            return \"other\"\n"},
       "zero\nnone\nother\n"},
      // The declined ladder's number goes to the match's own temporary.
      // A guard that fails may assign a `let mut` subject: the tests after
      // it still see the value the match was given.
      {"a let mut subject read once around a guard",
       "let mut cur = Some 1\n"
       "let bump u =\n    cur <- Some 2\n    false\n"
       "let f u =\n"
       "    match cur:\n"
       "        case Some x if bump (): f\"first {x}\"\n"
       "        case Some x: f\"second {x}\"\n"
       "        case None: \"none\"\n"
       "print (f ())\n",
       {"    _ov_t0 = cur\n    if isinstance(_ov_t0, Some):\n"},
       "second 1\n"},
      {"guard in value position declines the ladder",
       "let f o =\n"
       "    let r =\n"
       "        match o:\n"
       "            case Some x if x > 0: 1\n"
       "            case _: 0\n"
       "    r * 10\n"
       "print (f (Some 2))\n"
       "print (f None)\n",
       {"    match o:\n"
        "        case Some(x) if x > 0:\n"
        "            _ov_t0 = 1\n"
        "        case _:\n"
        "            _ov_t0 = 0\n"},
       "10\n0\n"},
  };
  for (const MatchProgram& p : programs) expect_program(p);
}

// A lookup match tests the collection directly and binds the payload from it, without building an
// option first. The lower bound in `0 <= i < len(xs)` is needed because Python counts negative
// indexes from the end: for -1 on [5, 6, 7], `xs[-1]` would give 7 where the program must print 0.
// Index 3 fails the upper bound.
TEST(LadderPrograms, Lookups) {
  // The Some branch is written first even when the source lists None first, as the List.head entry
  // shows. A computed list is used by both the test and the indexing, so it goes into a temporary
  // and `double` runs once. For the map, "b" gives 2 * 100 + 1 = 201 and the missing "z" gives 0 +
  // 1 = 1. In the last entry the key 1 is saved before `table` sets `k` to 2, so the result is
  // 'one'; reading `k` afterwards would find 'two'. Likewise `pick` keeps index 0 and gives 'a'.
  const std::vector<MatchProgram> programs = {
      {"List.get in tail position",
       "let f i xs =\n"
       "    match List.get i xs:\n"
       "        case Some x: x\n"
       "        case None: 0\n"
       "print (f 1 [5, 6, 7])\n"
       "print (f 3 [5, 6, 7])\n"
       "print (f (-1) [5, 6, 7])\n",
       {"    if 0 <= i < len(xs):\n"
        "        x = xs[i]\n"
        "        return x\n"
        "    else:\n"
        "        return 0\n"},
       "6\n0\n0\n"},
      {"List.head through a pipe",
       "let f xs =\n"
       "    match xs |> List.head:\n"
       "        case None: \"empty\"\n"
       "        case Some x: f\"first {x}\"\n"
       "print (f [4, 5])\n"
       "print (f [])\n",
       {"    if xs:\n"
        "        x = xs[0]\n"},
       "first 4\nempty\n"},
      {"a computed list goes into a temporary",
       "let double xs = List.map (fun x -> x * 2) xs\n"
       "let f i xs =\n"
       "    match List.get i (double xs):\n"
       "        case Some x: x\n"
       "        case None: -1\n"
       "print (f 0 [3])\n"
       "print (f 1 [3])\n",
       {"    _ov_t0 = double(xs)\n"
        "    if 0 <= i < len(_ov_t0):\n"
        "        x = _ov_t0[i]\n"},
       "6\n-1\n"},
      {"a tuple payload",
       "let f i xs =\n"
       "    match List.get i xs:\n"
       "        case Some (a, b): a + b\n"
       "        case None: 0\n"
       "print (f 0 [(1, 2)])\n"
       "print (f 1 [(1, 2)])\n",
       {"        a, b = xs[i]\n"
        "        return a + b\n"},
       "3\n0\n"},
      {"Map.tryFind in value position",
       "let d = Map.ofList [(\"a\", 1), (\"b\", 2)]\n"
       "let look k =\n"
       "    let v =\n"
       "        match Map.tryFind k d:\n"
       "            case Some n: n * 100\n"
       "            case None: 0\n"
       "    v + 1\n"
       "print (look \"b\")\n"
       "print (look \"z\")\n",
       {"    if k in d:\n"
        "        n = d[k]\n"
        "        _ov_t0 = n * 100\n"
        "    else:\n"
        "        _ov_t0 = 0\n"},
       "201\n1\n"},
      // The collection, computed after the key, may assign a `let mut` key.
      {"a let mut key before a computed collection",
       "let mut k = 1\n"
       "let table u =\n    k <- 2\n    Map.ofList [(1, \"one\"), (2, \"two\")]\n"
       "let look u =\n"
       "    match Map.tryFind k (table ()):\n"
       "        case Some v: v\n"
       "        case None: \"none\"\n"
       "let mut i = 0\n"
       "let items u =\n    i <- 1\n    [\"a\", \"b\"]\n"
       "let pick u =\n"
       "    match List.get i (items ()):\n"
       "        case Some v: v\n"
       "        case None: \"none\"\n"
       "print (look (), pick ())\n",
       {"    _ov_t0 = k\n    _ov_t1 = table(None)\n    if _ov_t0 in _ov_t1:\n"},
       "('one', 'a')\n"},
  };
  for (const MatchProgram& p : programs) expect_program(p);
}

}  // namespace
