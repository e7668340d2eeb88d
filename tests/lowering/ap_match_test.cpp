// Matches over active patterns: the `if` chain of the simple form, the
// sentinel-guarded arms of the general form, shared calls and the errors
// that guard the arm tests.
#include <gtest/gtest.h>

#include "lowering/lowerer.h"
#include "match_helpers.h"
#include "runtime/print_helpers.h"

namespace {

using match_tests::expect_program;
using match_tests::match_body;
using match_tests::parse_ok;
using match_tests::MatchProgram;

// A total pattern: n gets either Even or Odd, so an arm is tested by the class of the result, and
// 4 is Even because 4 % 2 is 0. The generated function carries both case names, as in
// _ap_Even_Odd, and one call answers for either case. The rows wrap this pointer in std::string
// before appending, since two C strings cannot be joined with +.
const char* kEvenOdd = "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n";
// A partial pattern with a parameter: d comes before the matched value n, and the expected calls
// keep that order, as in _ap_DivBy(3, n). It gives Some of the quotient or None, so DivBy 3 yields
// Some 3 for 9 and None for 10.
const char* kDivBy = "let (|DivBy|_|) d n = if n % d == 0 then Some (n // d) else None\n";

// Here the arms can be chained, because an arm whose test succeeds is final. Tests that share one
// result follow each other as if and elif. When the next test needs a call of its own, the call
// goes inside the else, so it does not run once an earlier arm has matched. Both halves of an
// or-pattern are called before the single if that joins them.
TEST(ApMatchPrograms, SimpleForm) {
  // A row holds a name, the source, pieces of the expected Python and the expected output. Leading
  // spaces in a piece pin the nesting, and the closing "print(" in the second row leaves no room
  // for a lowered Odd arm. In value position _ov_t0 holds the result, so the call moves to _ov_t1.
  // For h 10, DivBy 3 gives None, then DivBy 5 gives Some 2 and the arm returns 20. In the last
  // row Odd raises q from 4 to 5; reading q again for Four would print "other 5".
  const std::vector<MatchProgram> programs = {
      {"total cases in tail position",
       std::string(kEvenOdd) +
           "let f n =\n"
           "    match n:\n"
           "        case Even: 20\n"
           "        case Odd: 30\n"
           "print (f 4)\n"
           "print (f 7)\n",
       {"    _ov_t0 = _ap_Even_Odd(n)\n"
        "    if isinstance(_ov_t0, _Even):\n"
        "        return 20\n"
        "    elif isinstance(_ov_t0, _Odd):\n"
        "        return 30\n"
        "    else:\n"
        "        raise RuntimeError(\"non-exhaustive match\")\n"},
       "20\n30\n"},
      // Arms after the first unguarded catch-all are not lowered.
      {"a literal, a case and a final wildcard",
       std::string(kEvenOdd) +
           "let f n =\n"
           "    match n:\n"
           "        case 0: 10\n"
           "        case Even: 20\n"
           "        case _: 30\n"
           "        case Odd: 40\n"
           "print (f 0)\n"
           "print (f 4)\n"
           "print (f 7)\n",
       // The call runs only once the literal arm has not matched.
       {"    if n == 0:\n"
        "        return 10\n"
        "    else:\n"
        "        _ov_t0 = _ap_Even_Odd(n)\n"
        "        if isinstance(_ov_t0, _Even):\n"
        "            return 20\n"
        "        else:\n"
        "            return 30\n"
        "print("},
       "10\n20\n30\n"},
      {"partial case with a parameter, value position",
       std::string(kDivBy) +
           "let g n =\n"
           "    let r =\n"
           "        match n:\n"
           "            case DivBy 3 q: q\n"
           "            case _: 0\n"
           "    r + 1\n"
           "print (g 9)\n"
           "print (g 10)\n",
       {"    _ov_t1 = _ap_DivBy(3, n)\n"
        "    if isinstance(_ov_t1, Some):\n"
        "        q = _ov_t1._0\n"
        "        _ov_t0 = q\n"
        "    else:\n"
        "        _ov_t0 = 0\n"},
       "4\n1\n"},
      // Equal argument lists share a call; different ones make their own.
      {"shared and separate calls",
       std::string(kDivBy) +
           "let h n =\n"
           "    match n:\n"
           "        case DivBy 3 q: q\n"
           "        case DivBy 5 r: r * 10\n"
           "        case k: k\n"
           "print (h 9)\n"
           "print (h 10)\n"
           "print (h 7)\n",
       {"    _ov_t0 = _ap_DivBy(3, n)\n"
        "    if isinstance(_ov_t0, Some):\n"
        "        q = _ov_t0._0\n"
        "        return q\n"
        "    else:\n"
        "        _ov_t1 = _ap_DivBy(5, n)\n"
        "        if isinstance(_ov_t1, Some):\n"
        "            r = _ov_t1._0\n"
        "            return r * 10\n"
        "        else:\n"
        "            k = n\n"
        "            return k\n"},
       "3\n20\n7\n"},
      {"a variable parameter argument and a computed scrutinee",
       std::string(kDivBy) +
           "let twice x = x * 2\n"
           "let f d n =\n"
           "    match twice n:\n"
           "        case DivBy d q: q\n"
           "        case _: -1\n"
           "print (f 4 6)\n"
           "print (f 4 5)\n",
       {"    _ov_t0 = twice(n)\n"
        "    _ov_t1 = _ap_DivBy(d, _ov_t0)\n"
        "    if isinstance(_ov_t1, Some):\n"},
       "3\n-1\n"},
      {"or-pattern of a total case and a predicate",
       std::string(kEvenOdd) +
           "let (|Zero|_|) n = n == 0\n"
           "let f n =\n"
           "    match n:\n"
           "        case Odd | Zero: \"odd or zero\"\n"
           "        case _: \"even\"\n"
           "print (f 3)\n"
           "print (f 0)\n"
           "print (f 4)\n",
       {"    _ov_t0 = _ap_Even_Odd(n)\n"
        "    _ov_t1 = _ap_Zero(n)\n"
        "    if isinstance(_ov_t0, _Odd) or _ov_t1:\n"
        "        return \"odd or zero\"\n"
        "    else:\n"
        "        return \"even\"\n"},
       "odd or zero\nodd or zero\neven\n"},
      {"payloads of a total case",
       "let (|Pair|Single|) n = if n > 9 then Pair (n // 10) (n % 10) else Single n\n"
       "let f n =\n"
       "    match n:\n"
       "        case Pair _ b: b\n"
       "        case Single s: s * 100\n"
       "let g n =\n"
       "    match n:\n"
       "        case Pair a b: a + b\n"
       "        case Single _: 0\n"
       "print (f 42)\n"
       "print (f 7)\n"
       "print (g 42)\n",
       {"        b = _ov_t0._1\n"
        "        return b\n",
        "        a = _ov_t1._0\n"
        "        b = _ov_t1._1\n"
        "        return a + b\n"},
       "2\n700\n6\n"},
      // An active pattern may assign a `let mut` subject: every later case
      // still tests the value the match was given.
      {"a let mut subject read once",
       "let mut q = 4\n"
       "let (|Odd|_|) v =\n    q <- q + 1\n    if v % 2 == 1 then Some v else None\n"
       "let (|Four|_|) v = if v == 4 then Some v else None\n"
       "let h u =\n"
       "    match q:\n"
       "        case Odd v: f\"odd {v}\"\n"
       "        case Four w: f\"four {w}\"\n"
       "        case z: f\"other {z}\"\n"
       "print (h ())\n",
       {"    _ov_t0 = q\n    _ov_t1 = _ap_Odd(_ov_t0)\n"},
       "four 4\n"},
  };
  // Temporaries are numbered afresh for each program but run on between its functions: in the
  // payload row f tests _ov_t0 and g tests _ov_t1. Adding a function or a match to a source can
  // therefore change the names its pieces must use.
  for (const MatchProgram& p : programs) expect_program(p);
}

// A guard can fail after its pattern has matched, and control must then reach the next arm, which
// an if and elif chain would skip. The arms are therefore separate statements in order. In tail
// position a return ends the search; in value position a flag records that an arm was taken, and
// each arm tests it first.
TEST(ApMatchPrograms, GeneralForm) {
  // In the first row _ov_t0 is the result, _ov_t1 the flag and _ov_t2 the pattern's result. The
  // second arm can read _ov_t2 because the flag starts False, so the block that assigns it has
  // run. For f 4, Even matches but 4 > 10 fails, the flag stays False, the second arm stores 2 and
  // sets the flag, and the third is skipped. A plain arm such as (x, 0) becomes a Python match
  // with one case, which falls through when it does not fit.
  const std::vector<MatchProgram> programs = {
      {"guards in value position use a sentinel",
       std::string(kEvenOdd) +
           "let f n =\n"
           "    let r =\n"
           "        match n:\n"
           "            case Even if n > 10: 1\n"
           "            case Even: 2\n"
           "            case _: 3\n"
           "    r\n"
           "print (f 12)\n"
           "print (f 4)\n"
           "print (f 5)\n",
       {"    _ov_t1 = False\n"
        "    if not _ov_t1:\n"
        "        _ov_t2 = _ap_Even_Odd(n)\n"
        "        if isinstance(_ov_t2, _Even):\n"
        "            if n > 10:\n"
        "                _ov_t0 = 1\n"
        "                _ov_t1 = True\n"
        "    if not _ov_t1:\n"
        "        if isinstance(_ov_t2, _Even):\n"
        "            _ov_t0 = 2\n"
        "            _ov_t1 = True\n"
        "    if not _ov_t1:\n"
        "        _ov_t0 = 3\n"
        "        _ov_t1 = True\n"},
       "1\n2\n3\n"},
      {"a plain arm between tests in tail position",
       "let (|Origin|_|) p = p == (0, 0)\n"
       "let f p =\n"
       "    match p:\n"
       "        case Origin: 0\n"
       "        case (x, 0): x\n"
       "        case _: 1\n"
       "print (f (0, 0))\n"
       "print (f (5, 0))\n"
       "print (f (5, 5))\n",
       {"    _ov_t0 = _ap_Origin(p)\n"
        "    if _ov_t0:\n"
        "        return 0\n"
        "    match p:\n"
        "        case (x, 0):\n"
        "            return x\n"
        "    return 1\n"},
       "0\n5\n1\n"},
      {"a guarded catch-all in tail position keeps the raise",
       std::string(kEvenOdd) +
           "let f n =\n"
           "    match n:\n"
           "        case Even if n > 0: \"positive even\"\n"
           "        case Even: \"even\"\n"
           "        case Odd: \"odd\"\n"
           "print (f 2)\n"
           "print (f (-2))\n"
           "print (f 3)\n",
       {"    if isinstance(_ov_t0, _Odd):\n"
        "        return \"odd\"\n"
        "    raise RuntimeError(\"non-exhaustive match\")\n"},
       "positive even\neven\nodd\n"},
      {"a plain arm in value position",
       "let (|Origin|_|) p = p == (0, 0)\n"
       "let f p =\n"
       "    let r =\n"
       "        match p:\n"
       "            case Origin: 0\n"
       "            case (x, 0): x\n"
       "            case _: 1\n"
       "    r\n"
       "print (f (0, 0))\n"
       "print (f (5, 0))\n"
       "print (f (5, 5))\n",
       {"    _ov_t1 = False\n"
        "    if not _ov_t1:\n"
        "        _ov_t2 = _ap_Origin(p)\n"
        "        if _ov_t2:\n"
        "            _ov_t0 = 0\n"
        "            _ov_t1 = True\n"
        "    if not _ov_t1:\n"
        "        match p:\n"
        "            case (x, 0):\n"
        "                _ov_t0 = x\n"
        "                _ov_t1 = True\n"
        "    if not _ov_t1:\n"
        "        _ov_t0 = 1\n"
        "        _ov_t1 = True\n"},
       "0\n5\n1\n"},
  };
  // The inputs reach each arm in turn, so a lost flag or return changes the output: if the first
  // arm of the first row left the flag False, f 12 would go on to the second arm and print 2
  // instead of 1.
  for (const MatchProgram& p : programs) expect_program(p);
}

// A parameter argument that is neither a literal nor a variable cannot be
// passed to the active-pattern function; the checker never lets one through,
// so the lowering is called on a parsed tree directly.
TEST(ApMatchErrors, ParameterArgumentMustBeALiteralOrAVariable) {
  // The tuple (1, 2) parses as a pattern argument, so the tree is built and the refusal has to
  // come from the lowering.
  auto m = parse_ok(std::string(kDivBy) + "let m n =\n  match n:\n    case DivBy (1, 2) q: q\n    case _: 0\n");
  // The string "m" names the function in the source text, not the C++ variable that holds the
  // parsed program.
  const auto* match = match_body(m, "m");
  // Stops the test here, because the pointer is dereferenced below to reach the scrutinee and the
  // arms.
  ASSERT_NE(match, nullptr);
  lowering::Lowerer L(m);
  // The lowering is entered at the match itself, with no enclosing step to set up a frame, so the
  // test pushes one built from the program's top-level items.
  L.frames.push_back(lowering::captures::Frame::of_items(m.items, {}));
  // The match is the whole body of its function, hence the returning form; n is that function's
  // parameter.
  auto out = L.lower_match_return(*match->scrutinee, match->arms, {"n"});
  // An error can be read only from a failed result, so this has to stop the test before the
  // message is compared.
  ASSERT_FALSE(out);
  // The whole message is compared, so a change of wording in the lowering has to be repeated here.
  EXPECT_EQ(out.error().message, "an active-pattern parameter argument must be a literal or a variable");
}

}  // namespace
